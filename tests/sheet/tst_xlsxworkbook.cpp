// Whole workbooks: lossless saves into a rich workbook, refusals, reloads and bad input.
#include "sheet/xlsx/workbook.h"
#include "xlsxmaker.h"

#include <QtTest>

#include <sys/stat.h>

using namespace xlsx;

Q_DECLARE_METATYPE(std::string)

namespace {

QString fixture(const QString &name) { return QStringLiteral(QUELLIX_FIXTURES "/") + name; }

std::string local(const QString &path) { return QFile::encodeName(path).toStdString(); }

// Runs /usr/bin/python3 (the interpreter with Debian's openpyxl) on a script; its last
// output line is JSON.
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

const char *read_back_script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Readings']
cells = {}
for ref in sys.argv[2:]:
    c = ws[ref]
    cells[ref] = {'value': c.value, 'type': type(c.value).__name__, 'format': c.number_format,
                  'fill': c.fill.fgColor.rgb if c.fill and c.fill.fill_type else None}
print(json.dumps({
    'sheets': wb.sheetnames,
    'cells': cells,
    'merged': [str(r) for r in ws.merged_cells.ranges],
    'freeze': ws.freeze_panes,
    'validations': len(ws.data_validations.dataValidation),
    'conditional': len(ws.conditional_formatting),
    'names': list(wb.defined_names.keys()) if hasattr(wb.defined_names, 'keys') else [d.name for d in wb.defined_names.definedName],
    'comment': ws['B4'].comment.text if ws['B4'].comment else None,
    'formula': ws['E2'].value,
}))
)";


// Little-endian field of a zip header.
void put16(QByteArray &b, int at, unsigned v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

// Offsets of every local (PK 3 4) or central (PK 1 2) header; the parts of these test
// packages are XML text, in which the signatures do not occur.
QList<int> headers(const QByteArray &zip, const char *signature)
{
    QList<int> out;
    for (int at = zip.indexOf(QByteArray(signature, 4)); at >= 0; at = zip.indexOf(QByteArray(signature, 4), at + 1))
        out << at;
    return out;
}

// Rewrites every entry as a writer does that cannot seek back (a stream): sizes and CRC
// are zero in the local headers and follow the data in a data descriptor.
const char *stream_script = R"(
import json, sys, zipfile
class Stream:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
src = zipfile.ZipFile(sys.argv[1])
with open(sys.argv[2], 'wb') as f, zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED) as out:
    for info in src.infolist():
        with out.open(info.filename, 'w') as w:
            w.write(src.read(info))
print(json.dumps({'ok': True}))
)";

} // namespace

class TestXlsxWorkbook final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rich_workbook_survives_writes();
    void archive_layouts_survive_writes_data();
    void archive_layouts_survive_writes();
    void opens_in_libreoffice();
    void refused_saves_data();
    void refused_saves();
    void folder_gone_is_told();
    void link_in_the_file_place_is_refused_data();
    void link_in_the_file_place_is_refused();
    void link_in_the_folder_place_is_not_followed();
    void external_edit_is_kept();
    void unreadable_external_edit_is_not_replaced();
    void replay_loses_what_the_new_file_cannot_take_data();
    void replay_loses_what_the_new_file_cannot_take();
    void other_program_user_data();
    void other_program_user();
    void external_edit_read_ahead();
    void lock_files_data();
    void lock_files();
    void stale_temp_files_removed();
    void permissions_kept();
    void replaced_files_let_go();
    void calc_chain_dropped_with_formula();
    void sheets_in_workbook_order();
    void odd_but_intact_zips_data();
    void odd_but_intact_zips();
    void chart_sheets_listed_not_written_data();
    void chart_sheets_listed_not_written();
    void sheets_without_part_data();
    void sheets_without_part();
    void utf16_workbook_part();
    void not_a_file();
    void bad_input_data();
    void bad_input();
    void bad_sheet_content_data();
    void bad_sheet_content();
    void sheets_read_ahead();
    void large_sheet_read_ahead();
    void cell_contents_data();
    void cell_contents();

private:
    QString copy_fixture(const QString &name = QStringLiteral("rich.xlsx"));
    QScopedPointer<QTemporaryDir> dir;
};

void TestXlsxWorkbook::init()
{
    dir.reset(new QTemporaryDir());
    QVERIFY(dir->isValid());
}

QString TestXlsxWorkbook::copy_fixture(const QString &name)
{
    const QString path = dir->filePath(name);
    QFile::remove(path);
    QFile::copy(fixture(name), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

void TestXlsxWorkbook::rich_workbook_survives_writes()
{
    const QString path = copy_fixture();
    const auto before = raw_entries(path);
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    const struct {
        const char *cell, *text;
    } writes[] = {{"B7", "10.07"}, {"B8", "-5.6"}, {"B9", "7e-05"}, {"B2", "10.5"}, {"B14", "100"}, {"A7", "P6 <rework>"}};
    for (const auto &w : writes) {
        QVERIFY2(wb->set_cell(0, *parse_cell_ref(w.cell), w.text, error), error.c_str());
        QVERIFY2(wb->save(error), error.c_str());
    }
    QVERIFY(!wb->has_unsaved_writes());

    // Every part but the written sheet and the workbook (marked for recalculation) is
    // the same compressed bytes.
    const auto after = raw_entries(path);
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].name, before[i].name);
        if (before[i].name == "xl/worksheets/sheet1.xml" || before[i].name == "xl/workbook.xml")
            continue;
        QVERIFY2(after[i].compressed == before[i].compressed && after[i].crc == before[i].crc, before[i].name.c_str());
    }
    bool ok = false;
    const QByteArray workbook_xml = entry_content(path, "xl/workbook.xml", &ok);
    QVERIFY(ok);
    QVERIFY(workbook_xml.contains("fullCalcOnLoad=\"1\""));
    QVERIFY(workbook_xml.contains("<definedName"));

    const QJsonObject r = python(QString::fromUtf8(read_back_script),
                                 {path, "B7", "B8", "B9", "B2", "B14", "A7", "B6"});
    QVERIFY(!r.isEmpty());
    const QJsonObject cells = r["cells"].toObject();
    const struct {
        const char *cell;
        double value;
    } numbers[] = {{"B7", 10.07}, {"B8", -5.6}, {"B9", 7e-05}, {"B2", 10.5}, {"B14", 100}, {"B6", 10.06}};
    for (const auto &n : numbers) {
        const QJsonObject c = cells[n.cell].toObject();
        QVERIFY2(c["type"].toString() == "float" || c["type"].toString() == "int", n.cell);
        QCOMPARE(c["value"].toDouble(), n.value);
    }
    // Written cells keep the readings column's number format and fill.
    for (const char *c : {"B7", "B8", "B9", "B2"}) {
        QCOMPARE(cells[c].toObject()["format"].toString(), QStringLiteral("0.000"));
        QCOMPARE(cells[c].toObject()["fill"].toString(), cells["B6"].toObject()["fill"].toString());
    }
    QCOMPARE(cells["A7"].toObject()["value"].toString(), QStringLiteral("P6 <rework>"));
    QCOMPARE(r["sheets"].toArray(), QJsonArray({"Readings", "Notes"}));
    QCOMPARE(r["merged"].toArray(), QJsonArray({"D1:E1"}));
    QCOMPARE(r["freeze"].toString(), QStringLiteral("A2"));
    QCOMPARE(r["validations"].toInt(), 1);
    QCOMPARE(r["conditional"].toInt(), 1);
    QVERIFY(r["names"].toArray().contains("Diameters"));
    QCOMPARE(r["comment"].toString().trimmed(), QStringLiteral("checked twice"));
    QCOMPARE(r["formula"].toString(), QStringLiteral("=AVERAGE(B2:B20)"));

    // What was written reads back through a fresh open, too.
    auto again = Workbook::open(local(path), error);
    QVERIFY(again);
    QCOMPARE(QString::fromStdString(again->cell(0, *parse_cell_ref("B8"))->value), QStringLiteral("-5.6"));
}

