// Cell addresses, typed values and patching of one worksheet's XML.
#include "sheet/xlsx/cellvalue.h"
#include "sheet/xlsx/worksheet.h"

#include <QtTest>

#include <pugixml.hpp>
#include <zlib.h>

#include <random>

using namespace xlsx;

Q_DECLARE_METATYPE(std::string)

namespace {

const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

std::string sheet(const std::string &data, const std::string &before = std::string())
{
    return "<?xml version=\"1.0\"?>\n<worksheet " + ns + ">" + before + "<sheetData>" + data
           + "</sheetData><pageMargins left=\"0.7\"/></worksheet>";
}

bool well_formed(const std::string &xml)
{
    pugi::xml_document doc;
    return bool(doc.load_buffer(xml.data(), xml.size()));
}

// Inflates the worksheet's compressed form the way an unzip would and checks its CRC.
std::string inflate_all(const Worksheet &ws, bool &crc_ok)
{
    std::string packed(std::size_t(ws.compressed_size()), '\0');
    const std::size_t got = ws.read_compressed(0, &packed[0], packed.size());
    z_stream zs{};
    inflateInit2(&zs, -15);
    std::string out(std::size_t(ws.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(&packed[0]);
    zs.avail_in = uInt(got);
    zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
    zs.avail_out = uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(out.size() - zs.avail_out);
    inflateEnd(&zs);
    crc_ok = rc == Z_STREAM_END
             && crc32(0, reinterpret_cast<const Bytef *>(out.data()), uInt(out.size())) == ws.crc();
    return out;
}

} // namespace

class TestXlsxWorksheet final : public QObject
{
    Q_OBJECT

private slots:
    void cell_addresses_data();
    void cell_addresses();
    void typed_text_data();
    void typed_text();
    void patching_data();
    void patching();
    void shifted_formulas_data();
    void shifted_formulas();
    void shared_formula_source_replaced_data();
    void shared_formula_source_replaced();
    void refused_parts_data();
    void refused_parts();
    void chunks_stay_one_valid_stream();
    void blocks_follow_each_save_data();
    void blocks_follow_each_save();
    void chunk_after_a_changed_end_data();
    void chunk_after_a_changed_end();
    void large_sheet_read_in_parts_data();
    void large_sheet_read_in_parts();
};

void TestXlsxWorksheet::cell_addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<uint>("column");
    QTest::addColumn<uint>("row");
    QTest::newRow("first cell") << "A1" << true << 1u << 1u;
    QTest::newRow("lower case") << "b3" << true << 2u << 3u;
    QTest::newRow("last cell of the grid") << "XFD1048576" << true << 16384u << 1048576u;
    QTest::newRow("leading zeros of the row") << "A007" << true << 1u << 7u;
    QTest::newRow("row 0") << "A0" << false << 0u << 0u;
    QTest::newRow("four letters") << "AAAA1" << false << 0u << 0u;
    QTest::newRow("column beyond XFD") << "XFE1" << false << 0u << 0u;
    QTest::newRow("row beyond the grid") << "A1048577" << false << 0u << 0u;
    QTest::newRow("empty") << "" << false << 0u << 0u;
    QTest::newRow("no letters") << "12" << false << 0u << 0u;
    QTest::newRow("no row") << "AB" << false << 0u << 0u;
    QTest::newRow("absolute marks") << "$A$1" << false << 0u << 0u;
    QTest::newRow("sign in the row") << "A-1" << false << 0u << 0u;
    QTest::newRow("space inside") << "A 1" << false << 0u << 0u;
    QTest::newRow("trailing garbage") << "A1x" << false << 0u << 0u;
}

void TestXlsxWorksheet::cell_addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const auto ref = parse_cell_ref(text.toStdString());
    QCOMPARE(ref.has_value(), accepted);
    if (accepted) {
        QFETCH(uint, column);
        QFETCH(uint, row);
        QCOMPARE(ref->column, column);
        QCOMPARE(ref->row, row);
        QCOMPARE(QString::fromStdString(format_cell_ref(*ref)), text.toUpper().replace("A007", "A7"));
    }
}

