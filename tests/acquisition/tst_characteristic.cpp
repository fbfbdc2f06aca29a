// What a row measures: exact decimals, the verdict against limits and tolerances, the
// conversion between inches and millimetres with its places, the spoken words, the stored
// settings and the calibration rules at the start of a run.

#include "acquisition/characteristic.h"
#include "acquisition/readingintake.h"

#include <QJsonDocument>
#include <QTest>

Q_DECLARE_METATYPE(Characteristic)
Q_DECLARE_METATYPE(RowQuality)

namespace {

std::optional<Decimal> dec(const QString &text) { return text.isEmpty() ? std::nullopt : Decimal::parse(text); }

Characteristic limits(const QString &lower, const QString &upper, const QString &plausible_low = {},
                      const QString &plausible_high = {})
{
    Characteristic c;
    c.lower = dec(lower);
    c.upper = dec(upper);
    c.plausible_low = dec(plausible_low);
    c.plausible_high = dec(plausible_high);
    return c;
}

} // namespace

class TestCharacteristic final : public QObject
{
    Q_OBJECT

private slots:
    void decimals_data();
    void decimals();
    void verdicts_data();
    void verdicts();
    void tolerance_forms_data();
    void tolerance_forms();
    void readings_data();
    void readings();
    void deviation_from_converted_limits();
    void spoken_data();
    void spoken();
    void settings_survive_their_stored_form();
    void malformed_settings_read_as_defaults();
    void offsets_data();
    void offsets();
    void calibration_data();
    void calibration();
};

void TestCharacteristic::decimals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shown"); // as parsed
    QTest::addColumn<int>("places");
    QTest::addColumn<QString>("rounded");
    QTest::newRow("plain") << "12.34" << true << "12.34" << 1 << "12.3";
    QTest::newRow("half rounds away from zero") << "12.345" << true << "12.345" << 2 << "12.35";
    QTest::newRow("negative half away from zero") << "-12.345" << true << "-12.345" << 2 << "-12.35";
    QTest::newRow("more places pads") << "5" << true << "5" << 3 << "5.000";
    QTest::newRow("leading point") << ".5" << true << "0.5" << 1 << "0.5";
    QTest::newRow("plus sign, zeros kept") << "+0.040" << true << "0.040" << 2 << "0.04";
    QTest::newRow("small negative") << "-0.004" << true << "-0.004" << 2 << "0.00";
    QTest::newRow("comma") << "12,34" << false << "" << 0 << "";
    QTest::newRow("exponent") << "1e3" << false << "" << 0 << "";
    QTest::newRow("two points") << "1.2.3" << false << "" << 0 << "";
    QTest::newRow("sign alone") << "-" << false << "" << 0 << "";
    QTest::newRow("empty") << "" << false << "" << 0 << "";
    QTest::newRow("sixteen digits") << "1234567890123456" << false << "" << 0 << "";
}

void TestCharacteristic::decimals()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<Decimal> d = Decimal::parse(text);
    QCOMPARE(d.has_value(), valid);
    if (!valid)
        return;
    QFETCH(QString, shown);
    QFETCH(int, places);
    QFETCH(QString, rounded);
    QCOMPARE(d->text(), shown);
    QCOMPARE(d->rounded(places).text(), rounded);
}

void TestCharacteristic::verdicts_data()
{
    QTest::addColumn<Characteristic>("c");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("by");
    const auto row = [](const char *name, const Characteristic &c, const char *value, VerdictKind kind,
                        const char *by = "0") {
        QTest::newRow(name) << c << QString(value) << int(kind) << QString(by);
    };
    const Characteristic both = limits("12.25", "12.30", "0", "150");
    row("inside", both, "12.28", VerdictKind::InTolerance);
    row("on the lower limit", both, "12.25", VerdictKind::InTolerance);
    row("on the upper limit, other places", both, "12.3", VerdictKind::InTolerance);
    row("above, exactly", both, "12.34", VerdictKind::Above, "0.04");
    row("below", both, "12.2", VerdictKind::Below, "0.05");
    row("caliper left open", both, "150.01", VerdictKind::Implausible);
    row("below the plausible range", both, "-0.01", VerdictKind::Implausible);
    row("upper limit only", limits("", "0.02"), "0.03", VerdictKind::Above, "0.01");
    row("upper limit only, far below", limits("", "0.02"), "-5", VerdictKind::InTolerance);
    row("no limits", limits("", ""), "12.34", VerdictKind::None);
    row("plausible range without limits", limits("", "", "0", "10"), "11", VerdictKind::Implausible);
    row("negative limits", limits("-1.50", "-1.40"), "-1.52", VerdictKind::Below, "0.02");
}

