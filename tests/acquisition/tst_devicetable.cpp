#include "base/resources_init.h"
#include "tests/acquisition/tablefixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

QString plain_row(int i)
{
    return QStringLiteral(R"({"BluetoothName":"Ruler %1","BluetoothTrueName":"Quellix M",)"
                          R"("CurSheet":"","ExcelPath":"...","Mac":"00:11:22:33:44:0%1","Sheets":[]})")
        .arg(i);
}

QString rows_of(const QList<int> &numbers)
{
    QStringList out;
    for (int i : numbers)
        out << plain_row(i);
    return QLatin1Char('[') + out.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Valid JSON of the same rows that no save would write, so a save shows as a change.
QString loose(const QString &compact) { return QString(compact).replace(QStringLiteral("\",\""), QStringLiteral("\", \"")); }

QStringList names(TableFixture &f)
{
    QStringList out;
    for (int r = 0; r < f.table()->rowCount(); ++r)
        out << f.text(r, NameColumn);
    return out;
}

// rows and the table stay index for index.
void verify_rows_match(TableFixture &f)
{
    QCOMPARE(f.rows().size(), f.table()->rowCount());
    for (int r = 0; r < f.rows().size(); ++r)
        QCOMPARE(f.rows().at(r)->mac, f.text(r, AddressColumn));
}

const QString three_sheets = QString::fromUtf8(
    R"([{"BluetoothName":"卡尺 左","BluetoothTrueName":"Quellix M","CurSheet":"第二","ExcelPath":"测量/a b.xlsx",)"
    R"("Mac":"00:11:22:33:44:01","Sheets":[{"direction":0,"position":"B2","sheet_name":"Sheet1"},)"
    R"({"direction":3,"position":"C7","sheet_name":"第二"},{"direction":2,"position":"ZZZ9","sheet_name":"Last"}]},)"
    R"({"BluetoothName":"Ruler 2","BluetoothTrueName":"Quellix S","CurSheet":"","ExcelPath":"...",)"
    R"("Mac":"00:11:22:33:44:02","Sheets":[]}])");

} // namespace

class TestDeviceTable final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { init_resources(); }
    void new_row();
    void add_refused_data();
    void add_refused();
    void delete_rows_data();
    void delete_rows();
    void restore_and_save();
    void restore_odd_values_data();
    void restore_odd_values();
    void restore_keeps_eight_rows();
    void name_edit_saves_display_name_only();
    void direction_follows_selected_sheet();
    void direction_without_sheets_still_saves();
    void position_entry_data();
    void position_entry();
};

void TestDeviceTable::new_row()
{
    TableFixture f;
    f.build();
    f.add(QStringLiteral("Quellix M"), QStringLiteral("AA:BB:CC:DD:EE:01"));
    QCOMPARE(f.table()->rowCount(), 1);
    verify_rows_match(f);
    QCOMPARE(f.rows().at(0)->true_name, QStringLiteral("Quellix M"));

    struct Cell { int column; QString text; Qt::ItemFlags flags; };
    const Qt::ItemFlags defaults = QTableWidgetItem().flags();
    const QList<Cell> items{{0, "Quellix M", defaults},
                            {1, "AA:BB:CC:DD:EE:01", Qt::ItemIsEnabled},
                            {2, "Not connected", Qt::ItemIsEnabled},
                            {4, "", Qt::ItemIsEditable},
                            {5, "...", Qt::ItemIsEnabled},
                            {7, "A1", defaults}};
    for (const Cell &c : items) {
        QCOMPARE(f.text(0, c.column), c.text);
        QCOMPARE(f.item(0, c.column)->flags(), c.flags);
    }
    QCOMPARE(f.bind_button(0)->text(), QStringLiteral("Bind"));
    QCOMPARE(f.sheets(0)->count(), 0);
    QCOMPARE(f.directions(0)->currentText(), QStringLiteral("down"));
    QCOMPARE(f.check(0)->checkState(), Qt::Unchecked);
    QCOMPARE(f.table()->rowHeight(0), 40);

    QComboBox *d = f.directions(0);
    QStringList texts;
    for (int i = 0; i < d->count(); ++i) {
        texts << d->itemText(i);
        QCOMPARE(d->itemData(i).toInt(), i);
        QVERIFY(!d->itemIcon(i).pixmap(32).isNull());
    }
    QCOMPARE(texts, (QStringList{"up", "down", "left", "right"}));
    QVERIFY(d->lineEdit() && d->lineEdit()->isReadOnly());
    QCOMPARE(d->iconSize(), QSize(32, 32));

    QCOMPARE(f.stored_table(),
             QStringLiteral(R"([{"BluetoothName":"Quellix M","BluetoothTrueName":"Quellix M","CurSheet":"",)"
                            R"("ExcelPath":"...","Mac":"AA:BB:CC:DD:EE:01","Sheets":[]}])"));
    QVERIFY(f.boxes.texts.isEmpty());
}

