#pragma once
#include "platform/livekit/e2ee/frame_key.h"

#include <QByteArray>
#include <optional>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

// GStreamer elements of the encrypted media path:
//   send:    encoder ! kvframeencrypt ! kvvp8pay (video) / rtpopuspay (audio)
//   receive: rtpvp8depay / rtpopusdepay ! kvframedecrypt ! decoder
namespace kv::room::lk::e2ee {

// Registers kvframeencrypt, kvframedecrypt and kvvp8pay; once per process, after gst_init.
void registerElements();

// The key of a kvframeencrypt (the index it writes) or a kvframedecrypt (the slot it fills).
void setElementKey(GstElement *element, const FrameKey &key, std::uint8_t index = kSharedKeyIndex);
// The room's sif_trailer for a kvframedecrypt (empty: none).
void setSifTrailer(GstElement *decrypt, const QByteArray &trailer);

// For a bus message of a kvframedecrypt that changed state: true when its frames decrypt
// again, false when they fail ("Kan niet ontsleutelen"). Nothing for any other message.
std::optional<bool> frameDecryptStateOf(GstMessage *message);

} // namespace kv::room::lk::e2ee
