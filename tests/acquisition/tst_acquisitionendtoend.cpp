// The whole path with the BlueZ stand-in: tools bound through the real link code send
// notifications, and the readings are found in the saved workbooks (read by openpyxl).

#include "journal/journal.h"
#include "tests/acquisition/runfixture.h"

#include "base/resources_init.h"
#include "tests/support/fakebluez.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QTest>
#include <QUuid>

namespace {

QString tool_address(int i) { return QStringLiteral("C0:FF:EE:00:00:%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

} // namespace

class TestAcquisitionEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { QVERIFY(fake->reset()); }
    void cleanupTestCase() { fake.reset(); }

    void eight_tools_at_once_keep_every_reading_in_order();
    void quit_in_idle_releases_links_and_ends_with_zero();
    void reading_log_tells_what_became_of_each_reading();
    void a_run_goes_on_through_lost_links();
    void tool_back_without_its_service_is_told_once();

private:
    // Adds n tools to the stand-in, one row each on its own workbook, and binds them.
    void bind_tools(RunFixture &f, int n, QStringList &books);

    std::unique_ptr<FakeBluez> fake;
};

void TestAcquisitionEndToEnd::initTestCase()
{
    init_resources();
    fake.reset(new FakeBluez);
    QVERIFY2(fake->ok(), qPrintable(fake->error()));
}

void TestAcquisitionEndToEnd::bind_tools(RunFixture &f, int n, QStringList &books)
{
    QList<RowSetup> setups;
    for (int i = 0; i < n; ++i) {
        QVERIFY(fake->add_device(QStringLiteral("Ruler"), tool_address(i)));
        books << f.workbook(QStringLiteral("tool%1.xlsx").arg(i + 1), {"Data"});
        RowSetup s;
        s.path = books.last();
        s.sheets = QStringList{"Data"};
        s.current_sheet = "Data";
        s.position = "B3";
        s.mac = tool_address(i);
        setups << s;
    }
    f.build(setups);
    for (int i = 0; i < n; ++i) {
        qobject_cast<QPushButton *>(f.table()->cellWidget(i, BindColumn))->click();
        QTRY_VERIFY_WITH_TIMEOUT(f.rows()[i]->connected, 20000);
    }
}

void TestAcquisitionEndToEnd::eight_tools_at_once_keep_every_reading_in_order()
{
    RunFixture f;
    QStringList books;
    bind_tools(f, 8, books);
    if (QTest::currentTestFailed())
        return;
    for (int i = 0; i < 8; ++i)
        f.check(i);
    f.start();
    QCOMPARE(f.state(), Running);

    // Round after round, every tool sends before any reading is handled.
    const int rounds = 4;
    for (int k = 0; k < rounds; ++k)
        for (int i = 0; i < 8; ++i)
            QVERIFY(fake->notify(tool_address(i), frame_for(QStringLiteral("%1.%2").arg(i + 1).arg(k + 11))));
    const QString last = QStringLiteral("8.%1").arg(rounds + 10);
    QTRY_COMPARE_WITH_TIMEOUT(f.shown(7), last, 10000);
    for (int i = 0; i < 8; ++i) {
        QMap<QString, QString> expected;
        for (int k = 0; k < rounds; ++k)
            expected.insert(QStringLiteral("B%1").arg(3 + k), QStringLiteral("n:%1.%2").arg(i + 1).arg(k + 11));
        QTRY_COMPARE(read_workbook(books[i]).value("Data"), expected);
    }
    f.stop();
}

void TestAcquisitionEndToEnd::quit_in_idle_releases_links_and_ends_with_zero()
{
    RunFixture f;
    QStringList books;
    bind_tools(f, 2, books);
    if (QTest::currentTestFailed())
        return;
    f.check(0);
    f.start();
    QVERIFY(fake->notify(tool_address(0), frame_for("1.25")));
    QTRY_COMPARE(f.shown(0), QString("1.25"));
    f.stop();
    QVERIFY(fake->clear_calls());

    f.window().show();
    f.boxes.answer("OK");
    QTimer::singleShot(0, &f.window(), [&f] {
        f.window().findChild<QAction *>("action_quit")->trigger();
    });
    // The window is the last one: confirming Quit ends the event loop, as in the program.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(f.boxes.texts.contains("Do you want to quit?"));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(fake->wait_for_call("StopNotify " + tool_address(i) + " f001"));
        QVERIFY(fake->wait_for_call("Disconnect " + tool_address(i)));
    }
    QCOMPARE(read_workbook(books[0]).value("Data"), (QMap<QString, QString>{{"B3", "n:1.25"}}));
}

