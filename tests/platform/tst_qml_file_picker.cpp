// The toolkit's file dialog behind the file picker, answered as a user would.
#include "platform/qml_file_picker.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

// Each test gives a QmlFilePicker the engine of one shared window, starts a pick and answers the
// dialog from code. pick() carries the whole exchange: it starts the coroutine, waits until the
// dialog is up, sets its properties, accepts or rejects it, and only then waits for the result.
// initTestCase() has to show the window first, as dialogs are looked up among its children.
class TestQmlFilePicker : public QObject {
    Q_OBJECT
    QQuickView m_window;
    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        // QVERIFY cannot be used in a function that returns a value, so a failed write ends the
        // run here.
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The toolkit's own dialog inside our window (there is no native one under offscreen).
    QObject *dialogInWindow()
    {
        // findChildren() searches the whole tree. The visibility check skips a dialog that is
        // there but closed, as may be left from an earlier pick.
        for (QObject *o : m_window.findChildren<QObject *>()) {
            if (o->inherits("QQuickFileDialogImpl") && o->property("visible").toBool())
                return o;
        }
        return nullptr;
    }

    // Runs one pick, choosing the file as a user would (or cancelling when path is empty).
    std::optional<PickedFile> pick(QmlFilePicker &picker, const QString &path)
    {
        // The task is kept and not waited for yet: waiting here would block, since the dialog is
        // answered further down in this same function.
        auto task = picker.pickFile();
        if (!QTest::qWaitFor([&] { return picker.openDialog() && dialogInWindow(); }, 5000))
            qFatal("no dialog opened");
        QObject *dialog = dialogInWindow();
        if (path.isEmpty()) {
            QMetaObject::invokeMethod(dialog, "reject");
        } else {
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
            dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
            QMetaObject::invokeMethod(dialog, "accept");
        }
        // The task is handed over by move, and waiting runs the event loop until the picker has
        // read the file or seen the cancel.
        return QCoro::waitFor(std::move(task));
    }

private slots:
    void initTestCase()
    {
        m_window.resize(800, 600);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    void readsTheChosenFile()
    {
        QmlFilePicker picker(1024);
        picker.setEngine(m_window.engine());
        QByteArray content(1000, '\0');
        // Multiples of 7 cut to one byte pass through all 256 values (i = 37 gives 259, stored as
        // 3), so zero bytes and line ends are covered too.
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        const auto picked = pick(picker, writeFile(QStringLiteral("notulen 3.pdf"), content));
        QVERIFY(picked);
        QCOMPARE(picked->name, QStringLiteral("notulen 3.pdf"));
        QCOMPARE(picked->content, content);
        QVERIFY(!picker.openDialog());
    }

    void cancelGivesNothing()
    {
        QmlFilePicker picker(1024);
        picker.setEngine(m_window.engine());
        QVERIFY(!pick(picker, {}));
    }

    // A file above the limit is read only up to one byte past it.
    void stopsReadingPastTheLimit()
    {
        QmlFilePicker picker(100);
        picker.setEngine(m_window.engine());
        const auto exact = pick(picker, writeFile(QStringLiteral("exact.bin"), QByteArray(100, 'x')));
        QVERIFY(exact);
        QCOMPARE(exact->content.size(), 100);
        const auto big = pick(picker, writeFile(QStringLiteral("big.bin"), QByteArray(5000, 'y')));
        QVERIFY(big);
        // With a limit of 100, a file of 5000 bytes gives 101. That one extra byte is what tells a
        // file that is too big from one of exactly 100.
        QCOMPARE(big->content, QByteArray(101, 'y'));
    }
};

QTEST_MAIN(TestQmlFilePicker)
#include "tst_qml_file_picker.moc"
