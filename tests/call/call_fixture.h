#pragma once
// A call screen state on test services and a scripted room, for the call tests.
#include "fake_room_client.h"
#include "screens/livekit_call_state.h"
#include "test_services.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace kv::test {

inline const QString kMeetingKey = QStringLiteral("0123456789abcdefghijABCDEFGHIJ-_0123456789a");

struct CallFixture {
    TestServices env;
    QStringList journal;
    FakeRoomFactory rooms;
    std::unique_ptr<LivekitCallState> state;
    QStringList statuses;

    // The clock the featured-speaker hold reads; tests move it on.
    QDateTime clock = QDateTime(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);
    void advance(qint64 ms) { clock = clock.addMSecs(ms); }

    CallFixture()
    {
        env.services.now = [this] { return clock; };
        rooms.journal = &journal;
        env.screenAwake.journal = &journal;
        env.shareOverlay.journal = &journal;
        env.services.roomFactory = rooms.factory();
    }

    // The state with its parameters, as the page builds it; begin() is the screen start.
    LivekitCallState &make(const QString &token = QStringLiteral("handed-token"), const QString &e2eeKey = kMeetingKey,
                           const QString &serverUrl = QStringLiteral("wss://lk.example"))
    {
        state = std::make_unique<LivekitCallState>();
        state->setProperty("roomName", QStringLiteral("meet-ABCD-1234"));
        state->setProperty("title", QStringLiteral("Overleg"));
        state->setProperty("token", token);
        state->setProperty("serverUrl", serverUrl);
        state->setProperty("e2eeKey", e2eeKey);
        state->setProperty("joinUrl", QStringLiteral("https://meet.example/meet?code=ABCD-1234"));
        state->setProperty("inviteCode", QString());
        QObject::connect(state.get(), &LivekitCallState::statusChanged, state.get(),
                         [this] { statuses.append(state->status()); });
        return *state;
    }

    // Started and connected, with microphone and camera on.
    LivekitCallState &connected(const QString &e2eeKey = kMeetingKey)
    {
        make(QStringLiteral("handed-token"), e2eeKey);
        state->begin();
        const bool up = QTest::qWaitFor([this] {
            return room() && room()->camCalls.size() == 1 && state->status().startsWith(QStringLiteral("Verbonden"));
        });
        if (!up)
            qWarning("the scripted call did not connect");
        return *state;
    }

    // The screen goes first; what it left waiting (held room operations) ends before the
    // services do.
    ~CallFixture()
    {
        state.reset();
        QTest::qWait(1);
        QCoreApplication::processEvents();
    }

    FakeRoomClient *room() const { return rooms.last(); }
    FakeParticipant *local() const { return room()->fakeLocal(); }
};

} // namespace kv::test
