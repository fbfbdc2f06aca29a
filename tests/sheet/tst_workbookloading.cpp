#include "base/resources_init.h"
#include "sheet/xlsxapplication.h"
#include "tests/acquisition/tablefixture.h"
#include "ui/qfullscreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(void *)

namespace {

// Answers the next file dialog from inside its own event loop: types path and presses
// Return, or closes it when path is empty. Counts the dialogs seen.
class FileDialogAnswer final : public QObject
{
public:
    explicit FileDialogAnswer(const QString &path) : path(path)
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog == last)
                return;
            last = dialog;
            ++seen;
            captions << dialog->windowTitle();
            folders << dialog->directory().absolutePath();
            filters << dialog->nameFilters().join(QLatin1Char(';'));
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (this->path.isEmpty() || !edit) {
                dialog->reject();
                return;
            }
            edit->setText(this->path);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        timer.start(5);
    }
    QString path;
    int seen = 0;
    QStringList captions, filters, folders;

private:
    QTimer timer;
    QPointer<QFileDialog> last;
};

QString row_json(const QString &name, const QString &path, const QStringList &sheets,
                 const QString &position = QStringLiteral("C5"), int direction = 3)
{
    QStringList entries;
    for (const QString &s : sheets)
        entries << QStringLiteral(R"({"direction":%1,"position":"%2","sheet_name":"%3"})")
                       .arg(direction).arg(position, s);
    return QStringLiteral(R"({"BluetoothName":"%1","BluetoothTrueName":"Quellix M","CurSheet":"%2",)"
                          R"("ExcelPath":"%3","Mac":"00:11:22:33:44:%4","Sheets":[%5]})")
        .arg(name, sheets.value(0), path, name.right(2), entries.join(QLatin1Char(',')));
}

void click_cell(TableFixture &f, int r, int c)
{
    QTableWidget *t = f.table();
    t->scrollToItem(t->item(r, c));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(r, c)).center());
}

QStringList selector_items(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Each row's sheets come from the file just loaded, all at "A1" going down.
void verify_fresh(TableFixture &f, int r, const QStringList &names)
{
    QCOMPARE(selector_items(f.sheets(r)), names);
    const auto &entries = f.rows().at(r)->sheet_entries;
    QCOMPARE(entries.size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(entries.at(i).sheet_name, names.at(i));
        QCOMPARE(entries.at(i).initial_position, QStringLiteral("A1"));
        QCOMPARE(entries.at(i).current_position, QStringLiteral("A1"));
        QCOMPARE(entries.at(i).direction, 1);
        QVERIFY(entries.at(i).first_write);
    }
    if (!names.isEmpty()) {
        QCOMPARE(f.text(r, PositionColumn), QStringLiteral("A1"));
        QCOMPARE(f.directions(r)->currentText(), QStringLiteral("down"));
    }
}

} // namespace

class TestWorkbookLoading final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void overlay_form();
    void overlay_times_out_once();
    void overlay_ends_with_window();
    void choose_workbook();
    void cancelled_dialog_changes_nothing();
    void unwritable_type_is_refused_at_once();
    void file_dialog_opens_where_workbooks_are();
    void click_ignored_data();
    void click_ignored();
    void reload_with_missing_file();
    void reload_refusals_data();
    void reload_refusals();
    void loads_asked_back_to_back();
    void sheet_list_for_moved_row_dropped_data();
    void sheet_list_for_moved_row_dropped();
    void late_sheet_lists_data();
    void late_sheet_lists();
    void damaged_workbook_is_refused_when_chosen();
    void damaged_workbook_at_reload_keeps_the_row();
};

void TestWorkbookLoading::initTestCase()
{
    init_resources();
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    qRegisterMetaType<void *>();
}

void TestWorkbookLoading::cleanup() { QFullScreen::set_time_out_for_tests(30000); }