void TestXlsxWorksheet::typed_text_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("number");
    QTest::addColumn<QString>("stored");
    QTest::newRow("decimal") << "12.34" << true << "12.34";
    QTest::newRow("negative") << "-5.6" << true << "-5.6";
    QTest::newRow("exponent") << "7e-05" << true << "7e-05";
    QTest::newRow("integer") << "100" << true << "100";
    QTest::newRow("plus sign dropped") << "+5" << true << "5";
    QTest::newRow("padding dropped") << " 12.5 " << true << "12.5";
    QTest::newRow("leading zeros") << "007" << true << "7";
    QTest::newRow("trailing zeros") << "12.340" << true << "12.34";
    QTest::newRow("bare fraction") << ".5" << true << "0.5";
    QTest::newRow("comma decimal is text") << "1,5" << false << "1,5";
    QTest::newRow("unit is text") << "12.3mm" << false << "12.3mm";
    QTest::newRow("empty is text") << "" << false << "";
    QTest::newRow("lone dot is text") << "." << false << ".";
    QTest::newRow("overflow is text") << "1e999" << false << "1e999";
    QTest::newRow("inf is text") << "inf" << false << "inf";
    QTest::newRow("hex is text") << "0x10" << false << "0x10";
    QTest::newRow("formula is text") << "=1+2" << false << "=1+2";
    QTest::newRow("leading apostrophe: the rest as text") << "'007" << false << "007";
    QTest::newRow("only the first apostrophe goes") << "''a " << false << "'a ";
}

void TestXlsxWorksheet::typed_text()
{
    QFETCH(QString, typed);
    QFETCH(bool, number);
    QFETCH(QString, stored);
    const CellValue v = classify_typed_text(typed.toStdString());
    QCOMPARE(v.is_number, number);
    QCOMPARE(QString::fromStdString(number ? v.number : v.text), stored);
}

