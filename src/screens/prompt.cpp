#include "screens/prompt.h"

#include <QCoreApplication>
#include <QPointer>

namespace kv {

namespace {

// Resumes from the event loop, as a signal would, but with the application as context: the
// resumption happens even when the prompt is gone by then.
void resumeLater(std::coroutine_handle<> waiter)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    else
        waiter.resume();
}

} // namespace

Prompt::Prompt(QString kind, QVariantMap args, QObject *parent)
    : QObject(parent)
    , m_kind(std::move(kind))
    , m_args(std::move(args))
{
}

Prompt::~Prompt()
{
    cancel();
}

void Prompt::accept(const QVariant &value)
{
    if (m_done)
        return;
    m_result = value;
    finish();
}

void Prompt::cancel()
{
    if (m_done)
        return;
    finish();
}

void Prompt::finish()
{
    m_done = true;
    for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
        resumeLater(waiter);
    emit finished();
}

QCoro::Task<std::optional<QVariant>> Prompt::answer()
{
    QPointer<Prompt> self(this);
    if (!m_done)
        co_await Waiter{this};
    if (!self)
        co_return std::nullopt;
    // A copy: GCC 12 moves a member named in co_return, which would empty result().
    const std::optional<QVariant> result = m_result;
    co_return result;
}

} // namespace kv
