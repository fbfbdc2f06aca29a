// The Calc engine against a real LibreOffice, started by the test on a private X display with
// a private profile.
#include "sheet/calc/calcengine.h"
#include "sheet/mythread.h"
#include "sheet/xlsx/workbook.h"
#include "officefixture.h"
#include "unoclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <memory>
#include <signal.h>

namespace {

QString lock_of(const QString &path)
{
    const QFileInfo fi(path);
    return fi.absolutePath() + QStringLiteral("/.~lock.") + fi.fileName() + QLatin1Char('#');
}

// The cell as the office shows it now (cell_text() answers from what the open read).
QString office_text(sheet::Workbook *wb, const QString &sheet, const QString &cell)
{
    return static_cast<calc::Workbook *>(wb)->read_cell(sheet, cell);
}

} // namespace

class TestCalcEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void readings_land_as_numbers_data();
    void readings_land_as_numbers();
    void selection_and_input_blocking();
    void windows_stand_in_the_area_handed_over();
    void operators_open_workbook_is_written_live_and_left_open();
    void killed_office_is_reported_and_the_run_goes_on();
    void workbook_closed_by_the_operator_is_opened_again();
    void hung_office_is_reported_and_the_run_goes_on();
    void write_to_a_removed_sheet_is_reported_and_not_replayed();
    void cells_that_are_not_free_are_refused_in_the_office();
    void window_thread_never_waits_for_a_hung_office();
    void cell_text_answers_from_what_the_open_read();
    void replay_onto_a_file_without_its_sheet_is_refused();
    void file_saved_elsewhere_is_not_stored_over_data();
    void file_saved_elsewhere_is_not_stored_over();
    void same_result_as_the_built_in_engine();
    void time_and_fill_read_back_alike_from_both_engines();
    void loader_lists_sheets_data();
    void loader_lists_sheets();
    void no_office_leaves_the_built_in_engine();

private:
    QString fixture(const QString &name);
    QString without_second_sheet();
    std::unique_ptr<calc::Application> make_app();
    static bool wait_saved(QSignalSpy &spy, quint64 upto);
    bool xdotool(const QStringList &args);
    QRect window_on_screen(const QString &path);

    OfficeFixture office_;
    calc::OfficeOptions options_;
    int copies_ = 0;
};

void TestCalcEngine::initTestCase()
{
    const QString why = office_.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    options_ = office_.options();
}

void TestCalcEngine::cleanup()
{
    office_.kill_offices();
}

