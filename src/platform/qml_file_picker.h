#pragma once
#include "platform/file_picker.h"

#include <QPointer>

#include <QQmlEngine>

namespace kv {

// The toolkit's file dialog (QtQuick.Dialogs FileDialog: the platform's native dialog where
// Qt has one, its own QML dialog elsewhere) over the application's window. The chosen
// file is read whole into memory, but never more than readLimit bytes: a larger file comes
// back cut at readLimit + 1 bytes, which is enough for a caller to refuse it as too large
// without holding gigabytes in memory first.
class QmlFilePicker : public FilePicker {
public:
    explicit QmlFilePicker(qint64 readLimit);
    // The engine of the application's views; picking raises until it is set.
    void setEngine(QQmlEngine *engine) { m_engine = engine; }

    QCoro::Task<std::optional<PickedFile>> pickFile() override;

    // The dialog while one is open; for tests that answer it.
    QObject *openDialog() const { return m_dialog; }

private:
    QPointer<QQmlEngine> m_engine;
    qint64 m_readLimit;
    QPointer<QObject> m_dialog;
};

} // namespace kv