void TestDeviceTable::add_refused_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("message"); // empty: the row is added

    QList<int> eight{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("full table: dialog opens, then refused")
        << rows_of(eight) << "AA:BB:CC:DD:EE:FF" << true << "Add up to 8 devices.";
    QTest::newRow("seven rows take an eighth")
        << rows_of({1, 2, 3, 4, 5, 6, 7}) << "AA:BB:CC:DD:EE:FF" << true << "";
    QTest::newRow("same address refused")
        << rows_of({1, 2}) << "00:11:22:33:44:02" << true << "The device already exists.";
    QTest::newRow("address differing in case accepted")
        << QString(rows_of({1})).replace("00:11:22:33:44:01", "AA:BB:CC:DD:EE:0F")
        << "aa:bb:cc:dd:ee:0f" << true << "";
    QTest::newRow("dialog closed") << rows_of({1}) << "AA:BB:CC:DD:EE:FF" << false << "";
}

void TestDeviceTable::add_refused()
{
    QFETCH(QString, stored);
    QFETCH(QString, address);
    QFETCH(bool, accept);
    QFETCH(QString, message);
    TableFixture f;
    f.build(loose(stored));
    const int before = f.table()->rowCount();
    f.add(QStringLiteral("Quellix S"), address, accept);
    verify_rows_match(f);
    if (message.isEmpty() && accept) {
        QCOMPARE(f.table()->rowCount(), before + 1);
        QCOMPARE(f.text(before, AddressColumn), address);
        QVERIFY(f.stored_table().contains(address));
        QVERIFY(f.boxes.texts.isEmpty());
    } else {
        QCOMPARE(f.table()->rowCount(), before);
        QCOMPARE(f.stored_table(), loose(stored)); // nothing saved
        QCOMPARE(f.boxes.texts, message.isEmpty() ? QStringList() : QStringList{message});
    }
}

void TestDeviceTable::delete_rows_data()
{
    QTest::addColumn<QList<int>>("checked");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QList<int>>("left");

    const QString q1 = QStringLiteral("Are you sure delete\"Ruler 1\"?");
    const QString q3 = QStringLiteral("Are you sure delete\"Ruler 3\"?");
    QTest::newRow("two checked: lower asked first, both go")
        << QList<int>{0, 2} << QStringList{"OK", "OK"} << QStringList{q3, q1} << QList<int>{2};
    QTest::newRow("cancel keeps that row")
        << QList<int>{0, 2} << QStringList{"Cancel", "OK"} << QStringList{q3, q1} << QList<int>{2, 3};
    QTest::newRow("all cancelled: still saved")
        << QList<int>{0, 2} << QStringList{"Cancel", "Cancel"} << QStringList{q3, q1}
        << QList<int>{1, 2, 3};
    QTest::newRow("none checked")
        << QList<int>{} << QStringList{} << QStringList{"Please check the device that needs to be deleted first."}
        << QList<int>{1, 2, 3};
}

void TestDeviceTable::delete_rows()
{
    QFETCH(QList<int>, checked);
    QFETCH(QStringList, answers);
    QFETCH(QList<int>, left);
    TableFixture f;
    const QString stored = loose(rows_of({1, 2, 3}));
    f.build(stored);
    for (int r : checked)
        f.check(r)->setChecked(true);
    f.boxes.answers = answers;
    f.click("pushButton_delete");
    QTEST(f.boxes.texts, "asked");
    verify_rows_match(f);
    QStringList expected;
    for (int i : left)
        expected << QStringLiteral("Ruler %1").arg(i);
    QCOMPARE(names(f), expected);
    // A row kept after its question keeps its tick, and the tick is stored with it.
    QStringList kept;
    for (int i : left) {
        QString row = rows_of({i}).mid(1);
        row.chop(1);
        if (checked.contains(i - 1))
            row.replace(QStringLiteral("\"Sheets\""), QStringLiteral("\"Selected\":true,\"Sheets\""));
        kept << row;
    }
    QCOMPARE(f.stored_table(),
             checked.isEmpty() ? stored : QLatin1Char('[') + kept.join(QLatin1Char(',')) + QLatin1Char(']'));
    QVERIFY(f.table_ready());
}

