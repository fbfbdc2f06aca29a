// A reading's way through the Station: journaled (and on disk, as another connection sees
// it) before it is shown, spoken or written; refused frames with their reason; every fate
// in order, a written one on disk before the save that carries its cell; the daily CSV log
// written from the journal, and what a crash kept from it written at the next start.

#include "acquisition/station.h"
#include "base/config.h"
#include "tests/acquisition/lateengine.h"
#include "tests/acquisition/workbookfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace {

// What another connection (the sqlite3 command line, the plant delivery) reads.
QStringList query(const QString &file, const QString &sql)
{
    sqlite3 *db = nullptr;
    QStringList rows;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {QStringLiteral("<cannot open>")};
    }
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(s); ++i)
                cols << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, i)));
            rows << cols.join(QLatin1Char('|'));
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// A station over a private config folder, with one row on a workbook (none: "...").
class Bench final
{
public:
    explicit Bench(const QString &folder, const QString &book = QStringLiteral("..."))
    {
        set_config_directory_for_tests(folder);
        const QJsonArray sheets{QJsonObject{{"sheet_name", "Data"}, {"position", "A1"}, {"direction", 1}}};
        const QJsonArray table{QJsonObject{{"BluetoothTrueName", "Ruler"},
                                           {"BluetoothName", "Ruler 1"},
                                           {"Mac", "00:11:22:33:44:01"},
                                           {"ExcelPath", book},
                                           {"CurSheet", "Data"},
                                           {"Sheets", sheets}}};
        write_config(config_path(), QStringLiteral("/MAIN/table"),
                     QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));
        station = std::make_unique<Station>(folder);
        station->rows.restore();
        station->rows.set_checked(0, true);
        journal = Station::journal_file(folder);
    }
    // One turn takes the reading; the fates it got are committed (and logged) by the next.
    void send(const QByteArray &frame)
    {
        station->intake.take(0, frame);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QStringList csv_lines(const QDate &day = QDate::currentDate()) const
    {
        QFile f(station->reading_log.file_for(day));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            lines.removeFirst(); // the header
        return lines;
    }

    std::unique_ptr<Station> station;
    QString journal;
};

QByteArray automatic_frame(const QString &reading)
{
    QByteArray frame = frame_for(reading);
    frame[1] = char(quint8(frame.at(1)) & ~0x20); // bit 5 clear: sent by the tool on its own
    return frame;
}

} // namespace

class TestReadingJournal final : public QObject
{
    Q_OBJECT

private slots:
    void on_disk_before_shown_and_before_its_save();
    void refused_frames_are_journaled_with_why_data();
    void refused_frames_are_journaled_with_why();
    void log_lines_a_crash_kept_are_written_at_start_data();
    void log_lines_a_crash_kept_are_written_at_start();
    void a_new_journal_is_logged_from_its_start();
    void a_journal_that_cannot_be_written_is_told_and_readings_go_on();
};

