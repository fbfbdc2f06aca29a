// Where the spreadsheet's windows go beside the program's window.
#include "ui/placement.h"

#include <QTest>

class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    void area_beside_the_window_data();
    void area_beside_the_window();
};

void TestPlacement::area_beside_the_window_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<bool>("beside");
    // A 1920x1080 screen whose bottom 40 pixels a panel takes.
    QTest::newRow("left half: the right half") << QRect(0, 0, 960, 1040) << QRect(960, 0, 960, 1040) << true;
    QTest::newRow("right part: the wider left") << QRect(1200, 0, 720, 1040) << QRect(0, 0, 1200, 1040) << true;
    QTest::newRow("top strip: below it") << QRect(0, 0, 1920, 400) << QRect(0, 400, 1920, 640) << true;
    QTest::newRow("in the middle: the largest side") << QRect(600, 300, 800, 500) << QRect(0, 0, 600, 1040) << true;
    QTest::newRow("partly off screen: the rest") << QRect(-200, 0, 1000, 1040) << QRect(800, 0, 1120, 1040) << true;
    QTest::newRow("full screen: behind it") << QRect(0, 0, 1920, 1040) << QRect(0, 0, 1920, 1040) << false;
    QTest::newRow("too little room: behind it") << QRect(100, 0, 1700, 1040) << QRect(0, 0, 1920, 1040) << false;
    QTest::newRow("on another screen: all of this one") << QRect(2000, 0, 800, 600) << QRect(0, 0, 1920, 1040)
                                                        << true;
}

void TestPlacement::area_beside_the_window()
{
    QFETCH(QRect, window);
    QFETCH(QRect, area);
    QFETCH(bool, beside);
    const SpreadsheetArea got = spreadsheet_area(QRect(0, 0, 1920, 1040), window);
    QCOMPARE(got.area, area);
    QCOMPARE(got.beside, beside);
    if (beside)
        QVERIFY(!got.area.intersects(window));
}

QTEST_GUILESS_MAIN(TestPlacement)
#include "tst_placement.moc"
