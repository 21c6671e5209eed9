#pragma once
#include "screens/pace_gate.h"

#include <QAbstractListModel>
#include <QPointer>
#include <qqmlintegration.h>

namespace kv {

// Shows an append-only list to a view no more often than every `interval` ms: rows the source
// appends within that time reach the view as one insert, in their order, so a flood costs one
// layout and one frame per interval instead of one per row. A row after a quiet spell shows at
// once. A flood that goes on stretches the interval up to `longestInterval` (see PaceGate).
// Removals of the oldest rows and changes of shown rows pass through as they come.
class PacedRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractItemModel *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(int longestInterval READ longestInterval WRITE setLongestInterval NOTIFY longestIntervalChanged)
    // While set, new rows wait (a list nobody sees); clearing it lets them all through at once.
    Q_PROPERTY(bool holding READ holding WRITE setHolding NOTIFY holdingChanged)
public:
    explicit PacedRowsModel(QObject *parent = nullptr);

    QAbstractItemModel *source() const { return m_source; }
    void setSource(QAbstractItemModel *source);
    int interval() const { return m_pace.interval(); }
    void setInterval(int ms);
    int longestInterval() const { return m_pace.longestInterval(); }
    void setLongestInterval(int ms);
    bool holding() const { return m_holding; }
    void setHolding(bool holding);
    // Rows the source has that the view has not been shown yet.
    Q_INVOKABLE int pending() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void sourceChanged();
    void intervalChanged();
    void longestIntervalChanged();
    void holdingChanged();
    // Held rows have just been inserted (the view may now jump to them).
    void released();

private:
    void sourceInserted(const QModelIndex &parent, int first, int last);
    void sourceAboutToRemove(const QModelIndex &parent, int first, int last);
    void sourceRemoved();
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void sourceReset();
    bool release();

    QPointer<QAbstractItemModel> m_source;
    QList<QMetaObject::Connection> m_links;
    PaceGate m_pace;
    int m_shown = 0;
    bool m_removing = false;
    bool m_holding = false;
};

} // namespace kv
