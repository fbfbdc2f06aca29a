#include "acquisition/readinglog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <ctime>

Q_DECLARE_METATYPE(ReadingFate)

namespace {

const QDateTime noon(QDate(2026, 12, 31), QTime(12, 0, 5, 42));

// The system's date, as pruning sees it.
QDate system_day = noon.date();
QDate system_date() { return system_day; }

LoggedReading sample(const QDateTime &time = noon)
{
    LoggedReading r;
    r.time = time;
    r.item = 2;
    r.tool_name = QStringLiteral("Quellix M");
    r.address = QStringLiteral("C0:FF:EE:00:00:01");
    r.value = QStringLiteral("-5.6");
    r.workbook = QStringLiteral("/data/parts.xlsx");
    r.sheet = QStringLiteral("Sheet1");
    r.cell = QStringLiteral("B3");
    r.fate = ReadingFate::Saved;
    r.reading_id = QStringLiteral("0b6c3c4e-5d0e-4d8e-9a55-1f2e3d4c5b6a");
    return r;
}

QStringList lines_of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<missing>")};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QLatin1String("\r\n")))
        text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

void write_file(const QString &path, qint64 size)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.write(QByteArray(int(size), 'x')) == size);
}

} // namespace

class TestReadingLog final : public QObject
{
    Q_OBJECT

private slots:
    void writes_each_line_at_once();
    void fields_are_spreadsheet_safe_data();
    void fields_are_spreadsheet_safe();
    void result_column_data();
    void result_column();
    void one_file_a_day_old_ones_pruned();
    void size_cap_drops_oldest_days_only();
    void unwritable_folder_is_reported_and_retried();
    void clock_jumps_delete_nothing_data();
    void clock_jumps_delete_nothing();
    void now_is_local_time_data();
    void now_is_local_time();
};

// Header once, then each reading on disk as soon as it is appended, with every column.
void TestReadingLog::writes_each_line_at_once()
{
    QTemporaryDir dir;
    ReadingLog log(dir.path());
    const QString file = dir.filePath(QStringLiteral("readings-2026-12-31.csv"));
    QCOMPARE(log.file_for(noon.date()), file);

    LoggedReading first = sample();
    first.tool_name = QString::fromUtf8("卡尺 左");
    first.unit = LengthUnit::Inch;
    QVERIFY(log.append(first));
    {
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readAll().startsWith("\xEF\xBB\xBF" "time,"));
    }
    // Read while the log is still open: nothing waits in a buffer.
    QStringList lines = lines_of(file);
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), // fromUtf8 drops the byte order mark
             QStringLiteral("time,item,tool name,address,value,unit,workbook,sheet,cell,result,reading id"));
    QCOMPARE(lines.at(1), QString::fromUtf8("2026-12-31 12:00:05.042,2,卡尺 左,C0:FF:EE:00:00:01,-5.6,in,"
                                            "/data/parts.xlsx,Sheet1,B3,saved,0b6c3c4e-5d0e-4d8e-9a55-1f2e3d4c5b6a"));

    LoggedReading second = sample(noon.addMSecs(1));
    second.fate = ReadingFate::NotRecorded;
    second.reason = QStringLiteral("paused");
    second.workbook.clear();
    second.sheet.clear();
    second.cell.clear();
    QVERIFY(log.append(second));
    lines = lines_of(file);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(2), QStringLiteral("2026-12-31 12:00:05.043,2,Quellix M,C0:FF:EE:00:00:01,-5.6,mm,,,,"
                                         "not recorded: paused,0b6c3c4e-5d0e-4d8e-9a55-1f2e3d4c5b6a"));

    // A frame that gave no reading has no value and no unit.
    LoggedReading corrupt = sample(noon.addMSecs(2));
    corrupt.value.clear();
    corrupt.fate = ReadingFate::NotRecorded;
    corrupt.reason = QStringLiteral("corrupt frame");
    corrupt.workbook.clear();
    corrupt.sheet.clear();
    corrupt.cell.clear();
    corrupt.reading_id.clear();
    QVERIFY(log.append(corrupt));
    QCOMPARE(lines_of(file).at(3), QStringLiteral("2026-12-31 12:00:05.044,2,Quellix M,C0:FF:EE:00:00:01,,,,,,"
                                                  "not recorded: corrupt frame,"));

    // A second log on the same day (the program restarted) appends without a new header.
    ReadingLog again(dir.path());
    QVERIFY(again.append(sample()));
    QCOMPARE(lines_of(file).size(), 5);
}

