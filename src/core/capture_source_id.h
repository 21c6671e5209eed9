#pragma once
#include <QString>
#include <optional>

namespace kv {

// The text by which a capture source travels from the source list to the room client's
// capture: "screen:<index in the screen list>" or "window:<X11 window id, decimal>".
struct CaptureSourceId {
    enum class Kind { Screen, Window };
    Kind kind = Kind::Screen;
    quint64 number = 0; // screen index or window id

    QString toString() const;
    static std::optional<CaptureSourceId> parse(const QString &text);
};

} // namespace kv