void TestWorkbookLoading::overlay_form()
{
    QFullScreen overlay(nullptr);
    QCOMPARE(overlay.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
    QVERIFY(overlay.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(overlay.isFullScreen());
    QCOMPARE(overlay.geometry(), QGuiApplication::primaryScreen()->geometry());
    QVERIFY(overlay.isVisible());
    auto *label = overlay.findChild<QLabel *>(QStringLiteral("label_gif"));
    QVERIFY(label);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    overlay.set_gif(QStringLiteral(":/waiting.gif"));
    QVERIFY(label->movie());
    QVERIFY(label->movie()->isValid());
    QVERIFY(label->movie()->frameCount() > 1);
    QCOMPARE(label->movie()->state(), QMovie::Running);

    // Half-transparent light grey wherever the animation does not draw.
    const QImage shot = overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor corner = shot.pixelColor(1, 1);
    QCOMPARE(corner.alpha(), 128);
    QVERIFY(qAbs(corner.red() - 214) <= 1 && qAbs(corner.green() - 215) <= 1
            && qAbs(corner.blue() - 218) <= 1);
}

void TestWorkbookLoading::overlay_times_out_once()
{
    QFullScreen::set_time_out_for_tests(50);
    QFullScreen overlay(nullptr);
    int context = 0;
    overlay.st = &context;
    QSignalSpy spy(&overlay, &QFullScreen::wait_time_out);
    QVERIFY(spy.wait(5000));
    QCOMPARE(spy.first().first().value<void *>(), static_cast<void *>(&context));
    QVERIFY(!overlay.isVisible());
    QTest::qWait(200); // several time-outs' worth
    QCOMPARE(spy.count(), 1);
}

// The overlay is a window of its own; the main window still ends it, shown or timed out.
void TestWorkbookLoading::overlay_ends_with_window()
{
    QFullScreen::set_time_out_for_tests(50);
    QPointer<QFullScreen> shown, timed_out;
    {
        TableFixture f;
        f.build();
        f.show_waiting(nullptr);
        timed_out = f.overlay();
        QVERIFY(wait_until([&] { return !timed_out->isVisible(); }));
        QFullScreen::set_time_out_for_tests(30000);
        f.show_waiting(nullptr);
        shown = f.overlay();
        QVERIFY(timed_out.isNull() && shown);
    }
    QVERIFY(shown.isNull());
}

void TestWorkbookLoading::choose_workbook()
{
    TableFixture f;
    const QString book = f.file(QStringLiteral("three sheets.xlsx"));
    QVERIFY(make_workbook(book, {QStringLiteral("Zeta"), QString::fromUtf8("测量"), QStringLiteral("Alpha")}));
    f.build(QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("..."), {"Old"}) + QLatin1Char(']'));
    f.window().show();
    FileDialogAnswer answer(book);
    click_cell(f, 0, WorkbookColumn);
    QCOMPARE(answer.seen, 1);
    QCOMPARE(answer.captions, QStringList{QStringLiteral("Select EXCEL File")});
    QCOMPARE(answer.filters, QStringList{QStringLiteral("Excel Files (*.xlsx *.xlsm)")});
    QCOMPARE(f.text(0, WorkbookColumn), book);
    QVERIFY(f.overlay() && f.overlay()->isVisible());
    QCOMPARE(f.overlay()->st, nullptr);

    QVERIFY(wait_until([&] { return !f.overlay(); }));
    verify_fresh(f, 0, {QStringLiteral("Zeta"), QString::fromUtf8("测量"), QStringLiteral("Alpha")});
    QVERIFY(f.boxes.texts.isEmpty());
    const QString stored = f.stored_table();
    QVERIFY(stored.contains(QStringLiteral(R"("CurSheet":"Zeta")")));
    QVERIFY(stored.contains(QStringLiteral(R"({"direction":1,"position":"A1","sheet_name":"Alpha"})")));
}

void TestWorkbookLoading::cancelled_dialog_changes_nothing()
{
    TableFixture f;
    const QString stored = QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("/x/a.xlsx"), {"S1", "S2"}) + QLatin1Char(']');
    f.build(stored);
    f.window().show();
    FileDialogAnswer answer{QString()};
    click_cell(f, 0, WorkbookColumn);
    QCOMPARE(answer.seen, 1);
    QCOMPARE(f.text(0, WorkbookColumn), QStringLiteral("/x/a.xlsx"));
    QCOMPARE(selector_items(f.sheets(0)), (QStringList{"S1", "S2"}));
    QCOMPARE(f.rows().at(0)->sheet_entries.size(), 2);
    QVERIFY(!f.overlay());
    QCOMPARE(f.stored_table(), stored);
}

