// Acquisition runs in the real main window: start checks, controls per state, where
// readings land, shared workbooks, speech, and the notices for readings that could not
// be saved. Workbooks are made and read back with openpyxl.

#include "tests/acquisition/runfixture.h"

#include "app/resources_init.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTest>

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

class TestAcquisitionRun final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { init_resources(); }

    void landing_cells_data();
    void landing_cells();
    void stop_restarts_and_continue_resumes();
    void controls_follow_the_state();
    void shared_workbook_keeps_both_tools_data();
    void shared_workbook_keeps_both_tools();
    void readings_outside_a_run_write_nothing();
    void start_checks_data();
    void start_checks();
    void spoken_forms_data();
    void spoken_forms();
    void failed_saves_are_told_once_per_streak_data();
    void failed_saves_are_told_once_per_streak();
    void refused_address_is_told_and_steps_on();
    void sheet_index_naming_no_entry_writes_nothing();
    void sheet_moved_in_the_workbook_takes_no_readings();
    void workbook_held_by_another_program_is_told_once();
    void unopenable_workbook_is_told_and_others_run();
    void quit_is_refused_during_a_run();
};

void TestAcquisitionRun::landing_cells_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<QString>("cells");

    QTest::newRow("down from B3 fills B3 B4 B5 with numbers")
        << 1 << "B3" << QStringList{"12.34", "-5.6", "0"} << "B3=n:12.34 B4=n:-5.6 B5=n:0";
    QTest::newRow("up at row 1 overwrites the same cell")
        << 0 << "C1" << QStringList{"1.5", "2.5"} << "C1=n:2.5";
    QTest::newRow("left at column A overwrites the same cell")
        << 2 << "A4" << QStringList{"1.5", "2.5"} << "A4=n:2.5";
    QTest::newRow("right from Z5 goes on to AA5")
        << 3 << "Z5" << QStringList{"1.5", "2.5"} << "Z5=n:1.5 AA5=n:2.5";
}

void TestAcquisitionRun::landing_cells()
{
    QFETCH(int, direction);
    QFETCH(QString, initial);
    QFETCH(QStringList, readings);
    QFETCH(QString, cells);

    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data", initial, direction)});
    f.check(0);
    f.start();
    QCOMPARE(f.state(), Running);
    for (const QString &r : readings)
        f.send(0, r);
    QCOMPARE(f.shown(0), readings.last());
    QCOMPARE(read_workbook(book).value("Data"), cells_of(cells));
}

void TestAcquisitionRun::stop_restarts_and_continue_resumes()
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
    f.start();
    f.send(0, "5");
    QCOMPARE(read_workbook(book).value("Data"), cells_of("B3=n:5 B4=n:2 B5=n:3 B6=n:4"));
    QCOMPARE(f.boxes.texts,
             QStringList({"Do you want to start?", "Do you want to start?",
                          "Do you want to stop?", "Do you want to start?"}));
}

void TestAcquisitionRun::controls_follow_the_state()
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
    verify({"paused", "110000 110", Qt::ItemIsEnabled, "Continue"});
    f.stop("Cancel");
    verify({"paused after cancel", "110000 110", Qt::ItemIsEnabled, "Continue"});
    f.stop();
    verify({"stopped", "100111 111", all, "Start"});
    // Changing the flags is no edit of the table: nothing is stored.
    QCOMPARE(f.config_bytes(), config_before);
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

    RunFixture f;
    const QStringList sheets{"First", "Second"};
    const QString book = f.workbook("shared.xlsx", sheets);
    // The second row names the same file by another spelling of its path.
    const QString other_spelling = f.dir() + "/./shared.xlsx";
    f.build({row_on(book, "First", "A1", 1, sheets),
             row_on(other_spelling, sheet2, position2, 1, sheets)});
    f.check(0);
    f.check(1);
    f.start();
    f.send(0, "1");
    f.send(1, "2");
    f.send(0, "3");
    f.send(1, "4");

    QStringList got;
    const WorkbookCells cells = read_workbook(book);
    for (auto s = cells.begin(); s != cells.end(); ++s)
        for (auto c = s->begin(); c != s->end(); ++c)
            got << QString("%1:%2=%3").arg(s.key(), c.key(), c.value());
    QCOMPARE(got.join(' '), expected);

    f.stop();
    QVERIFY(f.boxes.texts.size() == 2); // start and stop questions, no notice
}

