// Acquisition runs without a window: where readings land, shared workbooks, speech, and
// the reports for readings that could not be saved and workbooks that cannot take them.
// Workbooks are made and read back with openpyxl.

#include "acquisition/acquisitionrun.h"
#include "acquisition/devicerows.h"
#include "acquisition/readingintake.h"
#include "acquisition/station.h"
#include "base/config.h"
#include "sheet/engines.h"
#include "sheet/spreadsheet.h"
#include "tests/acquisition/lateengine.h"
#include "tests/acquisition/workbookfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

QMap<QString, QString> cells_of(const QString &listing)
{
    QMap<QString, QString> cells;
    const QStringList parts = listing.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        cells.insert(part.left(eq), part.mid(eq + 1));
    }
    return cells;
}

struct Row {
    QString path;
    QString sheet;      // "CurSheet"
    QString position;
    int direction;
    QStringList sheets; // the row's sheet list; {sheet} when empty, none without a sheet
};

Row row_on(const QString &path, const QString &sheet, const QString &position = "A1", int direction = 1,
           const QStringList &sheets = {})
{
    return Row{path, sheet, position, direction, sheets};
}

// The rows, the run and the intake as the window holds them, over a private config folder.
class Rig final
{
public:
    Rig()
    {
        set_config_directory_for_tests(temp.path());
        QObject::connect(&intake, &ReadingIntake::say, &intake,
                         [this](const QString &text) { spoken << text; });
    }

    QString file(const QString &name) const { return temp.filePath(name); }
    QString workbook(const QString &name, const QStringList &sheets)
    {
        const QString path = file(name);
        if (!make_workbook(path, sheets))
            qWarning("could not make %s", qPrintable(path));
        return path;
    }

    // Stores the table and restores the rows from it, as at start-up; every row checked.
    void build(const QList<Row> &setups)
    {
        QJsonArray table;
        for (int n = 0; n < setups.size(); ++n) {
            const Row &s = setups.at(n);
            QJsonArray sheets;
            const QStringList names = !s.sheets.isEmpty() ? s.sheets
                : s.sheet.isEmpty()                   ? QStringList()
                                                      : QStringList{s.sheet};
            for (const QString &name : names)
                sheets.append(QJsonObject{{"sheet_name", name}, {"position", s.position}, {"direction", s.direction}});
            table.append(QJsonObject{{"BluetoothTrueName", "Ruler"},
                                     {"BluetoothName", QStringLiteral("Ruler %1").arg(n + 1)},
                                     {"Mac", QStringLiteral("00:11:22:33:44:%1").arg(n + 1, 2, 10, QLatin1Char('0'))},
                                     {"ExcelPath", s.path},
                                     {"CurSheet", s.sheet},
                                     {"Sheets", sheets}});
        }
        write_config(config_path(), QStringLiteral("/MAIN/table"),
                     QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact)));
        rows.restore();
        for (int r = 0; r < rows.size(); ++r)
            rows.set_checked(r, true);
    }

    void start()
    {
        QVERIFY(run.check_start().passed());
        run.start();
        QCOMPARE(run.state(), Running);
    }
    // A notification of row r's tool, then the event loop once, where the run saves.
    void take(int r, const QByteArray &frame)
    {
        intake.take(r, frame);
        QCoreApplication::processEvents();
    }
    void send(int r, const QString &reading) { take(r, frame_for(reading)); }

    QByteArray config_bytes() const
    {
        QFile f(temp.filePath(QStringLiteral("config.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir temp;
    Station station{temp.filePath(QStringLiteral("records"))};
    DeviceRows &rows = station.rows;
    AcquisitionRun &run = station.run;
    ReadingIntake &intake = station.intake;
    QStringList spoken;
};

// The rows named by a spy on a report whose first argument is the row.
QList<int> rows_told(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &call : spy)
        out << call.at(0).toInt();
    return out;
}

} // namespace

class TestAcquisitionRun final : public QObject
{
    Q_OBJECT

private slots:
    void landing_cells_data();
    void landing_cells();
    void filled_first_cells_data();
    void filled_first_cells();
    void continue_up_to_the_edge();
    void unit_change_is_told_once_per_run();
    void stop_restarts_and_continue_resumes();
    void judged_readings_are_written_in_the_rows_unit_with_verdict_and_time();
    void verdict_as_the_cells_fill();
    void shared_workbook_keeps_both_tools_data();
    void shared_workbook_keeps_both_tools();
    void readings_outside_a_run_write_nothing();
    void start_checks_data();
    void start_checks();
    void spoken_forms_data();
    void spoken_forms();
    void failed_saves_are_reported_once_per_streak_data();
    void failed_saves_are_reported_once_per_streak();
    void reading_lost_with_its_sheet_is_refused_data();
    void reading_lost_with_its_sheet_is_refused();
    void edge_of_the_sheet_is_reported_once();
    void sheet_index_naming_no_entry_writes_nothing();
    void workbook_held_by_another_program_is_reported_once();
    void unwritable_rows_refuse_the_start_data();
    void unwritable_rows_refuse_the_start();
    void cells_the_run_did_not_write_are_kept_data();
    void cells_the_run_did_not_write_are_kept();
    void kept_cell_refused_later_by_an_engine_of_its_own_thread();
    void overlapping_rows_refuse_the_start_data();
    void overlapping_rows_refuse_the_start();
    void readings_erased_by_another_programs_save_are_written_again();
    void late_reports_settle_their_own_readings();
    void start_and_stop_go_on_when_the_engine_answers();
    void sheet_renamed_during_a_pause_takes_no_readings();
    void read_ahead_follows_the_ticked_rows();
    void start_reads_again_a_workbook_changed_after_its_read_ahead_data();
    void start_reads_again_a_workbook_changed_after_its_read_ahead();
    void waiting_readings_share_one_save_data();
    void waiting_readings_share_one_save();
    void failure_after_waiting_readings_is_reported_last();
    void flood_is_written_in_order_while_timers_run();
};

void TestAcquisitionRun::landing_cells_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<int>("at_edge"); // readings refused at the edge of the sheet

    QTest::newRow("down from B3 fills B3 B4 B5 with numbers")
        << 1 << "B3" << QStringList{"12.34", "-5.6", "0"} << "B3=n:12.34 B4=n:-5.6 B5=n:0" << 0;
    QTest::newRow("right from Z5 goes on to AA5")
        << 3 << "Z5" << QStringList{"1.5", "2.5"} << "Z5=n:1.5 AA5=n:2.5" << 0;
    // At an edge a reading is not written over the last one.
    QTest::newRow("up at row 1 keeps the first reading")
        << 0 << "C1" << QStringList{"1.5", "2.5", "3.5"} << "C1=n:1.5" << 2;
    QTest::newRow("left at column A keeps the first reading")
        << 2 << "A4" << QStringList{"1.5", "2.5"} << "A4=n:1.5" << 1;
    QTest::newRow("down at the last row keeps the first reading")
        << 1 << "B1048576" << QStringList{"1.5", "2.5"} << "B1048576=n:1.5" << 1;
    QTest::newRow("up reaches row 1, then the edge")
        << 0 << "D2" << QStringList{"1.5", "2.5", "3.5"} << "D2=n:1.5 D1=n:2.5" << 1;
}

void TestAcquisitionRun::landing_cells()
{
    QFETCH(int, direction);
    QFETCH(QString, initial);
    QFETCH(QStringList, readings);
    QFETCH(QString, cells);

    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", initial, direction)});
    QSignalSpy shown(&rig.intake, &ReadingIntake::reading_shown);
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    QSignalSpy failing(&rig.run, &AcquisitionRun::writes_failing);
    rig.start();
    for (const QString &r : readings)
        rig.send(0, r);
    QCOMPARE(shown.size(), readings.size());
    QCOMPARE(shown.last().at(1).toString(), readings.last());
    QFETCH(int, at_edge);
    QCOMPARE(written.size(), readings.size() - at_edge);
    QCOMPARE(not_written.size(), at_edge);
    // Told once, with the reason; the run goes on.
    QCOMPARE(failing.size(), at_edge ? 1 : 0);
    if (at_edge)
        QVERIFY(failing.first().at(2).toString().contains(QLatin1String("edge of the sheet")));
    QCOMPARE(rig.run.state(), Running);
    QCOMPARE(read_workbook(book).value("Data"), cells_of(cells));
}