// Never in the program's own folder: a row's own workbook folder, else the folder last chosen
// from (kept for the next start), else the home folder.
void TestWorkbookLoading::file_dialog_opens_where_workbooks_are()
{
    TableFixture f;
    QVERIFY(QDir(f.dir()).mkpath(QStringLiteral("a")) && QDir(f.dir()).mkpath(QStringLiteral("b")));
    const QString in_a = f.file(QStringLiteral("a/one.xlsx"));
    const QString in_b = f.file(QStringLiteral("b/two.xlsx"));
    QVERIFY(make_workbook(in_a, {"S1"}) && make_workbook(in_b, {"S1"}));
    f.build(QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("..."), {}) + QLatin1Char(',')
            + row_json(QStringLiteral("Ruler 02"), in_b, {"S1"}) + QLatin1Char(',')
            + row_json(QStringLiteral("Ruler 03"), QStringLiteral("..."), {}) + QLatin1Char(']'));
    f.window().show();
    {
        FileDialogAnswer answer{in_a};
        click_cell(f, 0, WorkbookColumn);
        QVERIFY(wait_until([&] { return !f.overlay(); }));
        QCOMPARE(answer.folders, QStringList{QDir::homePath()});
    }
    QCOMPARE(f.text(0, WorkbookColumn), in_a);
    FileDialogAnswer look{QString()};
    click_cell(f, 1, WorkbookColumn);
    click_cell(f, 2, WorkbookColumn);
    QCOMPARE(look.folders, (QStringList{QFileInfo(in_b).absolutePath(), QFileInfo(in_a).absolutePath()}));
}

// A workbook the engine cannot write is refused before the row changes in any way.
void TestWorkbookLoading::unwritable_type_is_refused_at_once()
{
    TableFixture f;
    const QString old_book = f.file(QStringLiteral("old.xls"));
    QFile file(old_book);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xd0\xcf\x11\xe0");
    file.close();
    const QString stored = QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("/x/a.xlsx"), {"S1", "S2"}) + QLatin1Char(']');
    f.build(stored);
    f.window().show();
    FileDialogAnswer answer(old_book);
    click_cell(f, 0, WorkbookColumn);
    QCOMPARE(answer.seen, 1);
    QTRY_COMPARE(f.boxes.texts.size(), 1);
    QVERIFY2(f.boxes.texts.first().contains(QLatin1String("old.xls")), qPrintable(f.boxes.texts.first()));
    QVERIFY(f.boxes.texts.first().contains(QLatin1String("*.xlsx")));
    QCOMPARE(f.text(0, WorkbookColumn), QStringLiteral("/x/a.xlsx"));
    QCOMPARE(selector_items(f.sheets(0)), (QStringList{"S1", "S2"}));
    QCOMPARE(f.text(0, PositionColumn), QStringLiteral("C5"));
    QCOMPARE(f.directions(0)->currentIndex(), 3);
    QVERIFY(!f.overlay());
    QCOMPARE(f.stored_table(), stored);
}

void TestWorkbookLoading::click_ignored_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("column");
    QTest::newRow("running") << int(Running) << int(WorkbookColumn);
    QTest::newRow("paused") << int(Paused) << int(WorkbookColumn);
    QTest::newRow("idle, name column") << int(Idle) << int(NameColumn);
    QTest::newRow("idle, initial position") << int(Idle) << int(PositionColumn);
}

void TestWorkbookLoading::click_ignored()
{
    QFETCH(int, state);
    QFETCH(int, column);
    TableFixture f;
    f.build(QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("..."), {}) + QLatin1Char(']'));
    f.window().show();
    f.set_run_state(RunState(state));
    // A dialog, had one opened, would block the click until this closes it.
    FileDialogAnswer answer{QString()};
    click_cell(f, 0, column);
    QCOMPARE(answer.seen, 0);
    QVERIFY(!f.overlay());
}