void TestReadingJournal::on_disk_before_shown_and_before_its_save()
{
    QTemporaryDir dir;
    Bench b(dir.path(), dir.filePath("book.xlsx"));
    QVERIFY(make_workbook(dir.filePath("book.xlsx"), {"Data"}));
    AcquisitionRun &run = b.station->run;
    run.set_engine(late::register_engine({"Data"}));

    QStringList seen_at_show;
    QObject::connect(&b.station->intake, &ReadingIntake::reading_shown, &run,
                     [&](int, const QString &text) {
                         seen_at_show << query(b.journal, "SELECT value FROM readings ORDER BY seq").join(',')
                                             + " shown " + text;
                     });
    b.send(frame_for("0.5")); // before the run: not recorded
    run.set_part("P-17");
    run.set_operator("op 3");
    QVERIFY(run.check_start().passed());
    run.start();
    QStringList written_at_save;
    late::opened()->on_save = [&] {
        written_at_save << query(b.journal, "SELECT group_concat(cell) FROM fates WHERE fate = 'written'").join(',');
    };
    // Three arrive in one turn: one commit for them, each on disk before it is shown.
    for (const char *v : {"1", "2", "3"})
        b.station->intake.take(0, frame_for(v));
    QVERIFY(query(b.journal, "SELECT count(*) FROM readings WHERE value = '1'") == QStringList{"0"});
    QCoreApplication::processEvents();
    late::opened()->report(3, true);
    b.send(frame_for("4"));
    late::opened()->report(4, true);
    run.stop();

    QCOMPARE(seen_at_show, (QStringList{"0.5 shown 0.5", "0.5,1,2,3 shown 1", "0.5,1,2,3 shown 2",
                                        "0.5,1,2,3 shown 3", "0.5,1,2,3,4 shown 4"}));
    QCOMPARE(written_at_save, (QStringList{"A1,A2,A3", "A1,A2,A3,A4"}));
    QCOMPARE(query(b.journal, "SELECT r.value || ':' || group_concat(f.fate || ifnull(' ' || f.cell, ''), ',') "
                              "FROM readings r JOIN fates f USING (seq) GROUP BY r.seq ORDER BY r.seq"),
             (QStringList{"0.5:not_recorded", "1:written A1,saved A1", "2:written A2,saved A2",
                          "3:written A3,saved A3", "4:written A4,saved A4"}));
    QCOMPARE(query(b.journal, "SELECT count(*), max(seq), count(DISTINCT reading_id) FROM readings"),
             QStringList{"5|5|5"});
    // What the station knew of each: nothing before the part was given, then the part.
    QCOMPARE(query(b.journal, "SELECT ifnull(json_extract(context, '$.part'), '-') || ' ' || "
                              "ifnull(json_extract(context, '$.operator'), '-') || ' ' || "
                              "(json_extract(context, '$.run') IS NOT NULL) FROM readings ORDER BY seq"),
             (QStringList{"- - 0", "P-17 op 3 1", "P-17 op 3 1", "P-17 op 3 1", "P-17 op 3 1"}));
    QCOMPARE(query(b.journal, "SELECT count(DISTINCT json_extract(context, '$.run')) FROM readings"), QStringList{"1"});
    // The log: a line for each fate but written, with the reading's id.
    const QStringList lines = b.csv_lines();
    QCOMPARE(lines.size(), 5);
    const QStringList ids = query(b.journal, "SELECT reading_id FROM readings ORDER BY seq");
    for (int i = 0; i < 5; ++i)
        QVERIFY2(lines.at(i).endsWith(',' + ids.at(i)), qPrintable(lines.at(i)));
    QVERIFY(lines.at(1).endsWith(",A1,saved," + ids.at(1)));
}

void TestReadingJournal::refused_frames_are_journaled_with_why_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("refused");
    QTest::newRow("four bytes") << QByteArray::fromHex("00200012") << "corrupt frame";
    QTest::newRow("no decimal digit") << QByteArray::fromHex("00200a1234") << "corrupt frame";
    QTest::newRow("automatic, not allowed") << automatic_frame("1.5") << "automatic reading not allowed";
}

void TestReadingJournal::refused_frames_are_journaled_with_why()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, refused);
    QTemporaryDir dir;
    Bench b(dir.path());
    write_config(config_path(), QStringLiteral("/MAIN/allow_autodata"), 0);
    QSignalSpy shown(&b.station->intake, &ReadingIntake::reading_shown);
    QSignalSpy said(&b.station->intake, &ReadingIntake::say);
    b.send(frame);
    QVERIFY(shown.isEmpty());
    QVERIFY(said.isEmpty());
    QCOMPARE(query(b.journal, "SELECT seq, hex(frame), ifnull(value, 'NULL'), ifnull(unit, 'NULL'), refused, "
                              "item, tool_address FROM readings"),
             QStringList{QStringLiteral("1|%1|NULL|NULL|%2|1|00:11:22:33:44:01")
                             .arg(QString::fromLatin1(frame.toHex().toUpper()), refused)});
    QCOMPARE(query(b.journal, "SELECT fate, reason FROM fates"), QStringList{"not_recorded|" + refused});
    const QStringList lines = b.csv_lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).contains(",1,Ruler 1,00:11:22:33:44:01,,,,,,not recorded: " + refused + ","),
             qPrintable(lines.at(0)));
}

void TestReadingJournal::log_lines_a_crash_kept_are_written_at_start_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("lines_kept"); // of the lines the log had
    QTest::addColumn<QString>("cursor"); // the cursor file then: "keep", "remove", or how far behind
    QTest::newRow("lines lost, cursor past them (power cut)") << 6 << 3 << "keep";
    QTest::newRow("lines there, cursor behind (killed between)") << 6 << 6 << "4";
    QTest::newRow("long log, cursor one behind its last line") << 700 << 700 << "1";
    QTest::newRow("no log, no cursor") << 6 << 0 << "remove";
    QTest::newRow("nothing lost") << 6 << 6 << "keep";
}