// A start whose first cell already holds a value waits for the operator's answer; each
// answer does what it says, also after the program ended in between.
void TestAcquisitionRun::filled_first_cells_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("cells");

    const int go_on = int(AcquisitionRun::FilledChoice::ContinueAfter);
    const int overwrite = int(AcquisitionRun::FilledChoice::Overwrite);
    const int cancel = int(AcquisitionRun::FilledChoice::Cancel);
    QTest::newRow("continue") << false << go_on << "B3=n:1 B4=n:2 B5=n:3";
    QTest::newRow("overwrite") << false << overwrite << "B3=n:3 B4=n:2";
    QTest::newRow("cancel") << false << cancel << "B3=n:1 B4=n:2";
    QTest::newRow("continue after a restart") << true << go_on << "B3=n:1 B4=n:2 B5=n:3";
    QTest::newRow("overwrite after a restart") << true << overwrite << "B3=n:3 B4=n:2";
}

void TestAcquisitionRun::filled_first_cells()
{
    QFETCH(bool, restart);
    QFETCH(int, choice);
    QFETCH(QString, cells);

    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B3", 1)});
    rig.start();
    QVERIFY(rig.run.filled_starts().isEmpty());
    rig.send(0, "1");
    rig.send(0, "2");
    rig.run.stop();
    if (restart) { // what config.ini holds is all that is left
        rig.rows.restore();
        rig.rows.set_checked(0, true);
    }
    rig.start();
    const QList<AcquisitionRun::FilledStart> filled = rig.run.filled_starts();
    QCOMPARE(filled.size(), 1);
    QCOMPARE(filled.at(0).row, 0);
    QCOMPARE(filled.at(0).sheet, QStringLiteral("Data"));
    QCOMPARE(filled.at(0).cell, QStringLiteral("B3"));
    QCOMPARE(filled.at(0).value, QStringLiteral("1"));
    // Nothing is written while the question is open, and no next cell is shown: the answer
    // decides where the next reading goes.
    QSignalSpy not_recorded(&rig.run, &AcquisitionRun::reading_not_recorded);
    rig.send(0, "9");
    QCOMPARE(not_recorded.size(), 1);
    QVERIFY(rig.run.awaiting_answer());
    QCOMPARE(rig.run.next_cell(0), QString());

    QSignalSpy next_changed(&rig.run, &AcquisitionRun::next_cell_changed);
    rig.run.answer_filled(AcquisitionRun::FilledChoice(choice));
    const bool cancelled = choice == int(AcquisitionRun::FilledChoice::Cancel);
    QCOMPARE(rig.run.state(), cancelled ? Idle : Running);
    if (!cancelled) {
        QVERIFY(!next_changed.isEmpty());
        QCOMPARE(rig.run.next_cell(0), choice == int(AcquisitionRun::FilledChoice::Overwrite) ? QStringLiteral("B3")
                                                                                                 : QStringLiteral("B5"));
    }
    rig.send(0, "3");
    QCOMPARE(read_workbook(book).value("Data"), cells_of(cells));
}

// Going on after filled cells stops at the edge of the sheet like any other step.
void TestAcquisitionRun::continue_up_to_the_edge()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B2", 0)});
    rig.start();
    rig.send(0, "1");
    rig.send(0, "2"); // B1
    rig.run.stop();
    rig.start();
    QCOMPARE(rig.run.filled_starts().size(), 1);
    rig.run.answer_filled(AcquisitionRun::FilledChoice::ContinueAfter);
    QCOMPARE(rig.run.next_cell(0), QString());
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    rig.send(0, "3");
    QCOMPARE(not_written.size(), 1);
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B2=n:1 B1=n:2"));
}

// A column that would mix millimetres and inches is told once; every reading is written.
void TestAcquisitionRun::unit_change_is_told_once_per_run()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "A1", 1)});
    RowQuality as_sent; // a row set to convert takes every reading in one unit
    as_sent.unit = RowUnit::AsSent;
    rig.rows.set_quality(0, as_sent);
    QSignalSpy changed(&rig.run, &AcquisitionRun::unit_changed);
    QSignalSpy shown(&rig.intake, &ReadingIntake::reading_shown);
    const auto send_inch = [&rig](const QString &reading) {
        QByteArray frame = frame_for(reading);
        frame[1] = char(frame.at(1) | 0x40);
        rig.take(0, frame);
    };
    rig.start();
    rig.send(0, "1");
    send_inch("0.5");
    rig.send(0, "2");
    send_inch("0.75");
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(1).value<LengthUnit>(), LengthUnit::Millimetre);
    QCOMPARE(changed.first().at(2).value<LengthUnit>(), LengthUnit::Inch);
    QCOMPARE(shown.at(1).at(2).value<LengthUnit>(), LengthUnit::Inch);
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:0.5 A3=n:2 A4=n:0.75"));
    // A new run starts afresh.
    rig.run.stop();
    rig.start();
    rig.run.answer_filled(AcquisitionRun::FilledChoice::ContinueAfter);
    send_inch("0.8");
    rig.send(0, "3");
    QCOMPARE(changed.size(), 2);
}

// A row with a characteristic: inches converted into its millimetres, the verdict in the next
// column, the time two columns on as a spreadsheet serial; what was sent is in the log
// line's context.
void TestAcquisitionRun::judged_readings_are_written_in_the_rows_unit_with_verdict_and_time()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B2", 1)});
    RowQuality q;
    q.characteristic.unit = LengthUnit::Millimetre;
    q.characteristic.set_tolerance(*Decimal::parse("12.30"), *Decimal::parse("-0.05"), *Decimal::parse("0.05"));
    q.verdict_cell = VerdictCell::Neighbour;
    q.time_cell = true;
    q.time_offset = {2, 0};
    q.gauge_id = "G-7";
    rig.rows.set_quality(0, q);
    QSignalSpy shown(&rig.intake, &ReadingIntake::reading_shown);
    rig.start();
    const QDateTime before = QDateTime::currentDateTime();
    rig.send(0, "12.34");
    QByteArray inch = frame_for("0.4865");
    inch[1] = char(inch.at(1) | 0x40);
    rig.take(0, inch);
    rig.send(0, "12.36");
    const QDateTime after = QDateTime::currentDateTime();
    rig.run.stop();

    QCOMPARE(shown.at(1).at(1).toString(), QString("12.36"));
    QCOMPARE(shown.at(1).at(2).value<LengthUnit>(), LengthUnit::Millimetre);
    QCOMPARE(rig.spoken.at(0), QString("12.34, in tolerance"));
    QCOMPARE(rig.spoken.at(2), QString("12.36, out, above by 0.01"));
    const QMap<QString, QString> cells = read_workbook(book).value("Data");
    QCOMPARE(cells.value("B2"), QString("n:12.34"));
    QCOMPARE(cells.value("C2"), QString("s:OK"));
    QCOMPARE(cells.value("B3"), QString("n:12.36"));
    QCOMPARE(cells.value("B4"), QString("n:12.36"));
    QCOMPARE(cells.value("C4"), QString("s:above"));
    // A date-time with a date format, as openpyxl reads it back.
    for (const QString &cell : QStringList{"D2", "D3", "D4"}) {
        const QString v = cells.value(cell);
        QVERIFY2(v.startsWith("d:"), qPrintable(cell + "=" + v));
        const QDateTime at = QDateTime::fromString(v.mid(2, 19), "yyyy-MM-dd HH:mm:ss");
        QVERIFY2(at >= before.addSecs(-1) && at <= after.addSecs(1), qPrintable(cell + "=" + v));
    }
    QCOMPARE(cells.size(), 9);
}