void TestCharacteristic::verdicts()
{
    QFETCH(Characteristic, c);
    QFETCH(QString, value);
    QFETCH(int, kind);
    QFETCH(QString, by);
    const Verdict v = judge_value(c, *Decimal::parse(value));
    QCOMPARE(int(v.kind), kind);
    if (v.out())
        QCOMPARE(v.by, *Decimal::parse(by));
}

void TestCharacteristic::tolerance_forms_data()
{
    QTest::addColumn<QString>("nominal");
    QTest::addColumn<QString>("minus");
    QTest::addColumn<QString>("plus");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("lower");
    QTest::addColumn<QString>("upper");
    QTest::newRow("symmetric") << "12.30" << "-0.05" << "0.05" << true << "12.25" << "12.35";
    QTest::newRow("one-sided plus") << "10" << "0" << "0.1" << true << "10" << "10.1";
    QTest::newRow("both below nominal (a shaft)") << "20" << "-0.041" << "-0.020" << true << "19.959"
                                                 << "19.980";
    QTest::newRow("minus above plus refused") << "10" << "0.1" << "-0.1" << false << "" << "";
}

void TestCharacteristic::tolerance_forms()
{
    QFETCH(QString, nominal);
    QFETCH(QString, minus);
    QFETCH(QString, plus);
    QFETCH(bool, accepted);
    Characteristic c;
    QCOMPARE(c.set_tolerance(*dec(nominal), *dec(minus), *dec(plus)), accepted);
    if (!accepted) {
        QVERIFY(!c.has_limits());
        return;
    }
    QFETCH(QString, lower);
    QFETCH(QString, upper);
    QCOMPARE(*c.lower, *dec(lower));
    QCOMPARE(*c.upper, *dec(upper));
    QCOMPARE(*c.nominal, *dec(nominal));
}

// A reading as the row takes it: the unit the row writes in, the value converted exactly at
// the places asked for, and judged in that unit.
void TestCharacteristic::readings_data()
{
    QTest::addColumn<RowQuality>("q");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("sent_in_inches");
    QTest::addColumn<int>("run_unit"); // -1 none yet, else a LengthUnit
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("written_in_inches");
    QTest::addColumn<int>("kind");
    const int none = -1;
    const int mm = int(LengthUnit::Millimetre);
    const int in = int(LengthUnit::Inch);

    RowQuality automatic;
    QTest::newRow("first reading sets the unit") << automatic << "0.4865" << true << none << "0.4865" << true
                                                 << int(VerdictKind::None);
    QTest::newRow("inches into a millimetre run, exactly") << automatic << "0.4865" << true << mm << "12.36"
                                                           << false << int(VerdictKind::None);
    QTest::newRow("millimetres into an inch run") << automatic << "12.34" << false << in << "0.4858" << true
                                                  << int(VerdictKind::None);
    QTest::newRow("places the tool sends, not the text's") << automatic << "0.484@4" << true << mm << "12.29"
                                                           << false << int(VerdictKind::None);
    QTest::newRow("negative inches") << automatic << "-0.0005" << true << mm << "-0.01" << false
                                     << int(VerdictKind::None);

    RowQuality as_sent;
    as_sent.unit = RowUnit::AsSent;
    QTest::newRow("as sent keeps the unit") << as_sent << "0.4865" << true << mm << "0.4865" << true
                                            << int(VerdictKind::None);

    RowQuality fine = automatic;
    fine.unit = RowUnit::Millimetre;
    fine.characteristic.decimals = 4;
    QTest::newRow("places set: the exact product") << fine << "0.4865" << true << none << "12.3571" << false
                                                   << int(VerdictKind::None);
    QTest::newRow("places set, same unit, padded") << fine << "12.3" << false << none << "12.3000" << false
                                                   << int(VerdictKind::None);

    RowQuality bore;
    bore.characteristic.unit = LengthUnit::Millimetre;
    bore.characteristic.lower = dec("12.25");
    bore.characteristic.upper = dec("12.30");
    QTest::newRow("characteristic unit over the run's") << bore << "0.4850" << true << in << "12.32" << false
                                                        << int(VerdictKind::Above);
    QTest::newRow("in tolerance after conversion") << bore << "0.4840" << true << none << "12.29" << false
                                                   << int(VerdictKind::InTolerance);

    RowQuality inch_limits = automatic;
    inch_limits.unit = RowUnit::Millimetre;
    inch_limits.characteristic.unit = LengthUnit::Inch;
    inch_limits.characteristic.lower = dec("0.4840");
    inch_limits.characteristic.upper = dec("0.4850");
    QTest::newRow("limits in inches, row in millimetres") << inch_limits << "12.30" << false << none << "12.30"
                                                          << false << int(VerdictKind::InTolerance);
    QTest::newRow("limits in inches, below") << inch_limits << "12.29" << false << none << "12.29" << false
                                             << int(VerdictKind::Below);
}