void TestXlsxWorksheet::patching_data()
{
    QTest::addColumn<std::string>("xml");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<std::string>("expected");
    QTest::addColumn<bool>("formula_replaced");

    const std::string b2 = "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"C2\"><v>3</v></c></row>";
    QTest::newRow("number replaced, style kept")
        << sheet("<row r=\"2\"><c r=\"B2\" s=\"3\" t=\"n\"><v>1</v></c></row>") << "B2" << "12.34"
        << std::string("<c r=\"B2\" s=\"3\"><v>12.34</v></c>") << false;
    QTest::newRow("formula replaced cleanly")
        << sheet("<row r=\"2\"><c r=\"B2\" s=\"1\"><f>SUM(A1:A2)</f><v>3</v></c></row>") << "B2" << "5"
        << std::string("<c r=\"B2\" s=\"1\"><v>5</v></c>") << true;
    QTest::newRow("shared string becomes inline text")
        << sheet("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c></row>") << "B2" << "OK"
        << std::string("<c r=\"B2\" t=\"inlineStr\"><is><t>OK</t></is></c>") << false;
    QTest::newRow("inline text becomes number")
        << sheet("<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>x</t></is></c></row>") << "B2" << "2"
        << std::string("<c r=\"B2\"><v>2</v></c>") << false;
    QTest::newRow("cell inserted between cells") << sheet(b2) << "B2" << "2"
        << std::string("<c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c><c r=\"C2\"><v>3</v></c>") << false;
    QTest::newRow("cell appended to row") << sheet(b2) << "D2" << "4"
        << std::string("<c r=\"C2\"><v>3</v></c><c r=\"D2\"><v>4</v></c></row>") << false;
    QTest::newRow("cell put before the first") << sheet("<row r=\"2\"><c r=\"C2\"><v>3</v></c></row>") << "A2" << "1"
        << std::string("<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"C2\">") << false;
    QTest::newRow("row inserted between rows")
        << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"><v>3</v></c></row>") << "A2" << "7"
        << std::string("</row><row r=\"2\"><c r=\"A2\"><v>7</v></c></row><row r=\"3\">") << false;
    QTest::newRow("row appended")
        << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>") << "A9" << "9"
        << std::string("</row><row r=\"9\"><c r=\"A9\"><v>9</v></c></row></sheetData>") << false;
    QTest::newRow("row put before the first")
        << sheet("<row r=\"5\"><c r=\"A5\"><v>5</v></c></row>") << "A2" << "2"
        << std::string("<sheetData><row r=\"2\"><c r=\"A2\"><v>2</v></c></row><row r=\"5\">") << false;
    QTest::newRow("first row of an empty sheet")
        << ("<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData /><pageMargins left=\"0.7\"/></worksheet>") << "C3" << "1"
        << std::string("<sheetData><row r=\"3\"><c r=\"C3\"><v>1</v></c></row></sheetData><pageMargins") << false;
    QTest::newRow("cells without addresses get them")
        << sheet("<row r=\"4\"><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c></row>") << "B4" << "9"
        << std::string("<c r=\"A4\"><v>1</v></c><c r=\"B4\"><v>9</v></c><c r=\"C4\"><v>3</v></c>") << false;
    QTest::newRow("rows without numbers are counted")
        << sheet("<row><c r=\"A1\"><v>1</v></c></row><row><c r=\"A2\"><v>2</v></c></row>") << "B2" << "5"
        << std::string("<c r=\"A2\"><v>2</v></c><c r=\"B2\"><v>5</v></c>") << false;
    QTest::newRow("new cell takes the column style")
        << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "<cols><col min=\"2\" max=\"3\" width=\"9\" style=\"4\"/></cols>")
        << "C5" << "1.5" << std::string("<c r=\"C5\" s=\"4\"><v>1.5</v></c>") << false;
    QTest::newRow("new cell takes the row style")
        << sheet("<row r=\"5\" s=\"7\" customFormat=\"1\"><c r=\"A5\" s=\"7\"/></row>") << "B5" << "1"
        << std::string("<c r=\"B5\" s=\"7\"><v>1</v></c>") << false;
    QTest::newRow("text escaped")
        << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>") << "A1" << "a<b & c"
        << std::string("<t>a&lt;b &amp; c</t>") << false;
    QTest::newRow("edge spaces preserved") << sheet("") << "A1" << " x "
        << std::string("<t xml:space=\"preserve\"> x </t>") << false;
    QTest::newRow("control character escaped") << sheet("") << "A1" << "a\x01z"
        << std::string("<t>a_x0001_z</t>") << false;
    QTest::newRow("prefixed elements")
        << std::string("<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
                       "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>")
        << "B1" << "2" << std::string("<x:c r=\"B1\"><x:v>2</x:v></x:c></x:row>") << false;
    QTest::newRow("dimension grows")
        << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "<dimension ref=\"A1:B2\"/>") << "D9" << "1"
        << std::string("<dimension ref=\"A1:D9\"/>") << false;
    QTest::newRow("row spans grow")
        << sheet("<row r=\"1\" spans=\"1:2\"><c r=\"A1\"><v>1</v></c></row>") << "E1" << "1"
        << std::string("<row r=\"1\" spans=\"1:5\">") << false;
    QTest::newRow("white space and comments of other cells kept")
        << sheet("<row r=\"1\">\n  <c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  </t></is></c><!-- n -->\n</row>")
        << "B1" << "1"
        << std::string("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">  </t></is></c><!-- n -->\n<c r=\"B1\">")
        << false;
}

void TestXlsxWorksheet::patching()
{
    QFETCH(std::string, xml);
    QFETCH(QString, cell);
    QFETCH(QString, typed);
    QFETCH(std::string, expected);
    QFETCH(bool, formula_replaced);
    std::string error;
    auto ws = Worksheet::from_xml(xml, error);
    QVERIFY2(ws, error.c_str());
    const CellRef ref = *parse_cell_ref(cell.toStdString());
    QVERIFY2(ws->set_cell(ref, classify_typed_text(typed.toStdString()), error), error.c_str());
    const std::string out = ws->xml();
    QVERIFY2(out.find(expected) != std::string::npos, out.c_str());
    QVERIFY2(well_formed(out), out.c_str());
    QCOMPARE(ws->formula_replaced(), formula_replaced);
    const auto content = ws->cell(ref);
    QVERIFY(content);
    const CellValue v = classify_typed_text(typed.toStdString());
    QCOMPARE(QString::fromStdString(content->value), QString::fromStdString(v.is_number ? v.number : encode_cell_text(v.text)));
    // Everything outside sheetData is untouched, apart from the dimension.
    if (expected.find("dimension") == std::string::npos)
        QCOMPARE(out.substr(0, out.find("sheetData")), xml.substr(0, xml.find("sheetData")));
}

