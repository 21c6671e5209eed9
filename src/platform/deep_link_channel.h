#pragma once
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace kv {

// The "/deeplink" method channel: the native host's pending invitation link.
class DeepLinkChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // "getPendingLink": a link not handed out before, or nothing. May raise.
    virtual QCoro::Task<std::optional<QString>> getPendingLink() = 0;
signals:
    // The application came back to the foreground (or a link arrived while it was in front).
    void resumed();
};

} // namespace kv
