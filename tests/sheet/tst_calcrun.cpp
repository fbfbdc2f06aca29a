// A run in the main window with the Calc engine, against a real LibreOffice on a private
// X display and profile: readings land live in an .ods workbook (a format only the office
// writes), at the row's cell, and are on disk when the run stops.
#include "base/config.h"
#include "officefixture.h"
#include "sheet/calc/calcengine.h"
#include "sheet/engines.h"
#include "tests/acquisition/runfixture.h"
#include "ui/qfullscreen.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

bool overlay_shown()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QFullScreen *>(w) && w->isVisible())
            return true;
    return false;
}

} // namespace

class TestCalcRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readings_land_live_in_an_ods_workbook();

private:
    OfficeFixture office_;
};

void TestCalcRun::initTestCase()
{
    const QString why = office_.start();
    if (!why.isEmpty())
        QSKIP(qPrintable(why));
    const calc::OfficeOptions options = office_.options();
    sheet::register_engine(sheet::calc_engine(),
                           [options] { return std::unique_ptr<sheet::Application>(new calc::Application(options)); });
}

void TestCalcRun::readings_land_live_in_an_ods_workbook()
{
    RunFixture f;
    const QString path = f.file(QStringLiteral("readings.ods"));
    QVERIFY(QFile::copy(QStringLiteral(QUELLIX_FIXTURES "/calc.ods"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    RowSetup row;
    row.path = path;
    row.sheets = QStringList{"Readings", "Second"};
    row.current_sheet = QStringLiteral("Readings");
    row.position = QStringLiteral("A2");
    f.build({row});
    f.window().show();
    QCOMPARE(f.window().findChild<QAction *>(QStringLiteral("action_engine_calc"))->isChecked(), true);
    f.check(0);
    QElapsedTimer clicked;
    clicked.start();
    f.start();
    // The office starts and opens the workbook behind the waiting overlay: the window does
    // not wait for it, and a reading meanwhile is shown as not recorded.
    QVERIFY(clicked.elapsed() < 2000);
    QCOMPARE(f.state(), Running);
    QVERIFY(overlay_shown());
    f.send(0, "9.99");
    QCOMPARE(f.table()->item(0, ReadingColumn)->toolTip(),
             QStringLiteral("Not recorded: the run is still opening its workbooks"));
    const QString lock = QFileInfo(path).absolutePath() + QStringLiteral("/.~lock.readings.ods#");
    // Open in the office for the run (the office writes its lock file as it loads).
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!overlay_shown(), 30000);

    f.send(0, "1.25");
    f.send(0, "2.50");
    f.send(0, "-0.75");
    // The reading shows as saving until its save is reported, then as recorded.
    QCOMPARE(f.shown(0), QStringLiteral("-0.75"));
    const QTableWidgetItem *shown = f.table()->item(0, ReadingColumn);
    QCOMPARE(shown->toolTip(), QStringLiteral("saving\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(shown->data(tableview::StatusRole).toInt(),
                              int(tableview::ReadingStatus::Recorded), 20000);
    QVERIFY(shown->toolTip().isEmpty());
    f.stop();
    QCOMPARE(f.state(), Idle);
    QTRY_VERIFY_WITH_TIMEOUT(!overlay_shown(), 30000); // the office has stored and closed it
    QVERIFY(!QFileInfo::exists(lock)); // closed at stop: we opened it

    calc::Application check(office_.options());
    sheet::Workbook *wb = check.open(path);
    QVERIFY2(wb, qPrintable(check.last_error()));
    QCOMPARE(wb->cell_text("Readings", "A2"), QStringLiteral("1.25"));
    QCOMPARE(wb->cell_text("Readings", "A3"), QStringLiteral("2.5"));
    QCOMPARE(wb->cell_text("Readings", "A4"), QStringLiteral("-0.75"));
    QCOMPARE(wb->cell_text("Readings", "C1"), QStringLiteral("3"));
    check.quit();
}

QTEST_MAIN(TestCalcRun)
#include "tst_calcrun.moc"
