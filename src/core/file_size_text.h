#pragma once
#include <QString>

namespace kv {

// The size text of a file entry in the chat: "B" below 1024, whole "KB" below 1 MiB,
// "MB" with one decimal above. Halves round up (1536 bytes show as "2 KB").
QString meetFmtSize(qint64 bytes);

} // namespace kv