// The verdict as the reading cell's fill, in the verdict's colour; a reading without limits
// leaves the cell's style alone.
void TestAcquisitionRun::verdict_as_the_cells_fill()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B2", 1)});
    RowQuality q;
    q.characteristic.lower = Decimal::parse("12.25");
    q.characteristic.upper = Decimal::parse("12.30");
    q.characteristic.plausible_high = Decimal::parse("100");
    q.verdict_cell = VerdictCell::Fill;
    rig.rows.set_quality(0, q);
    rig.start();
    for (const char *reading : {"12.34", "12.28", "150"})
        rig.send(0, reading);
    rig.rows.set_quality(0, RowQuality());
    rig.send(0, "12.34");
    rig.run.stop();
    QProcess p;
    p.start("/usr/bin/python3", {"-c",
                                 "import sys, openpyxl\n"
                                 "ws = openpyxl.load_workbook(sys.argv[1])['Data']\n"
                                 "print(' '.join('%s=%s:%s' % (r, ws[r].value, ws[r].fill.fgColor.rgb if ws[r].fill.fill_type else '-')"
                                 " for r in ('B2', 'B3', 'B4', 'B5')))\n",
                                 book});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
             QString("B2=12.34:FFFFC7CE B3=12.28:FFC6EFCE B4=150:FFFFEB9C B5=12.34:-"));
}

void TestAcquisitionRun::stop_restarts_and_continue_resumes()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B3", 1)});
    QSignalSpy states(&rig.run, &AcquisitionRun::state_changed);
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    rig.start();
    rig.send(0, "1");
    rig.send(0, "2");
    rig.send(0, "3");

    rig.run.pause();
    QCOMPARE(rig.run.state(), Paused);
    rig.send(0, "9"); // shown, not written
    rig.run.resume();
    QCOMPARE(rig.run.state(), Running);
    rig.send(0, "4");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B3=n:1 B4=n:2 B5=n:3 B6=n:4"));

    rig.run.stop();
    QCOMPARE(rig.run.state(), Idle);
    QVERIFY(!rig.rows.at(0)->workbook);
    rig.start();
    rig.run.answer_filled(AcquisitionRun::FilledChoice::Overwrite); // B3 holds 1
    rig.send(0, "5");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B3=n:5 B4=n:2 B5=n:3 B6=n:4"));
    QList<int> seen;
    for (const QList<QVariant> &call : states)
        seen << call.at(0).value<RunState>();
    QCOMPARE(seen, (QList<int>{Running, Paused, Running, Idle, Running}));
    // Each written reading names where it went.
    QStringList places;
    for (const QList<QVariant> &call : written) {
        QCOMPARE(call.at(2).toString(), QFileInfo(book).canonicalFilePath());
        places << call.at(1).toString() + "@" + call.at(3).toString() + "!" + call.at(4).toString();
    }
    QCOMPARE(places, QStringList({"1@Data!B3", "2@Data!B4", "3@Data!B5", "4@Data!B6", "5@Data!B3"}));
}

void TestAcquisitionRun::shared_workbook_keeps_both_tools_data()
{
    QTest::addColumn<QString>("sheet2");
    QTest::addColumn<QString>("position2");
    QTest::addColumn<QString>("expected");

    QTest::newRow("different sheets") << "Second" << "A1"
                                      << "First:A1=n:1 First:A2=n:3 Second:A1=n:2 Second:A2=n:4";
    QTest::newRow("same sheet, other column") << "First" << "C1"
                                              << "First:A1=n:1 First:A2=n:3 First:C1=n:2 First:C2=n:4";
}

void TestAcquisitionRun::shared_workbook_keeps_both_tools()
{
    QFETCH(QString, sheet2);
    QFETCH(QString, position2);
    QFETCH(QString, expected);

    Rig rig;
    const QStringList sheets{"First", "Second"};
    const QString book = rig.workbook("shared.xlsx", sheets);
    // The second row names the same file by another spelling of its path.
    const QString other_spelling = rig.temp.path() + "/./shared.xlsx";
    rig.build({row_on(book, "First", "A1", 1, sheets), row_on(other_spelling, sheet2, position2, 1, sheets)});
    QSignalSpy failed(&rig.run, &AcquisitionRun::reading_not_written);
    rig.start();
    QCOMPARE(rig.rows.at(0)->workbook, rig.rows.at(1)->workbook);
    rig.send(0, "1");
    rig.send(1, "2");
    rig.send(0, "3");
    rig.send(1, "4");

    QStringList got;
    const WorkbookCells cells = read_workbook(book);
    for (auto s = cells.begin(); s != cells.end(); ++s)
        for (auto c = s->begin(); c != s->end(); ++c)
            got << QString("%1:%2=%3").arg(s.key(), c.key(), c.value());
    QCOMPARE(got.join(' '), expected);
    rig.run.stop(); // closes the shared workbook once per row
    QVERIFY(failed.isEmpty());
}

void TestAcquisitionRun::readings_outside_a_run_write_nothing()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    const QString other = rig.workbook("other.xlsx", {"Data"});
    rig.build({row_on(book, "Data"), row_on(other, "Data")});
    rig.rows.set_checked(1, false);
    QSignalSpy shown(&rig.intake, &ReadingIntake::reading_shown);
    const QByteArray config_idle = rig.config_bytes();

    rig.send(0, "7.5");
    QCOMPARE(shown.takeFirst().mid(0, 2), (QVariantList{0, "7.5"}));
    QCOMPARE(rig.spoken, QStringList{"7.5"});
    QCOMPARE(rig.config_bytes(), config_idle);

    rig.start();
    rig.send(1, "8.5"); // row 2 was not checked
    QCOMPARE(shown.takeFirst().mid(0, 2), (QVariantList{1, "8.5"}));
    QCOMPARE(rig.spoken.last(), QString("8.5"));
    rig.send(0, "1");
    const QByteArray config_running = rig.config_bytes();
    rig.run.pause();
    rig.send(0, "9.5");
    QCOMPARE(shown.last().mid(0, 2), (QVariantList{0, "9.5"}));
    QCOMPARE(rig.config_bytes(), config_running);
    rig.run.stop();

    // A notification from no row's worker is only spoken.
    shown.clear();
    rig.take(-1, frame_for("6.5"));
    QCOMPARE(rig.spoken.last(), QString("6.5"));
    QVERIFY(shown.isEmpty());

    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1"));
    QCOMPARE(read_workbook(other).value("Data"), cells_of(""));
}

void TestAcquisitionRun::start_checks_data()
{
    QTest::addColumn<QStringList>("paths"); // "book", "missing" or "..."
    QTest::addColumn<QList<bool>>("checked");
    QTest::addColumn<bool>("any_checked");
    QTest::addColumn<QList<int>>("missing");

    QTest::newRow("empty table") << QStringList{} << QList<bool>{} << false << QList<int>{};
    QTest::newRow("no row checked") << QStringList{"book"} << QList<bool>{false} << false << QList<int>{};
    QTest::newRow("unchecked row 2 without a workbook")
        << QStringList{"book", "..."} << QList<bool>{true, false} << true << QList<int>{1};
    QTest::newRow("two failing rows in row order")
        << QStringList{"missing", "book", "..."} << QList<bool>{true, true, false} << true << QList<int>{0, 2};
    QTest::newRow("every file found") << QStringList{"book", "book"} << QList<bool>{false, true} << true
                                      << QList<int>{};
}

void TestAcquisitionRun::start_checks()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<bool>, checked);
    QFETCH(bool, any_checked);
    QFETCH(QList<int>, missing);

    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    QList<Row> setups;
    for (const QString &p : paths)
        setups << row_on(p == "book" ? book : p == "missing" ? rig.file("gone.xlsx") : p, "Data");
    rig.build(setups);
    for (int r = 0; r < checked.size(); ++r)
        rig.rows.set_checked(r, checked[r]);
    const AcquisitionRun::StartCheck check = rig.run.check_start();
    QCOMPARE(check.any_checked, any_checked);
    QCOMPARE(check.missing, missing);
    QCOMPARE(check.passed(), any_checked && missing.isEmpty());
    QCOMPARE(rig.run.state(), Idle);
}

void TestAcquisitionRun::spoken_forms_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("speech");

    const QByteArray short_frame = QByteArray::fromHex("00201234");
    QTest::newRow("zh negative") << true << frame_for("-5.6") << QString::fromUtf8("负5.6");
    QTest::newRow("zh positive") << true << frame_for("12.34") << "12.34";
    QTest::newRow("zh zero") << true << frame_for("0") << "0";
    QTest::newRow("zh negative zero frame") << true << QByteArray::fromHex("00a0000000") << "0";
    QTest::newRow("en negative") << false << frame_for("-5.6") << "-5.6";
    QTest::newRow("en positive") << false << frame_for("12.34") << "12.34";
    QTest::newRow("zh 4 bytes") << true << short_frame << QString();
    QTest::newRow("en 4 bytes") << false << short_frame << QString();
}