void TestXlsxWorksheet::shifted_formulas_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shifted"); // empty: refused
    QTest::newRow("relative reference") << "A1*2" << 1 << 0 << "A2*2";
    QTest::newRow("anchors stay") << "$A$1+B$2+$C3" << 2 << 1 << "$A$1+C$2+$C5";
    QTest::newRow("range") << "SUM(A1:B2)" << 1 << 1 << "SUM(B2:C3)";
    QTest::newRow("other sheet") << "Sheet2!A1" << 1 << 0 << "Sheet2!A2";
    QTest::newRow("quoted sheet and text") << "'My A1'!A1&\"A1\"\"B2\"" << 1 << 0 << "'My A1'!A2&\"A1\"\"B2\"";
    QTest::newRow("function names with digits") << "LOG10(A1)+ATAN2(B1,C1)" << 1 << 0 << "LOG10(A2)+ATAN2(B2,C2)";
    QTest::newRow("prefixed function") << "_xlfn.STDEV.S(B2:B9)" << 1 << 0 << "_xlfn.STDEV.S(B3:B10)";
    QTest::newRow("whole columns") << "SUM(A:A)+SUM($B:C)" << 5 << 1 << "SUM(B:B)+SUM($B:D)";
    QTest::newRow("whole rows") << "SUM(1:3)" << 1 << 0 << "SUM(2:4)";
    QTest::newRow("names and literals") << "TRUE+Rate*1E5+A1" << 1 << 0 << "TRUE+Rate*1E5+A2";
    QTest::newRow("structured reference") << "SUM(Table1[Col A1])+A1" << 1 << 0 << "SUM(Table1[Col A1])+A2";
    QTest::newRow("error literal") << "A1+#REF!" << 1 << 0 << "A2+#REF!";
    QTest::newRow("off the top") << "A1" << -1 << 0 << "";
    QTest::newRow("open text") << "\"abc" << 1 << 0 << "";
}

void TestXlsxWorksheet::shifted_formulas()
{
    QFETCH(QString, formula);
    QFETCH(int, rows);
    QFETCH(int, columns);
    QFETCH(QString, shifted);
    const auto out = shift_formula(formula.toStdString(), rows, columns);
    QCOMPARE(out ? QString::fromStdString(*out) : QString(), shifted);
}

void TestXlsxWorksheet::shared_formula_source_replaced_data()
{
    QTest::addColumn<std::string>("xml");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<std::string>("expected");

    QTest::newRow("filled down") << sheet(
        "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" ref=\"C2:C4\" si=\"0\">B2*2</f><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
        "<row r=\"4\"><c r=\"B4\"><v>1</v></c><c r=\"C4\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>")
        << "C2" << std::string("<c r=\"C3\"><f>B3*2</f><v>4</v></c></row><row r=\"4\"><c r=\"B4\"><v>1</v></c>"
                               "<c r=\"C4\"><f>B4*2</f><v>6</v></c>");
    QTest::newRow("filled across") << sheet(
        "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:D2\" si=\"3\">B$1+1</f><v>1</v></c>"
        "<c r=\"C2\"><f t=\"shared\" si=\"3\"/><v>1</v></c><c r=\"D2\"><f t=\"shared\" si=\"3\"/><v>1</v></c></row>")
        << "B2" << std::string("<c r=\"B2\"><v>9</v></c><c r=\"C2\"><f>C$1+1</f><v>1</v></c><c r=\"D2\"><f>D$1+1</f>");
    QTest::newRow("other groups untouched") << sheet(
        "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" ref=\"C2:C3\" si=\"0\">B2</f><v>2</v></c>"
        "<c r=\"D2\"><f t=\"shared\" ref=\"D2:D3\" si=\"1\">C2</f><v>2</v></c></row>"
        "<row r=\"3\"><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>4</v></c><c r=\"D3\"><f t=\"shared\" si=\"1\"/></c></row>")
        << "C2" << std::string("<c r=\"C3\"><f>B3</f><v>4</v></c><c r=\"D3\"><f t=\"shared\" si=\"1\"/></c>");
}

