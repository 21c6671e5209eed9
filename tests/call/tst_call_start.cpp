// Starting and ending a call against the scripted room: status texts, order of the steps,
// failures, leaving at awkward moments, and the teardown.
#include "call_fixture.h"

using namespace kv;
using namespace kv::test;

// Each slot builds its own CallFixture, drives the call state through begin(), hangup() or
// setShown(false), and then checks what it left behind. The main evidence is the fixture's
// journal, one ordered list to which the fakes append their steps, so comparing the whole list
// proves the order and also that nothing extra happened. Starting and teardown run partly through
// the event loop, hence the QTRY_ macros for whatever arrives later.
class TstCallStart : public QObject {
    Q_OBJECT
private slots:
    void initialState()
    {
        CallFixture f;
        auto &s = f.make();
        QCOMPARE(s.status(), QStringLiteral("Starten…"));
        QVERIFY(s.micOn());
        QVERIFY(s.camOn());
        // make() only builds the state; the room is created after begin(), so everything up to
        // here must hold without one.
        QVERIFY(!s.room());
        QVERIFY(!s.hasRoomEvents());
        QVERIFY(s.hands().isEmpty());
        QVERIFY(s.reactions().isEmpty());
        QVERIFY(s.chat().isEmpty());
        QVERIFY(!s.chatOpen());
        QCOMPARE(s.unread(), 0);
        QVERIFY(!s.sharing());
        QVERIFY(s.featuredMemory().lastSid.isEmpty());
        QCOMPARE(s.featuredMemory().since.toMSecsSinceEpoch(), 0);
        QVERIFY(s.participantObjects().isEmpty());
        QCOMPARE(s.heading(), QStringLiteral("Video — Overleg"));
        s.setProperty("title", QString());
        // With an empty title the heading falls back to the room name behind the same prefix.
        QCOMPARE(s.heading(), QStringLiteral("Video — meet-ABCD-1234"));
    }

