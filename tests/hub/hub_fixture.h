#pragma once
// A hub state object with a stand-in view: prompts are answered from a script, messages and
// opened call pages are recorded.
#include "platform/deep_link_channel.h"
#include "screens/meeting_hub_state.h"
#include "screens/prompt.h"

#include <QList>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <functional>
#include <memory>

namespace kv::test {

// Answers prompts in order; an empty script cancels. Records what was asked.
struct ScriptedView {
    struct Asked {
        QString kind;
        QVariantMap args;
    };
    QList<std::function<void(Prompt *)>> script;
    QList<Asked> asked;
    QStringList snacks;
    QList<QVariantMap> calls;
    // A prompt left open, for tests that answer later.
    Prompt *open = nullptr;

    void attach(MeetingHubState &hub)
    {
        QObject::connect(&hub, &ScreenState::snackRequested, &hub, [this](const QString &t) { snacks.append(t); });
        QObject::connect(&hub, &MeetingHubState::openCall, &hub, [this](const QVariantMap &p) { calls.append(p); });
        QObject::connect(&hub, &ScreenState::promptRequested, &hub, [this](Prompt *p) {
            asked.append({p->kind(), p->args()});
            if (script.isEmpty()) {
                p->cancel();
                return;
            }
            script.takeFirst()(p);
        });
    }
    void answer(const QVariant &v)
    {
        script.append([v](Prompt *p) { p->accept(v); });
    }
    void cancel()
    {
        script.append([](Prompt *p) { p->cancel(); });
    }
    void leaveOpen()
    {
        script.append([this](Prompt *p) { open = p; });
    }
};

// A deep-link channel handing out the links it is given, once each.
class QueuedDeepLinks : public DeepLinkChannel {
public:
    QStringList links;
    bool fail = false;
    QCoro::Task<std::optional<QString>> getPendingLink() override
    {
        if (fail)
            throw std::runtime_error("channel down");
        if (links.isEmpty())
            co_return std::nullopt;
        co_return links.takeFirst();
    }
    void resume() { emit resumed(); }
    // As when a malformed or over-long link was handed over.
    void refuseOne() { refuse(); }
};

// Runs a hub operation to its end.
template<typename Task>
void finish(Task &&task)
{
    QCoro::waitFor(std::forward<Task>(task));
}

} // namespace kv::test