void TestReadingLog::fields_are_spreadsheet_safe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "Quellix M" << "Quellix M";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma quoted") << "Left, front" << "\"Left, front\"";
    QTest::newRow("quote doubled") << "the \"big\" one" << "\"the \"\"big\"\" one\"";
    QTest::newRow("line break quoted") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return quoted") << "a\rb" << "\"a\rb\"";
    QTest::newRow("carriage return line break quoted") << "a\r\nb" << "\"a\r\nb\"";
    QTest::newRow("formula =") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
    QTest::newRow("formula +") << "+A1" << "'+A1";
    QTest::newRow("formula -") << "-2+3" << "'-2+3";
    QTest::newRow("formula @") << "@SUM(A1)" << "'@SUM(A1)";
    QTest::newRow("formula tab") << "\t=1" << "'\t=1";
    QTest::newRow("negative reading stays a number") << "-5.6" << "-5.6";
    QTest::newRow("exponent reading stays a number") << "-7e-05" << "-7e-05";
    QTest::newRow("plus number stays a number") << "+12.34" << "+12.34";
}

void TestReadingLog::fields_are_spreadsheet_safe()
{
    QFETCH(QString, text);
    QTEST(ReadingLog::csv_field(text), "field");
}

void TestReadingLog::result_column_data()
{
    QTest::addColumn<ReadingFate>("fate");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("saved") << ReadingFate::Saved << "" << "saved";
    QTest::newRow("not saved") << ReadingFate::NotSaved << "the workbook could not be saved"
                               << "not saved: the workbook could not be saved";
    QTest::newRow("not recorded") << ReadingFate::NotRecorded << "no run" << "not recorded: no run";
}

void TestReadingLog::result_column()
{
    QFETCH(ReadingFate, fate);
    QFETCH(QString, reason);
    QTEST(ReadingLog::fate_text(fate, reason), "text");
}

// Midnight starts a new file; starting one deletes files past the kept days, and nothing
// that is not the log's.
void TestReadingLog::one_file_a_day_old_ones_pruned()
{
    QTemporaryDir dir;
    const QDate today = noon.date();
    write_file(dir.filePath(QStringLiteral("readings-2026-12-01.csv")), 10);  // 30 days
    write_file(dir.filePath(QStringLiteral("readings-2026-11-30.csv")), 10);  // 31 days
    write_file(dir.filePath(QStringLiteral("readings-notes.csv")), 10);
    write_file(dir.filePath(QStringLiteral("config.ini")), 10);
    ReadingLog log(dir.path(), 30);
    system_day = today.addDays(-1);
    log.set_date_source_for_tests(&system_date);

    QVERIFY(log.append(sample(QDateTime(today.addDays(-1), QTime(23, 59, 59, 999)))));
    system_day = today;
    QVERIFY(log.append(sample(QDateTime(today, QTime(0, 0)))));
    QCOMPARE(lines_of(log.file_for(today.addDays(-1))).size(), 2);
    QCOMPARE(lines_of(log.file_for(today)).size(), 2);
    const QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(left, (QStringList{"config.ini", "readings-2026-12-01.csv", "readings-2026-12-30.csv",
                                "readings-2026-12-31.csv", "readings-notes.csv"}));
}

void TestReadingLog::size_cap_drops_oldest_days_only()
{
    QTemporaryDir dir;
    write_file(dir.filePath(QStringLiteral("readings-2026-12-28.csv")), 400);
    write_file(dir.filePath(QStringLiteral("readings-2026-12-29.csv")), 400);
    write_file(dir.filePath(QStringLiteral("readings-2026-12-30.csv")), 400);
    ReadingLog log(dir.path(), 366, 1000);
    system_day = noon.date();
    log.set_date_source_for_tests(&system_date);
    QVERIFY(log.append(sample()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"readings-2026-12-29.csv", "readings-2026-12-30.csv", "readings-2026-12-31.csv"}));
    // Today's file grows past the cap rather than lose a reading.
    ReadingLog tiny(dir.path(), 366, 1);
    tiny.set_date_source_for_tests(&system_date);
    QVERIFY(tiny.append(sample()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList{"readings-2026-12-31.csv"});
    QCOMPARE(lines_of(tiny.file_for(noon.date())).size(), 3);
}

