// The participant tiles as item models: every change of the list becomes inserted, removed or
// moved rows and changed roles, never a reset, and the rows end up as asked.
#include "fake_room_client.h"
#include "screens/participant_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace kv;
using kv::test::FakeParticipant;
using kv::test::FakeTrack;

namespace {

// Participants named by one letter each; rows are built from a string such as "abc".
struct People {
    // Owns the participants. Rows hold plain pointers into this map, so erasing a letter destroys
    // a participant that a model may still list.
    std::map<QChar, std::unique_ptr<FakeParticipant>> byLetter;
    // Makes a participant on first use and returns the same object after that, so the rows of
    // "abc" and "abd" share a and b, and the model can see them as the same people.
    FakeParticipant *get(QChar c)
    {
        // For a new letter operator[] inserts an empty pointer; the reference lets the next lines
        // fill it in place.
        auto &p = byLetter[c];
        if (!p)
            p = std::make_unique<FakeParticipant>(QString(c) + "-sid", QString(c), QString(c).toUpper(), false);
        return p.get();
    }
    // Sets only participant and name and leaves every other field at its default. Building a row
    // again therefore also undoes whatever a test changed in it.
    QList<ParticipantRow> rows(const QString &letters)
    {
        QList<ParticipantRow> list;
        for (QChar c : letters) {
            ParticipantRow row;
            row.participant = get(c);
            row.name = QString(c).toUpper();
            list.append(row);
        }
        return list;
    }
};

// Reads the order back through each participant's identity, which is its letter. Each listed
// participant must be alive: participantAt gives null for a destroyed one, and this would
// dereference it.
QString letters(const ParticipantListModel &model)
{
    QString s;
    for (int i = 0; i < model.count(); ++i)
        s += model.participantAt(i)->identity();
    return s;
}

// What the model told its views, one word per signal: "+1" (row 1 inserted), "-0", "m2>0",
// "d1" (row 1 changed).
struct Journal {
    QStringList entries;
    // The lambdas capture this and stay connected as long as the model lives, so a Journal must
    // not be copied or moved, and must exist for as long as the model still changes.
    explicit Journal(ParticipantListModel &m)
    {
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, &m,
                         [this](const QModelIndex &, int first, int last) { add("+", first, last); });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, &m,
                         [this](const QModelIndex &, int first, int last) { add("-", first, last); });
        // Qt gives the destination as a row number from before the move. Upwards that is the final
        // row, as in "m3>1"; downwards it is one past it, so moving row 0 to row 2 would read
        // "m0>3".
        QObject::connect(&m, &QAbstractItemModel::rowsMoved, &m,
                         [this](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                             entries << QStringLiteral("m%1>%2").arg(from).arg(to);
                         });
        QObject::connect(&m, &QAbstractItemModel::dataChanged, &m,
                         [this](const QModelIndex &a, const QModelIndex &) { entries << QStringLiteral("d%1").arg(a.row()); });
        // No expected list contains "reset" or "layout", so a model that takes either shortcut
        // fails the comparison.
        QObject::connect(&m, &QAbstractItemModel::modelReset, &m, [this] { entries << "reset"; });
        QObject::connect(&m, &QAbstractItemModel::layoutChanged, &m, [this] { entries << "layout"; });
    }
    void add(const char *what, int first, int last)
    {
        // A range keeps both ends: one insert of rows 1 to 3 gives "+1-3", which differs from
        // three single inserts "+1", "+2", "+3".
        entries << QString::fromLatin1(what) + (first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last));
    }
};

} // namespace

