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
             QStringLiteral("time,item,tool name,address,value,unit,workbook,sheet,cell,result"));
    QCOMPARE(lines.at(1), QString::fromUtf8("2026-12-31 12:00:05.042,2,卡尺 左,C0:FF:EE:00:00:01,-5.6,in,"
                                            "/data/parts.xlsx,Sheet1,B3,saved"));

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
                                         "not recorded: paused"));

    // A second log on the same day (the program restarted) appends without a new header.
    ReadingLog again(dir.path());
    QVERIFY(again.append(sample()));
    QCOMPARE(lines_of(file).size(), 4);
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

    QVERIFY(log.append(sample(QDateTime(today.addDays(-1), QTime(23, 59, 59, 999)))));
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
    QVERIFY(log.append(sample()));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
             (QStringList{"readings-2026-12-29.csv", "readings-2026-12-30.csv", "readings-2026-12-31.csv"}));
    // Today's file grows past the cap rather than lose a reading.
    ReadingLog tiny(dir.path(), 366, 1);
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
