// Arbitrary text as a typed code, a pasted link or a start argument. Besides not crashing:
// a code read from a link is upper-case, a key is trimmed and never crosses a "&", and a
// redacted link keeps no key.
#include "core/invite_argument.h"
#include "core/meeting_links.h"
#include "core/redact.h"

#include <cstdint>
#include <cstdlib>

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString site = QStringLiteral("https://meet.example");

    const QString key = keyFromUrl(text);
    if (key.contains(QLatin1Char('&')) || key != key.trimmed())
        std::abort();
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        const CodeAndKey ck = readCodeOrLink(trimmed);
        if (ck.code != ck.code.toUpper())
            std::abort();
    }
    if (const auto link = inviteLinkFromArgument(text, site)) {
        if (link->toUtf8().size() > kMaxInviteLinkBytes + site.toUtf8().size() + 8)
            std::abort();
    }
    (void)startRequestFrom({QStringLiteral("app"), text}, site);
    const QString logged = redactedLink(text);
    const qsizetype at = logged.indexOf(QLatin1String("#k="));
    if (at >= 0 && !logged.mid(at + 3).startsWith(QLatin1String("***")))
        std::abort();
    return 0;
}
