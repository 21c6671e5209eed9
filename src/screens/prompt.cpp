#include "screens/prompt.h"

#include <QCoroSignal>
#include <QPointer>

namespace kv {

Prompt::Prompt(QString kind, QVariantMap args, QObject *parent)
    : QObject(parent)
    , m_kind(std::move(kind))
    , m_args(std::move(args))
{
}

void Prompt::accept(const QVariant &value)
{
    if (m_done)
        return;
    m_done = true;
    m_result = value;
    emit finished();
}

void Prompt::cancel()
{
    if (m_done)
        return;
    m_done = true;
    emit finished();
}

QCoro::Task<std::optional<QVariant>> Prompt::answer()
{
    QPointer<Prompt> self(this);
    if (!m_done)
        co_await qCoro(this, &Prompt::finished);
    if (!self)
        co_return std::nullopt;
    // A copy: GCC 12 moves a member named in co_return, which would empty result().
    const std::optional<QVariant> result = m_result;
    co_return result;
}

} // namespace kv
