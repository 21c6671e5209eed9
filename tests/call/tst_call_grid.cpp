// What the participant view shows: the list, the featured participant as the room changes,
// names, video choice, mute marks and quality colours.
#include "call_fixture.h"
#include "screens/track_video_sink.h"


#include <QAbstractItemModelTester>
#include <memory>
#include <vector>

using namespace kv;
using namespace kv::test;
using room::ConnectionQuality;
using room::TrackSource;

namespace {

// p's row in the call's participant model.
ParticipantRow rowOf(const LivekitCallState &s, const room::Participant *p)
{
    // Rows are matched by pointer and read from the model again on every call, so a check made
    // after a change sees the row as it is now.
    const ParticipantListModel *m = s.participantsModel();
    for (int i = 0; i < m->count(); ++i) {
        if (m->participantAt(i) == p)
            return m->rowAt(i);
    }
    // A participant without a row gives a default ParticipantRow and no failure here; the
    // comparison in the calling test has to notice it.
    return {};
}

} // namespace

class TstCallGrid : public QObject {
    Q_OBJECT
private slots:
    void participantsLocalFirstAndEmptyWithoutRoom()
    {
        CallFixture f;
        auto &s = f.make();
        QVERIFY(s._participants().isEmpty());
        QVERIFY(!s._featured());
        s.begin();
        // The room may not exist yet when the wait starts, so a null room counts as 0 calls and
        // polling goes on. Remotes are added after the first camera call, when f.room() is certain
        // to be there.
        QTRY_COMPARE(f.room() ? f.room()->camCalls.size() : 0, 1);
        FakeParticipant *a = f.room()->addRemote("a-id", "A");
        FakeParticipant *b = f.room()->addRemote("b-id", "B");
        QCOMPARE(s._participants(), (QList<room::Participant *>{f.local(), a, b}));
        QCOMPARE(s.participantObjects().size(), 3);
    }

    void aloneTheLocalParticipantIsFeatured()
    {
        CallFixture f;
        auto &s = f.connected();
        // With nobody else in the room the local participant takes the large tile, and since the
        // strip leaves out whoever is featured, it is empty.
        QCOMPARE(s.featured(), f.local());
        QVERIFY(s.strip().isEmpty());
        QCOMPARE(s._nameFor(f.local()), QStringLiteral("Ik Zelf (jij)"));
    }

    void speakerSwitchWaitsForTheHoldThenHappensOnARedraw()
    {
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *a = f.room()->addRemote("a-id", "A");
        FakeParticipant *b = f.room()->addRemote("b-id", "B");
        // The first choice, the local participant, is held too. Moving the clock by 5000 ends that
        // hold, so A is featured as soon as A speaks; without this step the next check would still
        // find the local participant.
        f.advance(5000);
        f.room()->setSpeakers({a});
        QCOMPARE(s.featured(), a);
        QCOMPARE(s.strip(), (QList<QObject *>{f.local(), b}));
        // B speaks 1000 after A was featured, which is inside the hold. The next step brings that
        // to 3500, which is past it, so the length of the hold must lie between these two values.
        f.advance(1000);
        f.room()->setSpeakers({b});
        QCOMPARE(s.featured(), a); // held
        f.advance(2500);
        QCOMPARE(s.featured(), a); // no timer: nothing happens without a change
        // The choice is made again when the room reports a change. B is still the speaker, so this
        // bare notification, which alters nothing itself, is enough to complete the switch.
        f.room()->notify();
        QCOMPARE(s.featured(), b);
    }

    void featuredLeavesAndNobodySpeaks()
    {
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *a = f.room()->addRemote("a-id", "A");
        FakeParticipant *b = f.room()->addRemote("b-id", "B");
        f.advance(5000);
        f.room()->setSpeakers({b});
        QCOMPARE(s.featured(), b);
        // The speakers are cleared first, so that no active speaker can decide who comes next. B
        // then leaves without the clock having moved since B was featured: the hold does not keep
        // a participant who is gone, and the remaining remote goes before the local participant.
        f.room()->setSpeakers({});
        f.room()->removeRemote(b);
        QCOMPARE(s.featured(), a);
    }

    void ownScreenShareIsFeaturedAndShownInsteadOfTheCamera()
    {
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *a = f.room()->addRemote("a-id", "A");
        a->publish(TrackSource::Camera);
        f.room()->setSpeakers({a}); // within the hold of the first choice: held
        QCOMPARE(s.featured(), f.local());
        // A is still the speaker here, and the local participant stays featured. The difference
        // made by the share shows in _videoFor, which now gives the track of the share.
        FakePublication *share = f.local()->publish(TrackSource::ScreenShare);
        f.room()->notify();
        QCOMPARE(s.featured(), f.local());
        QCOMPARE(s._videoFor(f.local()), share->track());

        // A remote share while the local one is muted wins at once, hold or not.
        FakePublication *remoteShare = a->publish(TrackSource::ScreenShare);
        // Muting takes the local share out of the running while A's share is live. The clock has
        // not moved in this test, so the hold that kept A out above is still in force when A takes
        // over.
        share->setMuted(true);
        f.room()->notify();
        QCOMPARE(s.featured(), a);
        QCOMPARE(s._videoFor(a), remoteShare->track());
    }