void TestAcquisitionRun::spoken_forms()
{
    QFETCH(bool, chinese);
    QFETCH(QByteArray, frame);
    QFETCH(QString, speech);

    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data")});
    rig.start();
    rig.intake.set_chinese(chinese);
    rig.send(0, "1"); // something in the workbook and the reading column
    rig.spoken.clear();
    QSignalSpy shown(&rig.intake, &ReadingIntake::reading_shown);

    rig.take(0, frame);
    QCOMPARE(rig.spoken, speech.isEmpty() ? QStringList{} : QStringList{speech});
    if (speech.isEmpty()) {
        // Ignored completely: not shown, written or saved.
        QVERIFY(shown.isEmpty());
        QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1"));
    } else {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(read_workbook(book).value("Data").size(), 2);
    }
}

void TestAcquisitionRun::failed_saves_are_reported_once_per_streak_data()
{
    QTest::addColumn<QString>("fault");
    // Mode bits count even for root, who may write anything: the engine refuses a file
    // that nobody may write, as the spreadsheet program would.
    QTest::newRow("workbook made read-only") << "read-only";
    // A share unmounted, a stick pulled.
    QTest::newRow("folder gone") << "folder gone";
    // Someone put a link to another file in the workbook's place: that file is not written.
    QTest::newRow("workbook replaced by a link") << "link";
}

void TestAcquisitionRun::failed_saves_are_reported_once_per_streak()
{
    QFETCH(QString, fault);

    Rig rig;
    const QString folder = rig.file("parts");
    QVERIFY(QDir().mkpath(folder));
    const QString book = folder + "/book.xlsx";
    QVERIFY(make_workbook(book, {"Data"}));
    const QString aside = rig.file("parts-aside");
    const QString elsewhere = rig.file("elsewhere.xlsx");
    QVERIFY(make_workbook(elsewhere, {"Data"}));
    const WorkbookCells elsewhere_cells = read_workbook(elsewhere);
    const auto set_broken = [&](bool broken) {
        if (fault == "folder gone")
            return broken ? QDir().rename(folder, aside) : QDir().rename(aside, folder);
        if (fault == "link")
            return broken ? QFile::rename(book, aside) && QFile::link(elsewhere, book)
                          : QFile::remove(book) && QFile::rename(aside, book);
        return QFile::setPermissions(book, broken ? QFile::ReadOwner | QFile::ReadGroup
                                                  : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    };
    rig.build({row_on(book, "Data", "A1", 1)});
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    QSignalSpy failing(&rig.run, &AcquisitionRun::writes_failing);
    QSignalSpy recovered(&rig.run, &AcquisitionRun::writes_recovered);
    rig.start();
    rig.send(0, "1");
    QCOMPARE(written.size(), 1);

    QVERIFY(set_broken(true));
    rig.send(0, "2");
    rig.send(0, "3");
    QCOMPARE(rig.spoken.mid(rig.spoken.size() - 2), QStringList({"2", "3"}));
    QCOMPARE(not_written.size(), 2);
    QCOMPARE(not_written.at(0).at(1).toString(), QString("2"));
    QCOMPARE(not_written.at(1).at(1).toString(), QString("3"));
    QCOMPARE(failing.size(), 1);
    QCOMPARE(failing.at(0).at(1).toString(), QString("2"));
    QVERIFY(!failing.at(0).at(2).toString().isEmpty());
    QCOMPARE(rig.run.state(), Running);

    // Put right: the next save holds every reading the workbook was given, and says so.
    QVERIFY(set_broken(false));
    rig.send(0, "4");
    QStringList saved;
    for (const QList<QVariant> &call : written)
        saved << call.at(1).toString();
    QCOMPARE(saved, QStringList({"1", "2", "3", "4"}));
    QCOMPARE(rows_told(recovered), QList<int>{0});
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=n:3 A4=n:4"));

    // A new streak is reported again.
    QVERIFY(set_broken(true));
    rig.send(0, "5");
    QCOMPARE(failing.size(), 2);

    // A new run starts with the row recovered; the failed reading is saved at the stop.
    QVERIFY(set_broken(false));
    rig.run.stop();
    QCOMPARE(written.last().at(1).toString(), QString("5"));
    QCOMPARE(rows_told(recovered), (QList<int>{0, 0}));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=n:3 A4=n:4 A5=n:5"));
    QCOMPARE(read_workbook(elsewhere), elsewhere_cells);
}

void TestAcquisitionRun::reading_lost_with_its_sheet_is_refused_data()
{
    QTest::addColumn<bool>("at_stop"); // the other program's save found at the stop, else by the next reading
    QTest::newRow("found by the next reading") << false;
    QTest::newRow("found at the stop") << true;
}

// A reading whose save failed waits for the next save; another program saved the workbook
// meanwhile without the reading's sheet. That reading is in no file: it is reported and
// logged as not saved, for good, and no later save reports it saved.
void TestAcquisitionRun::reading_lost_with_its_sheet_is_refused()
{
    QFETCH(bool, at_stop);
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data")});
    const ReadingLog &log = rig.station.reading_log;
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    rig.start();
    rig.send(0, "1");
    QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::ReadGroup));
    rig.send(0, "2");
    QCOMPARE(not_written.size(), 1);
    QCOMPARE(not_written.at(0).mid(1, 2), (QVariantList{"2", "file is read-only"}));

    // The operator renamed the sheet in another program and saved there.
    const QString other = rig.file("other.xlsx");
    QVERIFY(make_workbook(other, {"Renamed"}));
    QVERIFY(QFile::remove(book) && QFile::rename(other, book));
    const QString gone = QStringLiteral("sheet Data was renamed or removed in another program");
    if (at_stop) {
        rig.run.stop();
    } else {
        rig.send(0, "3");
        // Reading 1, saved before, went with the sheet in the other program's save.
        QCOMPARE(not_written.size(), 4);
        QCOMPARE(not_written.at(2).mid(1, 2),
                 (QVariantList{"1", "another program's save erased it and it cannot be written again "
                                    "(sheet Data no longer exists)"}));
        QCOMPARE(not_written.at(3).mid(1, 2), (QVariantList{"3", "sheet Data no longer exists"}));
        rig.run.stop();
    }
    QCOMPARE(not_written.size(), at_stop ? 2 : 4);
    QCOMPARE(not_written.at(1).mid(1, 2), (QVariantList{"2", gone}));
    QCOMPARE(not_written.at(1).at(5).toString(), QString("A2"));
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.at(0).at(1).toString(), QString("1"));
    QCOMPARE(read_workbook(book).value("Renamed"), cells_of(""));

    // The log's last word on reading 2 is that it is lost; it never says saved.
    QFile logged(log.file_for(QDate::currentDate()));
    QVERIFY(logged.open(QIODevice::ReadOnly));
    QStringList fates;
    for (const QString &line : QString::fromUtf8(logged.readAll()).split("\r\n", Qt::SkipEmptyParts))
        if (line.contains(",A2,"))
            fates << line.section(',', 9, -2); // the reading id last
    QCOMPARE(fates, (QStringList{ReadingLog::fate_text(ReadingFate::NotSaved, "file is read-only"),
                                 ReadingLog::fate_text(ReadingFate::NotSaved, gone)}));
}

void TestAcquisitionRun::edge_of_the_sheet_is_reported_once()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    // The last column of a sheet: one step right leaves the sheet.
    rig.build({row_on(book, "Data", "XFD2", 3)});
    QSignalSpy failing(&rig.run, &AcquisitionRun::writes_failing);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    rig.start();
    rig.send(0, "1");
    const QByteArray config_after_first = rig.config_bytes();
    rig.send(0, "2");
    rig.send(0, "3");
    QCOMPARE(failing.size(), 1);
    QCOMPARE(not_written.size(), 2);
    QCOMPARE(read_workbook(book).value("Data"), cells_of("XFD2=n:1"));
    QVERIFY(!rig.rows.at(0)->sheet_entries.at(0).first_write);
    QCOMPARE(rig.config_bytes(), config_after_first); // table saved, unchanged
}