void TestWorkbookLoading::reload_with_missing_file()
{
    TableFixture f;
    QStringList paths;
    for (int i = 1; i <= 3; ++i) {
        paths << f.file(QStringLiteral("book%1.xlsx").arg(i));
        QVERIFY(make_workbook(paths.last(), {QStringLiteral("A%1").arg(i), QStringLiteral("B%1").arg(i)}));
    }
    f.build(QStringLiteral("[%1,%2,%3]")
                .arg(row_json("Ruler 01", paths[0], {"Old"}), row_json("Ruler 02", paths[1], {"Old"}),
                     row_json("Ruler 03", paths[2], {"Old"})));
    QVERIFY(QFile::remove(paths[1]));
    for (int r = 0; r < 3; ++r)
        f.check(r)->setChecked(true);
    f.boxes.answers << QStringLiteral("OK");
    f.click("pushButton_reload");
    QVERIFY(f.overlay());
    QVERIFY(wait_until([&] { return f.boxes.texts.size() == 2; }));
    QCOMPARE(f.boxes.texts,
             (QStringList{QStringLiteral("Do you want to reload?"),
                          QStringLiteral("The following files do not exist:\n2.") + paths[1]}));
    QVERIFY(!f.overlay());
    verify_fresh(f, 0, {"A1", "B1"});
    verify_fresh(f, 1, {});
    verify_fresh(f, 2, {"A3", "B3"});
}

void TestWorkbookLoading::reload_refusals_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("cancelled") << "Cancel" << true << QStringList{"Do you want to reload?"};
    QTest::newRow("nothing checked")
        << "OK" << false
        << QStringList{"Do you want to reload?", "Please select the items that need to be reloaded."};
}

void TestWorkbookLoading::reload_refusals()
{
    QFETCH(QString, answer);
    QFETCH(bool, checked);
    TableFixture f;
    f.build(QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("/x/a.xlsx"), {"S1"}) + QLatin1Char(']'));
    f.check(0)->setChecked(checked);
    f.boxes.answers << answer;
    f.click("pushButton_reload");
    QTEST(f.boxes.texts, "texts");
    QVERIFY(!f.overlay());
    QVERIFY(!f.loader().isRunning());
    QCOMPARE(selector_items(f.sheets(0)), QStringList{"S1"});
}

void TestWorkbookLoading::loads_asked_back_to_back()
{
    // The second request may come while the loader still runs; it must wait its turn.
    TableFixture f;
    const QString one = f.file(QStringLiteral("one.xlsx")), two = f.file(QStringLiteral("two.xlsx"));
    QVERIFY(make_workbook(one, {"One"}));
    QVERIFY(make_workbook(two, {"Two", "Deux"}));
    f.build(QStringLiteral("[%1,%2]").arg(row_json("Ruler 01", "...", {}), row_json("Ruler 02", "...", {})));
    f.window().show();
    {
        FileDialogAnswer answer(one);
        click_cell(f, 0, WorkbookColumn);
    }
    {
        FileDialogAnswer answer(two);
        click_cell(f, 1, WorkbookColumn);
    }
    QVERIFY(wait_until([&] { return !f.overlay() && !f.loader().isRunning(); }));
    verify_fresh(f, 0, {"One"});
    verify_fresh(f, 1, {"Two", "Deux"});
}

