// The chat list as the view gets it under a flood: rows let through in batches, in order,
// with removals and changes of shown rows passed on at once.
#include "screens/chat_model.h"
#include "screens/paced_rows_model.h"

#include <QSignalSpy>
#include <QTest>

using kv::ChatModel;
using kv::PacedRowsModel;

namespace {
QVariantMap textEntry(int i)
{
    return {{"name", "Anna"}, {"me", false}, {"text", QString::number(i)}};
}

QStringList shownTexts(const PacedRowsModel &paced)
{
    QStringList out;
    for (int row = 0; row < paced.rowCount(); ++row)
        out.append(paced.data(paced.index(row), ChatModel::EntryRole).toMap().value("text").toString());
    return out;
}

// A chat list (with its cap) seen through the paced view.
struct PacedChat {
    explicit PacedChat(int interval, int capacity = ChatModel::kDefaultCapacity)
        : chat(capacity)
    {
        paced.setSource(&chat);
        paced.setInterval(interval);
    }
    ChatModel chat;
    PacedRowsModel paced;
};
} // namespace

class TstPacedRowsModel : public QObject {
    Q_OBJECT
private slots:
    void withoutAPaceEveryRowPassesAtOnce()
    {
        ChatModel chat;
        chat.append(textEntry(0));
        PacedRowsModel paced;
        paced.setSource(&chat);
        QCOMPARE(paced.rowCount(), 1); // what the source had before
        QSignalSpy inserted(&paced, &QAbstractItemModel::rowsInserted);
        for (int i = 1; i < 4; ++i)
            chat.append(textEntry(i));
        QCOMPARE(inserted.count(), 3);
        QCOMPARE(shownTexts(paced), (QStringList{"0", "1", "2", "3"}));
        QCOMPARE(paced.roleNames(), chat.roleNames());
    }

    // The first row after a quiet spell shows at once; the ones after it wait and come as one
    // insert, in their order, with `released` after it.
    void aFloodComesAsOneInsertInOrder()
    {
        PacedChat f(60'000);
        auto &[chat, paced] = f;
        QSignalSpy inserted(&paced, &QAbstractItemModel::rowsInserted);
        QSignalSpy released(&paced, &PacedRowsModel::released);
        for (int i = 0; i < 5; ++i)
            chat.append(textEntry(i));
        QCOMPARE(shownTexts(paced), QStringList{"0"});
        QCOMPARE(paced.pending(), 4);
        QVERIFY(!paced.data(paced.index(1), ChatModel::EntryRole).isValid());
        paced.setInterval(0); // lets what waits through now
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(inserted[1].mid(1), (QVariantList{1, 4}));
        QCOMPARE(released.count(), 2);
        QCOMPARE(shownTexts(paced), (QStringList{"0", "1", "2", "3", "4"}));
        QCOMPARE(paced.pending(), 0);
    }

    void heldRowsFollowOnTheirOwn()
    {
        PacedChat f(20);
        auto &[chat, paced] = f;
        chat.append(textEntry(0));
        chat.append(textEntry(1));
        chat.append(textEntry(2));
        QTRY_COMPARE(paced.rowCount(), 3);
        QCOMPARE(shownTexts(paced), (QStringList{"0", "1", "2"}));
    }

    // The source drops its oldest rows past its cap while rows are held: the view loses the
    // same shown rows, and the held ones still arrive behind the right neighbours.
    void removalsAndChangesOfShownRowsPassOn()
    {
        PacedChat f(60'000, 3);
        auto &[chat, paced] = f;
        const qint64 first = chat.append(textEntry(0), {}, ChatModel::SendState::Waiting);
        QSignalSpy removed(&paced, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&paced, &QAbstractItemModel::dataChanged);
        const qint64 held = chat.append(textEntry(1), {}, ChatModel::SendState::Waiting);
        chat.append(textEntry(2));
        chat.setSendState(held, ChatModel::SendState::NotSent); // not shown yet: nothing to tell
        QCOMPARE(changed.count(), 0);
        chat.setSendState(first, ChatModel::SendState::NotSent);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(paced.data(paced.index(0), ChatModel::SendStateRole).toString(), QStringLiteral("notSent"));

        chat.append(textEntry(3)); // "0" goes, the only shown row
        QCOMPARE(removed.count(), 1);
        QCOMPARE(paced.rowCount(), 0);
        chat.append(textEntry(4)); // "1" goes while held: the view never had it
        QCOMPARE(removed.count(), 1);
        paced.setInterval(0);
        QCOMPARE(shownTexts(paced), (QStringList{"2", "3", "4"}));
    }

    // A list nobody sees takes no rows, also not from a batch already on its way; letting go
    // brings them all in one insert.
    void holdingKeepsEveryRowUntilLetGo()
    {
        PacedChat f(10);
        auto &[chat, paced] = f;
        chat.append(textEntry(0));
        chat.append(textEntry(1)); // waits for the interval
        paced.setHolding(true);
        QSignalSpy inserted(&paced, &QAbstractItemModel::rowsInserted);
        chat.append(textEntry(2));
        QTest::qWait(30);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(paced.pending(), 2);
        paced.setHolding(false);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(shownTexts(paced), (QStringList{"0", "1", "2"}));
    }

    void aSourceThatGoesLeavesAnEmptyList()
    {
        auto *chat = new ChatModel;
        chat->append(textEntry(0));
        PacedRowsModel paced;
        paced.setSource(chat);
        QSignalSpy reset(&paced, &QAbstractItemModel::modelReset);
        delete chat;
        QCOMPARE(reset.count(), 1);
        QCOMPARE(paced.rowCount(), 0);
        QCOMPARE(paced.pending(), 0);
    }
};

QTEST_GUILESS_MAIN(TstPacedRowsModel)
#include "tst_paced_rows_model.moc"
