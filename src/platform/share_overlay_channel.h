#pragma once
#include <QObject>
#include <QString>
#include <functional>

namespace kv {

// The "/share_overlay" method channel between the application and the native host.
class ShareOverlayChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Application to host: "show" or "hide". Never waits; failures are the host's affair.
    virtual void invoke(const QString &method) = 0;
    // Host to application. The handler runs for every call of the host; its return answers
    // the call (an empty result for every method here).
    using Handler = std::function<void(const QString &method)>;
    virtual void setHandler(Handler handler) = 0;
};

} // namespace kv
