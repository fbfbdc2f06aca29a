// The window as the shop floor reads it: table columns that fit their contents in both
// languages at the usual screen sizes, the station view's tiles during a run, and the part,
// operator, skip and next-part actions (fields, buttons, keys) with where readings land.
// QLX_SCREENSHOT_DIR=folder saves what each size and language looks like.

#include "tests/acquisition/runfixture.h"

#include "base/config.h"
#include "base/resources_init.h"
#include "ui/stationview.h"
#include "ui/tableview.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

namespace {

RowSetup row_on(const QString &path, const QString &sheet, const QString &position, int direction = 1)
{
    RowSetup s;
    s.path = path;
    s.sheets = QStringList{sheet};
    s.current_sheet = sheet;
    s.position = position;
    s.direction = direction;
    return s;
}

// What column c needs to show every cell and its header uncut.
int needed_width(QTableWidget *table, int c)
{
    int need = table->horizontalHeader()->sectionSizeHint(c);
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.font = table->font();
    option.features = QStyleOptionViewItem::HasDisplay;
    QAbstractItemDelegate *delegate = table->itemDelegateForColumn(c);
    if (!delegate)
        delegate = table->itemDelegate();
    for (int r = 0; r < table->rowCount(); ++r) {
        if (QWidget *w = table->cellWidget(r, c))
            need = qMax(need, w->sizeHint().width());
        else if (table->item(r, c))
            need = qMax(need, delegate->sizeHint(option, table->model()->index(r, c)).width());
    }
    return need;
}

void save_picture(QWidget &window, const QString &name)
{
    const QString dir = qEnvironmentVariable("QLX_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

void show_at(QWidget &window, const QSize &size)
{
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
}

} // namespace

class TestFloorView final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        init_resources();
        // The X11 platform's own default (what an operator's desktop shows under Xvfb); the
        // offscreen platform's is a third larger.
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    }

    void columns_fit_their_contents_data();
    void columns_fit_their_contents();
    void station_view_shows_a_run_of_two_tools();
    void part_operator_skip_and_next_part();
    void skip_outside_a_run_is_refused();
    void view_choice_is_remembered();
    void without_a_tray_closing_minimises_and_says_so_once();
};

void TestFloorView::columns_fit_their_contents_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    for (const char *language : {"en", "zh"})
        for (const QSize size : {QSize(1137, 560), QSize(1366, 768)})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2x%3").arg(language).arg(size.width()).arg(size.height())))
                << QString::fromLatin1(language) << size;
}

// Eight tools with long readings, a bound state and a long sheet name: no column is cut
// and none needs the scroll bar; a wider window widens the workbook column.
void TestFloorView::columns_fit_their_contents()
{
    QFETCH(QString, language);
    QFETCH(QSize, size);
    RunFixture f;
    const QString book = f.workbook("Measurements of the week.xlsx", {"Measurements"});
    QList<RowSetup> rows;
    for (int i = 0; i < 8; ++i)
        rows << row_on(book, "Measurements", "B2");
    f.build(rows);
    QuellixReceiver &w = f.window();
    if (language == QLatin1String("zh"))
        w.findChild<QAction *>("action_simplified_chinese")->trigger();
    for (int r = 0; r < 8; ++r)
        f.send(r, "-2199.75");
    show_at(w, size);
    QTableWidget *table = f.table();
    QHeaderView *header = table->horizontalHeader();
    int total = 0;
    for (int c = 0; c < table->columnCount(); ++c) {
        total += header->sectionSize(c);
        if (c == WorkbookColumn)
            continue;
        QVERIFY2(header->sectionSize(c) >= needed_width(table, c),
                 qPrintable(QStringLiteral("column %1: %2 < %3")
                                .arg(c)
                                .arg(header->sectionSize(c))
                                .arg(needed_width(table, c))));
    }

    QVERIFY2(total <= table->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(table->viewport()->width())));
    QVERIFY(!table->horizontalScrollBar()->isVisible());
    // The workbook column takes what is left: on the wider screen the file's name whole (its
    // full path is the tool tip), never less than a few letters.
    const int name_width = table->fontMetrics().horizontalAdvance(QStringLiteral("Measurements of the week.xlsx"));
    QVERIFY(header->sectionSize(WorkbookColumn) >= header->minimumSectionSize());
    if (size.width() >= 1366)
        QVERIFY2(header->sectionSize(WorkbookColumn) >= name_width + 8,
                 qPrintable(QString::number(header->sectionSize(WorkbookColumn))));
    save_picture(w, QStringLiteral("table-%1-%2x%3").arg(language).arg(size.width()).arg(size.height()));

    const int before = header->sectionSize(WorkbookColumn);
    w.resize(size + QSize(200, 0));
    QCoreApplication::processEvents();
    QVERIFY(header->sectionSize(WorkbookColumn) >= before + 150);
    w.resize(size);
    QCoreApplication::processEvents();

    // The station view: eight tiles, each reading whole and large.
    auto *views = w.findChild<QTabWidget *>("tabWidget_views");
    views->setCurrentIndex(1);
    QCoreApplication::processEvents();
    auto *station = w.findChild<StationView *>("stationView");
    QCOMPARE(station->shown_rows().size(), 8);
    for (int r = 0; r < 8; ++r) {
        const StationTile *tile = station->tile_of(r);
        QVERIFY(tile && tile->isVisible());
        QCOMPARE(tile->content().reading, QStringLiteral("-2199.75"));
        QVERIFY2(tile->height() >= 150 && tile->width() >= 200,
                 qPrintable(QStringLiteral("%1x%2").arg(tile->width()).arg(tile->height())));
    }
    save_picture(w, QStringLiteral("station-%1-%2x%3").arg(language).arg(size.width()).arg(size.height()));
}

