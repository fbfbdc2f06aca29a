// The device rows without a window: adding, restoring from and saving to config.ini, and
// the edits the table hands over.

#include "acquisition/devicerows.h"
#include "base/config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString three_sheets = QStringLiteral(
    R"([{"BluetoothName":"Left","BluetoothTrueName":"Quellix M","CurSheet":"Second","ExcelPath":"/parts/a.xlsx",)"
    R"("Mac":"00:11:22:33:44:01","Sheets":[{"direction":0,"position":"B2","sheet_name":"First"},)"
    R"({"direction":3,"position":"C7","sheet_name":"Second"},{"direction":2,"position":"ZZZ9","sheet_name":"Last"}]},)"
    R"({"BluetoothName":"Ruler 2","BluetoothTrueName":"Quellix S","CurSheet":"","ExcelPath":"...",)"
    R"("Mac":"00:11:22:33:44:02","Sheets":[]}])");

class Stored final
{
public:
    explicit Stored(const QString &table = QString())
    {
        set_config_directory_for_tests(temp.path());
        write_config(config_path(), QStringLiteral("/MAIN/table"), table);
    }
    QString table() const { return read_config(config_path(), QStringLiteral("/MAIN/table"), QString()).toString(); }
    QByteArray bytes() const
    {
        QFile f(temp.filePath(QStringLiteral("config.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir temp;
};

} // namespace

class TestDeviceRows final : public QObject
{
    Q_OBJECT

private slots:
    void add_data();
    void add();
    void restore_data();
    void restore();
    void save_writes_back_what_was_read();
    void edits_of_the_selected_sheet_data();
    void edits_of_the_selected_sheet();
    void loaded_sheets_start_fresh();
};

void TestDeviceRows::add_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("result");
    const QString taken = QStringLiteral("AA:BB:CC:DD:EE:01");
    QTest::newRow("first") << 0 << taken << int(DeviceRows::AddResult::Added);
    QTest::newRow("seven take an eighth") << 7 << "C0:FF:EE:00:00:09" << int(DeviceRows::AddResult::Added);
    QTest::newRow("eight are full") << 8 << "C0:FF:EE:00:00:09" << int(DeviceRows::AddResult::TableFull);
    QTest::newRow("same address") << 2 << taken << int(DeviceRows::AddResult::AlreadyThere);
    QTest::newRow("address in other case") << 2 << taken.toLower() << int(DeviceRows::AddResult::Added);
}

void TestDeviceRows::add()
{
    QFETCH(int, rows);
    QFETCH(QString, address);
    QFETCH(int, result);
    Stored stored;
    DeviceRows table;
    for (int i = 1; i <= rows; ++i)
        QCOMPARE(table.add("Ruler", QStringLiteral("AA:BB:CC:DD:EE:0%1").arg(i)), DeviceRows::AddResult::Added);
    QCOMPARE(int(table.add(QStringLiteral("Quellix M"), address)), result);
    const bool added = result == int(DeviceRows::AddResult::Added);
    QCOMPARE(table.size(), rows + (added ? 1 : 0));
    if (added) {
        const DeviceRow *row = table.at(table.size() - 1);
        QCOMPARE(row->name, QStringLiteral("Quellix M"));
        QCOMPARE(row->true_name, QStringLiteral("Quellix M"));
        QCOMPARE(row->excel_path, QStringLiteral("..."));
        QVERIFY(row->sheet_entries.isEmpty());
        QCOMPARE(row->selected_sheet, -1);
        QVERIFY(!row->checked && !row->connected);
    }
}

void TestDeviceRows::restore_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first_row"); // name|path|entries|selected|shown position|shown direction

    QTest::newRow("empty value") << "" << 0 << "";
    QTest::newRow("not JSON") << "[{oops" << 0 << "";
    QTest::newRow("JSON object") << R"({"BluetoothName":"x"})" << 0 << "";
    QTest::newRow("members missing") << "[{}]" << 1 << "||0|-1||0";
    QTest::newRow("CurSheet names the second of three") << three_sheets << 2 << "Left|/parts/a.xlsx|3|1|C7|3";
    QTest::newRow("CurSheet matching no sheet: first selected, nothing shown")
        << R"([{"BluetoothName":"a","CurSheet":"X","Sheets":[{"sheet_name":"S1","position":"B2","direction":3}]}])"
        << 1 << "a||1|0||0";
    QTest::newRow("CurSheet twice: first selected, last shown")
        << R"([{"CurSheet":"S","Sheets":[{"sheet_name":"S","position":"B2","direction":3},)"
           R"({"sheet_name":"S","position":"D4","direction":2}]}])"
        << 1 << "||2|0|D4|2";
}

void TestDeviceRows::restore()
{
    QFETCH(QString, stored);
    QFETCH(int, count);
    Stored config(stored);
    DeviceRows table;
    const QList<DeviceRows::Shown> shown = table.restore();
    QCOMPARE(table.size(), count);
    QCOMPARE(shown.size(), count);
    if (!count)
        return;
    const DeviceRow *row = table.at(0);
    const QString got = QStringList{row->name, row->excel_path, QString::number(row->sheet_entries.size()),
                                    QString::number(row->selected_sheet), shown.at(0).position,
                                    QString::number(shown.at(0).direction)}
                            .join(QLatin1Char('|'));
    QTEST(got, "first_row");
    for (const SheetEntry &e : row->sheet_entries) {
        QVERIFY(e.first_write);
        QCOMPARE(e.current_position, e.initial_position);
    }
}

void TestDeviceRows::save_writes_back_what_was_read()
{
    Stored config(three_sheets);
    DeviceRows table;
    table.restore();
    QCOMPARE(table_to_json(table.stored_form()), three_sheets);

    // An unchanged table is not rewritten.
    const QByteArray before = config.bytes();
    table.save();
    QCOMPARE(config.bytes(), before);

    // Where a run got to is stored beside the sheet's own members, and comes back so that
    // the next run can go on after it.
    table.at(0)->sheet_entries[1].current_position = QStringLiteral("C99");
    table.at(0)->sheet_entries[1].first_write = false;
    table.save();
    QVERIFY(config.table().contains(QStringLiteral(R"({"current_position":"C99","direction":)")));
    DeviceRows again;
    again.restore();
    QCOMPARE(again.at(0)->sheet_entries.at(1).current_position, QStringLiteral("C99"));
    QVERIFY(!again.at(0)->sheet_entries.at(1).first_write);
    QCOMPARE(again.at(0)->sheet_entries.at(1).initial_position, table.at(0)->sheet_entries.at(1).initial_position);
    table.at(0)->sheet_entries[1].first_write = true;
    table.save();
    QCOMPARE(config.table(), three_sheets);

    // A hand edit is overwritten by the next save.
    write_config(config_path(), QStringLiteral("/MAIN/table"), QStringLiteral("[]"));
    table.save();
    QCOMPARE(config.table(), three_sheets);

    table.set_name(0, QStringLiteral("Left caliper"));
    table.remove(1);
    table.save();
    QVERIFY(config.table().contains(QStringLiteral(R"("BluetoothName":"Left caliper","BluetoothTrueName":"Quellix M")")));
    QVERIFY(!config.table().contains(QStringLiteral("Ruler 2")));
}

void TestDeviceRows::edits_of_the_selected_sheet_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("has_entry");
    QTest::newRow("row with sheets") << 0 << true;
    QTest::newRow("row without sheets stores nothing") << 1 << false;
}

