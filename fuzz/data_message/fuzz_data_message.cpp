// Feeds arbitrary bytes to the data-message decoder as if they came from another participant.
// Besides not crashing, a decoded chat, remote or reaction must survive being encoded again,
// and decode() must agree with the parser it leaves uncommon messages to.
#include "core/data_message.h"

#include <cstdint>
#include <cstdlib>

using namespace kv::datamsg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray payload(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<Message> msg = decode(payload);
    // The in-place reading of plain messages must say what the parser says, on anything.
    const std::optional<Message> parsed = decodeWithParser(payload);
    if (msg.has_value() != parsed.has_value()
        || (msg
            && (msg->kind != parsed->kind || msg->up != parsed->up || msg->text != parsed->text
                || msg->target != parsed->target || msg->name != parsed->name || msg->object != parsed->object)))
        std::abort();
    if (!msg)
        return 0;
    std::optional<Message> again;
    switch (msg->kind) {
    case Kind::Chat:
        again = decode(encodeChat(msg->name.value_or(QString()), msg->text));
        break;
    case Kind::Remote:
        again = decode(encodeRemote(msg->name.value_or(QString()), msg->text));
        break;
    case Kind::React:
        again = decode(encodeReact(msg->text));
        break;
    case Kind::Hand:
        again = decode(encodeHand(msg->up));
        break;
    default:
        return 0;
    }
    // Lone surrogates from \u escapes do not survive UTF-8; everything else must.
    const bool wellFormed = QString::fromUtf8(msg->text.toUtf8()) == msg->text
                            && QString::fromUtf8(msg->name.value_or(QString()).toUtf8()) == msg->name.value_or(QString());
    if (wellFormed && (!again || again->kind != msg->kind || again->text != msg->text || again->up != msg->up))
        std::abort();
    return 0;
}
