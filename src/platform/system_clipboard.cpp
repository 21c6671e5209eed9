/*
 * Puts text on Qt's application-wide clipboard, which needs a running QGuiApplication.
 */
#include "platform/system_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kv {

void SystemClipboard::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

} // namespace kv