void TestAcquisitionRun::sheet_index_naming_no_entry_writes_nothing()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data")});
    QSignalSpy failing(&rig.run, &AcquisitionRun::writes_failing);
    rig.start();
    rig.rows.at(0)->current_sheet_index = 3; // the sheet list no longer matches the workbook
    const QByteArray config_before = rig.config_bytes();
    rig.send(0, "1");
    QCOMPARE(rows_told(failing), QList<int>{0});
    QCOMPARE(read_workbook(book).value("Data"), cells_of(""));
    QCOMPARE(rig.config_bytes(), config_before);
}

void TestAcquisitionRun::workbook_held_by_another_program_is_reported_once()
{
    Rig rig;
    const QString book = rig.workbook("held.xlsx", {"Data"});
    const QString free_book = rig.workbook("free.xlsx", {"Data"});
    rig.build({row_on(book, "Data"), row_on(book, "Data", "C1"), row_on(free_book, "Data")});
    QSignalSpy held(&rig.run, &AcquisitionRun::held_elsewhere);
    rig.start();
    rig.send(0, "1");
    QVERIFY(held.isEmpty());

    // The operator opens the workbook in a spreadsheet program during the run.
    QFile lock(rig.file(".~lock.held.xlsx#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("operator,host,host,31.12.2026 08:00,file:///home/operator/.config/libreoffice/4;");
    lock.close();
    rig.send(0, "2");
    rig.send(1, "3");
    rig.send(2, "4");
    rig.send(0, "5");
    QCOMPARE(held.size(), 1);
    QCOMPARE(held.at(0).at(0).toInt(), 0);
    QCOMPARE(QFileInfo(held.at(0).at(1).toString()).fileName(), QString("held.xlsx"));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=n:5 C1=n:3"));

    // A new run reports it again, at its start.
    rig.run.stop();
    rig.start();
    QCOMPARE(held.size(), 2);
}

void TestAcquisitionRun::unwritable_rows_refuse_the_start_data()
{
    // What row 0 names; row 1 names a good workbook. "text": a text file named .xlsx,
    // "unloaded": a workbook whose sheet list was never loaded, "moved": sheets loaded as
    // Second, First that the workbook holds the other way round, "engine": no such engine.
    QTest::addColumn<QString>("row0");
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<QString>("reason");
    QTest::newRow("damaged workbook") << "text" << QList<int>{0} << "not a spreadsheet workbook";
    QTest::newRow("no sheet selected") << "unloaded" << QList<int>{0} << "no sheet is selected";
    QTest::newRow("sheet moved") << "moved" << QList<int>{0} << "Second";
    QTest::newRow("no such engine") << "engine" << QList<int>{0, 1} << "no spreadsheet engine";
}

// A row that cannot take part stops the start: a run must never "record" into nothing.
// Nothing is written, the files stay as they were, and unticked the row no longer stands
// in the way.
void TestAcquisitionRun::unwritable_rows_refuse_the_start()
{
    QFETCH(QString, row0);
    QFETCH(QList<int>, refused);
    QFETCH(QString, reason);

    Rig rig;
    const QString good = rig.workbook("good.xlsx", {"Data"});
    const QString bad = rig.file("notes.xlsx");
    QFile text(bad);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("just some text, no workbook\n");
    text.close();
    Row first = row_on(good, "Data", "C1");
    if (row0 == "text")
        first = row_on(bad, "Data");
    else if (row0 == "unloaded")
        first = row_on(rig.workbook("unloaded.xlsx", {"Data"}), QString());
    else if (row0 == "moved")
        first = row_on(rig.workbook("moved.xlsx", {"First", "Second"}), "Second", "A1", 1, {"Second", "First"});
    rig.build({first, row_on(good, "Data")});
    if (row0 == "engine")
        rig.run.set_engine(QStringLiteral("no such engine"));
    // Where the row's last run got to is kept for a start that goes on after it.
    rig.rows.at(1)->sheet_entries[0].current_position = QStringLiteral("A7");
    rig.rows.at(1)->sheet_entries[0].first_write = false;
    QSignalSpy started(&rig.run, &AcquisitionRun::started);
    QSignalSpy start_refused(&rig.run, &AcquisitionRun::start_refused);

    QVERIFY(rig.run.check_start().passed());
    rig.run.start();
    QCOMPARE(rig.run.state(), Idle);
    QCOMPARE(start_refused.size(), 1);
    QVERIFY(started.isEmpty());
    QList<int> told;
    for (const AcquisitionRun::Unwritable &u : rig.run.unwritable()) {
        told << u.row;
        QVERIFY2(u.reason.contains(reason), qPrintable(u.reason));
    }
    QCOMPARE(told, refused);
    for (int r = 0; r < 2; ++r)
        QVERIFY(!rig.rows.at(r)->workbook);
    QCOMPARE(rig.rows.at(1)->sheet_entries.at(0).current_position, QStringLiteral("A7"));
    rig.send(1, "1");
    QCOMPARE(read_workbook(good).value("Data"), cells_of(""));
    QFile check(bad);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("just some text, no workbook\n"));

    if (refused.size() == 2)
        return;
    rig.rows.set_checked(0, false);
    rig.start();
    rig.send(1, "2");
    QCOMPARE(read_workbook(good).value("Data"), cells_of("A1=n:2"));
}

// An engine that stores on its own thread: a write refused later fails alone, the others
// are saved by the report after it; a close not answered in time leaves its readings
// reported and logged as not saved.
void TestAcquisitionRun::late_reports_settle_their_own_readings()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data")});
    rig.run.set_engine(late::register_engine({"Data"}));
    const ReadingLog &log = rig.station.reading_log;
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    rig.start();
    rig.send(0, "1");
    rig.send(0, "2");
    rig.send(0, "3");
    QVERIFY(written.isEmpty());
    QVERIFY(not_written.isEmpty());

    late::opened()->refuse(2, "sheet Data no longer exists");
    QCOMPARE(not_written.size(), 1);
    QCOMPARE(not_written.at(0).mid(1, 2), (QVariantList{"2", "sheet Data no longer exists"}));
    QCOMPARE(not_written.at(0).at(5).toString(), QString("A2"));
    late::opened()->report(3, true);
    QCOMPARE(written.size(), 2);
    QCOMPARE(written.at(0).at(1).toString(), QString("1"));
    QCOMPARE(written.at(1).at(1).toString(), QString("3"));
    QCOMPARE(not_written.size(), 1);

    rig.send(0, "4");
    rig.run.stop();
    QCOMPARE(written.size(), 2);
    QCOMPARE(not_written.size(), 2);
    QCOMPARE(not_written.at(1).mid(1, 2),
             (QVariantList{"4", "the workbook was closed before its save was confirmed"}));
    QCOMPARE(not_written.at(1).at(5).toString(), QString("A4"));

    // Each reading once in the log, with what became of it, in the order that was known.
    QFile logged(log.file_for(QDate::currentDate()));
    QVERIFY(logged.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(logged.readAll()).split('\n', Qt::SkipEmptyParts);
    const QStringList fates{ReadingLog::fate_text(ReadingFate::NotSaved, "sheet Data no longer exists"),
                            ReadingLog::fate_text(ReadingFate::Saved, QString()),
                            ReadingLog::fate_text(ReadingFate::Saved, QString()),
                            ReadingLog::fate_text(ReadingFate::NotSaved,
                                                  "the workbook was closed before its save was confirmed")};
    QVERIFY(lines.size() >= fates.size());
    for (int i = 0; i < fates.size(); ++i)
        QVERIFY2(lines.at(lines.size() - fates.size() + i).trimmed().section(',', 0, -2).endsWith(fates.at(i)),
                 qPrintable(lines.join('\n')));
}

// An engine that opens and ends on its own thread (an office): start() and stop() return
// before it answers; the rows are set up when the opens are answered, a reading before is
// shown as not recorded, and a stop's readings are settled only when the engine has ended
// (reports that come before that still count). No second start meanwhile.
void TestAcquisitionRun::start_and_stop_go_on_when_the_engine_answers()
{
    struct Later {
        Later() { late::answer_later(true); }
        ~Later() { late::answer_later(false); }
    } later;
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data"), row_on(book, "Data", "C1")});
    rig.run.set_engine(late::register_engine({"Data"}));
    QSignalSpy started(&rig.run, &AcquisitionRun::started);
    QSignalSpy closed(&rig.run, &AcquisitionRun::closed);
    QSignalSpy not_recorded(&rig.run, &AcquisitionRun::reading_not_recorded);
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    rig.start();
    QCOMPARE(rig.run.state(), Running);
    QVERIFY(rig.run.opening());
    QVERIFY(started.isEmpty());
    QVERIFY(rig.run.next_cell(0).isEmpty());
    rig.send(0, "1");
    QCOMPARE(not_recorded.size(), 1);
    QCOMPARE(not_recorded.at(0).at(2).toString(), QString("the run is still opening its workbooks"));

    late::answer_opens(); // one open for the two rows' file
    QCOMPARE(started.size(), 1);
    QVERIFY(!rig.run.opening());
    QCOMPARE(rig.run.next_cell(1), QString("C1"));
    rig.send(0, "2");
    rig.send(1, "3");
    QCOMPARE(late::opened()->cells.value("Data!A1"), QString("2"));
    QCOMPARE(late::opened()->cells.value("Data!C1"), QString("3"));

    rig.run.stop();
    QCOMPARE(rig.run.state(), Idle);
    QVERIFY(rig.run.closing());
    QVERIFY(closed.isEmpty());
    QVERIFY(not_written.isEmpty());
    rig.run.start(); // refused until the engine has ended
    QCOMPARE(rig.run.state(), Idle);
    late::opened()->report(1, true);
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.at(0).at(1).toString(), QString("2"));
    late::end();
    QTRY_COMPARE(closed.size(), 1);
    QVERIFY(!rig.run.closing());
    QCOMPARE(not_written.size(), 1);
    QCOMPARE(not_written.at(0).mid(1, 2),
             (QVariantList{"3", "the workbook was closed before its save was confirmed"}));
}

