// The chat list as the view sees it: one row per new entry, never a rebuild, and a cap that
// drops the oldest only past thousands of entries.
#include "screens/chat_model.h"

#include <QSignalSpy>
#include <QTest>

using kv::ChatModel;

class TstChatModel : public QObject {
    Q_OBJECT
private slots:
    void appendingInsertsOneRowAndKeepsTheEntry()
    {
        ChatModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const QVariantMap text{{"name", "Anna"}, {"me", false}, {"text", "hoi"}};
        const QVariantMap file{{"name", "Bo"}, {"me", true}, {"file", QVariantMap{{"t", "file"}, {"fn", "a.pdf"}, {"sz", 12}}}};
        const QVariantMap remote{{"name", "Cor"}, {"me", false}, {"remote", "1 2 3"}};
        for (int i = 0; i < 100; ++i)
            model.append(text);
        model.append(file, QStringLiteral("Bob"));
        model.append(remote);
        QCOMPARE(inserted.count(), 102);
        for (int i = 0; i < inserted.count(); ++i) // each insert is the one new last row
            QCOMPARE(inserted[i].mid(1), (QVariantList{i, i}));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.entryAt(0), text);
        QCOMPARE(model.entryAt(100), file);
        QCOMPARE(model.entryAt(101), remote);
        QCOMPARE(model.noteAt(100), QStringLiteral("Bob"));
        QCOMPARE(model.noteAt(0), QString());
        // What the view reads: the whole entry and the note, by role.
        QCOMPARE(model.data(model.index(100), ChatModel::EntryRole).toMap(), file);
        QCOMPARE(model.data(model.index(100), ChatModel::NoteRole).toString(), QStringLiteral("Bob"));
        QCOMPARE(model.roleNames().value(ChatModel::EntryRole), QByteArray("entry"));
    }

    // The parts the view reads without the map, alike for an entry appended as a map or in
    // parts; a map without "name" shows no author.
    void partsByRole_data()
    {
        QTest::addColumn<QVariantMap>("entry");
        QTest::addColumn<ChatModel::Kind>("kind");
        QTest::addColumn<QString>("kindName");
        QTest::addColumn<QString>("body");
        const QVariantMap file{{"t", "file"}, {"fn", "a.pdf"}, {"sz", 12}};
        QTest::newRow("text") << QVariantMap{{"name", "Anna"}, {"me", false}, {"text", "hoi"}} << ChatModel::Kind::Text
                              << "text" << "hoi";
        QTest::newRow("own text") << QVariantMap{{"name", "Ik"}, {"me", true}, {"text", "ja"}} << ChatModel::Kind::Text
                                  << "text" << "ja";
        QTest::newRow("file") << QVariantMap{{"name", "Bo"}, {"me", false}, {"file", file}} << ChatModel::Kind::File
                              << "file" << "";
        QTest::newRow("remote") << QVariantMap{{"name", "Cor"}, {"me", false}, {"remote", "1 2 3"}}
                                << ChatModel::Kind::Remote << "remote" << "";
        QTest::newRow("no name") << QVariantMap{{"me", false}, {"text", "x"}} << ChatModel::Kind::Text << "text" << "x";
    }
    void partsByRole()
    {
        QFETCH(QVariantMap, entry);
        QFETCH(ChatModel::Kind, kind);
        QFETCH(QString, kindName);
        QFETCH(QString, body);
        ChatModel model;
        model.append(entry);
        ChatModel::Parts parts{entry.value("name").toString(), kind,
                               entry.value(kind == ChatModel::Kind::Remote ? "remote" : "text").toString(),
                               QJsonObject::fromVariantMap(entry.value("file").toMap()), entry.value("me").toBool()};
        model.append(parts, QStringLiteral("Bob"));
        for (int row : {0, 1}) {
            const QModelIndex at = model.index(row);
            QCOMPARE(model.data(at, ChatModel::AuthorRole).toString(), entry.value("name").toString());
            QCOMPARE(model.data(at, ChatModel::MineRole).toBool(), entry.value("me").toBool());
            QCOMPARE(model.data(at, ChatModel::KindRole).toString(), kindName);
            QCOMPARE(model.data(at, ChatModel::BodyRole).toString(), body);
        }
        if (entry.contains("name"))
            QCOMPARE(model.entryAt(1), entry);
        QCOMPARE(model.noteAt(1), QStringLiteral("Bob"));
        const QHash<int, QByteArray> roles = model.roleNames();
        QCOMPARE((QList<QByteArray>{roles.value(ChatModel::AuthorRole), roles.value(ChatModel::MineRole),
                                    roles.value(ChatModel::KindRole), roles.value(ChatModel::BodyRole)}),
                 (QList<QByteArray>{"author", "mine", "kind", "body"}));
    }

    void pastTheCapTheOldestGo()
    {
        ChatModel model(3);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        for (int i = 0; i < 5; ++i)
            model.append(QVariantMap{{"name", "A"}, {"me", false}, {"text", QString::number(i)}});
        QCOMPARE(model.count(), 3);
        QCOMPARE(removed.count(), 2);
        QCOMPARE(model.entryAt(0).value("text").toString(), QStringLiteral("2"));
        QCOMPARE(model.entryAt(2).value("text").toString(), QStringLiteral("4"));
    }

    // A send state change finds its entry by key, also after older rows went, and touches
    // only that row's role; a key whose entry went is ignored.
    void sendStateFollowsItsEntry()
    {
        ChatModel model(3);
        const QVariantMap own{{"name", "Ik"}, {"me", true}, {"text", "x"}};
        const qint64 gone = model.append(own, {}, ChatModel::SendState::Waiting);
        model.append(own);
        const qint64 waiting = model.append(own, {}, ChatModel::SendState::Waiting);
        model.append(own); // the first goes: `waiting` moves from row 2 to row 1
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setSendState(gone, ChatModel::SendState::NotSent);
        model.setSendState(waiting, ChatModel::SendState::Waiting); // no change
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.data(model.index(1), ChatModel::SendStateRole).toString(), QStringLiteral("waiting"));
        model.setSendState(waiting, ChatModel::SendState::NotSent);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0].mid(0, 2), (QVariantList{QVariant::fromValue(model.index(1)), QVariant::fromValue(model.index(1))}));
        QCOMPARE(changed[0].at(2).value<QList<int>>(), QList<int>{ChatModel::SendStateRole});
        QCOMPARE(model.sendStateAt(1), ChatModel::SendState::NotSent);
        QCOMPARE(model.data(model.index(1), ChatModel::SendStateRole).toString(), QStringLiteral("notSent"));
        QCOMPARE(model.sendStateAt(0), ChatModel::SendState::Sent);
        QCOMPARE(model.sendStateAt(2), ChatModel::SendState::Sent);
    }
};

QTEST_GUILESS_MAIN(TstChatModel)
#include "tst_chat_model.moc"
