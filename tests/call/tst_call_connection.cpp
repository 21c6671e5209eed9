// The call screen while the connection comes and goes: the banner, starting again once the
// room has given up, and own chat messages that cannot go out.
#include "call_fixture.h"
#include "core/data_message.h"

using namespace kv;
using namespace kv::test;
using room::ConnectionState;
using SendState = ChatModel::SendState;

namespace {

constexpr auto kGrace = std::chrono::milliseconds(400);

// A connected call with a short grace period that records every banner the view was shown.
struct ConnCall {
    CallFixture f;
    QStringList banners; // every text the banner showed, in order
    ConnCall()
    {
        auto &s = f.connected(QString());
        s.setReconnectGrace(kGrace);
        QObject::connect(&s, &LivekitCallState::connectionChanged, &s, [this] {
            const QString b = f.state->connectionBanner();
            if (!b.isEmpty() && (banners.isEmpty() || banners.last() != b))
                banners.append(b);
        });
    }
    LivekitCallState &s() { return *f.state; }
    void type(const QString &text)
    {
        s().setProperty("chatInput", text);
        s()._sendChat();
    }
    QList<SendState> sendStates() const
    {
        QList<SendState> out;
        for (int row = 0; row < f.state->chatModel()->count(); ++row)
            out.append(f.state->chatModel()->sendStateAt(row));
        return out;
    }
    QStringList sentTexts() const
    {
        QStringList out;
        for (const auto &[payload, reliable] : f.room()->published) {
            const auto msg = datamsg::decode(payload);
            if (msg && msg->kind == datamsg::Kind::Chat)
                out.append(msg->text);
        }
        return out;
    }
};

ConnectionState stateNamed(const QString &name)
{
    if (name == QLatin1String("reconnecting"))
        return ConnectionState::Reconnecting;
    if (name == QLatin1String("lost"))
        return ConnectionState::Lost;
    return ConnectionState::Connected;
}

} // namespace