// The operator renamed the row's sheet during a pause: at the resume the row takes no
// more readings, as at a start.
void TestAcquisitionRun::sheet_renamed_during_a_pause_takes_no_readings()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data")});
    rig.run.set_engine(late::register_engine({"Data"}));
    QSignalSpy moved(&rig.run, &AcquisitionRun::sheet_moved);
    QSignalSpy not_recorded(&rig.run, &AcquisitionRun::reading_not_recorded);
    rig.start();
    rig.send(0, "1");
    rig.run.pause();
    late::opened()->sheets = QStringList{"Renamed"};
    rig.run.resume();
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.at(0), (QVariantList{0, "Data"}));
    QVERIFY(rig.run.next_cell(0).isEmpty());
    rig.send(0, "2");
    QCOMPARE(not_recorded.size(), 1);
    QCOMPARE(late::opened()->cells.keys(), QStringList{"Data!A1"});
}

// While no run is on, the ticked rows' workbooks are held read ahead, each file once, and
// let go when unticked or with another engine; a start takes them over, a stop reads them
// again as the run left them.
void TestAcquisitionRun::read_ahead_follows_the_ticked_rows()
{
    Rig rig;
    const QString a = rig.workbook("a.xlsx", {"Data"});
    const QString b = rig.workbook("b.xlsx", {"Data"});
    rig.build({row_on(a, "Data"), row_on(b, "Data"), row_on(a, "Data", "C1")});
    const QStringList both{QFileInfo(a).canonicalFilePath(), QFileInfo(b).canonicalFilePath()};
    QTRY_COMPARE(rig.run.read_ahead_files(), both);
    rig.rows.set_checked(1, false);
    QTRY_COMPARE(rig.run.read_ahead_files(), both.mid(0, 1));
    rig.rows.set_checked(0, false); // row 2 still wants a.xlsx
    rig.rows.set_checked(2, false);
    QTRY_VERIFY(rig.run.read_ahead_files().isEmpty());
    rig.rows.set_checked(0, true);
    QTRY_COMPARE(rig.run.read_ahead_files(), both.mid(0, 1));
    rig.run.set_engine(late::register_engine({"Data"}));
    QVERIFY(rig.run.read_ahead_files().isEmpty());
    rig.run.set_engine(sheet::xlsx_engine());
    QCOMPARE(rig.run.read_ahead_files(), both.mid(0, 1));

    rig.start();
    QVERIFY(rig.run.read_ahead_files().isEmpty());
    rig.send(0, "1");
    rig.run.stop();
    QTRY_COMPARE(rig.run.read_ahead_files(), both.mid(0, 1));
    rig.start(); // goes on from the file as the last run saved it
    QCOMPARE(rig.run.filled_starts().size(), 1);
    QCOMPARE(rig.run.filled_starts().at(0).value, QStringLiteral("1"));
}

void TestAcquisitionRun::start_reads_again_a_workbook_changed_after_its_read_ahead_data()
{
    // What another program does to the workbook between its read-ahead and Start, before
    // the engine's own look at the file (once a second) could see it.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusal"); // empty: the start goes ahead
    QTest::newRow("first cell filled") << "filled" << "";
    QTest::newRow("its folder replaced") << "folder" << "";
    QTest::newRow("sheet renamed") << "renamed" << "no longer where it was";
    QTest::newRow("no workbook any more") << "text" << "not a spreadsheet workbook";
}

// A start asks about, or refuses for, the file as it is at the start, not as read ahead.
void TestAcquisitionRun::start_reads_again_a_workbook_changed_after_its_read_ahead()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);

    Rig rig;
    QVERIFY(QDir(rig.temp.path()).mkpath("parts"));
    const QString book = rig.workbook("parts/book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B2")});
    QTRY_COMPARE(rig.run.read_ahead_files().size(), 1);
    if (change == "filled") {
        QVERIFY(make_workbook_with(book, "Data", {{"B2", "7.5"}}));
    } else if (change == "folder") { // the old folder kept aside, its file untouched
        QVERIFY(QDir(rig.temp.path()).rename("parts", "parts-old"));
        QVERIFY(QDir(rig.temp.path()).mkpath("parts"));
        QVERIFY(make_workbook_with(book, "Data", {{"B2", "7.5"}}));
    } else if (change == "renamed") {
        QVERIFY(make_workbook(book, {"Other", "Data"}));
    } else {
        QFile text(book);
        QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write("just some text, no workbook\n");
    }
    QSignalSpy start_refused(&rig.run, &AcquisitionRun::start_refused);
    rig.run.start();
    if (refusal.isEmpty()) {
        QCOMPARE(rig.run.state(), Running);
        QCOMPARE(rig.run.filled_starts().size(), 1);
        QCOMPARE(rig.run.filled_starts().at(0).value, QStringLiteral("7.5"));
        rig.run.answer_filled(AcquisitionRun::FilledChoice::ContinueAfter);
        rig.send(0, "1");
        QCOMPARE(read_workbook(book).value("Data"), cells_of("B2=n:7.5 B3=n:1"));
    } else {
        QCOMPARE(rig.run.state(), Idle);
        QCOMPARE(start_refused.size(), 1);
        QCOMPARE(rig.run.unwritable().size(), 1);
        QVERIFY2(rig.run.unwritable().at(0).reason.contains(refusal), qPrintable(rig.run.unwritable().at(0).reason));
    }
}

void TestAcquisitionRun::waiting_readings_share_one_save_data()
{
    QTest::addColumn<QStringList>("books");   // row r writes into books[r], from A1 down
    QTest::addColumn<QStringList>("readings"); // "row:reading", arriving together
    QTest::addColumn<QStringList>("reports");  // in order
    QTest::addColumn<QString>("cells");        // of the first workbook

    QTest::newRow("one tool") << QStringList{"a"} << QStringList{"0:1", "0:2", "0:3", "0:4"}
                              << QStringList{"0:1 saved", "0:2 saved", "0:3 saved", "0:4 saved"}
                              << "A1=n:1 A2=n:2 A3=n:3 A4=n:4";
    QTest::newRow("two tools, one workbook")
        << QStringList{"a", "a"} << QStringList{"0:1", "1:2", "0:3", "1:4"}
        << QStringList{"0:1 saved", "1:2 saved", "0:3 saved", "1:4 saved"} << "A1=n:1 A2=n:3 C1=n:2 C2=n:4";
    QTest::newRow("two tools, two workbooks")
        << QStringList{"a", "b"} << QStringList{"0:1", "1:2", "0:3", "1:4"}
        << QStringList{"0:1 saved", "0:3 saved", "1:2 saved", "1:4 saved"} << "A1=n:1 A2=n:3";
}

