// The hook start-up measurements use: it fires once, for the first frame that has the named
// item in it, and not for frames drawn before the item was there.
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
        QTest::newRow("item added later") << false;
        QTest::newRow("the window") << true;
    }
    void firesOnceForTheFirstFrameShowingTheItem()
    {
        QFETCH(bool, windowItself);
        QQuickWindow window;
        window.resize(120, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        int calls = 0;
        int framesAtCall = -1;
        int framesWithout = 0;
        kv::onFirstFrameShowing(&window, QStringLiteral("wanted"), [&] {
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
            item->setObjectName(QStringLiteral("wanted"));
            window.update();
        } else {
            window.setObjectName(QStringLiteral("wanted"));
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