void TestFloorView::station_view_shows_a_run_of_two_tools()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data", "B2"), row_on(book, "Data", "C2"), row_on(book, "Data", "D2")});
    QuellixReceiver &w = f.window();
    show_at(w, QSize(1366, 768));
    auto *station = w.findChild<StationView *>("stationView");
    QCOMPARE(station->shown_rows(), QList<int>({0, 1, 2})); // none ticked: every tool
    f.check(0);
    f.check(1);
    QCOMPARE(station->shown_rows(), QList<int>({0, 1}));
    f.start();
    QVERIFY(station->run_line()->text().startsWith(QLatin1String("Running.")));
    f.send(0, "12.34");
    f.send(1, "-5.6");
    f.send(0, "12.35");
    QTRY_COMPARE(station->tile_of(0)->content().saved, QStringLiteral("saved"));
    QTRY_COMPARE(station->tile_of(1)->content().saved, QStringLiteral("saved"));
    const StationTile::Content first = station->tile_of(0)->content();
    QCOMPARE(first.item, QStringLiteral("1"));
    QCOMPARE(first.name, QStringLiteral("Ruler 1"));
    QCOMPARE(first.reading, QStringLiteral("12.35"));
    QCOMPARE(first.unit, QStringLiteral("mm"));
    QCOMPARE(first.next_cell, QStringLiteral("B4"));
    QCOMPARE(first.link, QStringLiteral("Not connected"));
    QVERIFY(first.verdict.isEmpty());
    const StationTile::Content second = station->tile_of(1)->content();
    QCOMPARE(second.reading, QStringLiteral("-5.6"));
    QCOMPARE(second.next_cell, QStringLiteral("C3"));
    QVERIFY(!station->tile_of(2));

    // A verdict and a plant state, when someone fills them, reach the tile.
    QTableWidgetItem *reading = f.table()->item(1, ReadingColumn);
    {
        const tableview::ReadingItem::Batch batch(reading);
        reading->setData(tableview::VerdictRole, QVariantList{3, QStringLiteral("above by 0.04"), QString()});
        reading->setData(tableview::PlantRole, QStringLiteral("plant: delivered"));
    }
    QCOMPARE(station->tile_of(1)->content().verdict, QStringLiteral("above by 0.04"));
    QCOMPARE(station->tile_of(1)->content().verdict_colour, tableview::verdict_colour(3));
    QCOMPARE(station->tile_of(1)->content().plant, QStringLiteral("plant: delivered"));
    // The table's cell has no room for it: its tool tip says it.
    QVERIFY(reading->toolTip().split(QLatin1Char('\n')).contains(QStringLiteral("plant: delivered")));
    w.findChild<QTabWidget *>("tabWidget_views")->setCurrentIndex(1);
    QCoreApplication::processEvents();
    save_picture(w, QStringLiteral("station-run-en-1366x768"));

    f.pause();
    QVERIFY(station->run_line()->text().startsWith(QLatin1String("Paused")));
    f.send(0, "7");
    QCOMPARE(station->tile_of(0)->content().saved, QStringLiteral("not recorded"));
    QCOMPARE(station->tile_of(0)->content().reading, QStringLiteral("7"));
    f.stop();
    QCOMPARE(station->tile_of(0)->content().next_cell, QString());
}

