#include "acquisition/tablestore.h"

#include <QTest>

Q_DECLARE_METATYPE(QList<StoredRow>)

namespace {

StoredRow row(const QString &name, const QString &mac, const QList<StoredSheet> &sheets = {},
              const QString &cur = QString())
{
    StoredRow r;
    r.true_name = QStringLiteral("Quellix M");
    r.name = name;
    r.mac = mac;
    r.excel_path = QStringLiteral("...");
    r.cur_sheet = cur;
    r.sheets = sheets;
    return r;
}

QString describe(const QList<StoredRow> &rows)
{
    QStringList out;
    for (const StoredRow &r : rows) {
        QStringList sheets;
        for (const StoredSheet &s : r.sheets)
            sheets << QStringLiteral("%1@%2/%3%4")
                          .arg(s.sheet_name, s.position)
                          .arg(s.direction)
                          .arg(s.current_position.isEmpty() ? QString() : QLatin1Char('>') + s.current_position);
        QString line = QStringLiteral("%1|%2|%3|%4|%5|[%6]")
                           .arg(r.true_name, r.name, r.mac, r.excel_path, r.cur_sheet, sheets.join(','));
        // Written only when set, so older expectations read as before.
        if (r.bound || r.selected || !r.part_column.isEmpty())
            line += QStringLiteral("|%1%2%3").arg(r.bound ? "bound " : "", r.selected ? "ticked " : "", r.part_column);
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

class TestTableStore final : public QObject
{
    Q_OBJECT

private slots:
    void stored_text_data();
    void stored_text();
    void round_trip();
    void reading_data();
    void reading();
    void keeps_at_most_eight_rows_data();
    void keeps_at_most_eight_rows();
};

void TestTableStore::stored_text_data()
{
    QTest::addColumn<QList<StoredRow>>("rows");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty table") << QList<StoredRow>() << "[]";
    QTest::newRow("row without sheets keeps empty CurSheet and Sheets")
        << QList<StoredRow>{row("a", "00:11:22:33:44:55")}
        << R"([{"BluetoothName":"a","BluetoothTrueName":"Quellix M","CurSheet":"","ExcelPath":"...","Mac":"00:11:22:33:44:55","Sheets":[]}])";
    QTest::newRow("sheet members in name order")
        << QList<StoredRow>{row("a", "m", {{"S1", "B2", 3, ""}}, "S1")}
        << R"([{"BluetoothName":"a","BluetoothTrueName":"Quellix M","CurSheet":"S1","ExcelPath":"...","Mac":"m","Sheets":[{"direction":3,"position":"B2","sheet_name":"S1"}]}])";
    QTest::newRow("current position only once a reading was written")
        << QList<StoredRow>{row("a", "m", {{"S1", "B2", 1, "B5"}, {"S2", "A1", 1, ""}}, "S1")}
        << R"([{"BluetoothName":"a","BluetoothTrueName":"Quellix M","CurSheet":"S1","ExcelPath":"...","Mac":"m","Sheets":[{"current_position":"B5","direction":1,"position":"B2","sheet_name":"S1"},{"direction":1,"position":"A1","sheet_name":"S2"}]}])";
    StoredRow picked_up = row("a", "m");
    picked_up.bound = true;
    picked_up.selected = true;
    picked_up.part_column = QStringLiteral("A");
    QTest::newRow("bound, ticked and part column, only when set")
        << QList<StoredRow>{picked_up, row("b", "n")}
        << R"([{"BluetoothName":"a","BluetoothTrueName":"Quellix M","Bound":true,"CurSheet":"","ExcelPath":"...","Mac":"m","PartColumn":"A","Selected":true,"Sheets":[]},)"
           R"({"BluetoothName":"b","BluetoothTrueName":"Quellix M","CurSheet":"","ExcelPath":"...","Mac":"n","Sheets":[]}])";
    StoredRow bare = row("a", "m");
    bare.has_sheets = false;
    QTest::newRow("row without selector has no sheet members")
        << QList<StoredRow>{bare}
        << R"([{"BluetoothName":"a","BluetoothTrueName":"Quellix M","ExcelPath":"...","Mac":"m"}])";
}

void TestTableStore::stored_text()
{
    QFETCH(QList<StoredRow>, rows);
    QTEST(table_to_json(rows), "text");
}

void TestTableStore::round_trip()
{
    QList<StoredRow> rows{
        row(QString::fromUtf8("卡尺一号"), "00:11:22:33:44:55",
            {{QString::fromUtf8("数据"), "C3", 0, ""}, {"Sheet2", "AB12", 3, "AD12"}}, "Sheet2"),
        row("second \"quoted\", with; commas=", "AA:BB:CC:DD:EE:FF", {}, QString()),
        row("third", "AA:BB:CC:DD:EE:00"),
    };
    rows[2].bound = true;
    rows[2].selected = true;
    rows[2].part_column = QStringLiteral("XFD");
    const QString text = table_to_json(rows);
    QCOMPARE(describe(table_from_json(text)), describe(rows));
}

void TestTableStore::reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rows");
    QTest::newRow("empty value") << "" << "";
    QTest::newRow("empty array") << "[]" << "";
    QTest::newRow("not JSON") << "table?" << "";
    QTest::newRow("truncated JSON") << R"([{"BluetoothName":"a")" << "";
    QTest::newRow("top-level object") << R"({"BluetoothName":"a"})" << "";
    QTest::newRow("all members missing") << "[{}]" << "|||||[]";
    QTest::newRow("element not an object") << "[3]" << "|||||[]";
    QTest::newRow("strings of the wrong type")
        << R"([{"BluetoothTrueName":1,"BluetoothName":true,"Mac":null,"ExcelPath":[],"CurSheet":{},"Sheets":[]}])"
        << "|||||[]";
    QTest::newRow("bound and ticked only as true, part column only as letters")
        << R"([{"Bound":"yes","Selected":1,"PartColumn":"A1"},{"Bound":true,"Selected":true,"PartColumn":"ab"},)"
           R"({"PartColumn":"XFE"},{"PartColumn":"$A"}])"
        << "|||||[]\n|||||[]|bound ticked AB\n|||||[]\n|||||[]";
    QTest::newRow("Sheets not an array")
        << R"([{"BluetoothName":"a","Sheets":"S1"}])" << "|a||||[]";
    QTest::newRow("sheet members missing or mistyped")
        << R"([{"Sheets":[{},{"sheet_name":5,"position":7,"direction":"2"},3]}])"
        << "|||||[@/0,@/0,@/0]";
    QTest::newRow("direction not a whole number reads 0")
        << R"([{"Sheets":[{"sheet_name":"S","position":"A1","direction":1.5}]}])"
        << "|||||[S@A1/0]";
    QTest::newRow("direction 2.0 is whole")
        << R"([{"Sheets":[{"sheet_name":"S","position":"A1","direction":2.0}]}])"
        << "|||||[S@A1/2]";
}

void TestTableStore::reading()
{
    QFETCH(QString, text);
    QTEST(describe(table_from_json(text)), "rows");
}

void TestTableStore::keeps_at_most_eight_rows_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("ignored");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("eight") << 8 << 0;
    QTest::newRow("nine") << 9 << 1;
    QTest::newRow("ten thousand") << 10000 << 9992;
}

void TestTableStore::keeps_at_most_eight_rows()
{
    QFETCH(int, stored);
    QList<StoredRow> rows;
    for (int i = 0; i < stored; ++i)
        rows << row(QStringLiteral("Ruler %1").arg(i + 1), QStringLiteral("00:11:22:33:44:%1").arg(i));
    int ignored = -1;
    const QList<StoredRow> read = table_from_json(table_to_json(rows), &ignored);
    QTEST(ignored, "ignored");
    // The first rows are the ones kept, in their order.
    QCOMPARE(describe(read), describe(rows.mid(0, max_table_rows)));
}

QTEST_GUILESS_MAIN(TestTableStore)
#include "tst_tablestore.moc"