void TestDeviceTable::restore_and_save()
{
    TableFixture f;
    f.build(three_sheets);
    QCOMPARE(f.table()->rowCount(), 2);
    verify_rows_match(f);
    QVERIFY(f.boxes.texts.isEmpty());

    // "CurSheet" names the second of three sheets.
    QCOMPARE(f.text(0, NameColumn), QString::fromUtf8("卡尺 左"));
    QCOMPARE(f.rows().at(0)->true_name, QStringLiteral("Quellix M"));
    QCOMPARE(f.sheets(0)->count(), 3);
    QCOMPARE(f.sheets(0)->currentIndex(), 1);
    QCOMPARE(f.text(0, PositionColumn), QStringLiteral("C7"));
    QCOMPARE(f.directions(0)->currentText(), QStringLiteral("right"));
    const QStringList positions{"B2", "C7", "ZZZ9"};
    const QList<int> directions{0, 3, 2};
    const auto &entries = f.rows().at(0)->sheet_entries;
    QCOMPARE(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(entries.at(i).initial_position, positions.at(i));
        QCOMPARE(entries.at(i).current_position, positions.at(i));
        QCOMPARE(entries.at(i).direction, directions.at(i));
        QVERIFY(entries.at(i).first_write);
    }
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(f.text(r, StateColumn), QStringLiteral("Not connected"));
        QCOMPARE(f.bind_button(r)->text(), QStringLiteral("Bind"));
        QCOMPARE(f.text(r, ReadingColumn), QString());
        QCOMPARE(f.check(r)->checkState(), Qt::Unchecked);
        QCOMPARE(f.table()->rowHeight(r), 40);
    }

    // Any save writes back exactly what was read (the row without sheets stores nothing
    // for a direction).
    f.directions(1)->setCurrentIndex(2);
    QCOMPARE(f.stored_table(), three_sheets);
}

void TestDeviceTable::restore_odd_values_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first_row"); // name|path|sheets|current|col7|direction

    QTest::newRow("empty value") << "" << 0 << "";
    QTest::newRow("empty array") << "[]" << 0 << "";
    QTest::newRow("not JSON") << "[{oops" << 0 << "";
    QTest::newRow("JSON object") << R"({"BluetoothName":"x"})" << 0 << "";
    QTest::newRow("members missing") << "[{}]" << 1 << "||0|||up";
    QTest::newRow("members mistyped")
        << R"([{"BluetoothName":7,"ExcelPath":false,"CurSheet":[],"Sheets":{}}])" << 1 << "||0|||up";
    QTest::newRow("CurSheet matching no sheet")
        << R"([{"BluetoothName":"a","CurSheet":"X","Sheets":[{"sheet_name":"S1","position":"B2","direction":3}]}])"
        << 1 << "a||1|S1||up";
    QTest::newRow("mistyped direction reads 0")
        << R"([{"CurSheet":"S1","Sheets":[{"sheet_name":"S1","position":"B2","direction":"3"}]}])"
        << 1 << "||1|S1|B2|up";
    QTest::newRow("direction outside 0..3 selects none")
        << R"([{"CurSheet":"S1","Sheets":[{"sheet_name":"S1","position":"B2","direction":7}]}])"
        << 1 << "||1|S1|B2|";
}

void TestDeviceTable::restore_odd_values()
{
    QFETCH(QString, stored);
    QFETCH(int, count);
    TableFixture f;
    f.build(stored);
    QCOMPARE(f.table()->rowCount(), count);
    verify_rows_match(f);
    QVERIFY(f.boxes.texts.isEmpty());
    QVERIFY(f.table_ready());
    if (count) {
        const QString row = QStringList{f.text(0, NameColumn), f.text(0, WorkbookColumn), QString::number(f.sheets(0)->count()),
                                        f.sheets(0)->currentText(), f.text(0, PositionColumn),
                                        f.directions(0)->currentText()}
                                .join(QLatin1Char('|'));
        QTEST(row, "first_row");
    }
}