void TestWorkbookLoading::sheet_list_for_moved_row_dropped_data()
{
    // What the loader was asked to read when the list for row 0 arrives; row 0 shows
    // /x/a.xlsx (rows deleted or another file chosen while a long load ran). `same_row`:
    // asked for by the row now at index 0, not by one deleted since.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("same_row");
    QTest::addColumn<bool>("applied");
    QTest::newRow("single load of the row's file") << "/x/a.xlsx" << QStringList() << true << true;
    QTest::newRow("single load of a file the row no longer shows")
        << "/x/b.xlsx" << QStringList() << true << false;
    QTest::newRow("single load of the same file for a row deleted since")
        << "/x/a.xlsx" << QStringList() << false << false;
    QTest::newRow("reload entry of the row's file") << "" << QStringList{"/x/a.xlsx", ""} << true << true;
    QTest::newRow("reload entry of the row that was here before")
        << "" << QStringList{"/x/b.xlsx", "/x/a.xlsx"} << true << false;
    QTest::newRow("reload entry of the same file for a row deleted since")
        << "" << QStringList{"/x/a.xlsx", "/x/a.xlsx"} << false << false;
}

void TestWorkbookLoading::sheet_list_for_moved_row_dropped()
{
    QFETCH(QString, path);
    QFETCH(QStringList, paths);
    QFETCH(bool, same_row);
    QFETCH(bool, applied);
    TableFixture f;
    f.build(QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("/x/a.xlsx"), {"Old"}) + QLatin1Char(']'));
    f.sheets(0)->clear(); // as when the load was asked for
    const quint64 asker = same_row ? f.rows().at(0)->serial : f.rows().at(0)->serial + 1;
    f.loader().row = 0;
    f.loader().path = path;
    f.loader().paths = paths;
    f.loader().serial = paths.isEmpty() ? asker : 0;
    f.loader().serials = paths.isEmpty() ? QList<quint64>() : QList<quint64>{asker, asker + 1};
    QVERIFY(QMetaObject::invokeMethod(&f.window(), "get_excel_sheets",
                                      Q_ARG(QStringList, QStringList{"New"}), Q_ARG(int, 0)));
    if (applied) {
        verify_fresh(f, 0, {"New"});
    } else {
        QCOMPARE(f.sheets(0)->count(), 0);
        QCOMPARE(f.rows().at(0)->sheet_entries.size(), 1);
        QCOMPARE(f.rows().at(0)->sheet_entries.at(0).sheet_name, QStringLiteral("Old"));
    }
}

void TestWorkbookLoading::late_sheet_lists_data()
{
    // Lists that arrive after the overlay timed out: the same load asked for twice, or a
    // load still running when a run was started.
    QTest::addColumn<int>("answers");
    QTest::addColumn<RunState>("state");
    QTest::newRow("two answers for one row, Idle") << 2 << Idle;
    QTest::newRow("an answer during a run") << 1 << Running;
    QTest::newRow("an answer during a pause") << 1 << Paused;
}

void TestWorkbookLoading::late_sheet_lists()
{
    QFETCH(int, answers);
    QFETCH(RunState, state);
    TableFixture f;
    f.build(QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("/x/a.xlsx"), {"Old"}) + QLatin1Char(']'));
    f.sheets(0)->clear(); // as when the load was asked for
    f.loader().row = 0;
    f.loader().path = QStringLiteral("/x/a.xlsx");
    f.loader().serial = f.rows().at(0)->serial;
    // A run set up without a current sheet for this row (none was selected at its start).
    const QString book = f.file(QStringLiteral("a.xlsx"));
    QVERIFY(make_workbook(book, {"One", "Two"}));
    sheet::XlsxApplication app;
    f.rows().at(0)->workbook = app.open(book);
    QVERIFY(f.rows().at(0)->workbook);
    f.rows().at(0)->workbook_sheets = f.rows().at(0)->workbook->sheet_names();
    f.set_run_state(state);
    for (int i = 0; i < answers; ++i)
        QVERIFY(QMetaObject::invokeMethod(&f.window(), "get_excel_sheets",
                                          Q_ARG(QStringList, (QStringList{"One", "Two"})), Q_ARG(int, 0)));
    verify_fresh(f, 0, {"One", "Two"});
    // The run's set-up stays: readings of this row are still not written.
    QVERIFY(f.rows().at(0)->current_sheet.isEmpty());
    f.rows().at(0)->workbook = nullptr;
    f.rows().at(0)->workbook_sheets.clear();
}

