// The journal as the plant delivery and the sqlite3 command line see it: through a
// connection of their own, rows appear only once committed, numbered without gaps.

#include "journal/journal.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sqlite3.h>

namespace {

JournalReading reading_of(const QString &value, int item = 1)
{
    JournalReading r;
    r.arrived = QDateTime(QDate(2027, 1, 2), QTime(9, 30, 0, 250), Qt::OffsetFromUTC, 8 * 3600);
    r.monotonic_ns = 123456789;
    r.item = item;
    r.tool_address = QStringLiteral("C0:FF:EE:00:00:01");
    r.tool_name = QStringLiteral("Quellix M");
    r.frame = QByteArray::fromHex("0020001234");
    r.value = value;
    r.unit = QStringLiteral("mm");
    return r;
}

JournalFate fate_of(qint64 seq, const char *fate, const QString &cell = QString(), const QString &book = "/w/a.xlsx")
{
    JournalFate f;
    f.seq = seq;
    f.fate = QLatin1String(fate);
    f.workbook = book;
    f.sheet = QStringLiteral("Data");
    f.cell = cell;
    return f;
}

// What another connection reads: one row per line, columns joined by '|'.
QStringList query(const QString &file, const char *sql)
{
    sqlite3 *db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("<cannot open>")};
    }
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cols << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
            rows << cols.join(QLatin1Char('|'));
        }
    } else {
        rows << QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

} // namespace

class TestJournal final : public QObject
{
    Q_OBJECT

private slots:
    void rows_appear_at_commit_numbered_without_gaps();
    void reopening_continues_the_numbers();
    void a_folder_missing_at_first_loses_nothing();
    void latest_fate_of_each_reading_in_a_workbook();
};

void TestJournal::rows_appear_at_commit_numbered_without_gaps()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("journal.sqlite");
    Journal journal;
    QVERIFY2(journal.open(file), qPrintable(journal.error()));
    QCOMPARE(query(file, "PRAGMA journal_mode"), QStringList{"wal"});
    QVERIFY(!QUuid::fromString(journal.station_id()).isNull());

    JournalReading a = reading_of("1.25"), b = reading_of("-0.5", 2);
    JournalReading c;
    c = reading_of(QString());
    c.unit.clear();
    c.refused = QStringLiteral("corrupt frame");
    journal.append(a);
    journal.append(b);
    journal.append(c);
    JournalFate fa = fate_of(a.seq, "written", "B3");
    journal.append(fa);
    QCOMPARE((QList<qint64>{a.seq, b.seq, c.seq, fa.id}), (QList<qint64>{1, 2, 3, 1}));
    QVERIFY(a.reading_id != b.reading_id && !QUuid::fromString(a.reading_id).isNull());
    QCOMPARE(query(file, "SELECT count(*) FROM readings"), QStringList{"0"}); // not yet
    QVERIFY(journal.commit());
    QCOMPARE(journal.committed_fates().size(), size_t(1));

    QCOMPARE(query(file, "SELECT seq, arrived_utc, utc_offset_s, value, unit, ifnull(refused, '-'), hex(frame) "
                         "FROM readings ORDER BY seq"),
             (QStringList{"1|2027-01-02T01:30:00.250Z|28800|1.25|mm|-|0020001234",
                          "2|2027-01-02T01:30:00.250Z|28800|-0.5|mm|-|0020001234",
                          "3|2027-01-02T01:30:00.250Z|28800|||corrupt frame|0020001234"}));
    QCOMPARE(query(file, "SELECT count(*) FROM readings WHERE value IS NULL AND unit IS NULL"), QStringList{"1"});
    QCOMPARE(query(file, "SELECT id, seq, fate, cell FROM fates"), QStringList{"1|1|written|B3"});

    JournalReading back;
    QVERIFY(journal.reading(2, &back));
    QCOMPARE(back.reading_id, b.reading_id);
    QCOMPARE(back.arrived, b.arrived);
    QCOMPARE(back.arrived.offsetFromUtc(), 8 * 3600);
    QCOMPARE(back.frame, b.frame);
}

