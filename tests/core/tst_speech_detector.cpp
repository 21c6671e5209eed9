// Our speaking flag from the microphone level: starts at once, holds between words, ends
// after the hold, and never shows while muted.
#include "core/speech_detector.h"

#include <QTest>

using namespace kv;

class TestSpeechDetector : public QObject {
    Q_OBJECT
private slots:
    // Steps "level@ms" (a trailing "m" for muted) fed in order; the flag after each.
    void flagOverTime_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("flags");
        QTest::newRow("silence") << "0@0 0.001@50 0.019@100" << "0 0 0";
        QTest::newRow("speech starts at once") << "0@0 0.05@50" << "0 1";
        QTest::newRow("threshold counts as speech") << "0.02@0" << "1";
        QTest::newRow("short pause held") << "0.05@0 0@100 0@499 0.05@600" << "1 1 1 1";
        QTest::newRow("ends after the hold") << "0.05@0 0@100 0@500 0@550" << "1 1 0 0";
        QTest::newRow("hold counts from the last loud one") << "0.05@0 0.05@400 0@800 0@900" << "1 1 1 0";
        QTest::newRow("muted ends it at once") << "0.3@0 0.3@50m 0.3@100m" << "1 0 0";
        QTest::newRow("unmuted while loud speaks again") << "0.3@0m 0.3@50" << "0 1";
        QTest::newRow("muted after speech, then quiet") << "0.3@0 0@50m 0@100" << "1 0 0";
    }
    void flagOverTime()
    {
        QFETCH(QString, steps);
        QFETCH(QString, flags);
        SpeechDetector detector;
        QStringList got;
        for (QString step : steps.split(u' ')) {
            const bool muted = step.endsWith(u'm');
            if (muted)
                step.chop(1);
            const auto parts = step.split(u'@');
            got.append(detector.feed(parts[0].toDouble(), muted, parts[1].toLongLong()) ? "1" : "0");
        }
        QCOMPARE(got.join(u' '), flags);
    }
};

QTEST_APPLESS_MAIN(TestSpeechDetector)
#include "tst_speech_detector.moc"
