#pragma once
#include <QString>

namespace kv {

// Texts for logs: secrets are replaced at the source, never filtered afterwards.

// A link with its meeting key ("k=") and host token ("h=") replaced by "***"; the code stays.
QString redactedLink(const QString &link);
// A secret (token, password, key) as its length only, e.g. "<geheim, 43 tekens>".
QString redactedSecret(const QString &secret);

} // namespace kv