void TestAcquisitionRun::readings_outside_a_run_write_nothing()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    const QString other = f.workbook("other.xlsx", {"Data"});
    f.build({row_on(book, "Data"), row_on(other, "Data")});
    const QByteArray config_idle = f.config_bytes();

    f.send(0, "7.5");
    QCOMPARE(f.shown(0), QString("7.5"));
    QCOMPARE(f.spoken, QStringList{"7.5"});
    QCOMPARE(f.config_bytes(), config_idle);

    f.check(0);
    f.start();
    f.send(1, "8.5"); // row 2 was not checked
    QCOMPARE(f.shown(1), QString("8.5"));
    QCOMPARE(f.spoken.last(), QString("8.5"));
    f.send(0, "1");
    const QByteArray config_running = f.config_bytes();
    f.pause();
    f.send(0, "9.5");
    QCOMPARE(f.shown(0), QString("9.5"));
    QCOMPARE(f.config_bytes(), config_running);
    f.stop();

    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1"));
    QCOMPARE(read_workbook(other).value("Data"), cells_of(""));
}

void TestAcquisitionRun::start_checks_data()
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
}

void TestAcquisitionRun::start_checks()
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

    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data")});
    f.check(0);
    f.start();
    // After the start, whose question is answered by its English button text.
    if (chinese)
        f.window().findChild<QAction *>("action_simplified_chinese")->trigger();
    f.spoken.clear();
    f.send(0, "1"); // something to keep in the reading column
    f.spoken.clear();

    f.send_frame(0, frame);
    QCOMPARE(f.spoken, speech.isEmpty() ? QStringList{} : QStringList{speech});
    const QString expected_shown = speech.isEmpty() ? QString("1") : QString();
    if (speech.isEmpty()) {
        QCOMPARE(f.shown(0), expected_shown);
        QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1"));
    } else {
        QCOMPARE(read_workbook(book).value("Data").size(), 2);
    }
}

void TestAcquisitionRun::failed_saves_are_told_once_per_streak_data()
{
    QTest::addColumn<bool>("folder_gone");
    // Mode bits count even for root, who may write anything: the engine refuses a file
    // that nobody may write, as the spreadsheet program would.
    QTest::newRow("workbook made read-only") << false;
    // A share unmounted, a stick pulled.
    QTest::newRow("folder gone") << true;
}

void TestAcquisitionRun::failed_saves_are_told_once_per_streak()
{
    QFETCH(bool, folder_gone);

    RunFixture f;
    const QString folder = f.file("parts");
    QVERIFY(QDir().mkpath(folder));
    const QString book = folder + "/book.xlsx";
    QVERIFY(make_workbook(book, {"Data"}));
    const QString aside = f.file("parts-aside");
    const auto set_broken = [&](bool broken) {
        if (folder_gone)
            return broken ? QDir().rename(folder, aside) : QDir().rename(aside, folder);
        return QFile::setPermissions(book, broken ? QFile::ReadOwner | QFile::ReadGroup
                                                  : QFile::ReadOwner | QFile::WriteOwner
                                                        | QFile::ReadGroup);
    };
    f.build({row_on(book, "Data", "A1", 1)});
    f.check(0);
    f.start();
    f.send(0, "1");

    QVERIFY(set_broken(true));
    f.send(0, "2");
    f.send(0, "3");
    QCOMPARE(f.shown(0), QString("3"));
    QCOMPARE(f.spoken.mid(f.spoken.size() - 2), QStringList({"2", "3"}));
    QTRY_COMPARE(texts_counting(f.boxes.texts, "could not be saved"), 1);
    QVERIFY(texts_contain(f.boxes.texts, "Item 1: the reading 2"));
    QVERIFY(!f.table()->item(0, ReadingColumn)->toolTip().isEmpty());
    QCOMPARE(f.state(), Running);

    // Put right: the next save holds every reading the workbook was given.
    QVERIFY(set_broken(false));
    f.send(0, "4");
    QVERIFY(f.table()->item(0, ReadingColumn)->toolTip().isEmpty());
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=n:3 A4=n:4"));

    // A new streak is told again.
    QVERIFY(set_broken(true));
    f.send(0, "5");
    QTRY_COMPARE(texts_counting(f.boxes.texts, "could not be saved"), 2);
    QVERIFY(set_broken(false));

    // A new run starts with the row unmarked.
    f.stop();
    f.start();
    QVERIFY(f.table()->item(0, ReadingColumn)->toolTip().isEmpty());
    QVERIFY(!f.table()->item(0, ReadingColumn)->data(Qt::BackgroundRole).isValid());
}

void TestAcquisitionRun::refused_address_is_told_and_steps_on()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    // The last column of a sheet: one step right leaves the sheet.
    f.build({row_on(book, "Data", "XFD2", 3)});
    f.check(0);
    f.start();
    f.send(0, "1");
    const QByteArray config_after_first = f.config_bytes();
    f.send(0, "2");
    f.send(0, "3");
    QTRY_COMPARE(texts_counting(f.boxes.texts, "could not be saved"), 1);
    QCOMPARE(f.shown(0), QString("3"));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("XFD2=n:1"));
    QCOMPARE(f.config_bytes(), config_after_first); // table saved, unchanged
}