// Overwriting the cell that holds a shared formula's text must not leave the rest of
// its range pointing at a formula that no longer exists.
void TestXlsxWorksheet::shared_formula_source_replaced()
{
    QFETCH(std::string, xml);
    QFETCH(QString, cell);
    QFETCH(std::string, expected);
    std::string error;
    auto ws = Worksheet::from_xml(xml, error);
    QVERIFY(ws);
    QVERIFY(ws->set_cell(*parse_cell_ref(cell.toStdString()), classify_typed_text("9"), error));
    const std::string out = ws->xml();
    QVERIFY2(out.find(expected) != std::string::npos, out.c_str());
    QVERIFY(ws->formula_replaced());
    QVERIFY(well_formed(out));
}

void TestXlsxWorksheet::refused_parts_data()
{
    QTest::addColumn<std::string>("xml");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not XML") << std::string("PK\x03\x04 binary") << "damaged sheet XML";
    QTest::newRow("unclosed element") << ("<worksheet " + ns + "><sheetData><row r=\"1\"></sheetData></worksheet>")
                                      << "damaged sheet XML";
    QTest::newRow("truncated") << sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").substr(0, 120) << "damaged sheet XML";
    QTest::newRow("unquoted attribute") << sheet("<row r=1></row>") << "damaged sheet XML";
    QTest::newRow("rows out of order") << sheet("<row r=\"3\"/><row r=\"2\"/>") << "rows out of order";
    QTest::newRow("duplicate row") << sheet("<row r=\"3\"/><row r=\"3\"/>") << "rows out of order";
    QTest::newRow("row 0") << sheet("<row r=\"0\"/>") << "bad row number";
    QTest::newRow("row beyond the grid") << sheet("<row r=\"1048577\"/>") << "bad row number";
    QTest::newRow("huge row number") << sheet("<row r=\"99999999999999999999\"/>") << "bad row number";
    QTest::newRow("no sheet data") << ("<worksheet " + ns + "><pageMargins/></worksheet>") << "no sheet data";
    QTest::newRow("document type declaration")
        << ("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><worksheet " + ns + "><sheetData/></worksheet>") << "damaged sheet XML";
    QTest::newRow("Strict OOXML")
        << std::string("<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheetData/></worksheet>")
        << "Strict OOXML not supported";
    QTest::newRow("other root") << std::string("<chartsheet><sheetData/></chartsheet>") << "not a worksheet";
    QTest::newRow("two roots") << (sheet("") + "<worksheet/>") << "damaged sheet XML";
}

void TestXlsxWorksheet::refused_parts()
{
    QFETCH(std::string, xml);
    QFETCH(QString, reason);
    std::string error;
    QVERIFY(!Worksheet::from_xml(xml, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
}

// Many writes over a sheet of many chunks (some hundreds, so that the CRC is joined from
// several runs of them), in batches and one at a time as readings come: the cached
// segments must always concatenate to exactly the sheet's text with the right CRC.
void TestXlsxWorksheet::chunks_stay_one_valid_stream()
{
    std::string data;
    for (int r = 1; r <= 60000; r += 2)
        data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" s=\"1\"><v>" + std::to_string(r)
                + "</v></c><c r=\"C" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>part number " + std::to_string(r)
                + "</t></is></c></row>";
    std::string error;
    auto ws = Worksheet::from_xml(sheet(data), error);
    QVERIFY(ws);
    bool crc_ok = false;
    ws->compress();
    QCOMPARE(inflate_all(*ws, crc_ok), ws->xml());
    QVERIFY(crc_ok);

    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        for (int k = 0; k < 25; ++k) {
            // Odd rows exist, even rows are new; column B lies between existing cells.
            const CellRef ref{std::uint32_t(1 + rng() % 4), std::uint32_t(1 + rng() % 61000)};
            QVERIFY(ws->set_cell(ref, classify_typed_text(std::to_string(round * 100 + k) + ".5"), error));
        }
        ws->compress();
        QCOMPARE(inflate_all(*ws, crc_ok), ws->xml());
        QVERIFY(crc_ok);
    }
    for (int reading = 0; reading < 20; ++reading) {
        // Long texts now and then grow a chunk past its split.
        const std::string text = reading % 5 ? std::to_string(reading) : std::string(20000, char('a' + reading % 26));
        QVERIFY(ws->set_cell({5, std::uint32_t(1 + rng() % 61000)}, classify_typed_text(text), error));
        ws->compress();
        QCOMPARE(inflate_all(*ws, crc_ok), ws->xml());
        QVERIFY(crc_ok);
    }
    QVERIFY(well_formed(ws->xml()));
}

// The compressed chunks lie side by side in blocks; writes that grow one block past its
// split, add chunks after the last row or give an empty sheet its first row keep the
// pieces one stream of the sheet's text.
void TestXlsxWorksheet::blocks_follow_each_save_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("first_row"); // of the writes
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("noise");    // incompressible text, a block's worth in a few writes
    QTest::newRow("one block grows past its split") << 20000 << 300 << 1 << true;
    QTest::newRow("rows appended past the last") << 20000 << 20001 << 1 << false;
    QTest::newRow("first rows of an empty sheet") << 0 << 1 << 3 << false;
    QTest::newRow("writes spread over the sheet") << 20000 << 1 << 997 << false;
}