// A recorded, a paused and a failed reading, each a line of the day's log beside the
// settings, with its tool, value, unit, place and outcome.
void TestAcquisitionEndToEnd::reading_log_tells_what_became_of_each_reading()
{
    RunFixture f;
    QVERIFY(fake->add_device(QStringLiteral("Ruler"), tool_address(0)));
    QVERIFY(QDir(f.dir()).mkdir(QStringLiteral("parts")));
    const QString book = f.file(QStringLiteral("parts/book.xlsx"));
    QVERIFY(make_workbook(book, {"Data"}));
    RowSetup s;
    s.path = book;
    s.sheets = QStringList{"Data"};
    s.current_sheet = "Data";
    s.position = "B3";
    s.mac = tool_address(0);
    f.build({s});
    qobject_cast<QPushButton *>(f.table()->cellWidget(0, BindColumn))->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.rows()[0]->connected, 20000);
    f.check(0);
    f.start();

    QVERIFY(fake->notify(tool_address(0), frame_for("1.25")));
    QTRY_COMPARE(f.shown(0), QString("1.25"));
    f.pause();
    QVERIFY(fake->notify(tool_address(0), FakeBluez::frame_for("0.4865", true)));
    QTRY_COMPARE(f.shown(0), QString("0.4865"));
    f.start(); // continue
    QVERIFY(QDir().rename(f.file(QStringLiteral("parts")), f.file(QStringLiteral("parts-aside"))));
    QVERIFY(fake->notify(tool_address(0), frame_for("3.75")));
    QTRY_COMPARE(f.shown(0), QString("3.75"));
    f.stop();

    QFile log(f.file(QStringLiteral("readings-%1.csv").arg(QDate::currentDate().toString("yyyy-MM-dd"))));
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
    QStringList lines = QString::fromUtf8(log.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 4);
    lines.removeFirst(); // the header
    const QString head = QStringLiteral("1,Ruler 1,%1,").arg(tool_address(0));
    const QString at = QStringLiteral(",%1,Data,B").arg(book);
    QStringList rest;
    QStringList ids;
    Journal journal;
    QVERIFY(journal.open(Station::journal_file(f.dir())));
    for (QString line : qAsConst(lines)) {
        QCOMPARE(line.indexOf(QLatin1Char(',')), 23); // "yyyy-MM-dd HH:mm:ss.zzz"
        // Last, the reading's id in the journal, which holds the same reading.
        const QString id = line.section(QLatin1Char(','), -1);
        line = line.section(QLatin1Char(','), 0, -2);
        QVERIFY2(!QUuid::fromString(id).isNull() && !ids.contains(id), qPrintable(id));
        ids << id;
        const auto in_journal = journal.readings_after(0);
        QVERIFY(std::any_of(in_journal.begin(), in_journal.end(), [&](const JournalReading &r) {
            return r.reading_id == id && line.contains(QLatin1Char(',') + r.value + QLatin1Char(','));
        }));
        const QString after_time = line.mid(24);
        QVERIFY2(after_time.startsWith(head), qPrintable(line));
        rest << after_time.mid(head.size());
    }
    QCOMPARE(rest.at(0), QStringLiteral("1.25,mm") + at + QStringLiteral("3,saved"));
    QCOMPARE(rest.at(1), QStringLiteral("0.4865,in,,,,not recorded: the run is paused"));
    QVERIFY2(rest.at(2).startsWith(QStringLiteral("3.75,mm") + at + QStringLiteral("4,\"not saved: ")) ||
                 rest.at(2).startsWith(QStringLiteral("3.75,mm") + at + QStringLiteral("4,not saved: ")),
             qPrintable(rest.at(2)));
}