class TstCallConnection : public QObject {
    Q_OBJECT
private slots:
    // Steps "state@ms": the room reports the state, then the test waits ms.
    void banner_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("banners");
        QTest::addColumn<bool>("canReconnect");
        QTest::addColumn<QString>("finalBanner");
        QTest::newRow("short blip") << QStringList{"reconnecting@100", "connected@500"} << QStringList{} << false << "";
        QTest::newRow("two blips in a row")
            << QStringList{"reconnecting@100", "connected@0", "reconnecting@100", "connected@500"} << QStringList{}
            << false << "";
        QTest::newRow("longer than the grace")
            << QStringList{"reconnecting@600"} << QStringList{"Verbinding herstellen…"} << false
            << "Verbinding herstellen…";
        QTest::newRow("back after the banner")
            << QStringList{"reconnecting@600", "connected@0"} << QStringList{"Verbinding herstellen…"} << false << "";
        QTest::newRow("given up after trying")
            << QStringList{"reconnecting@600", "lost@0"}
            << QStringList{"Verbinding herstellen…", "Verbinding verbroken"} << true << "Verbinding verbroken";
        QTest::newRow("given up within the grace")
            << QStringList{"reconnecting@100", "lost@500"} << QStringList{"Verbinding verbroken"} << true
            << "Verbinding verbroken";
    }
    void banner()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, banners);
        QFETCH(bool, canReconnect);
        QFETCH(QString, finalBanner);
        ConnCall c;
        QCOMPARE(c.s().connectionState(), ConnectionState::Connected);
        for (const QString &step : steps) {
            c.f.room()->setConnectionState(stateNamed(step.section('@', 0, 0)));
            QTest::qWait(step.section('@', 1).toInt());
        }
        QCOMPARE(c.banners, banners);
        QCOMPARE(c.s().connectionBanner(), finalBanner);
        QCOMPARE(c.s().canReconnect(), canReconnect);
        if (canReconnect)
            QCOMPARE(c.s().status(), QStringLiteral("Verbinding verbroken"));
    }

    // "Opnieuw verbinden": the old room is let go without listeners, a new one connects the
    // same way, and what the call showed stays.
    void reconnectStartsANewRoom()
    {
        ConnCall c;
        FakeParticipant *anna = c.f.room()->addRemote(QStringLiteral("anna-id"), QStringLiteral("Anna"));
        c.f.room()->deliver(R"({"t":"chat","n":"Anna","m":"hallo"})", anna);
        c.f.room()->deliver(datamsg::encodeHand(true), anna);
        const QVariantMap hands = c.s().hands();
        QCOMPARE(c.s().chat().size(), 1);
        QVERIFY(!hands.isEmpty());

        c.s().reconnect(); // while connected: nothing
        QCOMPARE(c.f.rooms.rooms.size(), 1);

        QPointer<FakeRoomClient> old = c.f.room();
        old->setConnectionState(ConnectionState::Lost);
        c.f.journal.clear();
        c.s().reconnect();
        QTRY_VERIFY(!old); // disposed
        QCOMPARE(c.f.rooms.rooms.size(), 2);
        QVERIFY(c.f.journal.contains(QStringLiteral("disconnect")));
        QVERIFY(!c.f.journal.contains(QStringLiteral("disconnect while listened to")));
        QTRY_VERIFY(c.f.room()->camCalls.size() == 1);
        QCOMPARE(c.f.room()->connects, 1);
        QCOMPARE(c.f.room()->connectedToken, QStringLiteral("handed-token"));
        QCOMPARE(c.f.room()->connectedUrl, QStringLiteral("wss://lk.example"));
        QCOMPARE(c.s().status(), QStringLiteral("Verbonden"));
        QCOMPARE(c.s().connectionState(), ConnectionState::Connected);
        QCOMPARE(c.s().connectionBanner(), QString());
        QVERIFY(!c.s().canReconnect());
        QCOMPARE(c.s().chat().size(), 1);
        QCOMPARE(c.s().hands(), hands);

        // The new room is the one listened to: its changes and messages arrive.
        FakeParticipant *bert = c.f.room()->addRemote(QStringLiteral("bert-id"), QStringLiteral("Bert"));
        QCOMPARE(c.s().participantObjects().size(), 2);
        c.f.room()->deliver(R"({"t":"chat","n":"Bert","m":"terug"})", bert);
        QCOMPARE(c.s().chat().size(), 2);
    }

    void reconnectThatFailsCanBeTriedAgain()
    {
        ConnCall c;
        c.f.room()->setConnectionState(ConnectionState::Lost);
        c.f.rooms.prepare = [](FakeRoomClient &r) { r.connectError = QStringLiteral("server onbereikbaar"); };
        c.s().reconnect();
        QTRY_COMPARE(c.s().status(), QStringLiteral("Fout: server onbereikbaar"));
        QTRY_VERIFY(c.s().canReconnect());
        QCOMPARE(c.s().connectionBanner(), QStringLiteral("Verbinding verbroken"));
        QCOMPARE(c.s().status(), QStringLiteral("Fout: server onbereikbaar"));

        c.f.rooms.prepare = nullptr;
        c.s().reconnect();
        QTRY_COMPARE(c.s().status(), QStringLiteral("Verbonden"));
        QCOMPARE(c.f.rooms.rooms.size(), 3);
        QVERIFY(!c.s().canReconnect());
    }

    // The first start still waiting on the old room when it goes: what it ends with is not
    // shown over the new start, and it touches the call no more.
    void startingAgainWhileTheFirstStartWaits()
    {
        CallFixture f;
        f.rooms.prepare = [](FakeRoomClient &r) { r.holdMedia = true; };
        auto &s = f.make(QStringLiteral("handed-token"), QString());
        s.begin();
        QTRY_COMPARE(f.room()->micCalls.size(), 1);
        QPointer<FakeRoomClient> old = f.room();
        old->setConnectionState(ConnectionState::Lost);
        f.rooms.prepare = nullptr;
        s.reconnect();
        QTRY_VERIFY(!old);
        QTRY_COMPARE(f.room()->camCalls.size(), 1);
        QTest::qWait(20); // the old room's held operation ends now
        QCOMPARE(s.status(), QStringLiteral("Verbonden"));
        QCOMPARE(s.connectionState(), ConnectionState::Connected);
        QVERIFY(!f.statuses.contains(QStringLiteral("Fout: room disposed")));
    }

    // What the user typed while the room reconnects goes out in order once it is back.
    void chatWaitsForTheConnection()
    {
        ConnCall c;
        QSignalSpy rowsChanged(c.s().chatModel(), &QAbstractItemModel::dataChanged);
        QSignalSpy resets(c.s().chatModel(), &QAbstractItemModel::modelReset);
        c.type(QStringLiteral("voor"));
        c.f.room()->setConnectionState(ConnectionState::Reconnecting);
        c.type(QStringLiteral(" een "));
        c.type(QStringLiteral("twee"));
        c.type(QStringLiteral("   ")); // nothing typed: nothing at all
        QCOMPARE(c.sentTexts(), QStringList{"voor"});
        QCOMPARE(c.sendStates(), (QList<SendState>{SendState::Sent, SendState::Waiting, SendState::Waiting}));
        QCOMPARE(c.s().chat().last().toMap().value("text").toString(), QStringLiteral("twee"));
        QCOMPARE(c.s().property("chatInput").toString(), QStringLiteral("   "));
        QCOMPARE(c.s().unread(), 0);

        c.f.room()->setConnectionState(ConnectionState::Connected);
        QCOMPARE(c.sentTexts(), (QStringList{"voor", "een", "twee"}));
        QCOMPARE(c.sendStates(), (QList<SendState>(3, SendState::Sent)));
        c.type(QStringLiteral("na"));
        QCOMPARE(c.sentTexts(), (QStringList{"voor", "een", "twee", "na"}));
        // One row at a time, never the whole list again.
        for (const QList<QVariant> &args : std::as_const(rowsChanged))
            QCOMPARE(args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row());
        QVERIFY(rowsChanged.size() >= 2);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(c.s().chatModel()->data(c.s().chatModel()->index(1), ChatModel::SendStateRole).toString(),
                 QStringLiteral("sent"));
    }

    // Messages that cannot go out are shown and marked, never reported as sent.
    void chatThatCannotGoOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("room given up before typing") << "lost";
        QTest::newRow("given up while waiting") << "waitingThenLost";
        QTest::newRow("sending raises") << "raises";
    }
    void chatThatCannotGoOut()
    {
        QFETCH(QString, how);
        ConnCall c;
        if (how == "lost")
            c.f.room()->setConnectionState(ConnectionState::Lost);
        if (how == "waitingThenLost")
            c.f.room()->setConnectionState(ConnectionState::Reconnecting);
        if (how == "raises")
            c.f.room()->dataError = QStringLiteral("data channel closed");
        c.type(QStringLiteral("hallo"));
        if (how == "waitingThenLost") {
            QCOMPARE(c.sendStates(), QList<SendState>{SendState::Waiting});
            c.f.room()->setConnectionState(ConnectionState::Lost);
        }
        QCOMPARE(c.sendStates(), QList<SendState>{SendState::NotSent});
        QCOMPARE(c.s().chatModel()->data(c.s().chatModel()->index(0), ChatModel::SendStateRole).toString(),
                 QStringLiteral("notSent"));
        QVERIFY(c.sentTexts().isEmpty());
        QCOMPARE(c.s().chat(), (QVariantList{QVariantMap{{"name", "Ik Zelf"}, {"text", "hallo"}, {"me", true}}}));
        QCOMPARE(c.s().property("chatInput").toString(), QString());

        // Starting again does not send them after all.
        if (c.s().canReconnect()) {
            c.s().reconnect();
            QTRY_COMPARE(c.s().connectionState(), ConnectionState::Connected);
            QVERIFY(c.sentTexts().isEmpty());
            QCOMPARE(c.sendStates(), QList<SendState>{SendState::NotSent});
        }
    }

    // A message still under way when the room gives up is marked; the new room's sender is
    // not held up by the old one.
    void chatUnderWayWhenTheRoomGoes()
    {
        ConnCall c;
        c.f.room()->holdData = true;
        c.type(QStringLiteral("onderweg"));
        c.type(QStringLiteral("erachter"));
        QCOMPARE(c.sendStates(), (QList<SendState>(2, SendState::Waiting)));
        QPointer<FakeRoomClient> old = c.f.room();
        old->setConnectionState(ConnectionState::Lost);
        QCOMPARE(c.sendStates(), (QList<SendState>(2, SendState::NotSent)));
        c.s().reconnect();
        QTRY_VERIFY(!old);
        QTRY_COMPARE(c.s().connectionState(), ConnectionState::Connected);
        QTest::qWait(20); // the old room's held send ends now
        c.type(QStringLiteral("nieuw"));
        QCOMPARE(c.sentTexts(), QStringList{"nieuw"});
        QCOMPARE(c.sendStates(), (QList<SendState>{SendState::NotSent, SendState::NotSent, SendState::Sent}));
    }

    // Beyond the bound, messages do not wait: they are marked at once; the first ones still go.
    void waitingIsBounded()
    {
        ConnCall c;
        c.f.room()->setConnectionState(ConnectionState::Reconnecting);
        for (int i = 0; i < LivekitCallState::kMaxWaitingChat + 2; ++i)
            c.type(QString::number(i));
        const QList<SendState> states = c.sendStates();
        QCOMPARE(states.count(SendState::Waiting), LivekitCallState::kMaxWaitingChat);
        QCOMPARE(states.mid(LivekitCallState::kMaxWaitingChat), (QList<SendState>(2, SendState::NotSent)));
        c.f.room()->setConnectionState(ConnectionState::Connected);
        QCOMPARE(c.sentTexts().size(), LivekitCallState::kMaxWaitingChat);
        QCOMPARE(c.sentTexts().first(), QStringLiteral("0"));
        QCOMPARE(c.sentTexts().last(), QString::number(LivekitCallState::kMaxWaitingChat - 1));
    }
};

QTEST_MAIN(TstCallConnection)
#include "tst_call_connection.moc"
