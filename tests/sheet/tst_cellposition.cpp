#include "sheet/cellposition.h"

#include <QTest>

class TestCellPosition final : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void check_data();
    void check();
    void step_data();
    void step();
    void step_checked_data();
    void step_checked();
    void first_empty_data();
    void first_empty();
    void on_path_data();
    void on_path();
};

void TestCellPosition::split_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("letters");
    QTest::addColumn<QString>("digits");
    QTest::newRow("plain") << "AB12" << "AB" << "12";
    QTest::newRow("first character never splits") << "1A2" << "1A" << "2";
    QTest::newRow("leading digit only") << "12" << "1" << "2";
    QTest::newRow("no digit: all digits part") << "ABC" << "" << "ABC";
    QTest::newRow("single character") << "7" << "" << "7";
    QTest::newRow("empty") << "" << "" << "";
    QTest::newRow("letters after digits stay in digits") << "A1B" << "A" << "1B";
}

void TestCellPosition::split()
{
    QFETCH(QString, address);
    QString letters = QStringLiteral("x"), digits = QStringLiteral("y");
    split_position(address, letters, digits);
    QTEST(letters, "letters");
    QTEST(digits, "digits");
}

void TestCellPosition::check_data()
{
    QTest::addColumn<QString>("upper");
    QTest::addColumn<bool>("valid");
    QTest::newRow("A1") << "A1" << true;
    QTest::newRow("leading zeros pass") << "A007" << true;
    QTest::newRow("many leading zeros") << "B0000000000000000000001" << true;
    QTest::newRow("three letters") << "AAA1" << true;
    QTest::newRow("last cell of the grid") << "XFD1048576" << true;
    QTest::newRow("row 0") << "A0" << false;
    QTest::newRow("row 0 with zeros") << "A000" << false;
    QTest::newRow("column past XFD") << "XFE1" << false;
    QTest::newRow("ZZZ9 past XFD") << "ZZZ9" << false;
    QTest::newRow("row past 1048576") << "A1048577" << false;
    QTest::newRow("row that overflows an int") << "A99999999999999999999" << false;
    QTest::newRow("letters only") << "A" << false;
    QTest::newRow("digit only") << "1" << false;
    QTest::newRow("four letters") << "AAAA1" << false;
    QTest::newRow("letter after digits") << "A1B" << false;
    QTest::newRow("digit first") << "1A" << false;
    QTest::newRow("blank inside") << "A 1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("digits without letters") << "11" << false;
    QTest::newRow("lower case is not upper") << "a1" << false;
    QTest::newRow("non-latin letter") << QString::fromUtf8("\xc3\x84" "1") << false;
    QTest::newRow("trailing blank") << "A1 " << false;
}

void TestCellPosition::check()
{
    QFETCH(QString, upper);
    QTEST(is_valid_position(upper), "valid");
}

void TestCellPosition::step_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("to");
    QTest::newRow("up") << "B5" << 0 << "B4";
    QTest::newRow("up from row 1 stays") << "B1" << 0 << "B1";
    QTest::newRow("up from row 0 stays") << "B0" << 0 << "B0";
    QTest::newRow("down") << "B5" << 1 << "B6";
    QTest::newRow("down drops leading zeros") << "A007" << 1 << "A8";
    QTest::newRow("down past 9") << "C9" << 1 << "C10";
    QTest::newRow("left B->A") << "B3" << 2 << "A3";
    QTest::newRow("left from A stays") << "A3" << 2 << "A3";
    QTest::newRow("left BA->AZ") << "BA3" << 2 << "AZ3";
    QTest::newRow("left AA->Z") << "AA3" << 2 << "Z3";
    QTest::newRow("left AAA->ZZ") << "AAA3" << 2 << "ZZ3";
    QTest::newRow("left keeps row zeros off") << "B007" << 2 << "A7";
    QTest::newRow("right A->B") << "A3" << 3 << "B3";
    QTest::newRow("right Z->AA") << "Z5" << 3 << "AA5";
    QTest::newRow("right AZ->BA") << "AZ5" << 3 << "BA5";
    QTest::newRow("right ZZZ->AAAA") << "ZZZ5" << 3 << "AAAA5";
    QTest::newRow("unknown direction stays") << "C3" << 7 << "C3";
}

void TestCellPosition::step()
{
    QFETCH(QString, from);
    QFETCH(int, direction);
    step_position(from, direction);
    QTEST(from, "to");
}

