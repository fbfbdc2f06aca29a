// Acquisition runs in the real main window: its questions and start checks, controls per
// state, the speech language, and how the run's reports reach the operator. Where readings
// land and what the run reports is tested without a window (tst_acquisitionrun).

#include "tests/acquisition/runfixture.h"

#include "base/config.h"
#include "base/resources_init.h"
#include "sheet/engines.h"
#include "tests/acquisition/lateengine.h"
#include "ui/tableview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <algorithm>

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

RowSetup row_on(const QString &path, const QString &sheet, const QString &position = "A1",
                int direction = 1, const QStringList &sheets = {})
{
    RowSetup s;
    s.path = path;
    s.sheets = sheets.isEmpty() ? QStringList{sheet} : sheets;
    s.current_sheet = sheet;
    s.position = position;
    s.direction = direction;
    return s;
}

bool texts_contain(const QStringList &texts, const QString &part)
{
    for (const QString &t : texts)
        if (t.contains(part))
            return true;
    return false;
}

int texts_counting(const QStringList &texts, const QString &part)
{
    int n = 0;
    for (const QString &t : texts)
        n += t.contains(part) ? 1 : 0;
    return n;
}

} // namespace

class TestRunWindow final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { init_resources(); }

    void stop_restarts_and_continue_resumes();
    void controls_follow_the_state();
    void control_changes_are_no_entries();
    void start_checks_data();
    void start_checks();
    void speech_follows_the_language_data();
    void speech_follows_the_language();
    void run_reports_become_notices_data();
    void run_reports_become_notices();
    void failed_saves_mark_the_reading_until_put_right();
    void reading_shows_saving_until_its_own_save_is_reported();
    void quit_is_refused_during_a_run();
    void start_names_unwritable_rows();
    void held_workbook_is_asked_about_at_start_data();
    void held_workbook_is_asked_about_at_start();
    void reload_during_a_pause();
    void kept_cell_is_shown_and_told_once();
};

void TestRunWindow::stop_restarts_and_continue_resumes()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data", "B3", 1)});
    f.check(0);
    f.start();
    f.send(0, "1");
    f.send(0, "2");
    f.send(0, "3");

    f.pause();
    QCOMPARE(f.state(), Paused);
    QCOMPARE(f.button("pushButton_start")->text(), QString("Continue"));
    f.start();
    QCOMPARE(f.state(), Running);
    f.send(0, "4");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B3=n:1 B4=n:2 B5=n:3 B6=n:4"));

    f.stop();
    QCOMPARE(f.state(), Idle);
    // B3 holds a reading of the last run: asked once, naming item, sheet and cell.
    f.boxes.answers << QStringLiteral("OK") << QStringLiteral("Overwrite from the initial cells");
    f.button("pushButton_start")->click();
    f.send(0, "5");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B3=n:5 B4=n:2 B5=n:3 B6=n:4"));
    QCOMPARE(f.boxes.texts.mid(0, 4),
             QStringList({"Do you want to start?", "Do you want to start?",
                          "Do you want to stop?", "Do you want to start?"}));
    QCOMPARE(f.boxes.texts.size(), 5);
    QVERIFY2(f.boxes.texts.at(4).contains(QLatin1String("Item 1 (Ruler 1): sheet Data, cell B3 holds 1")),
             qPrintable(f.boxes.texts.at(4)));
}


// The run controls lock and free the table's cells; that is no entry of a position, so a
// row whose position cell is empty (its stored sheet is gone) raises no entry error.
void TestRunWindow::control_changes_are_no_entries()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Renamed", "A1", 1, {"Data"})});
    QCOMPARE(f.table()->item(0, PositionColumn)->text(), QString());
    f.check(0);
    f.start();
    f.pause();
    f.start();
    f.stop();
    QVERIFY2(!texts_contain(f.boxes.texts, "The initial location format entered is incorrect."),
             qPrintable(f.boxes.texts.join(" | ")));
    QCOMPARE(f.table()->item(0, PositionColumn)->text(), QString());
}