void TestAcquisitionRun::sheet_index_naming_no_entry_writes_nothing()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data")});
    f.check(0);
    f.start();
    f.rows()[0]->current_sheet_index = 3; // the sheet list no longer matches the workbook
    const QByteArray config_before = f.config_bytes();
    f.send(0, "1");
    QCOMPARE(f.shown(0), QString("1"));
    QTRY_COMPARE(texts_counting(f.boxes.texts, "could not be saved"), 1);
    QCOMPARE(read_workbook(book).value("Data"), cells_of(""));
    QCOMPARE(f.config_bytes(), config_before);
}

void TestAcquisitionRun::sheet_moved_in_the_workbook_takes_no_readings()
{
    // The sheet list was loaded as "Second", "First"; the workbook now holds them the other
    // way round, so the sheet at the selected place is another one.
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"First", "Second"});
    f.build({row_on(book, "Second", "A1", 1, {"Second", "First"})});
    f.check(0);
    f.start();
    QTRY_VERIFY(texts_contain(f.boxes.texts, "Item 1: the sheet Second is no longer where it was"));
    f.send(0, "1");
    f.pause();
    f.window().findChild<QTableWidget *>()->cellWidget(0, SheetColumn)->setProperty("currentIndex", 1);
    QTRY_VERIFY(texts_contain(f.boxes.texts, "Item 1: the sheet First is no longer where it was"));
    f.start();
    f.send(0, "2");
    QCOMPARE(f.shown(0), QString("2"));
    const WorkbookCells cells = read_workbook(book);
    QCOMPARE(cells.value("First"), cells_of(""));
    QCOMPARE(cells.value("Second"), cells_of(""));
}

void TestAcquisitionRun::workbook_held_by_another_program_is_told_once()
{
    RunFixture f;
    const QString book = f.workbook("held.xlsx", {"Data"});
    const QString free_book = f.workbook("free.xlsx", {"Data"});
    f.build({row_on(book, "Data"), row_on(book, "Data", "C1"), row_on(free_book, "Data")});
    for (int r = 0; r < 3; ++r)
        f.check(r);
    f.start();
    f.send(0, "1");
    QCOMPARE(texts_counting(f.boxes.texts, "open in another program"), 0);

    // The operator opens the workbook in a spreadsheet program during the run.
    QFile lock(f.file(".~lock.held.xlsx#"));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write("operator,host,host,31.12.2026 08:00,file:///home/operator/.config/libreoffice/4;");
    lock.close();
    f.send(0, "2");
    f.send(1, "3");
    f.send(2, "4");
    f.send(0, "5");
    QTRY_COMPARE(texts_counting(f.boxes.texts, "open in another program"), 1);
    QVERIFY(texts_contain(f.boxes.texts, "held.xlsx"));
    QCOMPARE(read_workbook(book).value("Data"), cells_of("A1=n:1 A2=n:2 A3=n:5 C1=n:3"));

    // A new run tells it again, at its start.
    f.stop();
    f.start();
    QTRY_COMPARE(texts_counting(f.boxes.texts, "open in another program"), 2);
}

void TestAcquisitionRun::unopenable_workbook_is_told_and_others_run()
{
    RunFixture f;
    const QString good = f.workbook("good.xlsx", {"Data"});
    const QString bad = f.file("notes.xlsx");
    QFile text(bad);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("just some text, no workbook\n");
    text.close();
    RowSetup no_sheet;
    no_sheet.path = f.workbook("unloaded.xlsx", {"Data"}); // sheet list never loaded
    f.build({row_on(bad, "Data"), row_on(good, "Data"), no_sheet});
    for (int r = 0; r < 3; ++r)
        f.check(r);
    f.start();
    QCOMPARE(f.state(), Running);
    QTRY_VERIFY(texts_contain(f.boxes.texts, "Item 1: the workbook notes.xlsx cannot be opened ("));
    QTRY_VERIFY(texts_contain(f.boxes.texts, "Item 3: no sheet is selected."));
    QVERIFY(!f.rows()[0]->workbook);
    QVERIFY(f.rows()[0]->current_sheet.isEmpty());

    f.send(0, "1");
    f.send(1, "2");
    QCOMPARE(f.shown(0), QString("1"));
    QCOMPARE(read_workbook(good).value("Data"), cells_of("A1=n:2"));
    QFile check(bad);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("just some text, no workbook\n"));
}

void TestAcquisitionRun::quit_is_refused_during_a_run()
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

QTEST_MAIN(TestAcquisitionRun)
#include "tst_acquisitionrun.moc"