// A file that cannot be read as a workbook (a CSV named .xlsx) is refused when chosen, with
// its reason in the window; the row keeps its workbook, sheets, positions and progress.
void TestWorkbookLoading::damaged_workbook_is_refused_when_chosen()
{
    TableFixture f;
    const QString damaged = f.file(QStringLiteral("export.xlsx"));
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("part;value\n1;12.34\n");
    file.close();
    const QString stored = QLatin1Char('[') + row_json(QStringLiteral("Ruler 01"), QStringLiteral("/x/a.xlsx"), {"S1", "S2"}) + QLatin1Char(']');
    f.build(stored);
    f.rows().at(0)->sheet_entries[0].current_position = QStringLiteral("C9");
    f.rows().at(0)->sheet_entries[0].first_write = false;
    f.window().show();
    FileDialogAnswer answer(damaged);
    click_cell(f, 0, WorkbookColumn);
    QVERIFY(wait_until([&] { return !f.overlay() && f.boxes.texts.size() == 1; }));
    QCOMPARE(f.boxes.texts.first(),
             QStringLiteral("export.xlsx cannot be used: it cannot be read as a workbook (not a spreadsheet "
                            "workbook). The row keeps its workbook."));
    QCOMPARE(f.text(0, WorkbookColumn), QStringLiteral("/x/a.xlsx"));
    QCOMPARE(f.rows().at(0)->excel_path, QStringLiteral("/x/a.xlsx"));
    QCOMPARE(selector_items(f.sheets(0)), (QStringList{"S1", "S2"}));
    QCOMPARE(f.text(0, PositionColumn), QStringLiteral("C5"));
    QCOMPARE(f.rows().at(0)->sheet_entries.at(0).current_position, QStringLiteral("C9"));
    QVERIFY(f.stored_table().contains(QStringLiteral(R"("ExcelPath":"/x/a.xlsx")")));
}

// A reload that cannot read a workbook (damaged since) keeps that row as it was and says
// why; the other rows get their fresh lists.
void TestWorkbookLoading::damaged_workbook_at_reload_keeps_the_row()
{
    TableFixture f;
    const QString good = f.file(QStringLiteral("good.xlsx"));
    const QString damaged = f.file(QStringLiteral("damaged.xlsx"));
    QVERIFY(make_workbook(good, {"G1"}));
    QVERIFY(make_workbook(damaged, {"S1", "S2"}));
    f.build(QStringLiteral("[%1,%2]").arg(row_json("Ruler 01", damaged, {"S1", "S2"}), row_json("Ruler 02", good, {"Old"})));
    f.rows().at(0)->sheet_entries[1].current_position = QStringLiteral("H5");
    f.rows().at(0)->sheet_entries[1].first_write = false;
    f.sheets(0)->setCurrentIndex(1);
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("PK\x03\x04 truncated");
    file.close();
    for (int r = 0; r < 2; ++r)
        f.check(r)->setChecked(true);
    f.boxes.answers << QStringLiteral("OK");
    f.click("pushButton_reload");
    QVERIFY(wait_until([&] { return !f.overlay() && f.boxes.texts.size() == 2; }));
    QVERIFY2(f.boxes.texts.at(1).startsWith(QStringLiteral("Item 1: the workbook damaged.xlsx cannot be read (")),
             qPrintable(f.boxes.texts.at(1)));
    QVERIFY(f.boxes.texts.at(1).endsWith(QStringLiteral("The row keeps its sheets and where it got to.")));
    QCOMPARE(selector_items(f.sheets(0)), (QStringList{"S1", "S2"}));
    QCOMPARE(f.sheets(0)->currentIndex(), 1);
    QCOMPARE(f.rows().at(0)->sheet_entries.size(), 2);
    QCOMPARE(f.rows().at(0)->sheet_entries.at(1).current_position, QStringLiteral("H5"));
    QCOMPARE(f.text(0, PositionColumn), QStringLiteral("C5"));
    QVERIFY(f.stored_table().contains(QStringLiteral(R"("CurSheet":"S2")")));
    verify_fresh(f, 1, {"G1"});
}

QTEST_MAIN(TestWorkbookLoading)
#include "tst_workbookloading.moc"