void TestRunWindow::controls_follow_the_state()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data")});
    f.check(0);
    QTableWidget *t = f.table();
    const Qt::ItemFlags all = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled
        | Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;

    // start stop pause add delete reload | sheet direction check | flags | start text
    struct Expect {
        const char *when;
        QString enabled;
        Qt::ItemFlags flags;
        QString start_text;
    };
    const auto verify = [&](const Expect &e) {
        const char *names[] = {"pushButton_start", "pushButton_stop", "pushButton_pause",
                               "pushButton_add", "pushButton_delete", "pushButton_reload"};
        QString got;
        for (const char *n : names)
            got += f.button(n)->isEnabled() ? '1' : '0';
        got += ' ';
        for (int c : {6, 8, 9})
            got += t->cellWidget(0, c)->isEnabled() ? '1' : '0';
        QVERIFY2(got == e.enabled, qPrintable(QString("%1: %2").arg(e.when, got)));
        QCOMPARE(t->item(0, NameColumn)->flags(), e.flags);
        QCOMPARE(t->item(0, PositionColumn)->flags(), e.flags);
        QCOMPARE(f.button("pushButton_start")->text(), e.start_text);
    };

    const QByteArray config_before = f.config_bytes();
    verify({"idle", "100111 111", all, "Start"});
    f.start("Cancel");
    verify({"idle after cancel", "100111 111", all, "Start"});
    f.start();
    verify({"running", "011000 000", Qt::ItemIsEnabled, "Start"});
    f.pause();
    verify({"paused", "110001 110", Qt::ItemIsEnabled, "Continue"});
    f.stop("Cancel");
    verify({"paused after cancel", "110001 110", Qt::ItemIsEnabled, "Continue"});
    f.stop();
    verify({"stopped", "100111 111", all, "Start"});
    // Changing the flags is no edit of the table: nothing is stored.
    QCOMPARE(f.config_bytes(), config_before);
}


void TestRunWindow::start_checks_data()
{
    QTest::addColumn<QStringList>("paths"); // "book", "missing" or "..."
    QTest::addColumn<QList<bool>>("checked");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("texts");

    const QString ask = "Do you want to start?";
    QTest::newRow("empty table") << QStringList{} << QList<bool>{} << "OK"
                                 << QStringList{ask, "Please select!"};
    QTest::newRow("no row checked") << QStringList{"book"} << QList<bool>{false} << "OK"
                                    << QStringList{ask, "Please select!"};
    QTest::newRow("unchecked row 2 without a workbook")
        << QStringList{"book", "..."} << QList<bool>{true, false} << "OK"
        << QStringList{ask, "Item 2 EXCEL does not exist."};
    QTest::newRow("two failing rows in row order")
        << QStringList{"missing", "book", "..."} << QList<bool>{true, true, false} << "OK"
        << QStringList{ask, "Item 1 EXCEL does not exist.", "Item 3 EXCEL does not exist."};
    QTest::newRow("cancel") << QStringList{"book", "..."} << QList<bool>{true, false} << "Cancel"
                            << QStringList{ask};
    QTest::newRow("two rows on the same cells")
        << QStringList{"book", "book"} << QList<bool>{true, true} << "OK"
        << QStringList{ask, "Items 1 and 2 write into one workbook and sheet (Data), and their cells meet at "
                            "A1.\nTheir readings would be written over each other. Give one of them another "
                            "sheet, initial position or direction, or untick it."};
}

void TestRunWindow::start_checks()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<bool>, checked);
    QFETCH(QString, answer);
    QFETCH(QStringList, texts);

    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    QList<RowSetup> setups;
    for (const QString &p : paths)
        setups << row_on(p == "book" ? book : p == "missing" ? f.file("gone.xlsx") : p, "Data");
    f.build(setups);
    for (int r = 0; r < checked.size(); ++r)
        f.check(r, checked[r]);
    const QByteArray config_before = f.config_bytes();

    f.start(answer);
    QCOMPARE(f.boxes.texts, texts);
    QCOMPARE(f.state(), Idle);
    QCOMPARE(f.button("pushButton_start")->text(), QString("Start"));
    QVERIFY(f.button("pushButton_add")->isEnabled());
    for (int r = 0; r < f.rows().size(); ++r) {
        f.send(r, "3.25");
        QVERIFY(!f.rows()[r]->workbook);
    }
    QCOMPARE(read_workbook(book).value("Data"), cells_of(""));
    QCOMPARE(f.config_bytes(), config_before);
}


void TestRunWindow::speech_follows_the_language_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("speech");
    QTest::newRow("zh") << true << QString::fromUtf8("负5.6");
    QTest::newRow("en") << false << "-5.6";
}

void TestRunWindow::speech_follows_the_language()
{
    QFETCH(bool, chinese);
    QFETCH(QString, speech);

    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data")});
    f.check(0);
    f.start();
    // After the start, whose question is answered by its English button text.
    if (chinese)
        f.window().findChild<QAction *>("action_simplified_chinese")->trigger();
    f.spoken.clear();
    f.send(0, "-5.6");
    QCOMPARE(f.spoken, QStringList{speech});
    QCOMPARE(f.shown(0), QString("-5.6"));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:-5.6"));
    if (chinese)
        f.window().findChild<QAction *>("action_english")->trigger();
}