    void handedTokenWithKey()
    {
        CallFixture f;
        auto &s = f.make();
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbonden · end-to-end beveiligd"));
        // The camera is the last step of a start and comes after the connected status, so waiting
        // for it makes the full journal comparison below reliable.
        QTRY_COMPARE(f.room()->camCalls, QList<bool>{true});
        // "Starten…" is missing because it is the initial value and not a change. The token status
        // passes by even when a token was handed in.
        QCOMPARE(f.statuses, (QStringList{"Token ophalen…", "Verbinden met server…", "Verbonden · end-to-end beveiligd"}));
        // The token service was never asked: not even the stored account was read.
        QVERIFY(!f.env.settings.readKeys.contains("username"));
        QVERIFY(!f.env.settings.readKeys.contains("password"));
        QCOMPARE(f.journal, (QStringList{"awake on", "create", "connect", "e2ee on", "mic on", "cam on"}));
        QCOMPARE(f.room()->connectedUrl, QStringLiteral("wss://lk.example"));
        QCOMPARE(f.room()->connectedToken, QStringLiteral("handed-token"));
        QVERIFY(f.env.shareOverlay.handler);
        QVERIFY(s.hasRoomEvents());
        // No remote participant was added, so the single object is the local one.
        QCOMPARE(s.participantObjects().size(), 1);

        const room::RoomOptions &o = f.rooms.options.first();
        QVERIFY(o.e2ee);
        QCOMPARE(o.e2ee->sharedKey, kMeetingKey);
        QCOMPARE(o.camera.width, 1280);
        QCOMPARE(o.camera.height, 720);
        QCOMPARE(o.camera.maxFps, 30);
        QCOMPARE(o.camera.maxBitrate, 1'700'000);
        QCOMPARE(o.screenShare.maxBitrate, 2'500'000);
        QVERIFY(o.audio.echoCancellation && o.audio.noiseSuppression && o.audio.autoGainControl);
        QVERIFY(!o.audio.highPassFilter && o.audio.typingNoiseDetection);
        QCOMPARE(o.videoPublish.codec, QStringLiteral("vp8"));
        QVERIFY(o.audioPublish.dtx && o.audioPublish.red);
        QCOMPARE(o.audioPublish.bitrate, 48'000);
        QVERIFY(o.adaptiveStream && o.dynacast);
    }

    void noKeyAndNoServerUrl()
    {
        CallFixture f;
        // With these two arguments empty, the room gets no encryption options and the server
        // address comes from the service configuration.
        auto &s = f.make(QStringLiteral("tok"), QString(), QString());
        s.begin();
        QTRY_COMPARE(f.room()->camCalls.size(), 1);
        QCOMPARE(s.status(), QStringLiteral("Verbonden"));
        QVERIFY(!f.rooms.options.first().e2ee);
        QVERIFY(!f.journal.contains("e2ee on"));
        QCOMPARE(f.room()->connectedUrl, f.env.services.config.livekitUrl);
    }

    // Qt Test pairs this with failures() by name and runs that once per row. The column names and
    // types must match the QFETCH lines there.
    void failures_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("journal");
        // A step is written to the journal even when it fails, so each list ends with the last
        // step tried: here "connect" is present and "e2ee on" is not.
        QTest::newRow("connect refused") << "connect" << "Fout: token afgewezen"
                                         << QStringList{"awake on", "create", "connect"};
        // No "mic off" follows the failed camera, which is how the row shows that the microphone
        // is left alone.
        QTest::newRow("no camera: microphone stays on") << "cam" << "Fout: geen camera gevonden"
                                                        << QStringList{"awake on", "create", "connect", "e2ee on", "mic on", "cam on"};
        QTest::newRow("microphone fails: no camera asked") << "mic" << "Fout: geen microfoon"
                                                           << QStringList{"awake on", "create", "connect", "e2ee on", "mic on"};
        QTest::newRow("encryption refused: call goes on") << "e2ee" << "Verbonden · end-to-end beveiligd"
                                                          << QStringList{"awake on", "create", "connect", "e2ee on", "mic on", "cam on"};
    }
    void failures()
    {
        QFETCH(QString, failing);
        QFETCH(QString, status);
        QFETCH(QStringList, journal);
        CallFixture f;
        // The hook must be set before begin(), because it prepares the fake client with its error
        // before the start reaches the step that fails.
        f.rooms.prepare = [failing](FakeRoomClient &r) {
            if (failing == "connect")
                r.connectError = QStringLiteral("token afgewezen");
            if (failing == "cam")
                r.camError = QStringLiteral("geen camera gevonden");
            if (failing == "mic")
                r.micError = QStringLiteral("geen microfoon");
            if (failing == "e2ee")
                r.e2eeError = QStringLiteral("niet ondersteund");
        };
        auto &s = f.make();
        s.begin();
        QTRY_COMPARE(s.status(), status);
        // QTRY_COMPARE returns as soon as the status matches. The extra wait lets remaining steps
        // finish and gives an unwanted one, such as "cam on" after a microphone failure, time to
        // show up in the journal.
        QTest::qWait(20);
        QCOMPARE(f.journal, journal);
        // A failed start leaves the screen open with its room; only leaving ends it.
        QVERIFY(s.shown());
        QVERIFY(s.room());
        QCOMPARE(f.room()->disconnects, 0);
    }

    void storageFailureWhileFetchingToken()
    {
        CallFixture f;
        f.env.settings.failReads = true;
        // The empty token forces the start to read the stored account, and those reads fail before
        // any room is created.
        auto &s = f.make(QString());
        s.begin();
        QTRY_VERIFY(s.status().startsWith(QStringLiteral("Fout: ")));
        QVERIFY(f.rooms.rooms.isEmpty());
    }

    void noRoomClientInThisBuild()
    {
        CallFixture f;
        f.env.services.roomFactory = nullptr;
        auto &s = f.make();
        s.begin();
        QTRY_VERIFY(s.status().startsWith(QStringLiteral("Fout: ")));
    }