void TestCharacteristic::readings()
{
    QFETCH(RowQuality, q);
    QFETCH(QString, sent);
    QFETCH(bool, sent_in_inches);
    QFETCH(int, run_unit);
    QFETCH(QString, written);
    QFETCH(bool, written_in_inches);
    QFETCH(int, kind);
    // "text@places": the places the frame gave, beyond what the text shows.
    const QStringList parts = sent.split('@');
    sent = parts.first();
    const Reading reading{sent, sent_in_inches ? LengthUnit::Inch : LengthUnit::Millimetre,
                          parts.size() > 1 ? parts.at(1).toInt() : -1};
    const std::optional<LengthUnit> run =
        run_unit < 0 ? std::nullopt : std::optional<LengthUnit>(LengthUnit(run_unit));
    const JudgedReading j = judge_reading(q, reading, run);
    QCOMPARE(j.written.text, written);
    QCOMPARE(j.written.unit, written_in_inches ? LengthUnit::Inch : LengthUnit::Millimetre);
    QCOMPARE(j.converted, written_in_inches != sent_in_inches);
    QCOMPARE(j.sent.text, sent);
    QCOMPARE(int(j.verdict.kind), kind);
    const QJsonObject context = reading_context(q, j);
    QCOMPARE(context.contains("sent_value"), j.converted);
    if (j.converted)
        QCOMPARE(context.value("sent_unit").toString(), sent_in_inches ? QString("in") : QString("mm"));
}

void TestCharacteristic::deviation_from_converted_limits()
{
    RowQuality q;
    q.unit = RowUnit::Millimetre;
    q.characteristic.unit = LengthUnit::Inch;
    q.characteristic.lower = dec("0.4840"); // 12.29360 mm
    const JudgedReading j = judge_reading(q, Reading{"12.29", LengthUnit::Millimetre}, std::nullopt);
    QCOMPARE(int(j.verdict.kind), int(VerdictKind::Below));
    QCOMPARE(j.verdict.by.text(), QString("0.0036"));
}

void TestCharacteristic::spoken_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("above") << "12.34" << false << "12.34, out, above by 0.04";
    QTest::newRow("below") << "12.20" << false << "12.20, out, below by 0.05";
    QTest::newRow("in") << "12.28" << false << "12.28, in tolerance";
    QTest::newRow("implausible") << "150.01" << false << "150.01, implausible";
    QTest::newRow("fewer places than the limit") << "12.2" << false << "12.2, out, below by 0.05";
    QTest::newRow("negative, Chinese number") << "-1" << true << "\u8d1f1, implausible";
}

void TestCharacteristic::spoken()
{
    QFETCH(QString, value);
    QFETCH(bool, chinese);
    QFETCH(QString, spoken);
    RowQuality q;
    q.characteristic = limits("12.25", "12.30", "0", "150");
    const JudgedReading j = judge_reading(q, Reading{value, LengthUnit::Millimetre}, std::nullopt);
    QCOMPARE(spoken_verdict(j, chinese, &ReadingIntake::spoken_form), spoken);
    // Without limits the reading alone, as before.
    const JudgedReading bare = judge_reading(RowQuality(), Reading{value, LengthUnit::Millimetre}, std::nullopt);
    QCOMPARE(spoken_verdict(bare, true, &ReadingIntake::spoken_form), ReadingIntake::spoken_form(value, true));
}