void TestRunWindow::run_reports_become_notices_data()
{
    // Each report of the run, as the operator reads it; readings go on meanwhile.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("notice");
    // (A workbook or sheet that cannot be written at the start stops the start instead:
    // start_names_unwritable_rows.)
    QTest::newRow("sheet moved, chosen during a pause")
        << "moved, chosen" << "Item 1: the sheet Third is no longer where it was in the workbook.";
    QTest::newRow("held by another program during the run")
        << "held" << "Item 1: the workbook held.xlsx is open in another program. Readings saved now "
                     "may be lost when that program saves it: close it there.";
    QTest::newRow("save failed")
        << "read-only" << "Item 1: the reading 2 could not be saved in the workbook (file is read-only). "
                          "The run goes on; readings are not saved until this is put right.";
    QTest::newRow("edge of the sheet")
        << "refused" << "Item 1: the reading 2 could not be saved in the workbook (the edge of the "
                        "sheet is reached at XFD2).";
}

void TestRunWindow::run_reports_become_notices()
{
    QFETCH(QString, situation);
    QFETCH(QString, notice);

    RunFixture f;
    const QStringList sheets{"First", "Second", "Third"};
    const QString book = f.workbook(situation == "held" ? "held.xlsx" : "book.xlsx", sheets);
    RowSetup row = row_on(book, "First", "A1", 1, sheets);
    if (situation == "moved, chosen") {
        row = row_on(book, "First", "A1", 1, {"First", "Third", "Second"});
    } else if (situation == "refused") {
        row = row_on(book, "First", "XFD2", 3, sheets);
    }
    f.build({row});
    f.check(0);
    f.start();
    QCOMPARE(f.state(), Running);
    f.send(0, "1");
    if (situation == "read-only")
        QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::ReadGroup));
    if (situation == "held") {
        QFile lock(f.file(".~lock.held.xlsx#"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }
    if (situation == "moved, chosen") {
        f.pause();
        f.table()->cellWidget(0, SheetColumn)->setProperty("currentIndex", 1);
        f.start();
    }
    f.send(0, "2");
    QTRY_VERIFY2(texts_contain(f.boxes.texts, notice), qPrintable(f.boxes.texts.join('\n')));
    QCOMPARE(f.shown(0), QString("2"));
    QCOMPARE(f.state(), Running);
    if (situation == "read-only")
        QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
}

void TestRunWindow::failed_saves_mark_the_reading_until_put_right()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data")});
    f.check(0);
    f.start();
    f.send(0, "1");
    QTableWidgetItem *shown = f.table()->item(0, ReadingColumn);
    QVERIFY(shown->toolTip().isEmpty());

    QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::ReadGroup));
    f.send(0, "2");
    f.send(0, "3");
    QCOMPARE(shown->toolTip(), QString("Not saved: file is read-only"));
    QVERIFY(shown->data(Qt::BackgroundRole).isValid());
    QTRY_COMPARE(texts_counting(f.boxes.texts, "could not be saved"), 1); // once per streak

    QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    f.send(0, "4");
    QVERIFY(shown->toolTip().isEmpty());
    QVERIFY(!shown->data(Qt::BackgroundRole).isValid());
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=n:3 A4=n:4"));

    // A new run starts with the row unmarked.
    QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::ReadGroup));
    f.send(0, "5");
    QVERIFY(!shown->toolTip().isEmpty());
    QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    f.stop();
    f.start();
    QVERIFY(shown->toolTip().isEmpty());
    QVERIFY(!shown->data(Qt::BackgroundRole).isValid());
}

