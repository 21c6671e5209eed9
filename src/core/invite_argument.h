#pragma once
#include <QString>
#include <optional>

namespace kv {

// The link scheme registered with the desktop; its links carry an invitation link's query
// and fragment, e.g. kessmar-vergaderen://meet?code=ABCD-1234#k=<key>.
inline constexpr auto kLinkScheme = "kessmar-vergaderen";

// The invitation link in a start argument: an http(s) link as it is, a scheme link
// rewritten onto the public meeting site. Anything else (or a text with control
// characters) is no invitation.
std::optional<QString> inviteLinkFromArgument(const QString &argument, const QString &publicSite);

} // namespace kv