void TestCharacteristic::settings_survive_their_stored_form()
{
    RowQuality q;
    q.characteristic.name = QStringLiteral("Bore \u00d812");
    q.characteristic.set_tolerance(*dec("12.30"), *dec("-0.05"), *dec("0.050"));
    q.characteristic.plausible_low = dec("0");
    q.characteristic.plausible_high = dec("150");
    q.characteristic.unit = LengthUnit::Inch;
    q.characteristic.decimals = 3;
    q.unit = RowUnit::Millimetre;
    q.verdict_cell = VerdictCell::Neighbour;
    q.verdict_offset = {2, -1};
    q.time_cell = true;
    q.time_offset = {0, 1};
    q.gauge_id = QStringLiteral("G-0042");
    q.calibration_due = QDate(2027, 3, 31);
    QVERIFY(!q.is_default());
    const RowQuality back = RowQuality::from_json(q.to_json());
    QCOMPARE(back.to_json(), q.to_json());
    QCOMPARE(back.characteristic.upper->text(), QString("12.350"));
    QCOMPARE(back.calibration_due, q.calibration_due);
    QCOMPARE(back.verdict_offset, (CellOffset{2, -1}));
    QVERIFY(RowQuality().is_default());
    QVERIFY(RowQuality::from_json(RowQuality().to_json()).is_default());
}

void TestCharacteristic::malformed_settings_read_as_defaults()
{
    const QJsonObject odd{{"upper", "12,5"}, {"lower", 3}, {"unit", "furlong"},    {"decimals", 40},
                          {"time_cell", "yes"}, {"calibration_due", "31.03.2027"}, {"verdict_offset", "x"}};
    const RowQuality q = RowQuality::from_json(odd);
    QVERIFY2(q.is_default(), qPrintable(QJsonDocument(q.to_json()).toJson()));
}

void TestCharacteristic::offsets_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("result");
    QTest::newRow("next column") << "B4" << 1 << 0 << "C4";
    QTest::newRow("past Z") << "Z9" << 1 << 0 << "AA9";
    QTest::newRow("row above") << "B4" << 0 << -1 << "B3";
    QTest::newRow("left of A") << "A4" << -1 << 0 << "";
    QTest::newRow("past XFD") << "XFD1" << 1 << 0 << "";
    QTest::newRow("past the last row") << "A1048576" << 0 << 1 << "";
}

void TestCharacteristic::offsets()
{
    QFETCH(QString, cell);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(QString, result);
    QCOMPARE(offset_cell(cell, {columns, rows}), result);
}

void TestCharacteristic::calibration_data()
{
    QTest::addColumn<QList<QDate>>("due");
    QTest::addColumn<QList<int>>("due_soon");
    QTest::addColumn<QList<int>>("overdue");
    const QDate today(2027, 1, 3);
    QTest::newRow("none given") << QList<QDate>{QDate(), QDate()} << QList<int>{} << QList<int>{};
    QTest::newRow("due today is due, not overdue") << QList<QDate>{today} << QList<int>{0} << QList<int>{};
    QTest::newRow("yesterday is overdue") << QList<QDate>{today.addDays(-1)} << QList<int>{} << QList<int>{0};
    QTest::newRow("within the warning days") << QList<QDate>{today.addDays(7), today.addDays(8)}
                                             << QList<int>{0} << QList<int>{};
    QTest::newRow("mixed") << QList<QDate>{today.addDays(30), today.addDays(-30), today.addDays(2)}
                           << QList<int>{2} << QList<int>{1};
}

void TestCharacteristic::calibration()
{
    QFETCH(QList<QDate>, due);
    QFETCH(QList<int>, due_soon);
    QFETCH(QList<int>, overdue);
    const CalibrationCheck check = check_calibration(due, QDate(2027, 1, 3), 7);
    QCOMPARE(check.due_soon, due_soon);
    QCOMPARE(check.overdue, overdue);
}

QTEST_GUILESS_MAIN(TestCharacteristic)
#include "tst_characteristic.moc"
