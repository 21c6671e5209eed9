// The hook start-up measurements and the app's after-start work use: it fires once, for the
// first frame that has one of the named items in it, and not for frames drawn before.
#include "platform/first_frame_report.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

class TstFirstFrameReport : public QObject {
    Q_OBJECT
private slots:
    void firesOnceForTheFirstFrameShowingTheItem_data()
    {
        QTest::addColumn<bool>("windowItself");
        QTest::addColumn<QString>("name");
        QTest::newRow("item added later") << false << QStringLiteral("wanted");
        QTest::newRow("item with the second name") << false << QStringLiteral("alsoWanted");
        QTest::newRow("the window") << true << QStringLiteral("wanted");
    }
    void firesOnceForTheFirstFrameShowingTheItem()
    {
        QFETCH(bool, windowItself);
        QFETCH(QString, name);
        QQuickWindow window;
        window.resize(120, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        int calls = 0;
        int framesAtCall = -1;
        int framesWithout = 0;
        kv::onFirstFrameShowing(&window, {QStringLiteral("wanted"), QStringLiteral("alsoWanted")}, [&] {
            ++calls;
            framesAtCall = int(swapped.size());
        });

        if (!windowItself) {
            // Frames without the item do not count.
            for (int i = 0; i < 3; ++i) {
                const qsizetype before = swapped.size();
                window.update();
                QTRY_VERIFY(swapped.size() > before);
            }
            QCOMPARE(calls, 0);
            framesWithout = int(swapped.size());
            auto *item = new QQuickItem(window.contentItem());
            item->setObjectName(name);
            window.update();
        } else {
            window.setObjectName(name);
        }
        QTRY_COMPARE(calls, 1);
        // Called as a frame drawn with the item was swapped, and never again.
        QVERIFY(framesAtCall > framesWithout);
        const qsizetype after = swapped.size();
        window.update();
        QTRY_VERIFY(swapped.size() > after);
        QCOMPARE(calls, 1);
    }
};

QTEST_MAIN(TstFirstFrameReport)
#include "tst_first_frame_report.moc"
