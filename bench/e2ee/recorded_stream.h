#pragma once
#include <cstdint>
#include <vector>

// Encoded frames of a camera-like stream, recorded once per run with vp8enc.
struct RecordedStream {
    std::vector<std::vector<std::uint8_t>> frames;
    int keyFrames = 0;
    std::size_t bytes = 0;
};

// 720p at 30 frames/s, about 1.7 Mbit/s, a key frame every second.
const RecordedStream &recorded720pVp8();
