#pragma once

namespace kv {

// The packet loss an audio encoder should prepare for (its in-band FEC), from the loss the
// receiver of our stream reports: smoothed over reports, then held to a few steps so that
// the encoder is not reconfigured on every report. A step is taken once the smoothed loss
// reaches it and left only when the loss has fallen well below it. It starts at no loss:
// on a clean path the encoder spends neither bits nor time on redundancy.
class ExpectedLoss {
public:
    static constexpr int kSteps[] = {1, 5, 10, 20}; // percent

    // fractionLost as an RTCP report block carries it: the share lost since the previous
    // report, in 256ths (values beyond 255 count as 255). Answers the percentage now.
    int report(int fractionLost);
    int percent() const { return m_percent; }

private:
    double m_smoothed = 0; // share lost, 0..1
    int m_percent = 0;
};

} // namespace kv
