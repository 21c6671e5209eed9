#pragma once

namespace kv {

// Keeps the screen from blanking during a call, where the platform has such a facility.
class ScreenAwake {
public:
    virtual ~ScreenAwake() = default;
    virtual void setEnabled(bool on) = 0; // not awaited, failures ignored
};

} // namespace kv