// With an engine that reports its stores late, the reading shown waits for its own report;
// reports on an earlier reading leave it as it is.
void TestRunWindow::reading_shows_saving_until_its_own_save_is_reported()
{
    using tableview::ReadingStatus;
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    write_config(config_path(), QStringLiteral("/MAIN/engine"), late::register_engine({"Data"}));
    f.build({row_on(book, "Data")});
    f.check(0);
    f.start();
    QCOMPARE(f.state(), Running);
    // Each change of the cell reaches the view, which repaints it.
    QSignalSpy told(f.table()->model(), &QAbstractItemModel::dataChanged);
    const QModelIndex cell = f.table()->model()->index(0, ReadingColumn);
    const auto view_told = [&] {
        const bool any = std::any_of(told.begin(), told.end(), [&](const QList<QVariant> &change) {
            return change.at(0).toModelIndex() == cell && change.at(1).toModelIndex() == cell;
        });
        told.clear();
        return any;
    };
    f.send(0, "1");
    QTableWidgetItem *shown = f.table()->item(0, ReadingColumn);
    const auto status = [shown] { return ReadingStatus(shown->data(tableview::StatusRole).toInt()); };
    QCOMPARE(status(), ReadingStatus::Saving);
    QCOMPARE(shown->toolTip(), QString("saving\u2026"));
    QCOMPARE(shown->text(), QString("1"));
    QVERIFY(view_told());

    f.send(0, "2");
    late::opened()->report(1, false, "disk full");
    late::opened()->report(1, true);
    QCOMPARE(status(), ReadingStatus::Saving);
    QCOMPARE(shown->toolTip(), QString("saving\u2026"));
    QVERIFY(!shown->data(Qt::BackgroundRole).isValid());
    told.clear();
    late::opened()->report(2, true);
    QCOMPARE(status(), ReadingStatus::Recorded);
    QVERIFY(shown->toolTip().isEmpty());
    QVERIFY(view_told());

    f.send(0, "3");
    told.clear();
    late::opened()->refuse(3, "sheet Data no longer exists");
    QCOMPARE(status(), ReadingStatus::NotSaved);
    QCOMPARE(shown->toolTip(), QString("Not saved: sheet Data no longer exists"));
    QVERIFY(view_told());
    f.stop();
}

void TestRunWindow::quit_is_refused_during_a_run()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data")});
    f.window().show();
    f.check(0);
    f.start();
    f.window().findChild<QAction *>("action_quit")->trigger();
    QTRY_VERIFY(texts_contain(f.boxes.texts, "Please stop before closing."));
    QVERIFY(f.window().isVisible());
    QCOMPARE(f.state(), Running);
    f.send(0, "1");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1"));
}

// Every checked row that cannot be written is named at once, and nothing starts until each
// is put right or unticked.
void TestRunWindow::start_names_unwritable_rows()
{
    RunFixture f;
    const QStringList sheets{"First", "Second"};
    const QString book = f.workbook("book.xlsx", sheets);
    const QString bad = f.file("notes.xlsx");
    QFile text(bad);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("just some text, no workbook\n");
    text.close();
    write_config(config_path(), QStringLiteral("/MAIN/engine"), sheet::xlsx_engine());
    RowSetup no_sheet = row_on(f.workbook("unloaded.xlsx", sheets), "First");
    no_sheet.sheets.clear();
    no_sheet.current_sheet.clear();
    f.build({row_on(bad, "First"), no_sheet, row_on(book, "Second", "A1", 1, {"Second", "First"}),
             row_on(book, "First", "C1")});
    for (int r = 0; r < 4; ++r)
        f.check(r);
    f.start();
    QCOMPARE(f.state(), Idle);
    QCOMPARE(f.boxes.texts.size(), 2);
    const QString told = f.boxes.texts.at(1);
    QVERIFY2(told.startsWith("The run does not start: these items cannot be written."), qPrintable(told));
    for (const QString &line :
         {QString("Item 1 (Ruler 1): the workbook notes.xlsx cannot be opened (not a spreadsheet workbook)"),
          QString("Item 2 (Ruler 2): no sheet is selected"),
          QString("Item 3 (Ruler 3): the sheet Second is no longer where it was in the workbook: reload it")})
        QVERIFY2(told.contains(line), qPrintable(told));
    QVERIFY(!told.contains("Item 4"));
    f.send(3, "1");
    QCOMPARE(read_workbook(book).value("First"), cells_of(""));

    for (int r = 0; r < 3; ++r)
        f.check(r, false);
    f.start();
    QCOMPARE(f.state(), Running);
    f.send(3, "2");
    QCOMPARE(read_workbook(book).value("First"), cells_of("C1=n:2"));
}

void TestRunWindow::held_workbook_is_asked_about_at_start_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<RunState>("state");
    QTest::addColumn<QString>("engine");
    QTest::newRow("start anyway") << "Start anyway" << Running << "xlsx";
    QTest::newRow("cancel") << "Cancel the start" << Idle << "xlsx";
    QTest::newRow("through the office") << "Write through LibreOffice Calc" << Running << "calc";
}