class TstParticipantListModel : public QObject {
    Q_OBJECT
private slots:
    void listChangesBecomeRowChanges_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("signals_");
        QTest::newRow("first participants") << "" << "ab" << QStringList{"+0", "+1"};
        QTest::newRow("unchanged: nothing") << "abc" << "abc" << QStringList{};
        QTest::newRow("join at the end") << "abc" << "abcd" << QStringList{"+3"};
        QTest::newRow("join in between") << "abc" << "abxc" << QStringList{"+2"};
        QTest::newRow("leave in between") << "abcd" << "abd" << QStringList{"-2"};
        // Rows go from the bottom up, one signal each, so a removal does not shift the rows still
        // to be removed: d is row 3, c is row 2, b is row 1.
        QTest::newRow("several leave") << "abcde" << "ae" << QStringList{"-3", "-2", "-1"};
        QTest::newRow("all leave") << "abc" << "" << QStringList{"-2", "-1", "-0"};
        QTest::newRow("one moves up") << "abcd" << "adbc" << QStringList{"m3>1"};
        // Removals come first, then moves and inserts from the top. From abcd, "-2" drops c and
        // "-1" drops b, leaving ad; "m1>0" makes da; "+1" puts x between them, giving dxa.
        QTest::newRow("leave, join and move at once") << "abcd" << "dxa" << QStringList{"-2", "-1", "m1>0", "+1"};
    }
    void listChangesBecomeRowChanges()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, signals_);
        People people;
        ParticipantListModel model;
        // Checks on every change that the model's signals and its row counts agree, and reports a
        // mismatch as a failure of this test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(people.rows(before));
        QCOMPARE(letters(model), before);
        // Attached after the first fill, so it records only the step from before to after.
        Journal journal(model);
        QSignalSpy counted(&model, &ParticipantListModel::countChanged);
        model.setRows(people.rows(after));
        QCOMPARE(journal.entries, signals_);
        QCOMPARE(letters(model), after);
        // The count is announced once per setRows, and only when the size differs in the end: abcd
        // to dxa changes the row count three times but signals once, and a mere move signals
        // nothing.
        QCOMPARE(counted.count(), before.size() == after.size() ? 0 : 1);
    }

    // With reuse (the featured tile, the strip), a row whose participant goes is handed to
    // one that comes: moved to its place and changed, so that the view rebinds a tile. What
    // is left over is removed or inserted as without reuse.
    void reuseHandsRowsOver_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("signals_");
        QTest::newRow("featured changes hands") << "a" << "b" << QStringList{"d0"};
        QTest::newRow("in the same place") << "abc" << "axc" << QStringList{"d1"};
        QTest::newRow("newcomer further down") << "labcd" << "lbcxd" << QStringList{"m1>4", "d3"};
        QTest::newRow("newcomer further up") << "abcd" << "xabc" << QStringList{"m3>0", "d0"};
        QTest::newRow("more go than come") << "abcd" << "axd" << QStringList{"d1", "-2"};
        QTest::newRow("more come than go") << "ab" << "xby" << QStringList{"d0", "+2"};
        QTest::newRow("nobody goes") << "ab" << "abx" << QStringList{"+2"};
        QTest::newRow("all go") << "ab" << "" << QStringList{"-1", "-0"};
    }
    void reuseHandsRowsOver()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, signals_);
        People people;
        ParticipantListModel model;
        model.setReuseRows(true);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(people.rows(before));
        Journal journal(model);
        model.setRows(people.rows(after));
        QCOMPARE(journal.entries, signals_);
        QCOMPARE(letters(model), after);
        // A row handed over reads as its newcomer in every role.
        const QHash<int, QByteArray> names = model.roleNames();
        for (int i = 0; i < model.count(); ++i) {
            QCOMPARE(model.data(model.index(i), names.key("participant")).value<QObject *>(), people.get(after[i]));
            QCOMPARE(model.data(model.index(i), names.key("name")).toString(), QString(after[i]).toUpper());
        }
    }

    // Holding, the view hears nothing and keeps its rows, whatever the list and its rows go
    // through; let go, it gets the newest list as one set of smallest changes (a turn that
    // came and went while it held costs it nothing).
    void holdingKeepsTheRowsUntilLetGo()
    {
        People people;
        ParticipantListModel model;
        model.setReuseRows(true);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(people.rows("abcd"));
        Journal journal(model);
        model.setHolding(true);
        QList<ParticipantRow> rows = people.rows("abcd");
        rows[1].speaking = true;
        model.setRows(rows);
        model.setRows(people.rows("abxd")); // c's row is handed to x
        ParticipantRow x = people.rows("x").first();
        x.speaking = true;
        model.updateRow(x);
        ParticipantRow gone = people.rows("y").first(); // not listed: no row for it
        model.updateRow(gone);
        QVERIFY(journal.entries.isEmpty());
        QCOMPARE(letters(model), QStringLiteral("abcd"));

        model.setHolding(false);
        QCOMPARE(journal.entries, QStringList{"d2"});
        QCOMPARE(letters(model), QStringLiteral("abxd"));
        const int speaking = model.roleNames().key("speaking");
        QCOMPARE(model.data(model.index(1), speaking).toBool(), false);
        QCOMPARE(model.data(model.index(2), speaking).toBool(), true);

        // An update alone, held, is kept on the rows the view has.
        model.setHolding(true);
        x.muted = false;
        model.updateRow(x);
        QVERIFY(journal.entries.size() == 1);
        model.setHolding(false);
        QCOMPARE(journal.entries, (QStringList{"d2", "d2"}));
        QCOMPARE(model.data(model.index(2), model.roleNames().key("muted")).toBool(), false);
        QCOMPARE(letters(model), QStringLiteral("abxd"));

        // Nothing changed meanwhile: nothing to tell.
        model.setHolding(true);
        model.setHolding(false);
        QCOMPARE(journal.entries.size(), 2);
    }

    // The row handed over names the roles that changed, the participant among them.
    void reusedRowNamesItsChangedRoles()
    {
        People people;
        ParticipantListModel model;
        model.setReuseRows(true);
        QList<ParticipantRow> rows = people.rows("a");
        rows[0].muted = false;
        model.setRows(rows);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        rows = people.rows("b");
        rows[0].muted = false;
        model.setRows(rows);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][2].value<QList<int>>(),
                 (QList<int>{ParticipantListModel::ParticipantRole, ParticipantListModel::NameRole}));
    }

    // A value that changes is one dataChanged of its row, naming only that role; a row that
    // is the same again says nothing.
    void oneChangedValueIsOneRoleOfOneRow_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("speaking") << int(ParticipantListModel::SpeakingRole) << QVariant(true);
        // The new value must differ from a fresh row's, or nothing would be signalled. For muted
        // that means false, since a fresh row counts as muted.
        QTest::newRow("muted") << int(ParticipantListModel::MutedRole) << QVariant(false);
        QTest::newRow("name") << int(ParticipantListModel::NameRole) << QVariant("Bea");
        QTest::newRow("hand") << int(ParticipantListModel::HandUpRole) << QVariant(true);
        QTest::newRow("reaction") << int(ParticipantListModel::ReactionRole) << QVariant("🎉");
        QTest::newRow("quality colour") << int(ParticipantListModel::QualityColorRole) << QVariant(QColor(Qt::red));
        QTest::newRow("featured") << int(ParticipantListModel::FeaturedRole) << QVariant(true);
    }
    void oneChangedValueIsOneRoleOfOneRow()
    {
        QFETCH(int, role);
        QFETCH(QVariant, value);
        People people;
        ParticipantListModel model;
        QList<ParticipantRow> rows = people.rows("abc");
        model.setRows(rows);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Refers into the local list. The non-const operator[] detaches a shared QList, so the
        // edit below does not reach rows the model was given earlier.
        ParticipantRow &b = rows[1];
        // Turns the role under test into the matching field. A role added to the data without a
        // case here leaves the rows equal, and the count of one then fails.
        switch (role) {
        case ParticipantListModel::SpeakingRole: b.speaking = value.toBool(); break;
        case ParticipantListModel::MutedRole: b.muted = value.toBool(); break;
        case ParticipantListModel::NameRole: b.name = value.toString(); break;
        case ParticipantListModel::HandUpRole: b.handUp = value.toBool(); break;
        case ParticipantListModel::ReactionRole: b.reaction = value.toString(); break;
        case ParticipantListModel::QualityColorRole: b.qualityColor = value.value<QColor>(); break;
        case ParticipantListModel::FeaturedRole: b.featured = value.toBool(); break;
        }
        model.setRows(rows);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(changed[0][1].toModelIndex().row(), 1);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{role});
        QCOMPARE(model.data(model.index(1), role), value);

        // The same through updateRow, back again; unchanged rows say nothing.
        model.updateRow(people.rows("b").first());
        // The rebuilt row has the default value again, so this is a second real change. It carries
        // no row number and its name may differ from the listed one, so the model has to find it
        // by participant.
        QCOMPARE(changed.count(), 2);
        model.updateRow(people.rows("b").first());
        model.setRows(people.rows("abc"));
        QCOMPARE(changed.count(), 2);
    }

    // The view reads every role by the names it binds to.
    void rolesByName()
    {
        People people;
        FakeTrack track(room::TrackKind::Video);
        ParticipantRow row = people.rows("a").first();
        row.initial = "A";
        row.videoTrack = &track;
        row.quality = room::ConnectionQuality::Poor;
        ParticipantListModel model;
        model.setRows({row});
        const QHash<int, QByteArray> names = model.roleNames();
        // QHash::key gives 0 for a name that is not there, which is Qt::DisplayRole, so a misspelt
        // name would quietly read another role. The loop below checks for that 0.
        auto byName = [&](const QByteArray &name) { return model.data(model.index(0), names.key(name)); };
        QCOMPARE(byName("participant").value<QObject *>(), people.get('a'));
        QCOMPARE(byName("name").toString(), QStringLiteral("A"));
        QCOMPARE(byName("initial").toString(), QStringLiteral("A"));
        QCOMPARE(byName("videoTrack").value<QObject *>(), &track);
        QCOMPARE(byName("quality").value<room::ConnectionQuality>(), room::ConnectionQuality::Poor);
        for (const char *role : {"muted", "speaking", "qualityColor", "mirrored", "handUp", "reaction", "featured"})
            QVERIFY2(names.key(role) != 0, role);
        QVERIFY(!model.data(model.index(1), names.key("name")).isValid()); // no such row
    }

    // A track destroyed under a row leaves the row showing nothing; the next update with no
    // track still tells the view, which may hold on to the old object.
    void destroyedTrackStillCountsAsAChange()
    {
        People people;
        auto track = std::make_unique<FakeTrack>(room::TrackKind::Video);
        ParticipantRow row = people.rows("a").first();
        row.videoTrack = track.get();
        ParticipantListModel model;
        model.setRows({row});
        // The model's row still refers to the track at this point, and so does the local row until
        // it is set to null below. The model must notice the destruction itself.
        track.reset();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        row.videoTrack = nullptr;
        model.setRows({row});
        // Old and new both read as no track here, so comparing just those two values would miss
        // the change.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{ParticipantListModel::VideoTrackRole});
    }

    // A participant destroyed while listed goes with the next update, whatever else comes.
    void destroyedParticipantIsRemoved()
    {
        People people;
        ParticipantListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(people.rows("abc"));
        // Destroys b while the model lists it. Row 1 stays in place but has no participant, and
        // goes only with the next setRows.
        people.byLetter.erase(QChar('b'));
        QVERIFY(!model.participantAt(1));
        // b leaves and d joins, so the list holds three rows before and after; only the order of
        // letters shows that the dead row went and not another.
        model.setRows(people.rows("acd"));
        QCOMPARE(letters(model), QStringLiteral("acd"));
    }
};

QTEST_MAIN(TstParticipantListModel)
#include "tst_participant_list_model.moc"
