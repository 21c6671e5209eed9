#pragma once
#include <QCoro/QCoroTask>
#include <QUrl>

namespace kv {

// Opens web addresses, mailto: links and local files with the system's handler.
class Launcher {
public:
    virtual ~Launcher() = default;
    // True when the system said it could open the URL.
    virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
};

} // namespace kv