void TestAcquisitionEndToEnd::a_run_goes_on_through_lost_links()
{
    RunFixture f;
    QStringList books;
    bind_tools(f, 2, books);
    if (QTest::currentTestFailed())
        return;
    const auto state_text = [&f](int r) { return f.table()->item(r, StateColumn)->text(); };
    const auto link_notices = [&f] {
        return f.boxes.texts.filter(QRegularExpression("^The link to "));
    };
    f.check(0);
    f.check(1);
    f.start();
    QVERIFY(fake->notify(tool_address(0), frame_for("1.01")));
    QVERIFY(fake->notify(tool_address(1), frame_for("2.01")));
    QTRY_COMPARE(f.shown(1), QString("2.01"));

    // Tool 1 goes out of reach: its row stays bound, the operator is told once, the
    // other tool's readings go on.
    QVERIFY(fake->set_in_range(tool_address(0), false));
    QVERIFY(fake->drop_link(tool_address(0)));
    QTRY_COMPARE(state_text(0), QString("Not connected"));
    QCOMPARE(qobject_cast<QPushButton *>(f.table()->cellWidget(0, BindColumn))->text(), QString("Unbind"));
    QVERIFY(f.rows()[0]->connected);
    QVERIFY(fake->notify(tool_address(1), frame_for("2.02")));
    QTRY_COMPARE(f.shown(1), QString("2.02"));
    QTRY_COMPARE(link_notices().size(), 1);
    QVERIFY2(link_notices().at(0).startsWith("The link to item 1 (Ruler 1) was lost."),
             qPrintable(link_notices().at(0)));
    QVERIFY(fake->set_in_range(tool_address(0), true));
    QTRY_COMPARE_WITH_TIMEOUT(state_text(0), QString("Connected"), 15000);
    QVERIFY(fake->notify(tool_address(0), frame_for("1.02")));
    QTRY_COMPARE(f.shown(0), QString("1.02"));

    // The Bluetooth service dies: both rows show it at once, in one notice; once it is
    // back, both reconnect and the run goes on in the next cells.
    QVERIFY(fake->stop_service());
    QTRY_VERIFY_WITH_TIMEOUT(state_text(0) == "Not connected" && state_text(1) == "Not connected", 2000);
    QTRY_COMPARE(link_notices().size(), 2);
    QVERIFY2(link_notices().at(1).startsWith("The link to item 1 (Ruler 1), item 2 (Ruler 2) was lost."),
             qPrintable(link_notices().at(1)));
    QVERIFY(fake->start_service());
    QTRY_VERIFY_WITH_TIMEOUT(state_text(0) == "Connected" && state_text(1) == "Connected", 20000);
    QVERIFY(fake->notify(tool_address(0), frame_for("1.03")));
    QVERIFY(fake->notify(tool_address(1), frame_for("2.03")));
    QTRY_COMPARE(f.shown(0), QString("1.03"));
    QTRY_COMPARE(f.shown(1), QString("2.03"));
    QTRY_COMPARE(read_workbook(books[0]).value("Data"),
                 (QMap<QString, QString>{{"B3", "n:1.01"}, {"B4", "n:1.02"}, {"B5", "n:1.03"}}));
    QTRY_COMPARE(read_workbook(books[1]).value("Data"),
                 (QMap<QString, QString>{{"B3", "n:2.01"}, {"B4", "n:2.02"}, {"B5", "n:2.03"}}));
    QCOMPARE(link_notices().size(), 2);

    // Quit lets every reconnected link go.
    f.stop();
    QVERIFY(fake->clear_calls());
    f.window().show();
    f.boxes.answer("OK");
    QTimer::singleShot(0, &f.window(), [&f] { f.window().findChild<QAction *>("action_quit")->trigger(); });
    QCOMPARE(QApplication::exec(), 0);
    for (int i = 0; i < 2; ++i) {
        QVERIFY(fake->wait_for_call("StopNotify " + tool_address(i) + " f001"));
        QTRY_VERIFY(!fake->device_state(tool_address(i)).value("connected").toBool());
    }
}

// The tool answers after a drop but without its measuring service: the row stays bound and
// "Not connected", the operator is told once why, and the tool is taken when it is whole.
void TestAcquisitionEndToEnd::tool_back_without_its_service_is_told_once()
{
    RunFixture f;
    QStringList books;
    bind_tools(f, 1, books);
    if (QTest::currentTestFailed())
        return;
    const auto notices = [&f] {
        return f.boxes.texts.filter(QRegularExpression("^The tool .* answers again"));
    };
    QVERIFY(fake->set_layout(tool_address(0), QStringLiteral("no_service")));
    QVERIFY(fake->drop_link(tool_address(0)));
    QTRY_COMPARE_WITH_TIMEOUT(notices().size(), 1, 15000);
    QVERIFY2(notices().at(0).startsWith("The tool item 1 (Ruler 1) answers again but does not "
                                        "offer its readings"),
             qPrintable(notices().at(0)));
    QCOMPARE(f.table()->item(0, StateColumn)->text(), QString("Not connected"));
    QCOMPARE(qobject_cast<QPushButton *>(f.table()->cellWidget(0, BindColumn))->text(), QString("Unbind"));

    QVERIFY(fake->set_layout(tool_address(0), QStringLiteral("full")));
    QTRY_COMPARE_WITH_TIMEOUT(f.table()->item(0, StateColumn)->text(), QString("Connected"), 15000);
    QCOMPARE(notices().size(), 1);
}

QTEST_MAIN(TestAcquisitionEndToEnd)
#include "tst_acquisitionendtoend.moc"
