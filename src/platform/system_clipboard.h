/*
 * Declares the Clipboard implementation that hands text to the desktop through Qt.
 */
#pragma once
#include "platform/clipboard.h"

namespace kv {

class SystemClipboard : public Clipboard {
public:
    void setText(const QString &text) override;
};

} // namespace kv
