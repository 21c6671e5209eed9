/*
 * Shows a QML file dialog from C++ and reads the chosen file into memory. pickFile builds the
 * dialog from inline QML, opens it and suspends until DialogResult reports an answer, so the event
 * loop keeps running meanwhile. Cancelling, or choosing something that is not a local file, gives
 * nullopt; a missing engine, a dialog that cannot be created and a read error throw.
 */
#include "platform/qml_file_picker.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <stdexcept>

namespace kv {

namespace {

// Turns the dialog's accepted() and rejected() into one awaitable signal.
class DialogResult : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished(bool accepted);
public slots:
    void onAccepted() { emit finished(true); }
    void onRejected() { emit finished(false); }
};

// The window the dialog belongs to: the one with focus, else the first visible one.
QWindow *parentWindow()
{
    if (auto *w = QGuiApplication::focusWindow())
        return w;
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible() && qobject_cast<QQuickWindow *>(w))
            return w;
    }
    // Without a suitable window the dialog gets a null parent.
    return nullptr;
}

} // namespace

QmlFilePicker::QmlFilePicker(qint64 readLimit)
    : m_readLimit(readLimit)
{
}

QCoro::Task<std::optional<PickedFile>> QmlFilePicker::pickFile()
{
    if (!m_engine)
        throw std::runtime_error("no views to pick a file for");
    QQmlComponent component(m_engine);
    component.setData("import QtQuick.Dialogs\nFileDialog { fileMode: FileDialog.OpenFile }", QUrl());
    std::unique_ptr<QObject> dialog(component.create());
    if (!dialog)
        throw std::runtime_error(component.errorString().toStdString());
    dialog->setProperty("parentWindow", QVariant::fromValue(parentWindow()));
    m_dialog = dialog.get();

    // Lives in the coroutine frame, like the dialog, so both survive the suspension below.
    DialogResult result;
    // The dialog's type is known only to QML, so its signals are connected by name.
    QObject::connect(dialog.get(), SIGNAL(accepted()), &result, SLOT(onAccepted()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &result, SLOT(onRejected()));
    QMetaObject::invokeMethod(dialog.get(), "open");
    const bool accepted = co_await qCoro(&result, &DialogResult::finished);
    // Read while the dialog still exists; it is destroyed when the coroutine ends.
    const QUrl url = dialog->property("selectedFile").toUrl();
    m_dialog = nullptr;
    if (!accepted || !url.isLocalFile())
        co_return std::nullopt;

    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    // With a limit of 10, a 10-byte file yields 10 bytes and a 25-byte file 11, which tells them
    // apart.
    PickedFile picked{QFileInfo(file.fileName()).fileName(), file.read(m_readLimit + 1)};
    // read() may return partial data on an error, so the file's state is checked before returning
    // it.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(file.errorString().toStdString());
    co_return picked;
}

} // namespace kv

#include "qml_file_picker.moc"