// A folder that cannot be made (a file stands in its place; refused as root too).
void TestReadingLog::unwritable_folder_is_reported_and_retried()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("log"));
    write_file(folder, 1);
    ReadingLog log(folder);
    QVERIFY(!log.append(sample()));
    QVERIFY(!log.error().isEmpty());
    QVERIFY(QFile::remove(folder));
    QVERIFY(log.append(sample()));
    QVERIFY(log.error().isEmpty());
    QCOMPARE(lines_of(log.file_for(noon.date())).size(), 2);
}

// Ten daily files of the days before the system's date. A reading stamped by a clock set
// two years ahead (or back) goes to its own day's file and deletes none of them, nor a file of
// a later date than the system's; pruning goes by the system's date alone.
void TestReadingLog::clock_jumps_delete_nothing_data()
{
    QTest::addColumn<int>("stamped_days");     // the reading's date from the system's
    QTest::addColumn<int>("system_days_later"); // then the system's date moves on by
    QTest::addColumn<QStringList>("deleted");
    QTest::newRow("two years ahead") << 730 << 0 << QStringList();
    QTest::newRow("two years back") << -730 << 0 << QStringList();
    QTest::newRow("a day ahead") << 1 << 0 << QStringList();
    // The system's own date moving on still prunes, by its date: the oldest file is then
    // older than the 30 days kept; the future-dated file stays.
    QTest::newRow("system's next day") << 730 << 1 << QStringList{"readings-2026-12-01.csv"};
}

void TestReadingLog::clock_jumps_delete_nothing()
{
    QFETCH(int, stamped_days);
    QFETCH(int, system_days_later);
    QFETCH(QStringList, deleted);
    QTemporaryDir dir;
    const QDate today = noon.date();
    QStringList before;
    for (int back = 1; back <= 10; ++back) {
        // 3, 6 ... 30 days back
        const QString name = QStringLiteral("readings-%1.csv").arg(today.addDays(-3 * back).toString("yyyy-MM-dd"));
        write_file(dir.filePath(name), 10);
        before << name;
    }
    const QString later = QStringLiteral("readings-%1.csv").arg(today.addDays(400).toString("yyyy-MM-dd"));
    write_file(dir.filePath(later), 10); // a file of a date after the system's, from an earlier jump
    before << later;
    system_day = today;
    ReadingLog log(dir.path(), 30);
    log.set_date_source_for_tests(&system_date);
    QVERIFY(log.append(sample(QDateTime(today, QTime(8, 0)))));
    const QDateTime stamped(today.addDays(stamped_days), QTime(8, 0, 1));
    QVERIFY(log.append(sample(stamped)));
    QCOMPARE(lines_of(log.file_for(stamped.date())).size(), 2); // logged as it is
    system_day = today.addDays(system_days_later);
    QVERIFY(log.append(sample(QDateTime(system_day, QTime(9, 0)))));

    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    QStringList expected = before;
    expected << log.file_for(today).section('/', -1) << log.file_for(stamped.date()).section('/', -1)
             << log.file_for(system_day).section('/', -1);
    for (const QString &gone : qAsConst(deleted))
        expected.removeAll(gone);
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(left, expected);
}

QTEST_GUILESS_MAIN(TestReadingLog)
// The arrival time logged is the local time: whole and part-hour offsets, summer time, a
// zone given as a rule, and the zone changed while the program runs (looked up again within
// a second).
void TestReadingLog::now_is_local_time_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("rule_offset"); // for a zone given as a rule; else from the zone data
    QTest::newRow("Kathmandu +5:45") << QByteArray("Asia/Kathmandu") << 0;
    QTest::newRow("St John's, summer time") << QByteArray("America/St_Johns") << 0;
    QTest::newRow("Lord Howe, half an hour of summer time") << QByteArray("Australia/Lord_Howe") << 0;
    QTest::newRow("rule +5:30") << QByteArray("<+0530>-5:30") << 19800;
}

void TestReadingLog::now_is_local_time()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, rule_offset);
    const QByteArray before = qgetenv("TZ");
    const bool had = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    tzset();
    QThread::msleep(1100);
    const QDateTime ours = ReadingLog::now();
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    if (had)
        qputenv("TZ", before);
    else
        qunsetenv("TZ");
    tzset();
    const QTimeZone data(zone);
    const int offset = data.isValid() ? data.offsetFromUtc(utc) : rule_offset;
    QCOMPARE(ours.offsetFromUtc(), offset);
    QVERIFY(qAbs(ours.msecsTo(utc)) < 1000);
    const QString wall = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    QCOMPARE(ours.toString(wall), ours.toUTC().addSecs(offset).toString(wall));
}

#include "tst_readinglog.moc"