    void leavingWhileConnectingEndsTheRoom()
    {
        CallFixture f;
        // The held connect keeps the start pending, so leaving happens in the middle of it.
        f.rooms.prepare = [](FakeRoomClient &r) { r.holdConnect = true; };
        auto &s = f.make();
        s.begin();
        QTRY_COMPARE(s.status(), QStringLiteral("Verbinden met server…"));
        // QPointer becomes null when the object is destroyed, so it can be tested after the room
        // is gone.
        QPointer<FakeRoomClient> room = f.room();
        s.setShown(false);
        QTRY_VERIFY(!room); // disconnected, then disposed
        // The slice starts just after "connect". An exact match therefore also proves that the
        // abandoned start did not go on to encryption, microphone or camera.
        QCOMPARE(f.journal.mid(f.journal.indexOf("connect") + 1),
                 (QStringList{"awake off", "overlay hide", "disconnect", "dispose"}));
    }

    void teardownOrderWhenThePageGoes()
    {
        CallFixture f;
        auto &s = f.connected();
        s.setProperty("chatInput", QStringLiteral("half a sentence"));
        // Drops the start's entries so that the journal holds the teardown alone.
        f.journal.clear();
        QPointer<FakeRoomClient> room = f.room();
        s.setShown(false);
        QTRY_VERIFY(!room);
        // "disconnect", not "disconnect while listened to": the listeners went first.
        QCOMPARE(f.journal, (QStringList{"awake off", "overlay hide", "disconnect", "dispose"}));
        QVERIFY(!s.property("chatInput").toString().size());
        QVERIFY(!s.hasRoomEvents());
        QVERIFY(!s.room());
        // Nothing reaches the gone screen.
        f.state.reset();
        // Destroying the state after it was hidden must not run the teardown a second time.
        QCOMPARE(f.journal.count("awake off"), 1);
    }

    void hangupDisconnectsThenCloses()
    {
        CallFixture f;
        auto &s = f.connected();
        f.journal.clear();
        // The signal goes into the same journal as the room's steps, which makes its order
        // relative to the disconnect visible.
        QObject::connect(&s, &LivekitCallState::closeRequested, [&] { f.journal.append("close"); });
        s.hangup();
        // Unlike setShown(false), hangup() disconnects with the listeners still attached and
        // leaves "awake off" and the disposal to the closing of the page.
        QTRY_COMPARE(f.journal, (QStringList{"disconnect while listened to", "close"}));
    }

    void hangupBeforeAnyRoomCloses()
    {
        CallFixture f;
        // With an empty token and slow reads, the start is still waiting for storage when hangup()
        // is called.
        f.env.settings.delayMs = 50;
        auto &s = f.make(QString());
        s.begin();
        QSignalSpy closes(&s, &LivekitCallState::closeRequested);
        s.hangup();
        // Checked without waiting: with no room to disconnect, the close request is emitted inside
        // hangup() itself.
        QCOMPARE(closes.count(), 1);
        s.setShown(false); // the view pops the page
        // The start's store reads end while the store is still there, and nothing follows them.
        QTRY_COMPARE(f.env.settings.reads, 2);
        // Twice the read delay of 50 ms, so a start that wrongly carried on would have created its
        // room by now.
        QTest::qWait(100);
        QVERIFY(!f.room());
    }

    void hostStopRequestWithoutShareDoesNothing()
    {
        CallFixture f;
        auto &s = f.connected();
        f.journal.clear();
        // Calls arrive by name through the handler installed during the start. Neither a stop
        // without a running share nor an unknown name may cause a step.
        f.env.shareOverlay.callFromHost("onStop");
        f.env.shareOverlay.callFromHost("somethingElse");
        QVERIFY(f.journal.isEmpty());
        QVERIFY(!s.sharing());
    }
};

QTEST_MAIN(TstCallStart)
#include "tst_call_start.moc"