// The part is scanned into the focused field (a scanner types it and Enter), written into
// its column beside the readings; "next part" skips only the tools without a reading for
// the part, so every tool goes on to the same line; "skip" leaves one tool's cell empty.
void TestFloorView::part_operator_skip_and_next_part()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data", "B2"), row_on(book, "Data", "C2")});
    QuellixReceiver &w = f.window();
    f.rows().at(0)->part_column = QStringLiteral("A");
    show_at(w, QSize(1137, 560));
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *part = w.findChild<QLineEdit *>("lineEdit_part");
    auto *op = w.findChild<QLineEdit *>("lineEdit_operator");
    QCOMPARE(QApplication::focusWidget(), part);

    f.check(0);
    f.check(1);
    f.start();
    // The window manager gives the window back the focus once the question has gone.
    QApplication::setActiveWindow(&w);
    QTRY_VERIFY(QApplication::activeWindow() == &w);
    QCOMPARE(QApplication::focusWidget(), part); // the click on Start did not take it
    QSignalSpy skips(&f.run(), &AcquisitionRun::skipped);
    op->setFocus();
    QTest::keyClicks(op, "op-7");
    QTest::keyClick(op, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), part); // back for the next scan
    QTest::keyClicks(QApplication::focusWidget(), "SN-0042");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    f.send(0, "1.5");
    f.send(1, "2.5");
    QTest::keyClick(&w, Qt::Key_F9); // a foot switch: next part; both have their reading
    QVERIFY(part->text().isEmpty());
    QTest::keyClicks(part, "0043");
    QTest::keyClick(part, Qt::Key_Return);
    f.send(0, "1.6"); // row 2 leaves this part out
    w.findChild<QPushButton *>("pushButton_next_part")->click();
    f.send(0, "1.7");
    f.send(1, "2.7");
    QTest::keyClick(&w, Qt::Key_F1); // skip item 1
    f.send(0, "1.8");

    QCOMPARE(skips.size(), 2);
    QCOMPARE(skips.at(0).at(0).toInt(), 1);
    QCOMPARE(skips.at(0).at(3).toString(), QStringLiteral("C3"));
    QJsonObject first = skips.at(0).at(4).toJsonObject();
    QVERIFY(!first.take("run").toString().isEmpty());
    QCOMPARE(first, QJsonObject({{"part", "0043"}, {"operator", "op-7"}}));
    QCOMPARE(skips.at(1).at(0).toInt(), 0);
    QCOMPARE(skips.at(1).at(3).toString(), QStringLiteral("B5"));
    QJsonObject second = skips.at(1).at(4).toJsonObject();
    QVERIFY(!second.take("run").toString().isEmpty());
    QCOMPARE(second, QJsonObject({{"operator", "op-7"}}));

    f.stop();
    // Each skip is on record in the journal, with the cell left empty and the run's context.
    const QList<JournalEvent> events = f.journal().events_after(0);
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).kind, QStringLiteral("skipped"));
    QCOMPARE(events.at(0).item, 2);
    QCOMPARE(events.at(0).cell, QStringLiteral("C3"));
    QVERIFY(events.at(0).context.contains(QLatin1String("\"part\":\"0043\"")));
    QCOMPARE(events.at(1).item, 1);
    QCOMPARE(events.at(1).cell, QStringLiteral("B5"));
    const QMap<QString, QString> cells = read_workbook(book).value("Data");
    const QMap<QString, QString> expected{{"A2", "s:SN-0042"}, {"B2", "n:1.5"}, {"C2", "n:2.5"},
                                          {"A3", "s:0043"}, {"B3", "n:1.6"}, {"B4", "n:1.7"},
                                          {"C4", "n:2.7"},      {"B6", "n:1.8"}};
    QCOMPARE(cells, expected);
}

void TestFloorView::skip_outside_a_run_is_refused()
{
    RunFixture f;
    const QString book = f.workbook("book.xlsx", {"Data"});
    f.build({row_on(book, "Data", "B2"), row_on(book, "Data", "C2")});
    QuellixReceiver &w = f.window();
    show_at(w, QSize(1137, 560));
    QApplication::setActiveWindow(&w); // keys go to the active window
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *notice = w.findChild<QLabel *>("label_floor_notice");
    QTest::keyClick(&w, Qt::Key_F2);
    QVERIFY2(notice->text().startsWith(QLatin1String("Item 2 was not skipped")), qPrintable(notice->text()));
    f.check(0);
    f.start();
    QTest::keyClick(&w, Qt::Key_F2); // a row that does not take part
    QVERIFY2(notice->text().startsWith(QLatin1String("Item 2 was not skipped")), qPrintable(notice->text()));
    f.send(1, "3");
    f.stop();
    QVERIFY(notice->isHidden()); // the run's notices end with it
    QCOMPARE(read_workbook(book).value("Data"), (QMap<QString, QString>{}));
    QVERIFY(f.boxes.texts.size() == 2); // the start and stop questions only
}

void TestFloorView::view_choice_is_remembered()
{
    RunFixture f;
    f.build({});
    auto *views = f.window().findChild<QTabWidget *>("tabWidget_views");
    QCOMPARE(views->currentIndex(), 0);
    views->setCurrentIndex(1);
    f.restart();
    QCOMPARE(f.window().findChild<QTabWidget *>("tabWidget_views")->currentIndex(), 1);
}

void TestFloorView::without_a_tray_closing_minimises_and_says_so_once()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this desktop has a system tray");
    RunFixture f;
    f.build({});
    QuellixReceiver &w = f.window();
    show_at(w, QSize(1137, 560));
    QVERIFY(!w.close());
    QTRY_VERIFY(w.isMinimized());
    w.showNormal();
    QVERIFY(!w.close());
    QTRY_VERIFY(w.isMinimized());
    QCOMPARE(f.boxes.texts.size(), 1);
    QVERIFY(f.boxes.texts.at(0).startsWith(QLatin1String("This desktop has no system tray")));
}

QTEST_MAIN(TestFloorView)
#include "tst_floorview.moc"
