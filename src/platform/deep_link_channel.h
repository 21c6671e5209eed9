#pragma once
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>
#include <utility>

namespace kv {

// The "/deeplink" method channel: the native host's pending invitation link.
class DeepLinkChannel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // "getPendingLink": a link not handed out before, or nothing. May raise.
    virtual QCoro::Task<std::optional<QString>> getPendingLink() = 0;
    // Whether a link was refused (malformed or too long) since the last call; the hub tells
    // the user once.
    bool takeRefusal() { return std::exchange(m_refused, false); }
signals:
    // The application came back to the foreground (or a link arrived while it was in front).
    void resumed();
    // A link was refused; takeRefusal() answers true until it is read.
    void refused();

protected:
    void refuse()
    {
        m_refused = true;
        emit refused();
    }

private:
    bool m_refused = false;
};

} // namespace kv