QString TestCalcEngine::fixture(const QString &name)
{
    const QString path = office_.folder() + QStringLiteral("/w%1-%2").arg(++copies_).arg(name);
    QFile::copy(QStringLiteral(QUELLIX_FIXTURES "/") + name, path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

// calc.ods as another program saved it: sheet "Second" removed, Readings!A2 = 7.
QString TestCalcEngine::without_second_sheet()
{
    const QString path = fixture(QStringLiteral("calc.ods"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    if (!wb)
        return QString();
    UnoClient other;
    if (!other.attach(options_.pipe, path) || !other.remove_sheet("Second"))
        return QString();
    wb->write_cell("Readings", "A2", "7");
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    wb->save();
    if (!wait_saved(saved, 1))
        return QString();
    app->quit();
    office_.kill_offices();
    return path;
}

std::unique_ptr<calc::Application> TestCalcEngine::make_app()
{
    return std::make_unique<calc::Application>(options_);
}

bool TestCalcEngine::wait_saved(QSignalSpy &spy, quint64 upto)
{
    for (int waited = 0; waited < 60000; waited += 50) {
        for (const QList<QVariant> &report : qAsConst(spy))
            if (report.at(0).toULongLong() >= upto)
                return report.at(1).toBool();
        QTest::qWait(50);
    }
    return false;
}

bool TestCalcEngine::xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// The largest mapped X window named after the workbook's file, as the display has it.
QRect TestCalcEngine::window_on_screen(const QString &path)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", QFileInfo(path).fileName()});
    search.waitForFinished(10000);
    QRect largest;
    for (const QByteArray &id : search.readAllStandardOutput().split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        QProcess geometry;
        geometry.start(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
        geometry.waitForFinished(10000);
        QMap<QByteArray, int> v;
        for (const QByteArray &line : geometry.readAllStandardOutput().split('\n')) {
            const int eq = line.indexOf('=');
            if (eq > 0)
                v[line.left(eq)] = line.mid(eq + 1).toInt();
        }
        const QRect r(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
        if (qint64(r.width()) * r.height() > qint64(largest.width()) * largest.height())
            largest = r;
    }
    return largest;
}

void TestCalcEngine::readings_land_as_numbers_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("xlsx") << "calc.xlsx";
    QTest::newRow("xls") << "calc.xls";
    QTest::newRow("ods") << "calc.ods";
}

// Numbers become numbers, text stays text, the template's formula follows at once, and all of
// it is in the file when it is opened again.
void TestCalcEngine::readings_land_as_numbers()
{
    QFETCH(QString, file);
    const QString path = fixture(file);
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QCOMPARE(wb->sheet_names(), QStringList({"Readings", "Second"}));
    QCOMPARE(wb->cell_text("Readings", "A1"), QString("Length"));

    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QVERIFY(wb->write_cell("Readings", "A2", "12.5") == 1);
    QVERIFY(wb->write_cell("Readings", "A3", "-3") == 2);
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("9.5"));
    QVERIFY(wb->write_cell("Readings", "A4", "0.25") == 3);
    QVERIFY(wb->write_cell("Second", "B9", "NG") == 4);
    QVERIFY(wb->has_unsaved_writes());
    wb->save();
    QVERIFY(wait_saved(saved, 4));
    QVERIFY(!wb->has_unsaved_writes());
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("9.75"));

    // A write not yet saved is stored by close(), which reports it later.
    QVERIFY(wb->write_cell("Readings", "A5", "OK") == 5);
    wb->close();
    QVERIFY(wb->is_closed());
    QVERIFY(wait_saved(saved, 5));
    wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QCOMPARE(wb->cell_text("Readings", "A2"), QString("12.5"));
    QCOMPARE(wb->cell_text("Readings", "A3"), QString("-3"));
    QCOMPARE(wb->cell_text("Readings", "C1"), QString("9.75"));
    QCOMPARE(wb->cell_text("Second", "B9"), QString("NG"));
    QCOMPARE(wb->cell_text("Readings", "A5"), QString("OK"));
    app->quit();
    QVERIFY(!QFileInfo::exists(lock_of(path)));
}

// The cell a reading goes to is selected; while not interactive the operator's typing does not
// reach the document, afterwards it lands in the selected cell.
void TestCalcEngine::selection_and_input_blocking()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    const QString path = fixture(QStringLiteral("calc.ods"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    app->set_visible(true);
    app->set_interactive(false);
    QVERIFY(wb->activate("Second", "C7"));
    QVERIFY(office_text(wb, "Second", "C7").isEmpty()); // in order behind the calls above
    const QString window = QFileInfo(path).fileName();
    QVERIFY(xdotool({"search", "--name", window, "windowfocus", "--sync"}));
    QTest::qWait(500);
    QVERIFY(xdotool({"type", "--delay", "30", "222"}));
    QVERIFY(xdotool({"key", "Return"}));
    QTest::qWait(1000);
    QVERIFY(office_text(wb, "Second", "C7").isEmpty());

    app->set_interactive(true);
    QVERIFY(office_text(wb, "Second", "C7").isEmpty());
    // Typing into a window that has only just taken the focus may be lost on a loaded
    // machine: tried again (a late first attempt lands in C8, after its Return).
    for (int attempt = 0; attempt < 3 && office_text(wb, "Second", "C7").isEmpty(); ++attempt) {
        QVERIFY(xdotool({"search", "--name", window, "windowfocus", "--sync"}));
        QTest::qWait(500);
        QVERIFY(xdotool({"type", "--delay", "30", "333"}));
        QVERIFY(xdotool({"key", "Return"}));
        for (int waited = 0; waited < 3000 && office_text(wb, "Second", "C7").isEmpty(); waited += 100)
            QTest::qWait(100);
    }
    QCOMPARE(office_text(wb, "Second", "C7"), QString("333"));
    app->quit();
}

// The windows stand in the part of the screen the program's window left free, sharing it,
// not maximised over it; a workbook opened later makes room beside the first, and Pause and
// Continue (input on and off) leave them so.
void TestCalcEngine::windows_stand_in_the_area_handed_over()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    const QString first = fixture(QStringLiteral("calc.ods")), second = fixture(QStringLiteral("calc.xlsx"));
    auto app = make_app();
    const QRect area(500, 0, 780, 1024); // the program's window on the left 500 pixels
    app->set_placement(area);
    app->set_visible(true);
    app->set_interactive(false);
    sheet::Workbook *a = app->open(first);
    QVERIFY2(a, qPrintable(app->last_error()));
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(first), area, 10000);

    sheet::Workbook *b = app->open(second);
    QVERIFY2(b, qPrintable(app->last_error()));
    // Taller than wide: one above the other.
    const QRect upper(500, 0, 780, 512), lower(500, 512, 780, 512);
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(first), upper, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(second), lower, 10000);

    // Pause and Continue.
    app->set_interactive(true);
    QVERIFY(office_text(b, "Readings", "A1") == "Length"); // behind the calls above
    QCOMPARE(window_on_screen(first), upper);
    QCOMPARE(window_on_screen(second), lower);
    app->set_interactive(false);
    QVERIFY(office_text(b, "Readings", "A1") == "Length");
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(first), upper, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(second), lower, 10000);

    // The program's window moved: the area follows, side by side where wider than tall.
    const QRect top(0, 0, 1280, 600);
    app->set_placement(top);
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(first), QRect(0, 0, 640, 600), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window_on_screen(second), QRect(640, 0, 640, 600), 10000);
    app->quit();
}