// With the built-in engine another program's next save would erase what is saved now: the
// operator decides before anything is written; the office engine writes through that program.
void TestRunWindow::held_workbook_is_asked_about_at_start()
{
    QFETCH(QString, answer);
    QFETCH(RunState, state);
    QFETCH(QString, engine);

    // A stand-in for the office engine, its workbooks in memory (for the tests after this
    // one too: they choose their engine).
    late::register_engine({"Data"}, sheet::calc_engine());
    RunFixture f;
    const QString book = f.workbook("held.xlsx", {"Data"});
    QFile lock(f.file(".~lock.held.xlsx#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("Operator,host,operator,02.01.2027 08:00,file:///home/operator/.config/libreoffice/4;");
    lock.close();
    write_config(config_path(), QStringLiteral("/MAIN/engine"), sheet::xlsx_engine());
    f.build({row_on(book, "Data")});
    f.check(0);
    f.boxes.answers << "OK" << answer;
    f.button("pushButton_start")->click();
    QCOMPARE(f.state(), state);
    QCOMPARE(f.boxes.texts.size(), 2);
    QVERIFY2(f.boxes.texts.at(1).contains("These workbooks are open in another program:\nItem 1: "),
             qPrintable(f.boxes.texts.at(1)));
    QVERIFY(f.boxes.texts.at(1).contains("held.xlsx"));
    f.send(0, "1");
    QCOMPARE(read_workbook(book).value("Data"), cells_of(engine == "xlsx" && state == Running ? "A1=n:1" : ""));
    if (engine == "calc")
        QCOMPARE(late::opened()->cells.value("Data!A1"), QString("1"));
    // Asked, not told once more.
    QCOMPARE(f.boxes.texts.size(), 2);
    if (state == Running)
        f.stop();
}

// A sheet deleted in another program during a pause: the notice asks for a reload, and the
// reload works during the pause; the row then goes on where it got to.
void TestRunWindow::reload_during_a_pause()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"First", "Second"});
    // An engine whose sheets the test changes as another program would.
    write_config(config_path(), QStringLiteral("/MAIN/engine"), late::register_engine({"First", "Second"}));
    f.build({row_on(book, "Second", "B2", 1, {"First", "Second"})});
    f.check(0);
    f.start();
    f.send(0, "1");
    f.send(0, "2");
    f.pause();
    late::opened()->sheets = QStringList{"Second"};
    QVERIFY(make_workbook(book, {"Second"}));
    f.start(); // Continue
    QTRY_VERIFY2(texts_contain(f.boxes.texts, "Reload the workbook"), qPrintable(f.boxes.texts.join('\n')));
    f.send(0, "3");
    QCOMPARE(late::opened()->cells.value("Second!B4"), QString());

    f.pause();
    QVERIFY(f.button("pushButton_reload")->isEnabled());
    f.boxes.answers << "OK";
    f.button("pushButton_reload")->click();
    QTRY_COMPARE(f.rows().at(0)->sheet_entries.size(), 1);
    QCOMPARE(f.rows().at(0)->sheet_entries.at(0).initial_position, QString("B2"));
    f.start();
    f.send(0, "4");
    QCOMPARE(late::opened()->cells.value("Second!B4"), QString("4"));
    f.stop();
}

// A reading not written over a template's formula: the row shows it not saved, naming the
// cell and what it holds; the operator is told once; the next reading is saved as usual.
void TestRunWindow::kept_cell_is_shown_and_told_once()
{
    RunFixture f;
    const QString book = f.file("template.xlsx");
    QVERIFY(make_workbook_with(book, "Data", {{"A3", "=SUM(A1:A2)"}, {"A5", "8"}}));
    write_config(config_path(), QStringLiteral("/MAIN/engine"), sheet::xlsx_engine());
    f.build({row_on(book, "Data")});
    f.check(0);
    f.start();
    f.send(0, "1");
    f.send(0, "2");
    f.send(0, "3");
    QTableWidgetItem *shown = f.table()->item(0, ReadingColumn);
    QCOMPARE(shown->toolTip(), QString("Not saved: the cell A3 already holds =SUM(A1:A2)"));
    QVERIFY(shown->data(Qt::BackgroundRole).isValid());
    f.send(0, "4");
    QVERIFY(!shown->data(Qt::BackgroundRole).isValid());
    f.send(0, "5");
    QCOMPARE(shown->toolTip(), QString("Not saved: the cell A5 already holds 8"));
    QTRY_COMPARE(texts_counting(f.boxes.texts, "was not written on sheet Data"), 1);
    QVERIFY(texts_contain(f.boxes.texts, "Item 1: the reading 3 was not written on sheet Data: the cell A3 "
                                         "already holds =SUM(A1:A2)."));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=f:=SUM(A1:A2) A4=n:4 A5=n:8"));
    f.stop();
}

QTEST_MAIN(TestRunWindow)
#include "tst_runwindow.moc"