void TestAcquisitionRun::waiting_readings_share_one_save()
{
    QFETCH(QStringList, books);
    QFETCH(QStringList, readings);
    QFETCH(QStringList, reports);
    QFETCH(QString, cells);

    Rig rig;
    QList<Row> setups;
    for (int r = 0; r < books.size(); ++r)
        setups << row_on(rig.workbook(books[r] + ".xlsx", {"Data"}), "Data", r && books[r] == books[0] ? "C1" : "A1");
    rig.build(setups);
    QStringList told;
    QObject::connect(&rig.run, &AcquisitionRun::reading_written, &rig.run,
                     [&](int r, const QString &reading) { told << QString("%1:%2 saved").arg(r).arg(reading); });
    rig.start();
    QHash<sheet::Workbook *, int> saves;
    for (DeviceRow *row : rig.rows.list())
        if (!saves.contains(row->workbook)) {
            saves.insert(row->workbook, 0);
            QObject::connect(row->workbook, &sheet::Workbook::saved, &rig.run,
                             [&saves, book = row->workbook] { ++saves[book]; });
        }

    // Notifications that waited in the event queue: each is handled before the next.
    for (const QString &r : readings)
        rig.intake.take(r.section(':', 0, 0).toInt(), frame_for(r.section(':', 1)));
    QVERIFY(told.isEmpty());
    QTRY_COMPARE(told, reports);
    for (int n : qAsConst(saves))
        QCOMPARE(n, 1);
    QCOMPARE(read_workbook(rig.file(books[0] + ".xlsx")).value("Data"), cells_of(cells));
}

void TestAcquisitionRun::failure_after_waiting_readings_is_reported_last()
{
    // Upwards from A2: the third reading meets the edge of the sheet while the first two
    // still wait for their save. Reported the other way round, their success would clear
    // the row's failure.
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "A2", 0)});
    QStringList told;
    QObject::connect(&rig.run, &AcquisitionRun::reading_written, &rig.run,
                     [&](int, const QString &reading) { told << reading + " saved"; });
    QObject::connect(&rig.run, &AcquisitionRun::reading_not_written, &rig.run,
                     [&](int, const QString &reading) { told << reading + " not written"; });
    QObject::connect(&rig.run, &AcquisitionRun::writes_failing, &rig.run, [&] { told << "failing"; });
    QObject::connect(&rig.run, &AcquisitionRun::writes_recovered, &rig.run, [&] { told << "recovered"; });
    rig.start();
    for (const char *reading : {"1", "2", "3"})
        rig.intake.take(0, frame_for(reading));
    QCoreApplication::processEvents();
    QCOMPARE(told, (QStringList{"1 saved", "2 saved", "3 not written", "failing"}));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:2 A2=n:1"));
}

void TestAcquisitionRun::flood_is_written_in_order_while_timers_run()
{
    // Two tools sending in bursts, as notifications arrive when they come faster than a
    // save each: every reading in its own cell, in order, and a timer keeps running.
    constexpr int per_tool = 300, burst = 10;
    Rig rig;
    rig.build({row_on(rig.workbook("a.xlsx", {"Data"}), "Data"), row_on(rig.workbook("b.xlsx", {"Data"}), "Data")});
    QList<QStringList> written{{}, {}};
    QObject::connect(&rig.run, &AcquisitionRun::reading_written, &rig.run,
                     [&](int r, const QString &reading) { written[r] << reading; });
    QSignalSpy failed(&rig.run, &AcquisitionRun::reading_not_written);
    rig.start();
    QList<int> saves{0, 0};
    for (int r = 0; r < 2; ++r)
        QObject::connect(rig.rows.at(r)->workbook, &sheet::Workbook::saved, &rig.run, [&saves, r] { ++saves[r]; });

    int sent = 0;
    QTimer tool;
    QObject::connect(&tool, &QTimer::timeout, [&] {
        for (int i = 0; i < burst && sent < per_tool; ++i, ++sent)
            for (int r = 0; r < 2; ++r)
                rig.intake.take(r, frame_for(QString::number(sent + 1)));
        if (sent == per_tool)
            tool.stop();
    });
    int ticks_during_flood = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const int done = written[0].size() + written[1].size();
        if (done > 0 && done < 2 * per_tool)
            ++ticks_during_flood;
    });
    watch.start(1);
    tool.start(0);
    QTRY_COMPARE_WITH_TIMEOUT(written[0].size() + written[1].size(), 2 * per_tool, 60000);

    QStringList expected;
    for (int k = 1; k <= per_tool; ++k)
        expected << QString::number(k);
    QCOMPARE(written[0], expected);
    QCOMPARE(written[1], expected);
    QVERIFY(failed.isEmpty());
    QVERIFY2(ticks_during_flood > 0, "the timer ran only after the flood");
    for (int r = 0; r < 2; ++r) {
        QVERIFY2(saves[r] <= per_tool / burst, qPrintable(QString::number(saves[r])));
        const QMap<QString, QString> cells = read_workbook(rig.file(r ? "b.xlsx" : "a.xlsx")).value("Data");
        QCOMPARE(cells.size(), per_tool);
        for (int k = 1; k <= per_tool; ++k)
            QCOMPARE(cells.value(QString("A%1").arg(k)), QString("n:%1").arg(k));
    }
}

void TestAcquisitionRun::cells_the_run_did_not_write_are_kept_data()
{
    QTest::addColumn<QString>("template_cells"); // what the sheet holds before the run
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("answer");   // -1: no question (the first cell is empty)
    QTest::addColumn<int>("readings"); // sent as 1, 2, 3, ...
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QStringList>("kept");

    const int none = -1;
    const int go_on = int(AcquisitionRun::FilledChoice::ContinueAfter);
    const int overwrite = int(AcquisitionRun::FilledChoice::Overwrite);
    // A template's total under its ten slots, three of them filled by hand.
    QTest::newRow("sum below, down")
        << "A2=1 A3=2 A4=3 A12==SUM(A2:A11)" << "A5" << 1 << none << 9
        << "A2=n:1 A3=n:2 A4=n:3 A5=n:1 A6=n:2 A7=n:3 A8=n:4 A9=n:5 A10=n:6 A11=n:7 "
           "A12=f:=SUM(A2:A11) A13=n:9"
        << QStringList{"A12"};
    QTest::newRow("sum at the end of the row, across")
        << "L2==SUM(B2:K2)" << "B2" << 3 << none << 12
        << "B2=n:1 C2=n:2 D2=n:3 E2=n:4 F2=n:5 G2=n:6 H2=n:7 I2=n:8 J2=n:9 K2=n:10 "
           "L2=f:=SUM(B2:K2) M2=n:12"
        << QStringList{"L2"};
    QTest::newRow("values further down, first cell empty")
        << "A3=7 A5=8" << "A1" << 1 << none << 5 << "A1=n:1 A2=n:2 A3=n:7 A4=n:4 A5=n:8"
        << QStringList{"A3", "A5"};
    QTest::newRow("continue after the filled cells, a value further on")
        << "A1=5 A3=9" << "A1" << 1 << go_on << 3 << "A1=n:5 A2=n:1 A3=n:9 A4=n:3" << QStringList{"A3"};
    QTest::newRow("overwrite: values yes, a formula never")
        << "A1=5 A2=6 A3==A1*2" << "A1" << 1 << overwrite << 4 << "A1=n:1 A2=n:2 A3=f:=A1*2 A4=n:4"
        << QStringList{"A3"};
    QTest::newRow("overwrite across, a formula never")
        << "A1=5 C1==A1+B1" << "A1" << 3 << overwrite << 4 << "A1=n:1 B1=n:2 C1=f:=A1+B1 D1=n:4"
        << QStringList{"C1"};
}