// A workbook the operator has open in the office is the document we write into; we leave it
// open, and the office running.
void TestCalcEngine::operators_open_workbook_is_written_live_and_left_open()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    const QString path = fixture(QStringLiteral("calc.xlsx"));
    QProcess op;
    op.setProgram(calc::find_soffice());
    op.setArguments({"--norestore", "--nologo", "-env:UserInstallation=" + options_.profile_url, path});
    QVERIFY(op.startDetached());
    // Loaded once its window is there (the lock file comes at the start of the load).
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({"search", "--name", QFileInfo(path).fileName()}), 60000);

    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QVERIFY(wb->write_cell("Readings", "A2", "42") == 1);
    wb->save();
    QVERIFY(wait_saved(saved, 1));
    app->quit();
    QVERIFY(QFileInfo::exists(lock_of(path)));

    // Attached again: the operator's document shows the reading (no second copy took it).
    auto again = make_app();
    wb = again->open(path);
    QVERIFY2(wb, qPrintable(again->last_error()));
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("42"));
    again->quit();
    QVERIFY(QFileInfo::exists(lock_of(path)));
    QVERIFY(!office_.office_processes("soffice.bin").isEmpty());
}

// The office dies under a run: the loss is reported, the next reading starts the office again,
// and the readings written but not yet stored are not lost.
void TestCalcEngine::killed_office_is_reported_and_the_run_goes_on()
{
    const QString path = fixture(QStringLiteral("calc.ods"));
    auto app = make_app();
    QSignalSpy incidents(app.get(), &calc::Application::incident);
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    wb->write_cell("Readings", "A2", "1");
    wb->save();
    QVERIFY(wait_saved(saved, 1));
    wb->write_cell("Readings", "A3", "2");
    QCOMPARE(office_text(wb, "Readings", "A3"), QString("2"));

    const QList<qint64> office = office_.office_processes("soffice.bin");
    QCOMPARE(office.size(), 1);
    ::kill(pid_t(office.first()), SIGKILL);
    QTest::qWait(300);

    wb->write_cell("Readings", "A4", "3");
    wb->save();
    QVERIFY(wait_saved(saved, 3));
    QTRY_VERIFY(!incidents.isEmpty());
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("6"));

    wb->close();
    wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QCOMPARE(office_text(wb, "Readings", "A3"), QString("2"));
    QCOMPARE(office_text(wb, "Readings", "A4"), QString("3"));
    app->quit();
}