void TestReadingJournal::log_lines_a_crash_kept_are_written_at_start()
{
    QFETCH(int, readings);
    QFETCH(int, lines_kept);
    QFETCH(QString, cursor);
    QTemporaryDir dir;
    QStringList full;
    QString log_file, station_id;
    qint64 last_fate = 0;
    {
        Bench b(dir.path());
        for (int i = 1; i <= readings; ++i)
            b.send(frame_for(QString::number(i)));
        full = b.csv_lines();
        log_file = b.station->reading_log.file_for(QDate::currentDate());
        station_id = b.station->journal.journal().station_id();
        last_fate = b.station->log_sink.cursor();
    }
    QCOMPARE(full.size(), readings);
    {
        QFile f(log_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QByteArray> raw = f.readAll().split('\n');
        f.close();
        // header, the lines kept, and a line cut short by the crash
        QByteArray kept;
        for (int i = 0; i <= lines_kept; ++i)
            kept += raw.at(i) + '\n';
        if (lines_kept < readings)
            kept += raw.at(lines_kept + 1).left(30);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(lines_kept ? kept : QByteArray());
    }
    const QString cursor_file = dir.filePath("readings.cursor");
    if (cursor == "remove") {
        QVERIFY(QFile::remove(cursor_file));
    } else if (cursor != "keep") {
        QFile c(cursor_file);
        QVERIFY(c.open(QIODevice::WriteOnly | QIODevice::Truncate));
        c.write(QStringLiteral("%1 %2").arg(station_id).arg(last_fate - cursor.toInt()).toUtf8());
    }

    Bench again(dir.path());
    QStringList now = again.csv_lines();
    // A line cut short stays as it is, alone; after it every line once, in order.
    now.erase(std::remove_if(now.begin(), now.end(), [&](const QString &l) { return !full.contains(l); }),
              now.end());
    QCOMPARE(now, full);
}

// The journal file was removed (the operator started afresh) but the log and its cursor
// stayed: the new journal's readings are logged from its first one.
void TestReadingJournal::a_new_journal_is_logged_from_its_start()
{
    QTemporaryDir dir;
    {
        Bench b(dir.path());
        for (int i = 1; i <= 6; ++i)
            b.send(frame_for(QString::number(i)));
    }
    for (const QString &name : QDir(dir.path()).entryList({"journal.sqlite*"}, QDir::Files))
        QVERIFY(QFile::remove(dir.filePath(name)));
    Bench again(dir.path());
    for (int i = 7; i <= 9; ++i)
        again.send(frame_for(QString::number(i)));
    const QStringList lines = again.csv_lines();
    QCOMPARE(lines.size(), 9);
    QVERIFY2(lines.at(8).contains(",9,mm,"), qPrintable(lines.at(8)));
}

// The records folder cannot be made (a file stands in its place; refused as root too): the
// operator is told once, the readings are still shown and taken, and once the folder can
// be made the journal gets them all, numbered from 1.
void TestReadingJournal::a_journal_that_cannot_be_written_is_told_and_readings_go_on()
{
    QTemporaryDir dir;
    const QString records = dir.filePath("records");
    {
        QFile blocker(records);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    set_config_directory_for_tests(dir.path());
    Station station(records);
    station.rows.add("Ruler", "00:11:22:33:44:01");
    QSignalSpy failing(&station, &Station::journal_failing);
    QSignalSpy shown(&station.intake, &ReadingIntake::reading_shown);
    for (const char *v : {"1", "2", "3"}) {
        station.intake.take(0, frame_for(v));
        QCoreApplication::processEvents();
    }
    QCOMPARE(shown.size(), 3);
    QCOMPARE(failing.size(), 1);
    QVERIFY(QFile::remove(records) && QDir().mkpath(records));
    station.intake.take(0, frame_for("4"));
    QCoreApplication::processEvents();
    QCOMPARE(query(QDir(records).filePath("journal.sqlite"), "SELECT group_concat(seq || ':' || value) FROM readings"),
             QStringList{"1:1,2:2,3:3,4:4"});
}

QTEST_GUILESS_MAIN(TestReadingJournal)
#include "tst_readingjournal.moc"