// A hand-edited file with more rows than the table holds: the first eight come back, the
// operator is told once, and the next save keeps those eight.
void TestDeviceTable::restore_keeps_eight_rows()
{
    TableFixture f;
    f.build(TableFixture::plain_rows(10));
    QCOMPARE(f.table()->rowCount(), 8);
    verify_rows_match(f);
    QCOMPARE(f.text(7, NameColumn), QStringLiteral("Ruler 8"));
    QTRY_COMPARE(f.boxes.texts.size(), 1);
    QVERIFY2(f.boxes.texts.first().contains(QLatin1String("10")), qPrintable(f.boxes.texts.first()));
    QVERIFY(f.boxes.texts.first().contains(QLatin1String("8")));
    f.directions(0)->setCurrentIndex(2);
    QCOMPARE(f.stored_table(), TableFixture::plain_rows(8));
    QCOMPARE(f.boxes.texts.size(), 1);
}

void TestDeviceTable::name_edit_saves_display_name_only()
{
    TableFixture f;
    f.build(rows_of({1}));
    f.item(0, NameColumn)->setText(QStringLiteral("Left caliper"));
    const QString stored = f.stored_table();
    QVERIFY(stored.contains(QStringLiteral(R"("BluetoothName":"Left caliper")")));
    QVERIFY(stored.contains(QStringLiteral(R"("BluetoothTrueName":"Quellix M")")));
}

void TestDeviceTable::direction_follows_selected_sheet()
{
    TableFixture f;
    f.build(QStringLiteral(R"([{"CurSheet":"S1","Sheets":[{"direction":1,"position":"A1","sheet_name":"S1"},)"
                           R"({"direction":0,"position":"D4","sheet_name":"S2"}]}])"));
    f.directions(0)->setCurrentIndex(3);
    QCOMPARE(f.rows().at(0)->sheet_entries.at(0).direction, 3);
    QCOMPARE(f.rows().at(0)->sheet_entries.at(1).direction, 0);
    QVERIFY(f.stored_table().contains(QStringLiteral(R"({"direction":3,"position":"A1","sheet_name":"S1"})")));

    // Another sheet shows its own position and direction, and the choice is saved.
    f.sheets(0)->setCurrentIndex(1);
    QCOMPARE(f.text(0, PositionColumn), QStringLiteral("D4"));
    QCOMPARE(f.directions(0)->currentText(), QStringLiteral("up"));
    QVERIFY(f.stored_table().contains(QStringLiteral(R"("CurSheet":"S2")")));
    QCOMPARE(f.rows().at(0)->sheet_entries.at(0).direction, 3);
}

void TestDeviceTable::direction_without_sheets_still_saves()
{
    TableFixture f;
    f.build(loose(rows_of({1})));
    f.directions(0)->setCurrentIndex(2);
    QVERIFY(f.rows().at(0)->sheet_entries.isEmpty());
    QCOMPARE(f.stored_table(), rows_of({1}));
}

void TestDeviceTable::position_entry_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("rejected");

    QTest::newRow("lower case upper-cased") << "a1" << "A1" << false;
    QTest::newRow("mixed case") << "ab12" << "AB12" << false;
    QTest::newRow("leading zeros kept") << "A007" << "A007" << false;
    QTest::newRow("last cell of the grid kept") << "XFD1048576" << "XFD1048576" << false;
    // Addresses that no workbook can hold are refused like malformed ones; the row keeps
    // its start cell and where its last run got to.
    const QStringList rejected{"A", "1", "AAAA1", "A1B", "1A", "A 1", "", "A0", "ZZZ9", "a1048577"};
    for (const QString &bad : rejected)
        QTest::newRow(qPrintable(QStringLiteral("rejected '%1'").arg(bad))) << bad << "C3" << true;
}

void TestDeviceTable::position_entry()
{
    QFETCH(QString, entry);
    QFETCH(QString, result);
    QFETCH(bool, rejected);
    TableFixture f;
    f.build(QStringLiteral(R"([{"CurSheet":"S1","Sheets":[{"direction":1,"position":"C3","sheet_name":"S1"}]}])"));
    f.rows()[0]->sheet_entries[0].first_write = false;
    f.rows()[0]->sheet_entries[0].current_position = QStringLiteral("C9");
    f.item(0, PositionColumn)->setText(entry);
    QCOMPARE(f.text(0, PositionColumn), result);
    QCOMPARE(f.boxes.texts,
             rejected ? QStringList{"The initial location format entered is incorrect."} : QStringList());
    const SheetEntry &e = f.rows().at(0)->sheet_entries.at(0);
    QCOMPARE(e.initial_position, result);
    QCOMPARE(e.current_position, rejected ? QStringLiteral("C9") : result);
    QCOMPARE(e.first_write, !rejected);
    QVERIFY(f.stored_table().contains(QStringLiteral(R"("position":"%1")").arg(result)));
}

QTEST_MAIN(TestDeviceTable)
#include "tst_devicetable.moc"