void TestCellPosition::step_checked_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("to"); // empty: refused, position unchanged
    QTest::newRow("up") << "B5" << 0 << "B4";
    QTest::newRow("down drops leading zeros") << "A007" << 1 << "A8";
    QTest::newRow("left BA->AZ") << "BA3" << 2 << "AZ3";
    QTest::newRow("right Z->AA") << "Z5" << 3 << "AA5";
    QTest::newRow("right to the last column") << "XFC2" << 3 << "XFD2";
    QTest::newRow("down to the last row") << "C1048575" << 1 << "C1048576";
    QTest::newRow("up from row 1") << "B1" << 0 << "";
    QTest::newRow("left from column A") << "A3" << 2 << "";
    QTest::newRow("right from XFD") << "XFD7" << 3 << "";
    QTest::newRow("down from the last row") << "C1048576" << 1 << "";
    QTest::newRow("up from row 2 to row 1") << "C002" << 0 << "C1";
    QTest::newRow("from row 0") << "B0" << 1 << "";
    QTest::newRow("from past the grid") << "ZZZ5" << 2 << "";
    QTest::newRow("from a malformed address") << "A1B" << 1 << "";
    QTest::newRow("unknown direction") << "C3" << 7 << "";
    QTest::newRow("negative direction") << "C3" << -1 << "";
}

void TestCellPosition::step_checked()
{
    QFETCH(QString, from);
    QFETCH(int, direction);
    QFETCH(QString, to);
    QString position = from;
    const bool moved = step_position_checked(position, direction);
    QCOMPARE(moved, !to.isEmpty());
    QCOMPARE(position, moved ? to : from);
    // Where the checked step moves, it lands where the plain step does.
    if (moved) {
        QString plain = from;
        step_position(plain, direction);
        QCOMPARE(position, plain);
    }
}

void TestCellPosition::first_empty_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("filled");
    QTest::addColumn<QString>("first_empty"); // empty: none before the edge

    QTest::newRow("start empty") << "B3" << 1 << QStringList{"B2", "C3"} << "B3";
    QTest::newRow("down past filled") << "B3" << 1 << QStringList{"B3", "B4", "B5", "B7"} << "B6";
    QTest::newRow("right past Z") << "Y2" << 3 << QStringList{"Y2", "Z2"} << "AA2";
    QTest::newRow("left past filled") << "C1" << 2 << QStringList{"C1", "B1"} << "A1";
    QTest::newRow("up to the edge") << "A3" << 0 << QStringList{"A3", "A2", "A1"} << "";
    QTest::newRow("left at column A") << "A9" << 2 << QStringList{"A9"} << "";
    QTest::newRow("down at the last row") << "D1048576" << 1 << QStringList{"D1048576"} << "";
    QTest::newRow("start off the sheet") << "A0" << 1 << QStringList{} << "";
    QTest::newRow("leading zeros") << "A007" << 1 << QStringList{"A007"} << "A8";
}

void TestCellPosition::first_empty()
{
    QFETCH(QString, start);
    QFETCH(int, direction);
    QFETCH(QStringList, filled);
    int asked = 0;
    const QString found = first_empty_position(start, direction, [&](const QString &cell) {
        ++asked;
        return filled.contains(cell);
    });
    QTEST(found, "first_empty");
    QVERIFY(asked <= filled.size() + 1);
}

void TestCellPosition::on_path_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<bool>("on");
    QTest::newRow("start itself") << "B3" << 1 << "B3" << true;
    QTest::newRow("below, down") << "B3" << 1 << "B9" << true;
    QTest::newRow("above, down") << "B3" << 1 << "B2" << false;
    QTest::newRow("other column, down") << "B3" << 1 << "C9" << false;
    QTest::newRow("above, up") << "B3" << 0 << "B1" << true;
    QTest::newRow("right of it, right") << "Y2" << 3 << "AB2" << true;
    QTest::newRow("left of it, right") << "Y2" << 3 << "X2" << false;
    QTest::newRow("other row, left") << "C5" << 2 << "A4" << false;
    QTest::newRow("left of it, left") << "C5" << 2 << "A5" << true;
    QTest::newRow("leading zeros") << "A007" << 1 << "A8" << true;
    QTest::newRow("off the sheet") << "A0" << 1 << "A5" << false;
}

void TestCellPosition::on_path()
{
    QFETCH(QString, start);
    QFETCH(int, direction);
    QFETCH(QString, cell);
    QTEST(position_on_path(start, direction, cell), "on");
}

QTEST_GUILESS_MAIN(TestCellPosition)
#include "tst_cellposition.moc"
