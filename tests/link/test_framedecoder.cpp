#include "base/config.h"
#include "link/framedecoder.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestFrameDecoder final : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void reports_unit_data();
    void reports_unit();
};

void TestFrameDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QVariant>("allow_autodata"); // invalid: key absent from config.ini
    QTest::addColumn<QString>("text");

    const QVariant absent;
    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };

    // Worked examples.
    QTest::newRow("positive mm 2 decimals") << hex("0020001234") << absent << "12.34";
    QTest::newRow("negative drops trailing zero") << hex("00a0000560") << absent << "-5.6";
    QTest::newRow("inch 4 decimals") << hex("0062004865") << absent << "0.4865";
    QTest::newRow("trailing zeros and point vanish") << hex("0020010000") << absent << "100";
    QTest::newRow("largest code 1") << hex("0021999999") << absent << "999.999";
    QTest::newRow("negative zero is plain zero") << hex("00a0000000") << absent << "0";
    QTest::newRow("exponent form below 1e-4") << hex("0023000007") << absent << "7e-05";
    QTest::newRow("automatic, setting absent") << hex("0000001234") << absent << "";
    QTest::newRow("automatic, setting 1") << hex("0000001234") << QVariant("1") << "12.34";
    QTest::newRow("4 bytes") << hex("00201234") << absent << "";

    // Length is checked before anything else.
    QTest::newRow("6 bytes") << hex("002000123400") << QVariant("1") << "";
    QTest::newRow("empty payload") << QByteArray() << absent << "";

    // The automatic-reading setting.
    QTest::newRow("automatic, setting 0") << hex("0000001234") << QVariant("0") << "";
    QTest::newRow("automatic, setting not a number") << hex("0000001234") << QVariant("yes") << "";
    QTest::newRow("automatic, setting other non-zero") << hex("0080001234") << QVariant("7") << "-12.34";
    QTest::newRow("always-accepted ignores setting 0") << hex("0020001234") << QVariant("0") << "12.34";

    // Sign, zeros, magnitudes.
    QTest::newRow("negative zero 5 decimals") << hex("00a3000000") << absent << "0";
    QTest::newRow("negative inch zero") << hex("00e2000000") << absent << "0";
    QTest::newRow("largest code 0") << hex("0020999999") << absent << "9999.99";
    QTest::newRow("largest code 2") << hex("0022999999") << absent << "99.9999";
    QTest::newRow("largest code 3") << hex("0023999999") << absent << "9.99999";
    QTest::newRow("largest negative code 3") << hex("00a3999999") << absent << "-9.99999";
    QTest::newRow("1e-05") << hex("0023000001") << absent << "1e-05";
    QTest::newRow("9e-05") << hex("0023000009") << absent << "9e-05";
    QTest::newRow("negative 3e-05") << hex("00a3000003") << absent << "-3e-05";
    QTest::newRow("10 at 5 decimals is 0.0001") << hex("0023000010") << absent << "0.0001";
    QTest::newRow("every digit position") << hex("0021123456") << absent << "123.456";

    // Unit and ignored bits.
    QTest::newRow("mm twin of the inch frame") << hex("0022004865") << absent << "0.4865";
    QTest::newRow("byte 0 and flag bits 2-4 ignored") << hex("ff3c001234") << absent << "12.34";

    // A nibble above 9 is no digit: the frame is corrupt and gives no reading, in
    // whichever of the six places it stands.
    QTest::newRow("corrupt: 00 20 00 0A 00") << hex("0020000a00") << absent << "";
    QTest::newRow("corrupt: F in the top place") << hex("0020f00000") << absent << "";
    QTest::newRow("corrupt: A in the 10000 place") << hex("00200a0000") << absent << "";
    QTest::newRow("corrupt: B in the 1000 place") << hex("002000b000") << absent << "";
    QTest::newRow("corrupt: C in the units place") << hex("002000000c") << absent << "";
    QTest::newRow("corrupt: negative inch") << hex("00e21234a6") << absent << "";
    QTest::newRow("corrupt: automatic, setting 1") << hex("000000ff00") << QVariant("1") << "";
}

void TestFrameDecoder::decodes()
{
    QFETCH(QByteArray, frame);
    QFETCH(QVariant, allow_autodata);
    QFETCH(QString, text);

    // A settings file of its own for each row: settings are read once per file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    set_config_directory_for_tests(dir.path());
    const QString file = dir.filePath("config.ini");
    if (allow_autodata.isValid()) {
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue("MAIN/allow_autodata", allow_autodata);
        ini.sync();
        QCOMPARE(ini.status(), QSettings::NoError);
    }

    const QString result = decode_frame(frame);

    QCOMPARE(result, text);
    QVERIFY(!result.isNull());
}

// The unit travels with the reading; the text stays the bare number for the cell.
void TestFrameDecoder::reports_unit_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("inch");
    QTest::addColumn<QString>("text");

    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    QTest::newRow("inch") << hex("0062004865") << true << "0.4865";
    QTest::newRow("mm") << hex("0022004865") << false << "0.4865";
    QTest::newRow("negative inch") << hex("00e2004865") << true << "-0.4865";
    QTest::newRow("inch with every other flag") << hex("ff7f999999") << true << "9.99999";
}

void TestFrameDecoder::reports_unit()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, inch);
    QFETCH(QString, text);

    QTemporaryDir dir; // no config.ini: the defaults
    QVERIFY(dir.isValid());
    set_config_directory_for_tests(dir.path());
    const Reading reading = decode_reading(frame);
    QVERIFY(reading.valid());
    QCOMPARE(reading.text, text);
    QCOMPARE(reading.unit, inch ? LengthUnit::Inch : LengthUnit::Millimetre);
    QCOMPARE(unit_symbol(reading.unit), inch ? QStringLiteral("in") : QStringLiteral("mm"));
}

QTEST_GUILESS_MAIN(TestFrameDecoder)
#include "test_framedecoder.moc"