namespace {

// The fixture as a streaming writer stores it: a data descriptor after each entry's data.
QByteArray streamed_fixture()
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import sys, zipfile\n"
                                                  "src = zipfile.ZipFile(sys.argv[1])\n"
                                                  "class Stream:\n"
                                                  "    def write(self, b): return sys.stdout.buffer.write(b)\n"
                                                  "    def flush(self): sys.stdout.buffer.flush()\n"
                                                  "out = zipfile.ZipFile(Stream(), 'w', zipfile.ZIP_DEFLATED)\n"
                                                  "for i in src.infolist():\n"
                                                  "    with out.open(i.filename, 'w') as f: f.write(src.read(i))\n"
                                                  "out.close()\n"),
             QStringLiteral(QUELLIX_FIXTURES "/rich.xlsx")});
    return p.waitForFinished(60000) && p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

quint32 le32(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

void set_le32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i) & 0xff);
}

quint16 le16(const QByteArray &b, int at) { return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8); }

// The fixture with unused bytes between its first two entries, offsets moved to match.
QByteArray fixture_with_gap()
{
    QByteArray b = read_file(QStringLiteral(QUELLIX_FIXTURES "/rich.xlsx"));
    const int end = b.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const int count = le16(b, end + 10);
    const quint32 cd = le32(b, end + 16);
    std::vector<std::pair<quint32, int>> offsets; // local header offset, central record
    for (int i = 0, at = int(cd); i < count; ++i) {
        offsets.push_back({le32(b, at + 42), at});
        at += 46 + le16(b, at + 28) + le16(b, at + 30) + le16(b, at + 32);
    }
    std::sort(offsets.begin(), offsets.end());
    const quint32 gap_at = offsets.at(1).first, gap = 64;
    for (const auto &o : offsets)
        if (o.first >= gap_at)
            set_le32(b, o.second + 42, o.first + gap);
    set_le32(b, end + 16, cd + gap);
    b.insert(int(gap_at), QByteArray(int(gap), '\0'));
    return b;
}

// A sheet of about 6 MB of XML, row n holding n in A: large enough that reading it ahead
// shares the work among threads.
constexpr int large_rows = 150000;
PackageParts large_workbook()
{
    std::string data;
    for (int r = 1; r <= large_rows; ++r) {
        const std::string n = std::to_string(r);
        data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
    }
    return minimal_workbook({data});
}

} // namespace

// Archives as other writers lay them out, with the sheet read at its first write or ahead
// of it: a save keeps every other entry whole and the archive readable by others.
void TestXlsxWorkbook::archive_layouts_survive_writes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ahead");
    const QByteArray streamed = streamed_fixture();
    QVERIFY(streamed.contains(QByteArray("PK\x07\x08", 4)));
    const QByteArray gap = fixture_with_gap();
    for (const bool ahead : {false, true}) {
        const char *suffix = ahead ? ", read ahead" : "";
        QTest::newRow(qPrintable(QStringLiteral("data descriptors%1").arg(suffix))) << streamed << ahead;
        QTest::newRow(qPrintable(QStringLiteral("gap between entries%1").arg(suffix))) << gap << ahead;
    }
}

void TestXlsxWorkbook::archive_layouts_survive_writes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ahead);
    const QString path = dir->filePath(QStringLiteral("layout.xlsx"));
    QVERIFY(write_file(path, bytes));
    const auto before = raw_entries(path);
    QVERIFY(!before.empty());
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    if (ahead)
        wb->prepare(0);
    for (const char *text : {"1.25", "2.5"}) {
        QVERIFY2(wb->set_cell(0, *parse_cell_ref("B7"), text, error) && wb->save(error), error.c_str());
    }
    const auto after = raw_entries(path);
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].name, before[i].name);
        if (before[i].name != "xl/worksheets/sheet1.xml" && before[i].name != "xl/workbook.xml")
            QVERIFY2(after[i].compressed == before[i].compressed && after[i].crc == before[i].crc, before[i].name.c_str());
    }
    const QJsonObject r = python(QString::fromUtf8(read_back_script), {path, "B7", "B6"});
    QCOMPARE(r["cells"].toObject()["B7"].toObject()["value"].toDouble(), 2.5);
    QCOMPARE(r["cells"].toObject()["B6"].toObject()["value"].toDouble(), 10.06);
}

void TestXlsxWorkbook::opens_in_libreoffice()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        QSKIP("LibreOffice is not installed");
    const QString path = copy_fixture();
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY(wb);
    // The mean in E2 averages B2:B20; it must be recalculated from the new readings.
    for (const auto &w : std::vector<std::pair<const char *, const char *>>{{"B7", "20"}, {"B8", "30.5"}, {"B2", "0"}}) {
        QVERIFY(wb->set_cell(0, *parse_cell_ref(w.first), w.second, error));
        QVERIFY(wb->save(error));
    }
    // LibreOffice follows its own recalculation setting rather than the workbook's mark;
    // set to recalculate, the mean shows that the readings are stored as numbers.
    QDir().mkpath(dir->filePath("profile/user"));
    QVERIFY(write_file(dir->filePath("profile/user/registrymodifications.xcu"),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                       "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                       "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop oor:name=\"OOXMLRecalcMode\" "
                       "oor:op=\"fuse\"><value>0</value></prop></item></oor:items>"));
    QProcess p;
    p.start(soffice, {"-env:UserInstallation=file://" + dir->filePath("profile"), "--headless", "--convert-to", "csv",
                      "--outdir", dir->filePath("out"), path});
    QVERIFY(p.waitForFinished(120000));
    const QString csv = QString::fromUtf8(read_file(dir->filePath("out/rich.csv")));
    QVERIFY2(!csv.isEmpty(), qPrintable(p.readAllStandardError()));
    const QStringList lines = csv.split('\n');
    QVERIFY(lines.size() > 8);
    QCOMPARE(lines[6].split(',').value(1).toDouble(), 20.0);
    QCOMPARE(lines[7].split(',').value(1).toDouble(), 30.5);
    QCOMPARE(lines[1].split(',').value(1).toDouble(), 0.0);
    const double mean = (0 + 10.03 + 10.04 + 10.05 + 10.06 + 20 + 30.5) / 7;
    QVERIFY2(qAbs(lines[1].split(',').value(4).toDouble() - mean) < 1e-6, qPrintable(lines[1]));
}

void TestXlsxWorkbook::refused_saves_data()
{
    QTest::addColumn<bool>("file_read_only");
    QTest::addColumn<bool>("folder_read_only");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only file") << true << false << "file is read-only";
    QTest::newRow("read-only folder") << false << true << "folder is read-only";
}

// A file the user may not write is never replaced, although a rename would succeed.
void TestXlsxWorkbook::refused_saves()
{
    QFETCH(bool, file_read_only);
    QFETCH(bool, folder_read_only);
    QFETCH(QString, reason);
    const QString sub = dir->filePath("sub");
    QDir().mkpath(sub);
    const QString path = sub + "/rich.xlsx";
    QFile::copy(fixture("rich.xlsx"), path);
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY(wb);
    if (file_read_only)
        chmod(local(path).c_str(), 0444);
    if (folder_read_only)
        chmod(local(sub).c_str(), 0555);
    const QByteArray original = read_file(path);
    QVERIFY(wb->set_cell(0, {2, 7}, "1.5", error));
    const bool saved = wb->save(error);
    chmod(local(sub).c_str(), 0755);
    chmod(local(path).c_str(), 0644);
    QVERIFY(!saved);
    QCOMPARE(QString::fromStdString(error), reason);
    QCOMPARE(read_file(path), original);
    QCOMPARE(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{"rich.xlsx"});
    QVERIFY(wb->has_unsaved_writes());
    // Once the file may be written again, the reading still lands.
    QVERIFY2(wb->save(error), error.c_str());
    QCOMPARE(QString::fromStdString(Workbook::open(local(path), error)->cell(0, {2, 7})->value), QStringLiteral("1.5"));
}