void TestXlsxWorksheet::blocks_follow_each_save()
{
    QFETCH(int, rows);
    QFETCH(int, first_row);
    QFETCH(int, step);
    QFETCH(bool, noise);
    std::string data;
    for (int r = 1; r <= rows; ++r)
        data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 7)
                + "</v></c><c r=\"B" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>lot " + std::to_string(r % 97)
                + "</t></is></c></row>";
    std::string error;
    auto ws = Worksheet::from_xml(sheet(data), error);
    QVERIFY(ws);
    ws->compress();
    std::mt19937 rng(11);
    bool crc_ok = false;
    for (int reading = 0; reading < 40; ++reading) {
        std::string text = std::to_string(reading) + ".5";
        if (noise) {
            text.assign(30000, ' ');
            for (char &c : text)
                c = char('!' + rng() % 90);
        }
        const CellRef ref{3, std::uint32_t(first_row + reading * step)};
        QVERIFY(ws->set_cell(ref, classify_typed_text(text), error));
        ws->compress();
        QCOMPARE(inflate_all(*ws, crc_ok), ws->xml());
        QVERIFY(crc_ok);
        QCOMPARE(ws->cell(ref)->value, encode_cell_text(text));
    }
    QVERIFY(well_formed(ws->xml()));
}

// A chunk's back references reach into the end of the chunk before. Writes to every row in
// turn, one save each, change the ends and starts of many chunks, growing or shrinking
// them, at the fast level of a small sheet and the full one of a large (incompressible)
// sheet: the next chunk must then be compressed again, or the stream inflates to other text.
void TestXlsxWorksheet::chunk_after_a_changed_end_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("row_step");  // of the sheet's row numbers; 2 leaves gaps for new rows
    QTest::addColumn<int>("first_row"); // of the writes, one row further each
    QTest::addColumn<int>("noise");     // random characters per row: the sheet compresses badly
    QTest::addColumn<int>("value");     // characters written
    QTest::newRow("fast level, values grow") << 400 << 1 << 1 << 0 << 40;
    QTest::newRow("fast level, values shrink") << 400 << 1 << 1 << 0 << 1;
    QTest::newRow("fast level, new rows between") << 400 << 2 << 1 << 0 << 12;
    QTest::newRow("full level, values grow") << 2000 << 1 << 1000 << 600 << 40;
    QTest::newRow("full level, values shrink") << 2000 << 1 << 1000 << 600 << 1;
    QTest::newRow("full level, new rows between") << 2000 << 2 << 1001 << 600 << 12;
}

