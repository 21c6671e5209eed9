#pragma once
#include "platform/room_client.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QPointer>
#include <optional>
#include <qqmlintegration.h>

namespace kv {

// What one tile shows of one participant, worked out by the call screen.
struct ParticipantRow {
    QPointer<room::Participant> participant;
    QString name;
    QString initial;
    bool muted = true;
    bool speaking = false;
    room::ConnectionQuality quality = room::ConnectionQuality::Unknown;
    QColor qualityColor;
    QPointer<room::Track> videoTrack;
    // It publishes video that is not muted, whether or not its track has arrived yet: the
    // tile readies its video output then, before the first frame.
    bool videoPublished = false;
    bool mirrored = false;
    bool handUp = false;
    QString reaction;
    bool featured = false;
    bool undecryptable = false; // its media arrives but does not decrypt with our key
};

// Participants as tiles for the view. setRows() takes the whole list as it should be now and
// turns the difference into the smallest model changes: rows that went are removed, new ones
// inserted, reordered ones moved, and a row whose values changed gets one dataChanged with
// just the roles that changed. Nothing ever resets the model, so a delegate lives as long as
// its participant stays.
class ParticipantListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the call screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // While set, the rows stay as the view has them and only the newest wanted list is kept
    // (a view nobody sees: its tiles need not follow every speaker turn); clearing it brings
    // the view up to date in one go, with the same smallest changes as setRows().
    Q_PROPERTY(bool holding READ holding WRITE setHolding NOTIFY holdingChanged)
public:
    enum Role {
        ParticipantRole = Qt::UserRole + 1,
        NameRole,
        InitialRole,
        MutedRole,
        SpeakingRole,
        QualityRole,
        QualityColorRole,
        VideoTrackRole,
        MirroredRole,
        HandUpRole,
        ReactionRole,
        FeaturedRole,
        UndecryptableRole,
        VideoPublishedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // With reuse on, a row whose participant goes is handed to a participant that comes in
    // the same change (moved to its place, its roles changed) rather than removed while a new
    // one is inserted: the view rebinds a tile it has instead of making one. For the featured
    // tile and the strip, where a speaker turn swaps one participant for another.
    void setReuseRows(bool reuse) { m_reuseRows = reuse; }
    void setRows(const QList<ParticipantRow> &rows);
    // The new values of one participant's row, if it has one: one dataChanged at most.
    void updateRow(const ParticipantRow &row);
    bool holding() const { return m_holding; }
    void setHolding(bool holding);
    // count(), participantAt() and rowAt() tell what the view has (while holding, not the newest).
    int count() const { return int(m_rows.size()); }
    room::Participant *participantAt(int row) const;
    const ParticipantRow &rowAt(int row) const { return m_rows.at(row).row; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void holdingChanged();

private:
    // A row together with the raw addresses it was made from, so that a participant or track
    // destroyed in between still compares as different from what replaced it.
    struct Entry {
        ParticipantRow row;
        const void *participantKey = nullptr;
        const void *trackKey = nullptr;
        bool spare = false; // its participant goes; a newcomer may take the row
    };
    static Entry entryFor(const ParticipantRow &row);
    static QList<int> changedRoles(const Entry &was, const Entry &now);
    int indexOf(const void *participantKey, int from) const;
    // Replaces row i with now and tells the view what changed.
    void replace(int i, const Entry &now);
    // Hands the spare rows to the participants of rows that have none, each moved to where
    // its newcomer goes; spares left over stay flagged.
    void reuseSpares(const QList<ParticipantRow> &rows);
    // The row of a participant still listed (not a spare), or -1.
    int indexOfListed(const void *participantKey) const;

    QList<Entry> m_rows;
    bool m_reuseRows = false;
    bool m_holding = false;
    std::optional<QList<ParticipantRow>> m_held; // wanted while holding, if it changed
};

} // namespace kv