void TestXlsxWorkbook::folder_gone_is_told()
{
    const QString sub = dir->filePath("gone");
    QDir().mkpath(sub);
    QFile::copy(fixture("rich.xlsx"), sub + "/rich.xlsx");
    std::string error;
    auto wb = Workbook::open(local(sub + "/rich.xlsx"), error);
    QVERIFY(wb);
    QVERIFY(QDir(sub).removeRecursively());
    QVERIFY(wb->set_cell(0, {2, 7}, "1", error));
    QVERIFY(!wb->save(error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("folder is gone"));
}

void TestXlsxWorkbook::link_in_the_file_place_is_refused_data()
{
    QTest::addColumn<QString>("back"); // how the workbook comes back
    QTest::newRow("link removed") << "removed";
    QTest::newRow("file moved back") << "moved back";
    QTest::newRow("another program's copy put there") << "copy";
}

// Someone who may write the workbook's folder swaps the workbook for a link to a file that
// is not theirs: the save is refused and the link's target stays as it was. Readings taken
// meanwhile wait, as for any failed save, and land once the workbook is back.
void TestXlsxWorkbook::link_in_the_file_place_is_refused()
{
    QFETCH(QString, back);
    const QString sub = dir->filePath("shared");
    const QString other = dir->filePath("private");
    QDir().mkpath(sub);
    QDir().mkpath(other);
    const QString path = sub + "/rich.xlsx";
    const QString aside = sub + "/aside.xlsx";
    QFile::copy(fixture("rich.xlsx"), path);
    QFile::copy(fixture("rich.xlsx"), other + "/rich.xlsx");
    const QByteArray target = read_file(other + "/rich.xlsx");
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY(wb);
    QVERIFY(wb->set_cell(0, {2, 7}, "1.5", error) && wb->save(error));
    QVERIFY(wb->set_cell(0, {2, 8}, "2.5", error));

    if (back == "moved back")
        QCOMPARE(rename(local(path).c_str(), local(aside).c_str()), 0);
    QVERIFY(QFile::link(other + "/rich.xlsx", sub + "/link"));
    QCOMPARE(rename(local(sub + "/link").c_str(), local(path).c_str()), 0);
    QVERIFY(!wb->save(error));
    QVERIFY2(QString::fromStdString(error).contains("link"), error.c_str());
    QVERIFY2(wb->set_cell(0, {2, 9}, "3.5", error), error.c_str());
    QCOMPARE(wb->last_write(), std::uint64_t(3));
    QVERIFY(!wb->save(error));
    QVERIFY2(QString::fromStdString(error).contains("link"), error.c_str());
    QVERIFY(wb->has_unsaved_writes());
    QCOMPARE(read_file(other + "/rich.xlsx"), target);
    QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList{"rich.xlsx"});
    QVERIFY(QFileInfo(path).isSymLink());

    // With the link gone, the readings taken since the last save are written.
    if (back == "removed")
        QVERIFY(QFile::remove(path));
    else if (back == "moved back")
        QCOMPARE(rename(local(aside).c_str(), local(path).c_str()), 0);
    else
        QVERIFY(replace_file(path, read_file(fixture("rich.xlsx"))));
    QVERIFY2(wb->save(error), error.c_str());
    QVERIFY(!wb->has_unsaved_writes());
    QVERIFY(wb->take_lost_writes().empty());
    QCOMPARE(wb->take_change_elsewhere().has_value(), back == "copy");
    auto check = Workbook::open(local(path), error);
    QVERIFY(check && !QFileInfo(path).isSymLink());
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 8})->value), QStringLiteral("2.5"));
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 9})->value), QStringLiteral("3.5"));
    if (back == "moved back")
        QCOMPARE(QString::fromStdString(check->cell(0, {2, 7})->value), QStringLiteral("1.5"));
    QCOMPARE(read_file(other + "/rich.xlsx"), target);
}

// The workbook's folder is swapped for a link to another folder holding a file of the same
// name: the save is refused, nothing is written there, and with the folder back the
// readings land.
void TestXlsxWorkbook::link_in_the_folder_place_is_not_followed()
{
    const QString sub = dir->filePath("shared");
    const QString other = dir->filePath("private");
    QDir().mkpath(sub);
    QDir().mkpath(other);
    QFile::copy(fixture("rich.xlsx"), sub + "/rich.xlsx");
    QFile::copy(fixture("rich.xlsx"), other + "/rich.xlsx");
    const QByteArray target = read_file(other + "/rich.xlsx");
    std::string error;
    auto wb = Workbook::open(local(sub + "/rich.xlsx"), error);
    QVERIFY(wb);
    QVERIFY(QDir().rename(sub, dir->filePath("moved")));
    QVERIFY(QFile::link(other, sub));
    QVERIFY(wb->set_cell(0, {2, 7}, "1.5", error));
    QVERIFY(!wb->save(error));
    QVERIFY2(QString::fromStdString(error).contains("folder"), error.c_str());
    QCOMPARE(read_file(other + "/rich.xlsx"), target);
    QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden), QStringList{"rich.xlsx"});

    QVERIFY(QFile::remove(sub));
    QVERIFY(QDir().rename(dir->filePath("moved"), sub));
    QVERIFY2(wb->save(error), error.c_str());
    auto check = Workbook::open(local(sub + "/rich.xlsx"), error);
    QVERIFY(check);
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 7})->value), QStringLiteral("1.5"));
    QCOMPARE(read_file(other + "/rich.xlsx"), target);
}

// The operator edits the workbook in another program during a pause: the edit is kept
// and the next reading lands as well.
void TestXlsxWorkbook::external_edit_is_kept()
{
    const QString path = copy_fixture();
    std::string error;
    auto run = Workbook::open(local(path), error);
    QVERIFY(run);
    QVERIFY(run->set_cell(0, {2, 7}, "1.1", error) && run->save(error));
    {
        auto other = Workbook::open(local(path), error);
        QVERIFY(other);
        QVERIFY(other->set_cell(1, {2, 5}, "operator", error) && other->save(error));
    }
    QVERIFY(run->set_cell(0, {2, 8}, "2.2", error));
    QVERIFY(run->save(error));
    auto check = Workbook::open(local(path), error);
    QCOMPARE(QString::fromStdString(check->cell(1, {2, 5})->value), QStringLiteral("operator"));
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 7})->value), QStringLiteral("1.1"));
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 8})->value), QStringLiteral("2.2"));

    // A change between the write and its save is caught as well: the write is applied again.
    QVERIFY(run->set_cell(0, {2, 9}, "3.3", error));
    {
        auto other = Workbook::open(local(path), error);
        QVERIFY(other->set_cell(1, {2, 6}, "second edit", error) && other->save(error));
    }
    QVERIFY(run->save(error));
    check = Workbook::open(local(path), error);
    QCOMPARE(QString::fromStdString(check->cell(1, {2, 6})->value), QStringLiteral("second edit"));
    QCOMPARE(QString::fromStdString(check->cell(0, {2, 9})->value), QStringLiteral("3.3"));
}

