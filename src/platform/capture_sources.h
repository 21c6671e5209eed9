#pragma once
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace kv {

struct CaptureSource {
    enum class Kind { Screen, Window };
    QString id;   // what the room client's capture takes: "screen:<index>" or "window:<X11 id>"
    QString name; // window title; may be empty
    Kind kind = Kind::Screen;
};

// The desktop capture facility's list of screens and windows, in its own order.
class CaptureSources {
public:
    virtual ~CaptureSources() = default;
    virtual QCoro::Task<QList<CaptureSource>> list() = 0;
};

} // namespace kv