// The office stops answering: the reading is reported as not saved within the time limits,
// and once the office answers again the next reading stores both.
void TestCalcEngine::hung_office_is_reported_and_the_run_goes_on()
{
    const QString path = fixture(QStringLiteral("calc.ods"));
    calc::OfficeOptions options = options_;
    options.call_ms = 2000;
    options.store_ms = 4000;
    calc::Application app(options);
    QSignalSpy incidents(&app, &calc::Application::incident);
    sheet::Workbook *wb = app.open(path);
    QVERIFY2(wb, qPrintable(app.last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    wb->write_cell("Readings", "A2", "1");
    wb->save();
    QVERIFY(wait_saved(saved, 1));

    const QList<qint64> office = office_.office_processes("soffice.bin");
    QCOMPARE(office.size(), 1);
    ::kill(pid_t(office.first()), SIGSTOP);
    QElapsedTimer waited;
    waited.start();
    wb->write_cell("Readings", "A3", "2");
    wb->save();
    const bool stored = wait_saved(saved, 2);
    ::kill(pid_t(office.first()), SIGCONT);
    QVERIFY(!stored);
    QVERIFY(waited.elapsed() < 20000);
    QVERIFY(!incidents.isEmpty());

    wb->write_cell("Readings", "A4", "3");
    wb->save();
    QVERIFY(wait_saved(saved, 3));
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("6"));
    app.quit();
}

// The operator removed a row's sheet during a pause. A write already on its way is refused
// by the office and told for itself alone, before the report of the store after it, which
// holds the other writes; it does not come back to spoil a reopen (here after the office
// died); once input is off again, the sheet is gone and writes to it are refused at once.
void TestCalcEngine::write_to_a_removed_sheet_is_reported_and_not_replayed()
{
    const QString path = fixture(QStringLiteral("calc.ods"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QSignalSpy refused(wb, &sheet::Workbook::write_refused);
    int reports_before_refusal = -1;
    connect(wb, &sheet::Workbook::write_refused, this, [&] { reports_before_refusal = saved.size(); });
    UnoClient operator_hand;
    QVERIFY(operator_hand.attach(options_.pipe, path));
    QVERIFY(operator_hand.remove_sheet("Second"));
    QVERIFY(operator_hand.store_ms() >= 0);

    QVERIFY(wb->write_cell("Second", "B2", "1") == 1);
    // Answered after the write: the office has refused B2, which waits for the next store.
    QCOMPARE(office_text(wb, "Readings", "A1"), QString("Length"));
    const qint64 office = office_.office_processes("soffice.bin").value(0);
    QVERIFY(office > 0);
    ::kill(pid_t(office), SIGKILL);
    // Gone with its launcher: the next write starts a new office rather than meeting the
    // old one's pipe, so its store does not depend on the pace of the machine.
    QTRY_VERIFY(office_.office_processes().isEmpty());

    QVERIFY(wb->write_cell("Readings", "A2", "2") == 2);
    wb->save();
    QVERIFY(wait_saved(saved, 2));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toULongLong(), quint64(1));
    QVERIFY(refused.at(0).at(1).toString().contains("Second"));
    QCOMPARE(reports_before_refusal, 0);
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("2"));

    app->set_interactive(false); // the names are read again behind the calls so far
    QTRY_VERIFY(!wb->is_worksheet("Second"));
    QCOMPARE(wb->write_cell("Second", "B3", "3"), quint64(0));
    QVERIFY(wb->last_error().contains("Second"));
    app->quit();
    QCOMPARE(refused.size(), 1);
}

// The office stops answering (SIGSTOP): every call of the window thread returns at once, far
// within the call limit; the open, the saves and the end are answered, as failures, within
// the limits.
void TestCalcEngine::window_thread_never_waits_for_a_hung_office()
{
    const QString path = fixture(QStringLiteral("calc.ods"));
    const QString other = fixture(QStringLiteral("calc.xlsx"));
    calc::OfficeOptions options = options_;
    options.call_ms = 2000;
    options.store_ms = 4000;
    options.load_ms = 4000;
    calc::Application app(options);
    sheet::Workbook *wb = app.open(path);
    QVERIFY2(wb, qPrintable(app.last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QSignalSpy opened(&app, &sheet::Application::opened);
    QSignalSpy ended(&app, &sheet::Application::ended);
    const QList<qint64> office = office_.office_processes("soffice.bin");
    QCOMPARE(office.size(), 1);
    ::kill(pid_t(office.first()), SIGSTOP);
    struct Resume {
        qint64 pid;
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume{office.first()};

    QElapsedTimer calls;
    calls.start();
    app.set_visible(true);
    app.set_interactive(false);
    QVERIFY(wb->activate("Readings", "A2"));
    QCOMPARE(wb->write_cell("Readings", "A2", "1"), quint64(1));
    QCOMPARE(wb->cell_text("Readings", "A2"), QString("1"));
    QCOMPARE(wb->cell_text("Readings", "A1"), QString("Length"));
    wb->save();
    app.set_interactive(true);
    app.open_async(other);
    QVERIFY(calls.elapsed() < options.call_ms); // a call that waited would take the limit
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 60000);
    QVERIFY(!opened.at(0).at(1).value<sheet::Workbook *>());
    QVERIFY(!opened.at(0).at(2).toString().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 60000);
    QVERIFY(!saved.first().at(1).toBool());
    // Each batch connects again, cut after the call limit, until the office's pipe holds as
    // many waiting connections as it takes (five); a connect past that would wait for ever.
    // Eight more readings (about 12 s) go past it, each answered.
    for (int i = 0; i < 8; ++i) {
        const int reports = saved.size();
        wb->write_cell("Readings", QStringLiteral("A%1").arg(i + 3), "2");
        wb->save();
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() > reports, 30000);
        QVERIFY(!saved.last().at(1).toBool());
    }

    calls.restart();
    wb->close();
    app.quit_async();
    QVERIFY(calls.elapsed() < options.call_ms); // a call that waited would take the limit
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
}

// cell_text() answers from the cells the open read (a formula's result as it was then) and
// the engine's own writes since, as the office shows them; input going off reads them again.
void TestCalcEngine::cell_text_answers_from_what_the_open_read()
{
    const QString path = fixture(QStringLiteral("calc.xlsx"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QCOMPARE(wb->cell_text("Readings", "A1"), QString("Length"));
    QCOMPARE(wb->cell_text("Readings", "C1"), office_text(wb, "Readings", "C1"));
    QVERIFY(wb->cell_text("Readings", "Z999").isEmpty());
    wb->write_cell("Readings", "A2", "2.50");
    wb->write_cell("Second", "B3", "OK");
    QCOMPARE(wb->cell_text("Readings", "A2"), QString("2.5"));
    QCOMPARE(wb->cell_text("Second", "B3"), QString("OK"));
    QCOMPARE(office_text(wb, "Readings", "A2"), QString("2.5"));
    const QString sum = office_text(wb, "Readings", "C1");
    QVERIFY(wb->cell_text("Readings", "C1") != sum); // as read at the open

    UnoClient operator_hand; // during a pause: the operator removes a sheet
    QVERIFY(operator_hand.attach(options_.pipe, path));
    QVERIFY(operator_hand.remove_sheet("Second"));
    app->set_interactive(false);
    QTRY_COMPARE_WITH_TIMEOUT(wb->cell_text("Readings", "C1"), sum, 20000);
    QVERIFY(!wb->is_worksheet("Second"));
    QCOMPARE(wb->cell_text("Readings", "A2"), QString("2.5"));
    app->quit();
}

// The office ended with a write not yet stored, and another program then saved the file
// without that write's sheet: the reopen cannot write it again. It is refused, told before
// the report of the store that follows, which holds the other writes.
void TestCalcEngine::replay_onto_a_file_without_its_sheet_is_refused()
{
    const QString saved_elsewhere = without_second_sheet();
    QVERIFY(!saved_elsewhere.isEmpty());
    const QString path = fixture(QStringLiteral("calc.ods"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QSignalSpy refused(wb, &sheet::Workbook::write_refused);
    int reports_before_refusal = -1;
    connect(wb, &sheet::Workbook::write_refused, this, [&] { reports_before_refusal = saved.size(); });
    QCOMPARE(wb->write_cell("Second", "B2", "1"), quint64(1));
    QCOMPARE(office_text(wb, "Second", "B2"), QString("1"));
    office_.kill_offices();
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::copy(saved_elsewhere, path));

    QCOMPARE(wb->write_cell("Readings", "A3", "3"), quint64(2));
    wb->save();
    QVERIFY(wait_saved(saved, 2));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toULongLong(), quint64(1));
    QVERIFY(refused.at(0).at(1).toString().contains("Second"));
    QCOMPARE(reports_before_refusal, 0);
    app->quit();

    auto check = make_app();
    wb = check->open(path);
    QVERIFY2(wb, qPrintable(check->last_error()));
    QCOMPARE(wb->sheet_names(), QStringList{"Readings"});
    QCOMPARE(wb->cell_text("Readings", "A2"), QString("7"));
    QCOMPARE(wb->cell_text("Readings", "A3"), QString("3"));
    check->quit();
}

void TestCalcEngine::file_saved_elsewhere_is_not_stored_over_data()
{
    QTest::addColumn<bool>("operators");
    QTest::addColumn<bool>("elsewhere"); // else the office itself stored it (the operator's Ctrl+S)
    QTest::addColumn<bool>("run"); // input off, as in a run (the office's own store in a pause)
    QTest::newRow("opened by us: read again") << false << true << false;
    QTest::newRow("the operator's own: refused") << true << true << false;
    QTest::newRow("stored by the office itself: stored") << false << false << false;
    QTest::newRow("opened by us, in a run: read again") << false << true << true;
    QTest::newRow("stored by the office itself in a pause: stored") << false << false << true;
}

// Another program saved the file while the office holds the document: a store would throw
// that save away. A document we opened is read again (told by changed_elsewhere) and the
// write goes onto the new file; the operator's own is not stored, and the save fails with
// the reason. A store of the office itself (the document's own save) is no such change.
void TestCalcEngine::file_saved_elsewhere_is_not_stored_over()
{
    QFETCH(bool, operators);
    QFETCH(bool, elsewhere);
    QFETCH(bool, run);
    const QString saved_elsewhere = without_second_sheet();
    QVERIFY(!saved_elsewhere.isEmpty());
    const QString path = fixture(QStringLiteral("calc.ods"));
    if (operators) {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        QProcess op;
        op.setProgram(calc::find_soffice());
        op.setArguments({"--norestore", "--nologo", "-env:UserInstallation=" + options_.profile_url, path});
        QVERIFY(op.startDetached());
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({"search", "--name", QFileInfo(path).fileName()}), 60000);
    }
    auto app = make_app();
    if (run)
        app->set_interactive(false);
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QSignalSpy changed(wb, &sheet::Workbook::changed_elsewhere);
    int reports_before_change = -1;
    connect(wb, &sheet::Workbook::changed_elsewhere, this, [&] { reports_before_change = saved.size(); });
    wb->write_cell("Readings", "A4", "4");
    wb->save();
    QVERIFY(wait_saved(saved, 1));

    if (!elsewhere) {
        if (run) { // Pause: the operator's Ctrl+S, then Continue
            app->set_interactive(true);
            office_text(wb, "Readings", "A1"); // behind the call above
        }
        UnoClient office_itself;
        QVERIFY(office_itself.attach(options_.pipe, path));
        QVERIFY(office_itself.store_ms() >= 0);
        if (run)
            app->set_interactive(false);
        wb->write_cell("Readings", "A5", "5");
        wb->save();
        QVERIFY(wait_saved(saved, 2));
        QVERIFY(changed.isEmpty());
        app->quit();
        auto check = make_app();
        wb = check->open(path);
        QVERIFY2(wb, qPrintable(check->last_error()));
        QCOMPARE(wb->sheet_names(), QStringList({"Readings", "Second"}));
        QCOMPARE(wb->cell_text("Readings", "A4"), QString("4"));
        QCOMPARE(wb->cell_text("Readings", "A5"), QString("5"));
        check->quit();
        return;
    }
    // The other program's save: a new file put in place, as spreadsheet programs save.
    const QString fresh = path + QStringLiteral(".new");
    QVERIFY(QFile::copy(saved_elsewhere, fresh));
    QVERIFY(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0);
    const QByteArray theirs = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    wb->write_cell("Readings", "A5", "5");
    wb->save();
    const bool stored = wait_saved(saved, 2);
    if (operators) {
        QVERIFY(!stored);
        QVERIFY(saved.last().at(2).toString().contains("another program"));
        QVERIFY(changed.isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), theirs);
        app->quit();
        return;
    }
    QVERIFY(stored);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(reports_before_change, 1);
    app->quit();
    auto check = make_app();
    wb = check->open(path);
    QVERIFY2(wb, qPrintable(check->last_error()));
    QCOMPARE(wb->sheet_names(), QStringList{"Readings"}); // theirs, with our write on it
    QCOMPARE(wb->cell_text("Readings", "A2"), QString("7"));
    QCOMPARE(wb->cell_text("Readings", "A5"), QString("5"));
    check->quit();
}

// The office looks at the cell as it writes: a formula is never replaced, a value only when
// values may be; each refusal names the cell and what it holds, before the store's report.
void TestCalcEngine::cells_that_are_not_free_are_refused_in_the_office()
{
    const QString path = fixture(QStringLiteral("calc.ods"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QSignalSpy refused(wb, &sheet::Workbook::write_refused);
    QCOMPARE(wb->write_cell("Readings", "C1", "1", sheet::Overwrite::EmptyOnly), quint64(1));
    QCOMPARE(wb->write_cell("Readings", "A1", "2", sheet::Overwrite::Values), quint64(2));
    QCOMPARE(wb->write_cell("Readings", "C1", "3", sheet::Overwrite::Values), quint64(3));
    QCOMPARE(wb->write_cell("Readings", "A1", "4", sheet::Overwrite::EmptyOnly), quint64(4));
    QCOMPARE(wb->write_cell("Readings", "A2", "5", sheet::Overwrite::EmptyOnly), quint64(5));
    wb->save();
    QVERIFY(wait_saved(saved, 5));
    QCOMPARE(refused.size(), 3);
    const QList<QPair<quint64, QString>> expected{{1, sheet::kept_cell_reason("C1", "=SUM(A2:A4)")},
                                                  {3, sheet::kept_cell_reason("C1", "=SUM(A2:A4)")},
                                                  {4, sheet::kept_cell_reason("A1", "2")}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(refused.at(i).at(0).toULongLong(), expected.at(i).first);
        QCOMPARE(refused.at(i).at(1).toString(), expected.at(i).second);
    }
    QCOMPARE(office_text(wb, "Readings", "A1"), QString("2"));
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("5")); // the sum, still a formula
    app->quit();
}

// The operator closes the workbook's window during a pause: the next reading opens it again.
void TestCalcEngine::workbook_closed_by_the_operator_is_opened_again()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    const QString path = fixture(QStringLiteral("calc.xlsx"));
    const QString window = QFileInfo(path).fileName();
    auto app = make_app();
    app->set_visible(true);
    sheet::Workbook *wb = app->open(path);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    wb->write_cell("Readings", "A2", "4");
    wb->save();
    QVERIFY(wait_saved(saved, 1));

    QVERIFY(xdotool({"search", "--name", window, "windowfocus", "--sync"}));
    QVERIFY(xdotool({"key", "ctrl+w"}));
    QTRY_VERIFY_WITH_TIMEOUT(!xdotool({"search", "--name", window}), 20000);

    wb->write_cell("Readings", "A3", "5");
    wb->save();
    QVERIFY(wait_saved(saved, 2));
    QCOMPARE(office_text(wb, "Readings", "C1"), QString("9"));
    QVERIFY(xdotool({"search", "--name", window}));
    app->quit();
    QVERIFY(!QFileInfo::exists(lock_of(path)));
}

// The same readings through both engines give the same cells.
void TestCalcEngine::same_result_as_the_built_in_engine()
{
    const QList<QPair<QString, QString>> readings = {
        {"A2", "12.345"}, {"A3", "-0.5"}, {"A4", "7e-05"}, {"B2", "0.10"}, {"D1", "OUT"}, {"A7", "1.0"}};
    const QString live = fixture(QStringLiteral("calc.xlsx"));
    const QString builtin = fixture(QStringLiteral("calc.xlsx"));

    auto app = make_app();
    sheet::Workbook *wb = app->open(live);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    for (const auto &r : readings)
        wb->write_cell("Readings", r.first, r.second);
    wb->save();
    QVERIFY(wait_saved(saved, quint64(readings.size())));

    std::string error;
    auto direct = xlsx::Workbook::open(builtin.toStdString(), error);
    QVERIFY2(direct, error.c_str());
    for (const auto &r : readings)
        QVERIFY(direct->set_cell(0, *xlsx::parse_cell_ref(r.first.toStdString()), r.second.toStdString(), error));
    QVERIFY2(direct->save(error), error.c_str());

    // Read back by the built-in engine's reader: same kinds and values.
    auto a = xlsx::Workbook::open(live.toStdString(), error);
    QVERIFY2(a, error.c_str());
    auto b = xlsx::Workbook::open(builtin.toStdString(), error);
    QVERIFY2(b, error.c_str());
    for (const auto &r : readings) {
        const auto ref = *xlsx::parse_cell_ref(r.first.toStdString());
        const auto ca = a->cell(0, ref), cb = b->cell(0, ref);
        QVERIFY2(ca && cb, qPrintable(r.first));
        const bool number_a = ca->type.empty() || ca->type == "n";
        const bool number_b = cb->type.empty() || cb->type == "n";
        QCOMPARE(number_a, number_b);
        if (number_a)
            QCOMPARE(std::stod(ca->value), std::stod(cb->value));
    }
    // And by the office: the built-in engine's file shows what the live one shows. (Its
    // formula results are not compared: the office does not recalculate an .xlsx on load.)
    sheet::Workbook *other = app->open(builtin);
    QVERIFY2(other, qPrintable(app->last_error()));
    for (const auto &r : readings)
        QCOMPARE(other->cell_text("Readings", r.first), wb->cell_text("Readings", r.first));
    app->quit();
}

// A reading's time: a date-time value with a date format; a verdict's fill: the reading's cell
// in its colour. Whichever engine wrote them, openpyxl reads both files back alike.
void TestCalcEngine::time_and_fill_read_back_alike_from_both_engines()
{
    const QDateTime at(QDate(2027, 1, 2), QTime(10, 15, 30));
    const QString live = fixture(QStringLiteral("calc.xlsx"));
    const QString builtin = fixture(QStringLiteral("calc.xlsx"));
    auto app = make_app();
    sheet::Workbook *wb = app->open(live);
    QVERIFY2(wb, qPrintable(app->last_error()));
    QSignalSpy saved(wb, &sheet::Workbook::saved);
    QVERIFY(wb->write_datetime("Readings", "F2", at) == 1);
    QVERIFY(wb->write_cell_filled("Readings", "G2", "12.34", 0xFFFFC7CE) == 2);
    wb->save();
    QVERIFY(wait_saved(saved, 2));
    wb->close();
    app->quit();
    std::string error;
    auto direct = xlsx::Workbook::open(builtin.toStdString(), error);
    QVERIFY2(direct, error.c_str());
    QVERIFY(direct->set_datetime(0, *xlsx::parse_cell_ref("F2"), sheet::Workbook::datetime_serial(at), error));
    QVERIFY(direct->set_cell_filled(0, *xlsx::parse_cell_ref("G2"), "12.34", 0xFFFFC7CE, error));
    QVERIFY2(direct->save(error), error.c_str());

    for (const QString &path : {live, builtin}) {
        QProcess p;
        p.start("/usr/bin/python3",
                {"-c",
                 "import sys, openpyxl\n"
                 "ws = openpyxl.load_workbook(sys.argv[1])['Readings']\n"
                 "c, g = ws['F2'], ws['G2']\n"
                 "print(type(c.value).__name__, c.value, g.value, g.fill.fill_type, g.fill.fgColor.rgb[-6:])\n",
                 path});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString("datetime 2027-01-02 10:15:30 12.34 solid FFC7CE"));
    }
}

void TestCalcEngine::loader_lists_sheets_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("office");
    QTest::newRow("ods through the office") << "calc.ods" << true;
    QTest::newRow("xlsx through the built-in engine") << "calc.xlsx" << false;
}