    void videoChoice()
    {
        // Goes through the order of preference one step at a time: a screen share that has a
        // track, then an unmuted camera, then no video at all.
        CallFixture f;
        f.connected();
        FakeParticipant *p = f.room()->addRemote("p-id", "P");
        QVERIFY(!f.state->_videoFor(p)); // nothing published: the initial
        FakePublication *cam = p->publish(TrackSource::Camera, /*muted*/ true);
        QVERIFY(!f.state->_videoFor(p)); // muted camera
        cam->setMuted(false);
        QCOMPARE(f.state->_videoFor(p), cam->track());
        // Published but not subscribed, the share has no track to show. The choice must fall
        // through to the camera, or the tile would go blank until subscribe() supplies the track.
        FakePublication *share = p->publish(TrackSource::ScreenShare, false, /*subscribed*/ false);
        QCOMPARE(f.state->_videoFor(p), cam->track()); // a share without its track yet
        share->subscribe();
        QCOMPARE(f.state->_videoFor(p), share->track());
        p->publish(TrackSource::Microphone);
        QCOMPARE(f.state->_videoFor(p), share->track());
    }

    // Each row gives a participant's name and identity with the name and initial expected from
    // them. The identity steps in when the name is empty, and the initial is taken from the text
    // that is shown, so "gast-7f3a" gives "G".
    void namesAndInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("initial");
        QTest::newRow("name") << "anna" << "a-id" << "anna" << "A";
        QTest::newRow("empty name: identity") << "" << "gast-7f3a" << "gast-7f3a" << "G";
        QTest::newRow("both empty") << "" << "" << "" << "?";
        QTest::newRow("accent") << "élise" << "e-id" << "élise" << "É";
        // This letter takes two QChars, a surrogate pair. An initial made from the first QChar
        // alone would be half a character, so the whole code point has to be taken.
        QTest::newRow("outside the basic plane") << "𝔸lex" << "x-id" << "𝔸lex" << "𝔸";
    }
    void namesAndInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, identity);
        QFETCH(QString, shown);
        QFETCH(QString, initial);
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *p = f.room()->addRemote(identity, name);
        // The name is checked both in the model row and through _nameFor, because the two must
        // agree.
        QCOMPARE(rowOf(s, p).name, shown);
        QCOMPARE(s._nameFor(p), shown);
        QCOMPARE(rowOf(s, p).initial, initial);
    }

    // Each row follows its own participant, also for changes the room does not announce as a
    // whole: one dataChanged of that row, naming what changed.
    void rowFollowsItsParticipantOnly()
    {
        CallFixture f;
        auto &s = f.connected();
        FakeParticipant *a = f.room()->addRemote("a-id", "A");
        f.room()->addRemote("b-id", "B");
        ParticipantListModel *m = s.participantsModel();
        QAbstractItemModelTester tester(m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
        // Items 0 and 1 of a dataChanged signal are its top left and bottom right index. A is row
        // 1, after the local participant in row 0. The spy is captured by reference, so the check
        // covers what was recorded since the last clear().
        auto onlyRowOfA = [&] {
            for (const QList<QVariant> &c : std::as_const(changed)) {
                if (c[0].toModelIndex().row() != 1 || c[1].toModelIndex().row() != 1)
                    return false;
            }
            return true;
        };

        QVERIFY(rowOf(s, a).muted); // no microphone publication at all
        FakePublication *mic = a->publish(TrackSource::Microphone);
        QVERIFY(!rowOf(s, a).muted);
        mic->setMuted(true);
        QVERIFY(rowOf(s, a).muted);
        // Drops the signals of the microphone steps, so that the count of 1 below belongs to
        // setSpeaking() alone.
        changed.clear();
        a->setSpeaking(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ParticipantListModel::SpeakingRole});
        QVERIFY(rowOf(s, a).speaking);
        a->setQuality(ConnectionQuality::Lost);
        QCOMPARE(rowOf(s, a).qualityColor, QColor("#E74C3C"));
        FakePublication *cam = a->publish(TrackSource::Camera);
        QCOMPARE(rowOf(s, a).videoTrack, cam->track());
        QVERIFY(!rowOf(s, a).mirrored);
        // Checked before the local participant shares a screen, since that changes row 0.
        QVERIFY(onlyRowOfA());
        // Speaking, quality and camera give at least one signal each; a change may take more than
        // one, hence no exact count.
        QVERIFY(changed.count() >= 3);

        QVERIFY(rowOf(s, f.local()).mirrored); // the own camera, as in a mirror
        f.local()->publish(TrackSource::ScreenShare);
        QVERIFY(!rowOf(s, f.local()).mirrored); // a shared screen never is
    }

    // Joining and leaving insert and remove rows; a new featured participant leaves the strip
    // and the one before returns to its place there, in the row the new one leaves (so that
    // the view rebinds its tiles). Nothing is ever reset.
    void joinLeaveAndFeaturedAreRowChanges()
    {
        CallFixture f;
        auto &s = f.connected();
        std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
        std::vector<std::unique_ptr<QSignalSpy>> resets;
        for (ParticipantListModel *m : {s.participantsModel(), s.stripModel(), s.featuredModel()}) {
            testers.push_back(std::make_unique<QAbstractItemModelTester>(m, QAbstractItemModelTester::FailureReportingMode::QtTest));
            resets.push_back(std::make_unique<QSignalSpy>(m, &QAbstractItemModel::modelReset));
        }
        QSignalSpy inserted(s.participantsModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(s.participantsModel(), &QAbstractItemModel::rowsRemoved);
        FakeParticipant *a = f.room()->addRemote("a-id", "A");
        FakeParticipant *b = f.room()->addRemote("b-id", "B");
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(inserted[1].mid(1), (QVariantList{2, 2}));

        f.advance(5000);
        QSignalSpy stripRemoved(s.stripModel(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy stripInserted(s.stripModel(), &QAbstractItemModel::rowsInserted);
        QSignalSpy stripMoved(s.stripModel(), &QAbstractItemModel::rowsMoved);
        QSignalSpy featuredChanged(s.featuredModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy featuredInserted(s.featuredModel(), &QAbstractItemModel::rowsInserted);
        f.room()->setSpeakers({b});
        QCOMPARE(s.strip(), (QList<QObject *>{f.local(), a}));
        // B went to the large tile and the local participant came back, first, in B's row.
        QCOMPARE(stripRemoved.count(), 0);
        QCOMPARE(stripInserted.count(), 0);
        QCOMPARE(stripMoved.count(), 1);
        QCOMPARE(stripMoved[0].at(1).toInt(), 1);
        QCOMPARE(stripMoved[0].at(4).toInt(), 0);
        QCOMPARE(s.featuredModel()->participantAt(0), b);
        QCOMPARE(featuredInserted.count(), 0); // the large tile is B's now
        QCOMPARE(featuredChanged.count(), 1);
        QVERIFY(rowOf(s, b).featured);
        QVERIFY(!rowOf(s, f.local()).featured);

        f.room()->removeRemote(a);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed[0].mid(1), (QVariantList{1, 1}));
        QCOMPARE(s.participantObjects(), (QList<QObject *>{f.local(), b}));
        for (const auto &reset : resets)
            QCOMPARE(reset->count(), 0);
    }

    void videoSinkFollowsTheTrack()
    {
        FakeTrack camera(room::TrackKind::Video), share(room::TrackKind::Video), audio(room::TrackKind::Audio);
        // Declared outside the inner block so that it outlives the binder, which holds on to it
        // until it is destroyed.
        QVideoSink sink;
        {
            TrackVideoSink binder;
            binder.setTrack(&camera);
            QVERIFY(camera.sinks.isEmpty()); // no sink yet
            binder.setVideoSink(&sink);
            QCOMPARE(camera.sinks.size(), 1);
            binder.setTrack(&share);
            QVERIFY(camera.sinks.isEmpty());
            QCOMPARE(share.sinks.size(), 1);
            binder.setTrack(&audio); // audio has no picture
            QVERIFY(share.sinks.isEmpty());
            QVERIFY(audio.sinks.isEmpty());
            // The binder still has its video sink after the audio track, so the camera is attached
            // again without another setVideoSink(). That gives the end of the block something to
            // detach.
            binder.setTrack(&camera);
        }
        QVERIFY(camera.sinks.isEmpty()); // detached when the view goes
    }

    // One row for each quality level used here; Unknown has a colour too, so a participant whose
    // quality is not known yet still gets a mark.
    void qualityColours_data()
    {
        QTest::addColumn<ConnectionQuality>("quality");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("excellent") << ConnectionQuality::Excellent << QColor("#2ECC71");
        QTest::newRow("good") << ConnectionQuality::Good << QColor("#8BC34A");
        QTest::newRow("poor") << ConnectionQuality::Poor << QColor("#E67E22");
        QTest::newRow("lost") << ConnectionQuality::Lost << QColor("#E74C3C");
        QTest::newRow("unknown") << ConnectionQuality::Unknown << QColor(Qt::gray);
    }
    void qualityColours()
    {
        QFETCH(ConnectionQuality, quality);
        QFETCH(QColor, colour);
        QCOMPARE(LivekitCallState::_qualityColor(quality), colour);
    }
};

QTEST_MAIN(TstCallGrid)
#include "tst_call_grid.moc"