void TestXlsxWorkbook::unreadable_external_edit_is_not_replaced()
{
    const QString path = copy_fixture();
    std::string error;
    auto run = Workbook::open(local(path), error);
    QVERIFY(run);
    QVERIFY(write_file(path, "saved as something else"));
    QVERIFY(!run->set_cell(0, {2, 7}, "1", error));
    QVERIFY2(QString::fromStdString(error).contains("changed by another program"), error.c_str());
    QVERIFY(!run->save(error));
    QCOMPARE(read_file(path), QByteArray("saved as something else"));
}

void TestXlsxWorkbook::replay_loses_what_the_new_file_cannot_take_data()
{
    QTest::addColumn<QString>("change"); // what another program's save did to Sheet2
    QTest::addColumn<bool>("by_write");  // the change found by the next write, else the save
    QTest::newRow("sheet kept") << "kept" << false;
    QTest::newRow("sheet renamed, found by the save") << "renamed" << false;
    QTest::newRow("sheet removed, found by the save") << "removed" << false;
    QTest::newRow("sheet removed, found by the next write") << "removed" << true;
}

// A write whose save failed waits for the next save. When another program saved the file
// meanwhile without the write's sheet, the write cannot go in: it is given as lost, once,
// and the save stores the rest; it never lands on a sheet that took the name's place.
void TestXlsxWorkbook::replay_loses_what_the_new_file_cannot_take()
{
    QFETCH(QString, change);
    QFETCH(bool, by_write);
    const QString path = dir->filePath("two.xlsx");
    QVERIFY(write_file(path, zip_bytes(minimal_workbook({"", ""}))));
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    QVERIFY(wb->set_cell(0, {1, 1}, "1", error) && wb->save(error));
    QVERIFY(wb->set_cell(1, {2, 2}, "2", error));
    chmod(local(path).c_str(), 0444);
    QVERIFY(!wb->save(error));
    QVERIFY(wb->set_cell(0, {1, 2}, "3", error));
    QCOMPARE(wb->last_write(), std::uint64_t(3));

    PackageParts other = minimal_workbook({"", ""});
    if (change == "renamed") {
        std::string xml = other.parts[2].second;
        QVERIFY(other.parts[2].first == "xl/workbook.xml" && xml.find("name=\"Sheet2\"") != std::string::npos);
        xml.replace(xml.find("name=\"Sheet2\""), 13, "name=\"Renamed\"");
        other.set("xl/workbook.xml", xml);
    } else if (change == "removed") {
        other = minimal_workbook({""});
    }
    QVERIFY(replace_file(path, zip_bytes(other)));
    QVERIFY(wb->take_lost_writes().empty()); // not known before the file is read

    if (by_write) {
        QVERIFY(wb->set_cell(0, {1, 3}, "4", error));
        QCOMPARE(wb->take_lost_writes().size(), std::size_t(1));
        QVERIFY(wb->take_change_elsewhere());
    }
    QVERIFY2(wb->save(error), error.c_str());
    const std::vector<Workbook::LostWrite> lost = wb->take_lost_writes();
    if (change == "kept" || by_write) {
        QVERIFY(lost.empty());
    } else {
        QCOMPARE(lost.size(), std::size_t(1));
        QCOMPARE(lost[0].number, std::uint64_t(2));
        QCOMPARE(lost[0].sheet, std::string("Sheet2"));
        QVERIFY(lost[0].ref.column == 2 && lost[0].ref.row == 2);
        QVERIFY(lost[0].sheet_gone);
    }
    QCOMPARE(wb->take_change_elsewhere().has_value(), !by_write);
    QVERIFY(!wb->take_change_elsewhere()); // once per change
    QVERIFY(!wb->has_unsaved_writes());

    auto check = Workbook::open(local(path), error);
    QVERIFY2(check, error.c_str());
    QCOMPARE(QString::fromStdString(check->cell(0, {1, 2})->value), QStringLiteral("3"));
    const auto sheet2 = check->sheet_count() > 1 ? check->cell(1, {2, 2}) : std::nullopt;
    QCOMPARE(sheet2 ? QString::fromStdString(sheet2->value) : QString(), change == "kept" ? "2" : QString());
}

namespace {

// An Excel owner file: the name in the code page after its length, padded to 54 bytes, then
// its length and the name in UTF-16.
QByteArray excel_owner(const QByteArray &code_page, const QString &name)
{
    QByteArray b(1, char(code_page.size()));
    b = (b + code_page).leftJustified(54, ' ');
    b.append(char(name.size() & 0xFF)).append(char(name.size() >> 8));
    for (const QChar c : name)
        b.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return b.leftJustified(165, ' ');
}

} // namespace

void TestXlsxWorkbook::other_program_user_data()
{
    QTest::addColumn<QString>("lock");     // beside rich.xlsx; empty: none
    QTest::addColumn<QString>("kind");     // "file", "link" (to a file with `content`), "fifo"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("user");
    const QString lo = QStringLiteral(".~lock.rich.xlsx#");
    const QByteArray tail = ",ws-12,02.01.2027 09:15,file:///home/wang/.config/libreoffice/4;";
    QTest::newRow("no lock file") << QString() << "file" << QByteArray() << QString();
    QTest::newRow("LibreOffice, the user's name") << lo << "file" << "Wang Fang,wang" + tail << "Wang Fang";
    QTest::newRow("LibreOffice, no name set: the login") << lo << "file" << ",wang" + tail << "wang";
    // As LibreOffice 7.4 writes it for the given name "Fang;x\y" and the surname "Wang, 王".
    QTest::newRow("LibreOffice, escaped separators")
        << lo << "file" << QString("Fang\\;x\\\\y Wang\\, 王,root").toUtf8() + tail << "Fang;x\\y Wang, 王";
    QTest::newRow("LibreOffice, Chinese name") << lo << "file" << QString("王芳,wang").toUtf8() + tail << "王芳";
    QTest::newRow("LibreOffice, a forged log line dropped")
        << lo << "file" << "Eve\r\nINFO saved\x1b[0m\u202e,eve" + tail << "EveINFO saved[0m";
    QTest::newRow("LibreOffice, a long name cut") << lo << "file" << QByteArray(100, 'A') + ",a" + tail
                                                  << QString(64, 'A');
    QTest::newRow("Excel") << "~$rich.xlsx" << "file" << excel_owner("Zhang Wei", "Zhang Wei") << "Zhang Wei";
    QTest::newRow("Excel, a name beyond the code page")
        << "~$rich.xlsx" << "file" << excel_owner("\xD5\xC5\xCE\xB0", "张伟") << "张伟";
    QTest::newRow("Excel, the name at the start only") << "~$rich.xlsx" << "file" << QByteArray("\x05" "Alice") << "Alice";
    QTest::newRow("Excel, long file name shortened") << "~$ch.xlsx" << "file" << excel_owner("Li", "Li") << "Li";
    QTest::newRow("a link is not followed") << lo << "link" << "Mallory,m" + tail << QString();
    QTest::newRow("a FIFO is not opened") << lo << "fifo" << QByteArray() << QString();
}

// Who saved the workbook in another program, as its lock file names them: read when the
// engine takes that program's file, and only from a plain file beside the workbook.
void TestXlsxWorkbook::other_program_user()
{
    QFETCH(QString, lock);
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, user);
    const QString path = copy_fixture();
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY(wb);
    if (!lock.isEmpty()) {
        const QString at = dir->filePath(lock);
        if (kind == "file") {
            QVERIFY(write_file(at, content));
        } else if (kind == "link") {
            QVERIFY(write_file(dir->filePath("elsewhere"), content));
            QVERIFY(QFile::link(dir->filePath("elsewhere"), at));
        } else {
            QCOMPARE(mkfifo(local(at).c_str(), 0600), 0);
        }
    }
    QCOMPARE(QString::fromStdString(wb->other_program_user()), user);
    QVERIFY(!wb->take_change_elsewhere());
    QVERIFY(replace_file(path, read_file(fixture("rich.xlsx"))));
    QVERIFY(wb->set_cell(0, {2, 7}, "1", error));
    const std::optional<std::string> by = wb->take_change_elsewhere();
    QVERIFY(by);
    QCOMPARE(QString::fromStdString(*by), user);
}

