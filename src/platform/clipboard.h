/*
 * Abstract interface for placing text on the clipboard.
 */
#pragma once
#include <QString>

namespace kv {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString &text) = 0;
};

} // namespace kv