void TestXlsxWorksheet::chunk_after_a_changed_end()
{
    QFETCH(int, rows);
    QFETCH(int, row_step);
    QFETCH(int, first_row);
    QFETCH(int, noise);
    QFETCH(int, value);
    std::mt19937 rng(5);
    std::string data;
    for (int i = 1; i <= rows; ++i) {
        const std::string r = std::to_string(i * row_step);
        std::string text(std::size_t(noise), ' ');
        for (char &c : text)
            c = char('a' + rng() % 26);
        data += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + std::to_string(i * 13) + "</v></c><c r=\"B" + r
                + "\" t=\"inlineStr\"><is><t>item " + std::to_string(i % 50) + text + "</t></is></c><c r=\"C" + r
                + "\" t=\"inlineStr\"><is><t>" + std::string(20, 'x') + "</t></is></c></row>";
    }
    std::string error;
    auto ws = Worksheet::from_xml(sheet(data), error);
    QVERIFY(ws);
    ws->compress();
    QVERIFY((ws->compressed_size() >= 512 * 1024) == (noise > 0));
    bool crc_ok = false;
    for (int reading = 0; reading < 120; ++reading) {
        const CellRef ref{3, std::uint32_t(first_row + reading)};
        const std::string text(std::size_t(value), char('a' + reading % 26));
        QVERIFY(ws->set_cell(ref, classify_typed_text(text), error));
        ws->compress();
        QCOMPARE(inflate_all(*ws, crc_ok), ws->xml());
        QVERIFY(crc_ok);
    }
    QVERIFY(well_formed(ws->xml()));
}

// A sheet of several megabytes is scanned for its rows on several threads, each from a
// place that looks like a row's start: whatever lies at those places (rows without
// numbers, text that only looks like a row), the rows found and the refusals are those of
// one scan from the start. Row n holds n in column A; `odd` goes before row `at` (0: before
// every hundredth row).
void TestXlsxWorksheet::large_sheet_read_in_parts_data()
{
    QTest::addColumn<std::string>("odd");
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<QString>("reason");
    QTest::newRow("numbered rows") << std::string() << 0 << true << QString();
    QTest::newRow("rows without numbers") << std::string() << 0 << false << QString();
    QTest::newRow("row-like text in comments") << std::string("<!-- <row r=\"1\"> -->") << 0 << true << QString();
    QTest::newRow("row-like text in CDATA") << std::string("<![CDATA[<row r=\"2\"></row>]]>") << 0 << false << QString();
    QTest::newRow("a row out of order midway") << std::string("<row r=\"3\"/>") << 90000 << true
                                               << "rows out of order";
    QTest::newRow("a bad row number midway") << std::string("<row r=\"x\"/>") << 90000 << true << "bad row number";
    QTest::newRow("an unclosed cell midway") << std::string("<row><c>") << 90000 << false << "damaged sheet XML";
    QTest::newRow("rows beyond the grid") << std::string("<row r=\"1048570\"/>") << 149990 << false
                                          << "row beyond the sheet";
}

void TestXlsxWorksheet::large_sheet_read_in_parts()
{
    QFETCH(std::string, odd);
    QFETCH(int, at);
    QFETCH(bool, numbered);
    QFETCH(QString, reason);
    constexpr int rows = 150000; // about 6 MB of XML
    std::string data;
    for (int r = 1, extra = 0; r <= rows; ++r) {
        if (!odd.empty() && (at ? r == at : r % 100 == 0)) {
            data += odd;
            extra += odd.rfind("<row", 0) == 0 ? 1 : 0;
        }
        const std::string n = std::to_string(r);
        data += (numbered ? "<row r=\"" + std::to_string(r + extra) + "\">" : std::string("<row>")) + "<c r=\"A"
                + std::to_string(r + extra) + "\"><v>" + n + "</v></c></row>";
    }
    const std::string xml = sheet(data);
    std::string error;
    auto ws = Worksheet::from_xml(xml, error);
    if (!reason.isEmpty()) {
        QVERIFY(!ws);
        QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
        return;
    }
    QVERIFY2(ws, error.c_str());
    QCOMPARE(ws->xml(), xml);
    for (const int r : {1, 2, 777, rows / 2, rows / 2 + 1, rows - 1, rows}) {
        const auto content = ws->cell({1, std::uint32_t(r)});
        QVERIFY2(content, std::to_string(r).c_str());
        QCOMPARE(content->value, std::to_string(r));
    }
    QVERIFY(ws->set_cell({2, std::uint32_t(rows - 3)}, classify_typed_text("4.25"), error));
    ws->compress();
    bool crc_ok = false;
    QCOMPARE(inflate_all(*ws, crc_ok), ws->xml());
    QVERIFY(crc_ok);
    QCOMPARE(ws->cell({2, std::uint32_t(rows - 3)})->value, std::string("4.25"));
}

QTEST_GUILESS_MAIN(TestXlsxWorksheet)
#include "tst_xlsxworksheet.moc"