// The loader lists sheets with the chosen engine, an .xlsx with the built-in one (no office);
// an office started for the listing ends with it.
void TestCalcEngine::loader_lists_sheets()
{
    QFETCH(QString, file);
    QFETCH(bool, office);
    const QString engine = QStringLiteral("calc-test");
    sheet::register_engine(engine, [this] { return std::unique_ptr<sheet::Application>(new calc::Application(options_)); });
    MyThread loader;
    loader.engine = engine;
    QStringList list;
    QVERIFY(loader.load_sheet_names(fixture(file), list));
    QCOMPARE(list, QStringList({"Readings", "Second"}));
    if (office)
        QTRY_VERIFY_WITH_TIMEOUT(office_.office_processes().isEmpty(), 20000);
    else
        QVERIFY(office_.office_processes().isEmpty());
}

// Where the office cannot be started the engine does not register: the built-in one stays.
void TestCalcEngine::no_office_leaves_the_built_in_engine()
{
    calc::OfficeOptions missing = options_;
    missing.soffice = office_.folder() + QStringLiteral("/no-soffice");
    QVERIFY(!calc::available(missing.soffice));
    QVERIFY(!calc::register_engine(missing));
    QVERIFY(!sheet::engine_names().contains(sheet::calc_engine()));
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const bool without_display = calc::available();
    qputenv("DISPLAY", display);
    QVERIFY(!without_display || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

QTEST_GUILESS_MAIN(TestCalcEngine)
#include "tst_calcengine.moc"