void TestDeviceRows::edits_of_the_selected_sheet()
{
    QFETCH(int, row);
    QFETCH(bool, has_entry);
    Stored config(three_sheets);
    DeviceRows table;
    table.restore();
    const QString before = table_to_json(table.stored_form());

    QCOMPARE(table.set_direction(row, 1) != nullptr, has_entry);
    QCOMPARE(table.set_initial_position(row, QStringLiteral("E5")) != nullptr, has_entry);
    if (!has_entry) {
        QCOMPARE(table_to_json(table.stored_form()), before);
        return;
    }
    const SheetEntry &second = table.at(row)->sheet_entries.at(1);
    QCOMPARE(second.direction, 1);
    QCOMPARE(second.initial_position, QStringLiteral("E5"));
    QCOMPARE(second.current_position, QStringLiteral("E5"));
    QVERIFY(second.first_write);
    // Another sheet selected: its own entry answers, the others keep theirs.
    const SheetEntry *first = table.select_sheet(row, 0);
    QVERIFY(first);
    QCOMPARE(first->initial_position, QStringLiteral("B2"));
    QCOMPARE(table.stored_form().at(row).cur_sheet, QStringLiteral("First"));
    QCOMPARE(table.at(row)->sheet_entries.at(1).initial_position, QStringLiteral("E5"));
}

void TestDeviceRows::loaded_sheets_start_fresh()
{
    Stored config(three_sheets);
    DeviceRows table;
    table.restore();
    table.set_workbook(0, QStringLiteral("/parts/b.xlsx"));
    QCOMPARE(table.stored_form().at(0).cur_sheet, QString()); // its list is being loaded
    table.set_sheets(0, {"One", "Two"});
    const DeviceRow *row = table.at(0);
    QCOMPARE(row->excel_path, QStringLiteral("/parts/b.xlsx"));
    QCOMPARE(row->selected_sheet, 0);
    QCOMPARE(row->sheet_entries.size(), 2);
    for (const SheetEntry &e : row->sheet_entries) {
        QCOMPARE(e.initial_position, QStringLiteral("A1"));
        QCOMPARE(e.current_position, QStringLiteral("A1"));
        QCOMPARE(e.direction, 1);
        QVERIFY(e.first_write);
    }
    table.set_sheets(0, {});
    QCOMPARE(row->selected_sheet, -1);
    QVERIFY(row->sheet_entries.isEmpty());
}

QTEST_GUILESS_MAIN(TestDeviceRows)
#include "tst_devicerows.moc"