// Another program's save is read before the next reading needs it; a write still waiting
// for its save, or a file that cannot be read, is left to the write path, which loses
// nothing and gives the reason.
void TestXlsxWorkbook::external_edit_read_ahead()
{
    const QString path = copy_fixture();
    std::string error;
    auto run = Workbook::open(local(path), error);
    QVERIFY(run);
    using R = Workbook::Refresh;
    const std::vector<std::string> ahead{run->sheet_name(0), "no such sheet"};
    QCOMPARE(run->refresh(ahead), R::Unchanged);
    QVERIFY(run->set_cell(0, {2, 7}, "1.1", error) && run->save(error));
    QCOMPARE(run->refresh(ahead), R::Unchanged); // our own save is no change

    const auto edit = [&](std::size_t sheet, CellRef ref, const char *text) {
        auto other = Workbook::open(local(path), error);
        return other && other->set_cell(sheet, ref, text, error) && other->save(error);
    };
    QVERIFY(edit(1, {2, 5}, "operator"));
    QCOMPARE(run->refresh(ahead), R::Reloaded);
    QCOMPARE(run->refresh(ahead), R::Unchanged);
    QCOMPARE(QString::fromStdString(run->cell(1, {2, 5})->value), QStringLiteral("operator"));
    QVERIFY(run->set_cell(0, {2, 8}, "2.2", error) && run->save(error));

    QVERIFY(run->set_cell(0, {2, 9}, "3.3", error));
    QVERIFY(edit(1, {2, 6}, "second edit"));
    QCOMPARE(run->refresh(ahead), R::Unchanged);
    QVERIFY(run->save(error));
    auto check = Workbook::open(local(path), error);
    QVERIFY(check);
    for (const auto &[sheet, cell, value] :
         {std::tuple{1, "B5", "operator"}, {1, "B6", "second edit"}, {0, "B7", "1.1"}, {0, "B8", "2.2"}, {0, "B9", "3.3"}})
        QCOMPARE(QString::fromStdString(check->cell(std::size_t(sheet), *parse_cell_ref(cell))->value),
                 QString::fromLatin1(value));

    QVERIFY(write_file(path, "saved as something else"));
    QCOMPARE(run->refresh(ahead), R::Unreadable);
    QVERIFY(!run->set_cell(0, {2, 10}, "4", error));
    QVERIFY2(QString::fromStdString(error).contains("changed by another program"), error.c_str());
    QCOMPARE(read_file(path), QByteArray("saved as something else"));
}

void TestXlsxWorkbook::lock_files_data()
{
    QTest::addColumn<QString>("lock");
    QTest::newRow("none") << QString();
    QTest::newRow("LibreOffice") << ".~lock.measurements.xlsx#";
    QTest::newRow("Excel") << "~$measurements.xlsx";
    QTest::newRow("Excel, long name shortened") << "~$asurements.xlsx";
}

void TestXlsxWorkbook::lock_files()
{
    QFETCH(QString, lock);
    const QString path = copy_fixture();
    QVERIFY(QFile::rename(path, dir->filePath("measurements.xlsx")));
    std::string error;
    auto wb = Workbook::open(local(dir->filePath("measurements.xlsx")), error);
    QVERIFY(wb);
    QVERIFY(!wb->open_in_other_program());
    if (lock.isEmpty())
        return;
    QVERIFY(write_file(dir->filePath(lock), "lock"));
    QVERIFY(wb->open_in_other_program());
    QFile::remove(dir->filePath(lock));
    QVERIFY(!wb->open_in_other_program());
}

void TestXlsxWorkbook::stale_temp_files_removed()
{
    const QString path = copy_fixture();
    const QString stale = dir->filePath(QString::fromStdString(Workbook::temp_prefix("rich.xlsx")) + "Ab12Cd");
    const QString unrelated = dir->filePath(QString::fromStdString(Workbook::temp_prefix("other.xlsx")) + "Ab12Cd");
    QVERIFY(write_file(stale, "half a save"));
    QVERIFY(write_file(unrelated, "someone else's"));
    std::string error;
    QVERIFY(Workbook::open(local(path), error));
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(unrelated));
}

void TestXlsxWorkbook::permissions_kept()
{
    const QString path = copy_fixture();
    chmod(local(path).c_str(), 0640);
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY(wb->set_cell(0, {2, 7}, "1", error) && wb->save(error));
    struct stat st;
    QCOMPARE(stat(local(path).c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), 0640);
}

namespace {

// Files this process holds open that no name leads to any more.
int open_removed_files()
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        n += fd.symLinkTarget().endsWith(QLatin1String(" (deleted)")) ? 1 : 0;
    return n;
}

} // namespace

void TestXlsxWorkbook::replaced_files_let_go()
{
    // A save holds the file it replaced until release_replaced(), the next save or the end:
    // never more than one, however long the run.
    const QString path = copy_fixture();
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    const int before = open_removed_files();
    for (std::uint32_t row = 1; row <= 20; ++row) {
        QVERIFY2(wb->set_cell(0, {2, row}, std::to_string(row), error) && wb->save(error), error.c_str());
        QCOMPARE(open_removed_files(), before + 1);
    }
    wb->release_replaced();
    QCOMPARE(open_removed_files(), before);
    QVERIFY(wb->set_cell(0, {3, 1}, "1", error) && wb->save(error));
    wb.reset();
    QCOMPARE(open_removed_files(), before);
}

void TestXlsxWorkbook::calc_chain_dropped_with_formula()
{
    PackageParts p = minimal_workbook({"<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c></row>"});
    p.set("xl/calcChain.xml", "<?xml version=\"1.0\"?><calcChain "
                              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><c r=\"B1\" i=\"1\"/></calcChain>");
    std::string types = p.parts[0].second;
    types.insert(types.find("</Types>"), "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                                         "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
    p.set("[Content_Types].xml", types);
    std::string rels = p.parts[3].second;
    rels.insert(rels.find("</Relationships>"),
                "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "calcChain\" Target=\"calcChain.xml\"/>");
    p.set("xl/_rels/workbook.xml.rels", rels);
    const QString path = dir->filePath("chain.xlsx");
    QVERIFY(write_file(path, zip_bytes(p)));

    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    // A plain value write keeps the chain; replacing the formula drops it.
    QVERIFY(wb->set_cell(0, {3, 1}, "5", error) && wb->save(error));
    bool ok = false;
    entry_content(path, "xl/calcChain.xml", &ok);
    QVERIFY(ok);
    QVERIFY(wb->set_cell(0, {2, 1}, "5", error) && wb->save(error));
    entry_content(path, "xl/calcChain.xml", &ok);
    QVERIFY(!ok);
    QVERIFY(!entry_content(path, "[Content_Types].xml").contains("calcChain"));
    QVERIFY(!entry_content(path, "xl/_rels/workbook.xml.rels").contains("calcChain"));
    QVERIFY2(Workbook::open(local(path), error), error.c_str());
}

void TestXlsxWorkbook::sheets_in_workbook_order()
{
    PackageParts p = minimal_workbook({"", "", ""});
    std::string wbxml = p.parts[2].second;
    // Workbook order, not part order: the third part comes first.
    wbxml.replace(wbxml.find("<sheets>"), wbxml.find("</sheets>") - wbxml.find("<sheets>"),
                  "<sheets><sheet name=\"Zeta\" sheetId=\"3\" r:id=\"rId3\"/><sheet name=\"Alpha\" sheetId=\"1\" "
                  "r:id=\"rId1\"/><sheet name=\"Mid\" sheetId=\"2\" r:id=\"rId2\"/>");
    p.set("xl/workbook.xml", wbxml);
    std::string error;
    auto wb = Workbook::from_bytes(zip_bytes(p).toStdString(), error);
    QVERIFY2(wb, error.c_str());
    QCOMPARE(wb->sheet_count(), std::size_t(3));
    QCOMPARE(wb->sheet_name(0), std::string("Zeta"));
    QCOMPARE(wb->sheet_name(1), std::string("Alpha"));
    QCOMPARE(wb->sheet_name(2), std::string("Mid"));
}

void TestXlsxWorkbook::odd_but_intact_zips_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("local header times differ from the directory") << "times";
    // As writers stream that leave room for Zip64 sizes: the local headers ask for a later
    // version than the directory.
    QTest::newRow("sizes in data descriptors, zero in the local headers") << "streamed";
}