// A cell the run did not write is not written over without the operator's word, and a
// formula never: the reading is not written (reported, logged, told once per row and run),
// and the next reading goes on to the cell after it.
void TestAcquisitionRun::cells_the_run_did_not_write_are_kept()
{
    QFETCH(QString, template_cells);
    QFETCH(QString, start);
    QFETCH(int, direction);
    QFETCH(int, answer);
    QFETCH(int, readings);
    QFETCH(QString, cells);
    QFETCH(QStringList, kept);

    Rig rig;
    const QString book = rig.file("template.xlsx");
    QMap<QString, QString> given;
    for (const QString &part : template_cells.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = part.indexOf(QLatin1Char('='));
        given.insert(part.left(eq), part.mid(eq + 1));
    }
    QVERIFY(make_workbook_with(book, "Data", given));
    rig.build({row_on(book, "Data", start, direction)});
    const ReadingLog &log = rig.station.reading_log;
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    QSignalSpy told(&rig.run, &AcquisitionRun::cell_kept);
    QSignalSpy failing(&rig.run, &AcquisitionRun::writes_failing);
    rig.start();
    QCOMPARE(rig.run.filled_starts().size(), answer == -1 ? 0 : 1);
    if (answer != -1)
        rig.run.answer_filled(AcquisitionRun::FilledChoice(answer));
    for (int i = 1; i <= readings; ++i)
        rig.send(0, QString::number(i));

    QCOMPARE(read_workbook(book).value("Data"), cells_of(cells));
    QStringList not_written_cells;
    for (const QList<QVariant> &call : not_written) {
        not_written_cells << call.at(5).toString();
        const QString reason = call.at(2).toString();
        QVERIFY2(sheet::is_kept_cell_reason(reason), qPrintable(reason));
        QVERIFY2(reason.contains(given.value(call.at(5).toString())), qPrintable(reason));
    }
    QCOMPARE(not_written_cells, kept);
    QCOMPARE(rows_told(told), QList<int>{0});
    QVERIFY(failing.isEmpty()); // no failing save: the row's other readings are saved
    // The log is written from the journal, from the event loop.
    const auto logged_kept = [&] {
        QFile logged(log.file_for(QDate::currentDate()));
        return logged.open(QIODevice::ReadOnly) ? QString::fromUtf8(logged.readAll()).count(QLatin1String("already holds"))
                                                : -1;
    };
    QTRY_COMPARE(logged_kept(), kept.size());
}

// An engine storing on its own thread refuses when it finds the cell filled there.
void TestAcquisitionRun::kept_cell_refused_later_by_an_engine_of_its_own_thread()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data")});
    rig.run.set_engine(late::register_engine({"Data"}));
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    QSignalSpy not_written(&rig.run, &AcquisitionRun::reading_not_written);
    QSignalSpy told(&rig.run, &AcquisitionRun::cell_kept);
    rig.start();
    late::opened()->cells.insert("Data!A2", "=A1*2");
    late::opened()->cells.insert("Data!A4", "7");
    for (int i = 1; i <= 4; ++i)
        rig.send(0, QString::number(i));
    late::opened()->report(4, true);
    QCOMPARE(written.size(), 2);
    QCOMPARE(not_written.size(), 2);
    QCOMPARE(not_written.at(0).at(2).toString(), sheet::kept_cell_reason("A2", "=A1*2"));
    QCOMPARE(not_written.at(1).at(2).toString(), sheet::kept_cell_reason("A4", "7"));
    QCOMPARE(told.size(), 1);
    QCOMPARE(late::opened()->cells.value("Data!A3"), QString("3"));
    QCOMPARE(late::opened()->cells.value("Data!A4"), QString("7"));
}

void TestAcquisitionRun::overlapping_rows_refuse_the_start_data()
{
    // Rows 1 and 2: workbook ("book", "other", or "spelt": book by another path), sheet,
    // start cell, direction; the cell where the paths first meet on row 1's way, or none.
    QTest::addColumn<QStringList>("row1");
    QTest::addColumn<QStringList>("row2");
    QTest::addColumn<QString>("cell");
    QTest::newRow("crossing") << QStringList{"book", "Data", "B1", "1"}
                              << QStringList{"book", "Data", "A5", "3"} << "B5";
    QTest::newRow("one column, the second below") << QStringList{"book", "Data", "A1", "1"}
                                                  << QStringList{"book", "Data", "A5", "1"} << "A5";
    QTest::newRow("facing each other") << QStringList{"book", "Data", "A10", "0"}
                                       << QStringList{"book", "Data", "A1", "1"} << "A10";
    QTest::newRow("parallel columns") << QStringList{"book", "Data", "A1", "1"}
                                      << QStringList{"book", "Data", "B1", "1"} << "";
    QTest::newRow("across and down, not reaching") << QStringList{"book", "Data", "C2", "3"}
                                                   << QStringList{"book", "Data", "B1", "1"} << "";
    QTest::newRow("other sheet") << QStringList{"book", "Data", "A1", "1"}
                                 << QStringList{"book", "Other", "A1", "1"} << "";
    QTest::newRow("other file") << QStringList{"book", "Data", "A1", "1"}
                                << QStringList{"other", "Data", "A1", "1"} << "";
    QTest::newRow("same file spelt differently") << QStringList{"book", "Data", "A1", "1"}
                                                 << QStringList{"spelt", "Data", "A3", "1"} << "A3";
}

// Two rows that would write into the same cells do not start; the operator learns which
// rows and where their paths meet.
void TestAcquisitionRun::overlapping_rows_refuse_the_start()
{
    QFETCH(QStringList, row1);
    QFETCH(QStringList, row2);
    QFETCH(QString, cell);

    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data", "Other"});
    const QString other = rig.workbook("other.xlsx", {"Data", "Other"});
    QVERIFY(QDir(rig.temp.path()).mkdir("sub"));
    const auto path = [&](const QString &kind) {
        return kind == "book" ? book : kind == "other" ? other : rig.file("sub/../book.xlsx");
    };
    const QStringList sheets{"Data", "Other"};
    rig.build({row_on(path(row1[0]), row1[1], row1[2], row1[3].toInt(), sheets),
               row_on(path(row2[0]), row2[1], row2[2], row2[3].toInt(), sheets)});
    const AcquisitionRun::StartCheck check = rig.run.check_start();
    QCOMPARE(check.passed(), cell.isEmpty());
    if (cell.isEmpty()) {
        QVERIFY(check.overlaps.isEmpty());
        return;
    }
    QCOMPARE(check.overlaps.size(), 1);
    QCOMPARE(check.overlaps.at(0).row_a, 0);
    QCOMPARE(check.overlaps.at(0).row_b, 1);
    QCOMPARE(check.overlaps.at(0).sheet, row1[1]);
    QCOMPARE(check.overlaps.at(0).cell, cell);
    // Unticked, the other row no longer stands in the way.
    rig.rows.set_checked(1, false);
    QVERIFY(rig.run.check_start().passed());
}

// Another program saves its older copy over the workbook during a run (as LibreOffice does
// when the file was open there): readings this run had saved are gone from the file. The
// run finds them missing, writes them again as recorded, and says how many.
void TestAcquisitionRun::readings_erased_by_another_programs_save_are_written_again()
{
    Rig rig;
    const QString book = rig.workbook("book.xlsx", {"Data"});
    rig.build({row_on(book, "Data", "B2", 1)});
    QSignalSpy rewritten(&rig.run, &AcquisitionRun::readings_rewritten);
    QSignalSpy written(&rig.run, &AcquisitionRun::reading_written);
    rig.start();
    rig.send(0, "1.5");
    const QString older = rig.file("older.xlsx");
    QVERIFY(QFile::copy(book, older));
    rig.send(0, "2.25");
    rig.send(0, "-3");
    QCOMPARE(written.size(), 3);

    // The other program's save: its copy, a new file in the workbook's place.
    const QString saving = rig.file("saving.xlsx");
    QVERIFY(QFile::copy(older, saving));
    QVERIFY(std::rename(QFile::encodeName(saving).constData(), QFile::encodeName(book).constData()) == 0);
    // The built-in engine looks at the file about once a second while no reading waits.
    QTRY_COMPARE_WITH_TIMEOUT(rewritten.size(), 1, 5000);
    QCOMPARE(rewritten.at(0).at(0).toInt(), 0);
    QCOMPARE(QFileInfo(rewritten.at(0).at(1).toString()).fileName(), QString("book.xlsx"));
    QCOMPARE(rewritten.at(0).at(2).toInt(), 2);
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B2=n:1.5 B3=n:2.25 B4=n:-3"));
    QCOMPARE(written.size(), 5); // the two again, once saved

    rig.send(0, "4");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B2=n:1.5 B3=n:2.25 B4=n:-3 B5=n:4"));
    QCOMPARE(rewritten.size(), 1);
}

QTEST_GUILESS_MAIN(TestAcquisitionRun)
#include "tst_acquisitionrun.moc"
