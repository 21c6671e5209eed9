#pragma once
#include <QString>
#include <QStringList>
#include <optional>

namespace kv {

// The link scheme registered with the desktop; its links carry an invitation link's query
// and fragment, e.g. kessmar-vergaderen://meet?code=ABCD-1234#k=<key>.
inline constexpr auto kLinkScheme = "kessmar-vergaderen";

// The longest invitation link we take (UTF-8 bytes); real ones are about a hundred.
inline constexpr qsizetype kMaxInviteLinkBytes = 4096;

// The invitation link in a start argument: an http(s) link as it is, a scheme link
// rewritten onto the public meeting site. Anything else (or a text with control
// characters, or one longer than kMaxInviteLinkBytes) is no invitation.
std::optional<QString> inviteLinkFromArgument(const QString &argument, const QString &publicSite);

// What the start arguments (the first is the program) ask for: the first invitation link, or
// `refused` when an argument meant as a link (mayCarryMeetingKey) is not a usable one:
// malformed, with control characters, or too long. Options ("-...") are skipped.
struct StartRequest {
    std::optional<QString> link;
    bool refused = false;
};
StartRequest startRequestFrom(const QStringList &arguments, const QString &publicSite);

// Whether an argument may carry a meeting key (a link of any form), so that it must not stay
// readable in the process's command line.
bool mayCarryMeetingKey(const QString &argument);

} // namespace kv