// Packages that spreadsheet programs and Python's zipfile read as they are: they open,
// take a reading and reopen with it.
void TestXlsxWorkbook::odd_but_intact_zips()
{
    QFETCH(QString, kind);
    const QByteArray plain = zip_bytes(minimal_workbook({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", ""}));
    const QString path = dir->filePath("odd.xlsx");
    if (kind == "times") {
        QByteArray odd = plain;
        for (const int at : headers(odd, "PK\x03\x04")) {
            put16(odd, at + 10, 0x6000); // 12:00:00
            put16(odd, at + 12, 0x5021); // 2020-01-01
        }
        QVERIFY(odd != plain);
        QVERIFY(write_file(path, odd));
    } else {
        const QString source = dir->filePath("plain.xlsx");
        QVERIFY(write_file(source, plain));
        QVERIFY(!python(QString::fromUtf8(stream_script), {source, path}).isEmpty());
        QByteArray odd = read_file(path);
        const QList<int> locals = headers(odd, "PK\x03\x04");
        QCOMPARE(locals.size(), 6);
        for (const int at : locals) {
            QVERIFY(odd[at + 6] & 0x08);
            QCOMPARE(odd.mid(at + 14, 12), QByteArray(12, '\0'));
            put16(odd, at + 4, 45);
        }
        QVERIFY(write_file(path, odd));
    }
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    QCOMPARE(wb->sheet_count(), std::size_t(2));
    QCOMPARE(QString::fromStdString(wb->cell(0, {1, 1})->value), QStringLiteral("1"));
    QVERIFY2(wb->set_cell(1, {2, 3}, "12.5", error) && wb->save(error), error.c_str());
    auto again = Workbook::open(local(path), error);
    QVERIFY2(again, error.c_str());
    QCOMPARE(QString::fromStdString(again->cell(1, {2, 3})->value), QStringLiteral("12.5"));
    QCOMPARE(QString::fromStdString(again->cell(0, {1, 1})->value), QStringLiteral("1"));
    // What the save made is whole for another reader too.
    const QJsonObject checked = python(QStringLiteral("import json, sys, zipfile\n"
                                                      "print(json.dumps({'bad': zipfile.ZipFile(sys.argv[1]).testzip()}))"),
                                       {path});
    QVERIFY(checked.contains("bad"));
    QVERIFY2(checked["bad"].isNull(), qPrintable(checked["bad"].toString()));
}

// A workbook part in UTF-16 is written back in UTF-8 with a declaration that says so.
void TestXlsxWorkbook::utf16_workbook_part()
{
    PackageParts p = minimal_workbook({""});
    std::string wbxml = p.parts[2].second;
    wbxml.replace(wbxml.find("encoding=\"UTF-8\""), 16, "encoding=\"UTF-16\"");
    std::string utf16("\xFF\xFE", 2);
    for (const char c : wbxml) {
        utf16 += c;
        utf16 += '\0';
    }
    p.set("xl/workbook.xml", utf16);
    std::string error;
    auto wb = Workbook::from_bytes(zip_bytes(p).toStdString(), error);
    QVERIFY2(wb, error.c_str());
    QVERIFY(wb->set_cell(0, {1, 1}, "1", error));
    std::string bytes;
    QVERIFY(wb->package_bytes(bytes, error));
    const QString path = dir->filePath("out.xlsx");
    QVERIFY(write_file(path, QByteArray::fromStdString(bytes)));
    const QByteArray out = entry_content(path, "xl/workbook.xml");
    QVERIFY2(out.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") && out.contains("fullCalcOnLoad=\"1\""), out.constData());
    QVERIFY(Workbook::open(local(path), error));
}

void TestXlsxWorkbook::chart_sheets_listed_not_written_data()
{
    QTest::addColumn<int>("chart");
    QTest::newRow("chart sheet after the worksheets") << 2;
    QTest::newRow("chart sheet before the worksheets") << 0;
}

// Chart sheets count among the sheets but not among the worksheets, and take no cells;
// the worksheets, found by name, take them wherever the chart sheet stands.
void TestXlsxWorkbook::chart_sheets_listed_not_written()
{
    QFETCH(int, chart);
    PackageParts p = minimal_workbook({"", "", ""});
    const std::string n = std::to_string(chart + 1);
    std::string rels = p.parts[3].second;
    const std::string worksheet_type = "relationships/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"";
    rels.replace(rels.find(worksheet_type), worksheet_type.size(), "relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"");
    p.set("xl/_rels/workbook.xml.rels", rels);
    p.remove("xl/worksheets/sheet" + n + ".xml");
    p.set("xl/chartsheets/sheet1.xml", "<chartsheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>");
    std::string error;
    auto wb = Workbook::from_bytes(zip_bytes(p).toStdString(), error);
    QVERIFY2(wb, error.c_str());
    QCOMPARE(wb->sheet_count(), std::size_t(3));
    QCOMPARE(wb->worksheet_count(), std::size_t(2));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(wb->sheet_name(std::size_t(i)), "Sheet" + std::to_string(i + 1));
        QCOMPARE(wb->is_worksheet(std::size_t(i)), i != chart);
    }
    QVERIFY(!wb->set_cell(std::size_t(chart), {1, 1}, "1", error));
    QVERIFY2(QString::fromStdString(error).contains("not a worksheet"), error.c_str());
    const std::string last = chart == 2 ? "Sheet2" : "Sheet3";
    const auto index = wb->find_sheet(last);
    QVERIFY(index);
    QVERIFY2(wb->set_cell(*index, {1, 1}, "4.5", error), error.c_str());
    std::string bytes;
    QVERIFY(wb->package_bytes(bytes, error));
    auto again = Workbook::from_bytes(bytes, error);
    QVERIFY2(again, error.c_str());
    QCOMPARE(QString::fromStdString(again->cell(*again->find_sheet(last), {1, 1})->value), QStringLiteral("4.5"));
}

void TestXlsxWorkbook::sheets_without_part_data()
{
    QTest::addColumn<QString>("entry");
    QTest::newRow("macro module, relationship missing")
        << "<sheet name=\"Module1\" sheetId=\"9\" state=\"veryHidden\" r:id=\"rId9\"/>";
    QTest::newRow("dialog sheet, no relationship id") << "<sheet name=\"Dialog1\" sheetId=\"9\"/>";
}

// A sheet entry without a part of its own is listed and takes no cells; the worksheets
// around it are written as usual.
void TestXlsxWorkbook::sheets_without_part()
{
    QFETCH(QString, entry);
    PackageParts p = minimal_workbook({"", ""});
    std::string wbxml = p.parts[2].second;
    const std::string second = "<sheet name=\"Sheet2\"";
    wbxml.insert(wbxml.find(second), entry.toStdString());
    p.set("xl/workbook.xml", wbxml);
    const QString path = dir->filePath("odd.xlsx");
    QVERIFY(write_file(path, zip_bytes(p)));
    std::string error;
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    QCOMPARE(wb->sheet_count(), std::size_t(3));
    QCOMPARE(wb->worksheet_count(), std::size_t(2));
    QVERIFY(wb->is_worksheet(0) && !wb->is_worksheet(1) && wb->is_worksheet(2));
    QCOMPARE(wb->sheet_name(2), std::string("Sheet2"));
    QVERIFY(!wb->set_cell(1, {1, 1}, "1", error));
    QVERIFY2(wb->set_cell(2, {1, 1}, "7.5", error) && wb->save(error), error.c_str());
    auto again = Workbook::open(local(path), error);
    QVERIFY2(again, error.c_str());
    QCOMPARE(QString::fromStdString(again->cell(2, {1, 1})->value), QStringLiteral("7.5"));
}

void TestXlsxWorkbook::bad_input_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray good = zip_bytes(minimal_workbook({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}));
    auto with = [](void (*change)(PackageParts &)) {
        PackageParts p = minimal_workbook({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
        change(p);
        return zip_bytes(p);
    };
    QTest::newRow("not a zip") << "a.xlsx" << QByteArray("just some text, long enough to be a file") << "not a spreadsheet workbook";
    QTest::newRow("empty file") << "a.xlsx" << QByteArray() << "not a spreadsheet workbook";
    QTest::newRow("truncated zip") << "a.xlsx" << good.left(good.size() / 2) << "damaged workbook";
    QTest::newRow("truncated central directory") << "a.xlsx" << good.left(good.size() - 10) << "damaged workbook";
    QTest::newRow("zip of something else") << "a.xlsx" << with([](PackageParts &p) {
        p.parts.clear();
        p.set("readme.txt", "hello");
    }) << "not a spreadsheet workbook";
    QTest::newRow("workbook part missing") << "a.xlsx" << with([](PackageParts &p) { p.remove("xl/workbook.xml"); })
                                           << "part xl/workbook.xml is missing";
    QTest::newRow("sheet part missing") << "a.xlsx" << with([](PackageParts &p) { p.remove("xl/worksheets/sheet1.xml"); })
                                        << "is missing";
    QTest::newRow("workbook not XML") << "a.xlsx" << with([](PackageParts &p) { p.set("xl/workbook.xml", "<workbook><sheets>"); })
                                      << "not valid XML";
    QTest::newRow("content types not XML") << "a.xlsx" << with([](PackageParts &p) { p.set("[Content_Types].xml", "<Types"); })
                                           << "not valid XML";
    QTest::newRow("no sheets") << "a.xlsx" << with([](PackageParts &p) {
        p.set("xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>");
    }) << "no sheets";
    QTest::newRow("entity expansion") << "a.xlsx" << with([](PackageParts &p) {
        p.set("xl/workbook.xml", "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><workbook/>");
    }) << "not valid XML";
    QTest::newRow("Strict OOXML") << "a.xlsx" << with([](PackageParts &p) {
        p.set("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/"
                             "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    }) << "Strict OOXML not supported";
    QTest::newRow("binary workbook") << "a.xlsb" << with([](PackageParts &p) {
        p.set("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>");
    }) << "xlsb";

    // Writes would land in the wrong sheet or overwrite each other.
    {
        PackageParts p = minimal_workbook({"", ""});
        std::string wbxml = p.parts[2].second;
        wbxml.replace(wbxml.find("name=\"Sheet2\""), 13, "name=\"SHEET1\"");
        p.set("xl/workbook.xml", wbxml);
        QTest::newRow("two sheets of one name") << "a.xlsx" << zip_bytes(p) << "sheet list";
    }
    {
        PackageParts p = minimal_workbook({"", ""});
        std::string rels = p.parts[3].second;
        rels.replace(rels.find("worksheets/sheet2.xml"), 21, "worksheets/sheet1.xml");
        p.set("xl/_rels/workbook.xml.rels", rels);
        QTest::newRow("two sheets on one part") << "a.xlsx" << zip_bytes(p) << "sheet list";
    }

    // Damaged layouts, which readers would read differently.
    {
        QByteArray b = zip_bytes(minimal_workbook({"", ""}));
        const int at = headers(b, "PK\x03\x04").value(2); // xl/workbook.xml
        QCOMPARE(b.mid(at + 30, 15), QByteArray("xl/workbook.xml"));
        b[at + 30 + 3] = 'W';
        QTest::newRow("local header names another part") << "a.xlsx" << b << "is not where the table of contents says";
    }
    {
        QByteArray b = zip_bytes(minimal_workbook({"", ""}));
        const int at = headers(b, "PK\x03\x04").value(0);
        put16(b, at + 18, 7);
        QTest::newRow("local header gives another size") << "a.xlsx" << b << "two different sizes";
    }
    {
        QByteArray b = zip_bytes(minimal_workbook({"", ""}));
        b.replace("xl/worksheets/sheet2.xml", "xl/worksheets/sheet1.xml");
        QTest::newRow("part stored twice") << "a.xlsx" << b << "is stored twice";
    }

    QByteArray cfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    cfb.append(QByteArray(504, '\0'));
    QByteArray encrypted = cfb;
    for (const char c : QByteArray("EncryptionInfo")) {
        encrypted.append(c);
        encrypted.append('\0');
    }
    QTest::newRow("encrypted workbook") << "a.xlsx" << encrypted << "encrypted workbook";
    QTest::newRow("old format under a new name") << "a.xlsx" << cfb << "old .xls format is not supported";
    QTest::newRow("old format") << "a.xls" << cfb << "old .xls format is not supported";
    QTest::newRow("new format named .xls") << "a.XLS" << good << "old .xls format is not supported";

    {
        PackageParts p = minimal_workbook({""});
        QByteArray bomb = zip_bytes(p);
        const QByteArray name("xl/worksheets/sheet1.xml");
        for (int at = bomb.indexOf(name); at >= 0; at = bomb.indexOf(name, at + 1)) {
            const bool central = bomb.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4);
            const int size_at = central ? at - 46 + 24 : at - 30 + 22;
            bomb.replace(size_at, 4, QByteArray("\xF0\xFF\xFF\xFF", 4)); // 4 GB claimed
        }
        QTest::newRow("overstated size") << "a.xlsx" << bomb << "damaged workbook";
    }
}

void TestXlsxWorkbook::not_a_file()
{
    const QString fifo = dir->filePath("pipe.xlsx");
    QCOMPARE(mkfifo(local(fifo).c_str(), 0644), 0);
    std::string error;
    QVERIFY(!Workbook::open(local(fifo), error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("not a spreadsheet workbook"));
    QVERIFY(!Workbook::open(local(dir->path()), error));
    QVERIFY(!Workbook::open(local(dir->filePath("missing.xlsx")), error));
    QCOMPARE(QString::fromStdString(error), QStringLiteral("file not found"));
}

// Bad input opens nothing, says why and leaves the file as it was.
void TestXlsxWorkbook::bad_input()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = dir->filePath(name);
    QVERIFY(write_file(path, bytes));
    std::string error;
    QVERIFY(!Workbook::open(local(path), error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
    QCOMPARE(read_file(path), bytes);
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

// A worksheet's own XML is read when the sheet is first used: damage there refuses the
// first write (and every later one) with the reason, and leaves the file as it was.
void TestXlsxWorkbook::bad_sheet_content_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    auto with = [](void (*change)(PackageParts &)) {
        PackageParts p = minimal_workbook({"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
        change(p);
        return zip_bytes(p);
    };
    QTest::newRow("sheet not XML") << "a.xlsx" << with([](PackageParts &p) { p.set("xl/worksheets/sheet1.xml", "<worksheet><sheetData><row>"); })
                                   << "damaged sheet XML";
    QTest::newRow("huge row number") << "a.xlsx" << with([](PackageParts &p) {
        p.set("xl/worksheets/sheet1.xml", worksheet_xml("<row r=\"4000000000\"/>"));
    }) << "bad row number";
    // A part whose directory entries understate its size: inflating it must stop there.
    {
        PackageParts p = minimal_workbook({std::string(3 << 20, ' ')});
        QByteArray bomb = zip_bytes(p);
        const QByteArray name("xl/worksheets/sheet1.xml");
        for (int at = bomb.indexOf(name); at >= 0; at = bomb.indexOf(name, at + 1)) {
            const bool central = bomb.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4);
            const int size_at = central ? at - 46 + 24 : at - 30 + 22;
            const char small[4] = {0x00, 0x04, 0, 0}; // 1 kB
            bomb.replace(size_at, 4, QByteArray(small, 4));
        }
        QTest::newRow("understated size") << "a.xlsx" << bomb << "damaged workbook";
    }
    // A sheet large enough to be read ahead on several threads, its CRC checked in pieces.
    {
        QByteArray bytes = zip_bytes(large_workbook());
        const QByteArray name("xl/worksheets/sheet1.xml");
        for (int at = bytes.indexOf(name); at >= 0; at = bytes.indexOf(name, at + 1)) {
            const bool central = bytes.mid(at - 46, 4) == QByteArray("PK\x01\x02", 4);
            const int crc_at = central ? at - 46 + 16 : at - 30 + 14;
            set_le32(bytes, crc_at, le32(bytes, crc_at) ^ 0x00100000u);
        }
        QTest::newRow("large sheet, wrong CRC") << "a.xlsx" << bytes << "is corrupt";
    }
}

void TestXlsxWorkbook::bad_sheet_content()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = dir->filePath(name);
    QVERIFY(write_file(path, bytes));
    // Read at the first write, or ahead of it on a thread of its own: the same refusal.
    for (const bool ahead : {false, true}) {
        std::string error;
        auto wb = Workbook::open(local(path), error);
        QVERIFY2(wb, error.c_str());
        QVERIFY(wb->is_worksheet(0));
        if (ahead)
            wb->prepare(0);
        QVERIFY(!wb->cell(0, {1, 1}));
        for (int attempt = 0; attempt < 2; ++attempt) {
            error.clear();
            QVERIFY(!wb->set_cell(0, {1, 1}, "2", error));
            QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
        }
        QVERIFY(!wb->has_unsaved_writes());
        QVERIFY(wb->save(error));
        wb.reset();
        QCOMPARE(read_file(path), bytes);
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }
}

// A sheet read ahead takes writes as one read at its first write does; the sheets not
// written stay as they were; a workbook can go while a sheet is still being read.
void TestXlsxWorkbook::sheets_read_ahead()
{
    const QString path = copy_fixture();
    const auto before = raw_entries(path);
    std::string error;
    {
        auto wb = Workbook::open(local(path), error);
        QVERIFY(wb);
        wb->prepare(0);
        wb->prepare(0);
        wb->prepare(1);
    }
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    wb->prepare(0);
    wb->prepare(1);
    QCOMPARE(QString::fromStdString(wb->cell(0, *parse_cell_ref("B6"))->value), QStringLiteral("10.06"));
    QVERIFY2(wb->set_cell(0, *parse_cell_ref("B7"), "4.5", error) && wb->save(error), error.c_str());
    QVERIFY2(wb->set_cell(0, *parse_cell_ref("B8"), "5.5", error) && wb->save(error), error.c_str());
    const auto after = raw_entries(path);
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].name != "xl/worksheets/sheet1.xml" && before[i].name != "xl/workbook.xml")
            QVERIFY2(after[i].compressed == before[i].compressed, before[i].name.c_str());
    const QJsonObject r = python(QString::fromUtf8(read_back_script), {path, "B7", "B8", "B6"});
    const QJsonObject cells = r["cells"].toObject();
    QCOMPARE(cells["B7"].toObject()["value"].toDouble(), 4.5);
    QCOMPARE(cells["B8"].toObject()["value"].toDouble(), 5.5);
    QCOMPARE(cells["B6"].toObject()["value"].toDouble(), 10.06);
}

// A large sheet read ahead (in pieces, on several threads) takes a write where one read at
// the write would, and the saved file holds it with every other row as it was.
void TestXlsxWorkbook::large_sheet_read_ahead()
{
    const QString path = dir->filePath("large.xlsx");
    QVERIFY(write_file(path, zip_bytes(large_workbook())));
    std::string error;
    {
        auto wb = Workbook::open(local(path), error);
        QVERIFY2(wb, error.c_str());
        wb->prepare(0);
        QVERIFY2(wb->set_cell(0, {2, large_rows - 1}, "2.5", error) && wb->save(error), error.c_str());
    }
    auto wb = Workbook::open(local(path), error);
    QVERIFY2(wb, error.c_str());
    for (const std::uint32_t r : {1u, 2u, std::uint32_t(large_rows / 2), std::uint32_t(large_rows)})
        QCOMPARE(wb->cell(0, {1, r})->value, std::to_string(r));
    QCOMPARE(wb->cell(0, {2, large_rows - 1})->value, std::string("2.5"));
}

// What a cell holds as the operator would read it (the run shows it when asking whether to
// write over filled cells): shared texts by their text, not their index.
void TestXlsxWorkbook::cell_contents_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("value"); // "-" when the cell does not exist
    QTest::newRow("number") << "A1" << "1.5";
    QTest::newRow("shared text") << "B1" << "Part";
    QTest::newRow("shared rich text, phonetic run left out") << "C1" << "Bold and plain";
    QTest::newRow("shared text with a prefix") << "D1" << "x:Mean";
    QTest::newRow("index past the table: the index") << "E1" << "9";
    QTest::newRow("inline text") << "F1" << "inline";
    QTest::newRow("empty cell") << "G1" << "-";
}

void TestXlsxWorkbook::cell_contents()
{
    QFETCH(QString, cell);
    QFETCH(QString, value);
    PackageParts p = minimal_workbook({"<row r=\"1\"><c r=\"A1\"><v>1.5</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
                                       "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>2</v></c>"
                                       "<c r=\"E1\" t=\"s\"><v>9</v></c><c r=\"F1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
                                       "</row>"});
    const auto rels = std::find_if(p.parts.begin(), p.parts.end(),
                                   [](const auto &part) { return part.first == "xl/_rels/workbook.xml.rels"; });
    QVERIFY(rels != p.parts.end());
    rels->second.insert(rels->second.find("</Relationships>"),
                        "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>");
    p.set("xl/sharedStrings.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Part</t></si>"
          "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r><rPh sb=\"0\" eb=\"1\"><t>ruby</t></rPh></si>"
          "<x:si><x:t>x:Mean</x:t></x:si></sst>");
    std::string error;
    auto wb = Workbook::from_bytes(zip_bytes(p).toStdString(), error);
    QVERIFY2(wb, error.c_str());
    const auto content = wb->cell(0, *parse_cell_ref(cell.toStdString()));
    QCOMPARE(content ? QString::fromStdString(content->value) : QStringLiteral("-"), value);
}

QTEST_GUILESS_MAIN(TestXlsxWorkbook)
#include "tst_xlsxworkbook.moc"
