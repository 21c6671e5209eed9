// Bytes as the LiveKit server's signal channel delivers them: parsed as a SignalResponse and
// every ParticipantInfo in it (join: self and others; update: participants) applied to a
// participant of the room client, first as new, then again as an update of that one.
#include "livekit_signal.pb.h"
#include "platform/livekit/livekit_participant.h"

#include <cstdint>
#include <cstdlib>

using namespace kv::room::lk;
namespace lkproto = kv::lkproto;

namespace {

void applyAll(const google::protobuf::RepeatedPtrField<lkproto::ParticipantInfo> &infos)
{
    for (const lkproto::ParticipantInfo &info : infos) {
        LivekitParticipant participant(info, false, nullptr);
        participant.apply(info);
        // A newer version with everything cleared is taken whole.
        lkproto::ParticipantInfo cleared;
        cleared.set_sid(info.sid());
        cleared.set_version(info.version() + 1);
        participant.apply(cleared);
        if (!participant.publications().isEmpty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Protobuf reports every malformed text field; the fuzzer makes millions of them.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    lkproto::SignalResponse response;
    if (!response.ParseFromArray(data, int(size)))
        return 0;
    if (response.has_join()) {
        const lkproto::JoinResponse &join = response.join();
        if (join.has_participant()) {
            LivekitParticipant self(join.participant(), true, nullptr);
            (void)self.publications();
        }
        applyAll(join.other_participants());
    }
    if (response.has_update())
        applyAll(response.update().participants());
    return 0;
}