void TestJournal::reopening_continues_the_numbers()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("journal.sqlite");
    QSet<QString> ids;
    QString station;
    for (int run = 0; run < 3; ++run) {
        Journal journal;
        QVERIFY(journal.open(file));
        if (run == 0)
            station = journal.station_id();
        QCOMPARE(journal.station_id(), station); // made once, kept
        for (int i = 0; i < 4; ++i) {
            JournalReading r = reading_of(QString::number(i));
            journal.append(r);
            ids << r.reading_id;
            JournalFate f = fate_of(r.seq, "not_recorded");
            journal.append(f);
        }
        JournalEvent e;
        e.kind = QStringLiteral("skipped");
        e.item = 1;
        e.cell = QStringLiteral("B%1").arg(run + 2);
        journal.append(e);
        if (run != 1)
            QVERIFY(journal.commit());
        // run 1 ends without a commit: its destructor stores what waits
    }
    QCOMPARE(ids.size(), 12);
    QCOMPARE(query(file, "SELECT count(*), min(seq), max(seq), count(DISTINCT reading_id) FROM readings"),
             QStringList{"12|1|12|12"});
    QCOMPARE(query(file, "SELECT count(*), min(id), max(id) FROM fates"), QStringList{"12|1|12"});
    QCOMPARE(query(file, "SELECT count(*) FROM fates f JOIN readings r USING (seq)"), QStringList{"12"});
    // Events are numbered on as well, in the order they happened.
    QCOMPARE(query(file, "SELECT id, kind, item, cell FROM events ORDER BY id"),
             (QStringList{"1|skipped|1|B2", "2|skipped|1|B3", "3|skipped|1|B4"}));
    Journal again;
    QVERIFY(again.open(file));
    const QList<JournalEvent> events = again.events_after(1);
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(1).cell, QStringLiteral("B4"));
}

// The records folder cannot be used at first (it is not there): the rows wait in memory
// and reach the file, with their numbers, once it can be made.
void TestJournal::a_folder_missing_at_first_loses_nothing()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("later/journal.sqlite");
    Journal journal;
    QVERIFY(!journal.open(file));
    QVERIFY(!journal.error().isEmpty());
    JournalReading a = reading_of("1"), b = reading_of("2");
    journal.append(a);
    JournalFate f = fate_of(a.seq, "not_recorded");
    journal.append(f);
    QVERIFY(!journal.commit());
    journal.append(b);
    QVERIFY(QDir(dir.path()).mkdir("later"));
    QVERIFY2(journal.commit(), qPrintable(journal.error()));
    QCOMPARE(query(file, "SELECT seq, value FROM readings ORDER BY seq"), (QStringList{"1|1", "2|2"}));
    QCOMPARE(query(file, "SELECT seq, fate FROM fates"), QStringList{"1|not_recorded"});
}

void TestJournal::latest_fate_of_each_reading_in_a_workbook()
{
    QTemporaryDir dir;
    Journal journal;
    QVERIFY(journal.open(dir.filePath("journal.sqlite")));
    QList<JournalReading> r;
    for (const char *v : {"1", "2", "3", "4"}) {
        r << reading_of(v);
        journal.append(r.last());
    }
    const auto add = [&](JournalFate f) { journal.append(f); };
    add(fate_of(1, "written", "A1"));
    add(fate_of(2, "written", "A2"));
    add(fate_of(3, "written", "A1", "/w/b.xlsx"));
    add(fate_of(1, "saved", "A1"));
    add(fate_of(2, "not_saved", "A2"));
    add(fate_of(4, "not_recorded", QString(), QString()));
    QVERIFY(journal.commit());
    const auto latest = journal.latest_fates("/w/a.xlsx");
    QCOMPARE(latest.size(), 2);
    QCOMPARE(latest.at(0).seq, qint64(1));
    QCOMPARE(latest.at(0).fate.fate, QString("saved"));
    QCOMPARE(latest.at(0).value, QString("1"));
    QCOMPARE(latest.at(0).reading_id, r.at(0).reading_id);
    QCOMPARE(latest.at(1).fate.fate, QString("not_saved"));
    QCOMPARE(latest.at(1).fate.cell, QString("A2"));
    QCOMPARE(journal.latest_fates("/w/a.xlsx", 2).size(), 1); // from seq 2 on
    QCOMPARE(journal.latest_fates("/w/b.xlsx").size(), 1);
    QCOMPARE(journal.fates_after(4).size(), 2);
    QCOMPARE(journal.fates_of(2).size(), 2);
    QCOMPARE(journal.readings_after(2).size(), 2);
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
