#include "sheet/xlsx/sharedstrings.h"

#include <QtTest>

using xlsx::SharedStrings;

namespace {

constexpr const char *head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                             "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                             "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"9\">";

QStringList texts(const SharedStrings &table)
{
    QStringList out;
    for (std::size_t i = 0; i < table.size(); ++i)
        out << QString::fromStdString(std::string(*table.text(i)));
    return out;
}

} // namespace

// The table is read as the part inflates: the texts must not depend on where the pieces
// are cut, so every case is fed whole and then in pieces of every size up to its length.
class TestSharedStrings : public QObject
{
    Q_OBJECT

private slots:
    void items_data();
    void items();
    void malformed_gives_no_texts_data();
    void malformed_gives_no_texts();
};

void TestSharedStrings::items_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain") << "<si><t>Part</t></si><si><t>Mean</t></si>" << QStringList{"Part", "Mean"};
    QTest::newRow("rich runs joined, phonetic left out")
        << "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r>"
           "<rPh sb=\"0\" eb=\"1\"><t>ruby</t></rPh></si>"
        << QStringList{"Bold and plain"};
    QTest::newRow("prefixed names") << "<x:si><x:t>x:Mean</x:t></x:si>" << QStringList{"x:Mean"};
    QTest::newRow("entities and references")
        << "<si><t>a&amp;b &lt;c&gt; &quot;d&apos; &#956;m &#x2300;</t></si>"
        << QStringList{QString::fromUtf8("a&b <c> \"d' \xce\xbcm \xe2\x8c\x80")};
    QTest::newRow("line ends read as line feeds, a referenced CR kept")
        << "<si><t>one\r\ntwo\rthree&#13;</t></si>" << QStringList{"one\ntwo\nthree\r"};
    QTest::newRow("CDATA and comments") << "<si><t>a<![CDATA[<b>&amp;]]><!-- not text -->c</t></si>"
                                        << QStringList{"a<b>&amp;c"};
    QTest::newRow("empty items keep their places")
        << "<si/><si><t/></si><si><t></t></si><si><t>last</t></si>" << QStringList{"", "", "", "last"};
    QTest::newRow("white space kept") << "<si><t xml:space=\"preserve\">  </t></si>" << QStringList{"  "};
    QTest::newRow("Chinese") << QString::fromUtf8("<si><t>\xe5\xb9\xb3\xe5\x9d\x87</t></si>")
                             << QStringList{QString::fromUtf8("\xe5\xb9\xb3\xe5\x9d\x87")};
    QTest::newRow("no items") << "" << QStringList{};
}

void TestSharedStrings::items()
{
    QFETCH(QString, body);
    QFETCH(QStringList, expected);
    const std::string xml = std::string(head) + body.toStdString() + "</sst>\n";
    for (std::size_t piece = 1; piece <= xml.size(); ++piece) {
        SharedStrings table;
        bool ok = true;
        for (std::size_t at = 0; ok && at < xml.size(); at += piece)
            ok = table.feed(std::string_view(xml).substr(at, piece), false);
        QVERIFY(ok && table.feed({}, true));
        QCOMPARE(texts(table), expected);
        QVERIFY(!table.text(table.size()));
    }
}

void TestSharedStrings::malformed_gives_no_texts_data()
{
    QTest::addColumn<QString>("xml");
    QTest::newRow("unclosed table") << QString(head) + "<si><t>a</t></si>";
    QTest::newRow("cut inside a tag") << QString(head) + "<si><t>a</t></si><si";
    QTest::newRow("document type") << "<!DOCTYPE sst [<!ENTITY e \"x\">]><sst><si><t>a</t></si></sst>";
    QTest::newRow("stray close") << "</sst><si><t>a</t></si>";
}

void TestSharedStrings::malformed_gives_no_texts()
{
    QFETCH(QString, xml);
    const std::string bytes = xml.toStdString();
    for (std::size_t piece : {std::size_t(1), std::size_t(7), bytes.size()}) {
        SharedStrings table;
        bool ok = true;
        for (std::size_t at = 0; ok && at < bytes.size(); at += piece)
            ok = table.feed(std::string_view(bytes).substr(at, piece), false);
        QVERIFY(!(ok && table.feed({}, true)));
        QCOMPARE(table.size(), std::size_t(0));
    }
}

QTEST_GUILESS_MAIN(TestSharedStrings)
#include "tst_sharedstrings.moc"
