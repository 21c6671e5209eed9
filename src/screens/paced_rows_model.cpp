#include "screens/paced_rows_model.h"

namespace kv {

PacedRowsModel::PacedRowsModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_pace([this] { return release(); })
{
}

void PacedRowsModel::setSource(QAbstractItemModel *source)
{
    if (source == m_source)
        return;
    // The old links go first, or the previous source would still change m_shown for rows that are
    // no longer its own.
    for (const auto &link : std::as_const(m_links))
        disconnect(link);
    m_links.clear();
    // A waiting run belongs to the old source; the new source's rows are all shown straight away.
    m_pace.cancel();
    beginResetModel();
    m_source = source;
    m_shown = source ? source->rowCount() : 0;
    if (source) {
        m_links = {
            connect(source, &QAbstractItemModel::rowsInserted, this, &PacedRowsModel::sourceInserted),
            connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, &PacedRowsModel::sourceAboutToRemove),
            connect(source, &QAbstractItemModel::rowsRemoved, this, &PacedRowsModel::sourceRemoved),
            connect(source, &QAbstractItemModel::dataChanged, this, &PacedRowsModel::sourceDataChanged),
            connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
            connect(source, &QAbstractItemModel::modelReset, this, &PacedRowsModel::sourceReset),
            // The pointer is already empty by then, so setSource(nullptr) would see no change.
            connect(source, &QObject::destroyed, this, [this] {
                m_links.clear();
                m_pace.cancel();
                beginResetModel();
                m_shown = 0;
                endResetModel();
                emit sourceChanged();
            }),
        };
    }
    endResetModel();
    emit sourceChanged();
}

void PacedRowsModel::setInterval(int ms)
{
    if (m_pace.setInterval(ms))
        emit intervalChanged();
}

void PacedRowsModel::setLongestInterval(int ms)
{
    if (m_pace.setLongestInterval(ms))
        emit longestIntervalChanged();
}

void PacedRowsModel::setHolding(bool holding)
{
    if (holding == m_holding)
        return;
    m_holding = holding;
    // m_holding is cleared before the run, since release() refuses while it is set.
    if (!m_holding)
        m_pace.runNow();
    emit holdingChanged();
}

int PacedRowsModel::pending() const
{
    return m_source ? m_source->rowCount() - m_shown : 0;
}

void PacedRowsModel::sourceInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid())
        return;
    // With 10 rows shown, 2 rows inserted at 4 make it 12 after a reset; an insert at 10 or later
    // waits for the gate.
    if (first < m_shown) {
        // Not an append: the rows the view holds moved, so it starts over.
        beginResetModel();
        m_shown += last - first + 1;
        endResetModel();
        return;
    }
    // No request is needed: setHolding(false) releases whatever has gathered.
    if (m_holding)
        return;
    m_pace.request();
}

void PacedRowsModel::sourceAboutToRemove(const QModelIndex &parent, int first, int last)
{
    // Held rows are the source's last ones; only the shown part is the view's business.
    const int shownLast = qMin(last, m_shown - 1);
    if (parent.isValid() || first > shownLast)
        return;
    // With 10 rows shown and 8 to 12 going, the view loses 8 and 9 and m_shown becomes 8.
    beginRemoveRows({}, first, shownLast);
    m_shown -= shownLast - first + 1;
    // Lets sourceRemoved end only a removal that was begun here; an endRemoveRows without its
    // begin would break the model's contract.
    m_removing = true;
}

void PacedRowsModel::sourceRemoved()
{
    if (!m_removing)
        return;
    m_removing = false;
    endRemoveRows();
}

void PacedRowsModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // Changes to waiting rows are dropped, since the view reads those rows afresh once they are
    // released.
    const int last = qMin(bottomRight.row(), m_shown - 1);
    if (topLeft.row() <= last)
        emit dataChanged(index(topLeft.row()), index(last), roles);
}

void PacedRowsModel::sourceReset()
{
    // The matching beginResetModel ran on modelAboutToBeReset. The new count takes in each row, so
    // nothing is left for a waiting run.
    m_pace.cancel();
    m_shown = m_source ? m_source->rowCount() : 0;
    endResetModel();
}

bool PacedRowsModel::release()
{
    // False tells the gate that nothing was done, so no interval starts and the next append is not
    // held up by an empty run.
    if (m_holding)
        return false;
    const int rows = m_source ? m_source->rowCount() : 0;
    if (rows <= m_shown)
        return false;
    // With 10 rows shown and 14 in the source, this announces rows 10 to 13.
    beginInsertRows({}, m_shown, rows - 1);
    m_shown = rows;
    endInsertRows();
    emit released();
    return true;
}

int PacedRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

QVariant PacedRowsModel::data(const QModelIndex &index, int role) const
{
    // Tested against m_shown and not the source's count, so a waiting row gives no data before its
    // release.
    if (!m_source || !index.isValid() || index.row() >= m_shown)
        return {};
    return m_source->data(m_source->index(index.row(), 0), role);
}

QHash<int, QByteArray> PacedRowsModel::roleNames() const
{
    return m_source ? m_source->roleNames() : QHash<int, QByteArray>{};
}

} // namespace kv
