// Writes of the built-in engine that change a cell's style. A date-time: a number that
// spreadsheet programs show as a date and time; a cell that shows dates keeps its own format,
// any other gets a copy of its style (font, fill, border kept) with the built-in date-time
// format. A verdict's fill: a copy of the cell's style with a solid fill. Each copy is added
// once per style, also after the file was replaced by another program. Made and read back
// with openpyxl.
#include "sheet/xlsx/workbook.h"

#include <QtTest>

using namespace xlsx;

namespace {

QJsonObject python(const QString &script, const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return QJsonObject();
    }
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

const char *make_script = R"(
import sys, openpyxl
from openpyxl.styles import Font
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Data'
ws['A1'] = 1
ws['A1'].number_format = 'yyyy-mm-dd'
ws['B1'] = 2
ws['B1'].font = Font(bold=True)
ws['E1'] = 'keep'
wb.save(sys.argv[1])
print('{}')
)";

const char *read_script = R"PY(
import json, sys, zipfile, re, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Data']
cells = {}
for ref in sys.argv[2:]:
    c = ws[ref]
    cells[ref] = {'value': str(c.value), 'type': type(c.value).__name__, 'format': c.number_format,
                  'bold': bool(c.font.b), 'fill': c.fill.fgColor.rgb if c.fill.fill_type == 'solid' else ''}
styles = zipfile.ZipFile(sys.argv[1]).read('xl/styles.xml').decode()
xfs = re.search(r'<cellXfs count="(\d+)"(.*?)</cellXfs>', styles, re.S)
print(json.dumps({'cells': cells, 'count': int(xfs.group(1)), 'xfs': xfs.group(2).count('<xf ')}))
)PY";

std::string local(const QString &path) { return QFile::encodeName(path).toStdString(); }

// 2027-01-02 10:15:30
constexpr double serial = 46389 + (10 * 3600 + 15 * 60 + 30) / 86400.0;

} // namespace

class TestXlsxStyledWrites final : public QObject
{
    Q_OBJECT

private slots:
    void date_formats_are_given_or_kept();
    void written_again_after_a_replacement();
    void fills_keep_the_cells_other_marks();
};

void TestXlsxStyledWrites::date_formats_are_given_or_kept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xlsx");
    python(make_script, {path});
    const QJsonObject before = python(read_script, {path});
    const int xfs = before.value("count").toInt();
    QVERIFY(xfs > 0);

    std::string error;
    auto book = Workbook::open(local(path), error);
    QVERIFY2(book, error.c_str());
    for (const char *cell : {"A1", "B1", "C1", "C2", "D7"})
        QVERIFY2(book->set_datetime(0, *parse_cell_ref(cell), serial, error), error.c_str());
    QVERIFY2(book->save(error), error.c_str());
    // A second save with the same styles adds none.
    QVERIFY2(book->set_datetime(0, *parse_cell_ref("C3"), serial, error), error.c_str());
    QVERIFY2(book->save(error), error.c_str());

    const QJsonObject after = python(read_script, {path, "A1", "B1", "C1", "C2", "C3", "D7", "E1"});
    const QJsonObject cells = after.value("cells").toObject();
    for (const char *cell : {"A1", "B1", "C1", "C2", "C3", "D7"}) {
        const QJsonObject c = cells.value(cell).toObject();
        QCOMPARE(c.value("type").toString(), QString("datetime"));
        QCOMPARE(c.value("value").toString(), QString("2027-01-02 10:15:30"));
    }
    QCOMPARE(cells.value("A1").toObject().value("format").toString(), QString("yyyy-mm-dd"));
    QVERIFY(cells.value("B1").toObject().value("bold").toBool());
    QVERIFY(!cells.value("C1").toObject().value("bold").toBool());
    QCOMPARE(cells.value("E1").toObject().value("value").toString(), QString("keep"));
    // One twin for the bold style, one for the default: A1 needed none.
    QCOMPARE(after.value("count").toInt(), xfs + 2);
    QCOMPARE(after.value("xfs").toInt(), xfs + 2);
}

void TestXlsxStyledWrites::written_again_after_a_replacement()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xlsx");
    python(make_script, {path});
    std::string error;
    auto book = Workbook::open(local(path), error);
    QVERIFY2(book, error.c_str());
    QVERIFY2(book->set_datetime(0, *parse_cell_ref("C1"), serial, error), error.c_str());
    // Another program saves its own version before ours reaches the disk.
    QTest::qWait(20);
    python(make_script, {dir.filePath("other.xlsx")});
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::rename(dir.filePath("other.xlsx"), path));
    QVERIFY2(book->set_datetime(0, *parse_cell_ref("C2"), serial, error), error.c_str());
    QVERIFY2(book->save(error), error.c_str());
    const QJsonObject cells = python(read_script, {path, "C1", "C2"}).value("cells").toObject();
    QCOMPARE(cells.value("C1").toObject().value("type").toString(), QString("datetime"));
    QCOMPARE(cells.value("C2").toObject().value("type").toString(), QString("datetime"));
}

void TestXlsxStyledWrites::fills_keep_the_cells_other_marks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xlsx");
    python(make_script, {path});
    const int xfs = python(read_script, {path}).value("count").toInt();
    std::string error;
    auto book = Workbook::open(local(path), error);
    QVERIFY2(book, error.c_str());
    QVERIFY(book->set_cell_filled(0, *parse_cell_ref("A1"), "12.34", 0xFFFFC7CE, error));
    QVERIFY(book->set_cell_filled(0, *parse_cell_ref("B1"), "12.28", 0xFFC6EFCE, error));
    QVERIFY(book->set_cell_filled(0, *parse_cell_ref("C1"), "12.29", 0xFFC6EFCE, error));
    QVERIFY(book->set_cell_filled(0, *parse_cell_ref("C2"), "12.30", 0xFFC6EFCE, error));
    QVERIFY(book->set_cell(0, *parse_cell_ref("C3"), "12.31", error)); // a plain write keeps the style
    QVERIFY2(book->save(error), error.c_str());
    const QJsonObject after = python(read_script, {path, "A1", "B1", "C1", "C2", "C3"});
    const QJsonObject cells = after.value("cells").toObject();
    const auto cell = [&cells](const char *ref) { return cells.value(ref).toObject(); };
    QCOMPARE(cell("A1").value("fill").toString(), QString("FFFFC7CE"));
    QCOMPARE(cell("A1").value("format").toString(), QString("yyyy-mm-dd")); // its format kept
    QCOMPARE(cell("B1").value("fill").toString(), QString("FFC6EFCE"));
    QVERIFY(cell("B1").value("bold").toBool());
    QCOMPARE(cell("C2").value("fill").toString(), QString("FFC6EFCE"));
    QCOMPARE(cell("C2").value("value").toString(), QString("12.3"));
    QCOMPARE(cell("C3").value("fill").toString(), QString());
    // A1's, B1's and the default style each once: C1 and C2 share one.
    QCOMPARE(after.value("count").toInt(), xfs + 3);
}

QTEST_GUILESS_MAIN(TestXlsxStyledWrites)
#include "tst_xlsxstyledwrites.moc"
