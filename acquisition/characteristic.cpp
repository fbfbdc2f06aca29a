#include "acquisition/characteristic.h"

#include "base/config.h"
#include "sheet/xlsx/cellvalue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonValue>

namespace {

using wide = __int128;

wide power10(int n)
{
    wide p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// n / d rounded half away from zero; d > 0.
wide divide_rounded(wide n, wide d)
{
    const wide magnitude = (n < 0 ? -n : n);
    const wide q = (magnitude + d / 2) / d;
    return n < 0 ? -q : q;
}

qint64 narrowed(wide v)
{
    // Every value here comes from at most 15 digits and 9 places; a result past 18 digits
    // would be a limit typed as nonsense, kept at the edge rather than wrapped.
    constexpr wide edge = wide(999999999999999999LL);
    return qint64(v > edge ? edge : v < -edge ? -edge : v);
}

QJsonValue decimal_json(const std::optional<Decimal> &d) { return d ? QJsonValue(d->text()) : QJsonValue(); }

std::optional<Decimal> decimal_from(const QJsonObject &o, const char *key)
{
    return Decimal::parse(o.value(QLatin1String(key)).toString());
}

QJsonObject offset_json(const CellOffset &o)
{
    return QJsonObject{{QStringLiteral("columns"), o.columns}, {QStringLiteral("rows"), o.rows}};
}

CellOffset offset_from(const QJsonValue &v, const CellOffset &fallback)
{
    const QJsonObject o = v.toObject();
    if (o.isEmpty())
        return fallback;
    return {o.value(QStringLiteral("columns")).toInt(fallback.columns),
            o.value(QStringLiteral("rows")).toInt(fallback.rows)};
}

const char *unit_key(RowUnit u)
{
    switch (u) {
    case RowUnit::Millimetre: return "mm";
    case RowUnit::Inch: return "in";
    case RowUnit::AsSent: return "as sent";
    case RowUnit::Automatic: break;
    }
    return "automatic";
}

} // namespace

std::optional<Decimal> Decimal::parse(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t.at(i) == QLatin1Char('-') || t.at(i) == QLatin1Char('+'))) {
        negative = t.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 units = 0;
    int digits = 0;
    int scale = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        const QChar c = t.at(i);
        if (c == QLatin1Char('.') && !point) {
            point = true;
            continue;
        }
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        if (++digits > 15 || (point && scale == max_scale))
            return std::nullopt;
        units = units * 10 + (c.unicode() - '0');
        if (point)
            ++scale;
    }
    if (digits == 0)
        return std::nullopt;
    return Decimal{negative ? -units : units, scale};
}

QString Decimal::text() const
{
    const bool negative = units < 0;
    QString digits = QString::number(negative ? -units : units);
    if (scale > 0) {
        if (digits.size() <= scale)
            digits.prepend(QString(scale - digits.size() + 1, QLatin1Char('0')));
        digits.insert(digits.size() - scale, QLatin1Char('.'));
    }
    return negative ? QLatin1Char('-') + digits : digits;
}

Decimal Decimal::rounded(int decimals) const
{
    decimals = qBound(0, decimals, max_scale);
    if (decimals >= scale)
        return {narrowed(wide(units) * power10(decimals - scale)), decimals};
    return {narrowed(divide_rounded(units, power10(scale - decimals))), decimals};
}

int Decimal::compare(const Decimal &other) const
{
    const int s = qMax(scale, other.scale);
    const wide a = wide(units) * power10(s - scale);
    const wide b = wide(other.units) * power10(s - other.scale);
    return a < b ? -1 : a > b ? 1 : 0;
}

Decimal Decimal::plus(const Decimal &other) const
{
    const int s = qMax(scale, other.scale);
    return {narrowed(wide(units) * power10(s - scale) + wide(other.units) * power10(s - other.scale)), s};
}

Decimal Decimal::minus(const Decimal &other) const { return plus(other.negated()); }

Decimal convert_length(const Decimal &value, LengthUnit from, LengthUnit to, int decimals)
{
    decimals = qBound(0, decimals, Decimal::max_scale);
    if (from == to)
        return value.rounded(decimals);
    // value * 254 / 10 for inches to millimetres, value * 10 / 254 the other way; both
    // worked in integers at the target's places.
    const wide target = power10(decimals);
    const wide v = value.units;
    const wide n = from == LengthUnit::Inch ? v * 254 * target : v * 10 * target;
    const wide d = from == LengthUnit::Inch ? 10 * power10(value.scale) : 254 * power10(value.scale);
    return {narrowed(divide_rounded(n, d)), decimals};
}

bool Characteristic::is_empty() const
{
    return name.isEmpty() && !nominal && !lower && !upper && !plausible_low && !plausible_high && !unit &&
           decimals < 0;
}

bool Characteristic::set_tolerance(const Decimal &nominal_value, const Decimal &minus, const Decimal &plus)
{
    if (minus.compare(plus) > 0)
        return false;
    nominal = nominal_value;
    lower = nominal_value.plus(minus);
    upper = nominal_value.plus(plus);
    return true;
}

Verdict judge_value(const Characteristic &c, const Decimal &value)
{
    Verdict v;
    if ((c.plausible_low && value.compare(*c.plausible_low) < 0) ||
        (c.plausible_high && value.compare(*c.plausible_high) > 0)) {
        v.kind = VerdictKind::Implausible;
        return v;
    }
    if (!c.has_limits())
        return v;
    if (c.lower && value.compare(*c.lower) < 0) {
        v.kind = VerdictKind::Below;
        v.by = c.lower->minus(value);
    } else if (c.upper && value.compare(*c.upper) > 0) {
        v.kind = VerdictKind::Above;
        v.by = value.minus(*c.upper);
    } else {
        v.kind = VerdictKind::InTolerance;
    }
    return v;
}

bool RowQuality::is_default() const
{
    return characteristic.is_empty() && unit == RowUnit::Automatic && verdict_cell == VerdictCell::None &&
           verdict_offset == CellOffset{1, 0} && !time_cell && time_offset == CellOffset{1, 0} &&
           gauge_id.isEmpty() && calibration_due.isNull();
}

QJsonObject RowQuality::to_json() const
{
    QJsonObject o;
    const Characteristic &c = characteristic;
    const auto put = [&o](const char *key, const QJsonValue &v) {
        if (!v.isNull() && !v.isUndefined())
            o.insert(QLatin1String(key), v);
    };
    put("name", c.name.isEmpty() ? QJsonValue() : QJsonValue(c.name));
    put("nominal", decimal_json(c.nominal));
    put("lower", decimal_json(c.lower));
    put("upper", decimal_json(c.upper));
    put("plausible_low", decimal_json(c.plausible_low));
    put("plausible_high", decimal_json(c.plausible_high));
    if (c.unit)
        put("limits_unit", QLatin1String(*c.unit == LengthUnit::Inch ? "in" : "mm"));
    if (c.decimals >= 0)
        put("decimals", c.decimals);
    put("unit", QLatin1String(unit_key(unit)));
    put("verdict_cell", QLatin1String(verdict_cell == VerdictCell::Neighbour ? "neighbour"
                                      : verdict_cell == VerdictCell::Fill    ? "fill"
                                                                             : "none"));
    put("verdict_offset", offset_json(verdict_offset));
    put("time_cell", time_cell);
    put("time_offset", offset_json(time_offset));
    put("gauge_id", gauge_id.isEmpty() ? QJsonValue() : QJsonValue(gauge_id));
    put("calibration_due",
        calibration_due.isValid() ? QJsonValue(calibration_due.toString(Qt::ISODate)) : QJsonValue());
    return o;
}

RowQuality RowQuality::from_json(const QJsonObject &o)
{
    RowQuality q;
    Characteristic &c = q.characteristic;
    c.name = o.value(QStringLiteral("name")).toString();
    c.nominal = decimal_from(o, "nominal");
    c.lower = decimal_from(o, "lower");
    c.upper = decimal_from(o, "upper");
    c.plausible_low = decimal_from(o, "plausible_low");
    c.plausible_high = decimal_from(o, "plausible_high");
    const QString limits_unit = o.value(QStringLiteral("limits_unit")).toString();
    if (limits_unit == QLatin1String("mm"))
        c.unit = LengthUnit::Millimetre;
    else if (limits_unit == QLatin1String("in"))
        c.unit = LengthUnit::Inch;
    const int decimals = o.value(QStringLiteral("decimals")).toInt(-1);
    c.decimals = decimals >= 0 && decimals <= Decimal::max_scale ? decimals : -1;
    const QString unit = o.value(QStringLiteral("unit")).toString();
    for (RowUnit u : {RowUnit::Millimetre, RowUnit::Inch, RowUnit::AsSent})
        if (unit == QLatin1String(unit_key(u)))
            q.unit = u;
    const QString verdict_cell = o.value(QStringLiteral("verdict_cell")).toString();
    q.verdict_cell = verdict_cell == QLatin1String("neighbour") ? VerdictCell::Neighbour
        : verdict_cell == QLatin1String("fill")                  ? VerdictCell::Fill
                                                                 : VerdictCell::None;
    q.verdict_offset = offset_from(o.value(QStringLiteral("verdict_offset")), q.verdict_offset);
    q.time_cell = o.value(QStringLiteral("time_cell")).toBool(false);
    q.time_offset = offset_from(o.value(QStringLiteral("time_offset")), q.time_offset);
    q.gauge_id = o.value(QStringLiteral("gauge_id")).toString();
    q.calibration_due = QDate::fromString(o.value(QStringLiteral("calibration_due")).toString(), Qt::ISODate);
    return q;
}

quint32 verdict_fill(VerdictKind kind)
{
    switch (kind) {
    case VerdictKind::InTolerance: return 0xFFC6EFCE;
    case VerdictKind::Below:
    case VerdictKind::Above: return 0xFFFFC7CE;
    case VerdictKind::Implausible: return 0xFFFFEB9C;
    case VerdictKind::None: break;
    }
    return 0;
}

QString JudgedReading::verdict_word() const
{
    switch (verdict.kind) {
    case VerdictKind::InTolerance: return QStringLiteral("OK");
    case VerdictKind::Below: return QStringLiteral("below");
    case VerdictKind::Above: return QStringLiteral("above");
    case VerdictKind::Implausible: return QStringLiteral("implausible");
    case VerdictKind::None: break;
    }
    return QString();
}

JudgedReading judge_reading(const RowQuality &q, const Reading &sent, std::optional<LengthUnit> run_unit)
{
    JudgedReading j;
    j.sent = sent;
    j.written = sent;
    const Characteristic &c = q.characteristic;
    LengthUnit unit = sent.unit;
    switch (q.unit) {
    case RowUnit::Millimetre: unit = LengthUnit::Millimetre; break;
    case RowUnit::Inch: unit = LengthUnit::Inch; break;
    case RowUnit::Automatic: unit = c.unit ? *c.unit : run_unit ? *run_unit : sent.unit; break;
    case RowUnit::AsSent: break;
    }
    const std::optional<Decimal> value = Decimal::parse(sent.text);
    if (!value)
        return j; // not a plain decimal: written as sent, not judged
    Decimal written = *value;
    if (unit != sent.unit) {
        // A tool sends millimetres with two places and inches with four: the other unit's
        // reading gets the places of the row's unit, unless the characteristic sets them.
        const int sent_places = qMax(sent.decimals, value->scale);
        const int places = c.decimals >= 0                ? c.decimals
            : unit == LengthUnit::Millimetre              ? qMax(sent_places - 2, 0)
                                                          : sent_places + 2;
        written = convert_length(*value, sent.unit, unit, places);
        j.converted = true;
    } else if (c.decimals >= 0) {
        written = value->rounded(c.decimals);
    }
    j.written = Reading{written.text(), unit, written.scale};
    // Limits in another unit than the written value's are compared after converting them.
    Characteristic limits = c;
    if (c.unit && *c.unit != unit) {
        const auto to_written = [&](std::optional<Decimal> &d) {
            if (d)
                d = convert_length(*d, *c.unit, unit, Decimal::max_scale);
        };
        to_written(limits.lower);
        to_written(limits.upper);
        to_written(limits.plausible_low);
        to_written(limits.plausible_high);
    }
    j.verdict = judge_value(limits, written);
    // Exact from limits in the written unit; from converted ones, two places finer than the
    // reading, so that a small excess does not read as 0.
    if (j.verdict.out() && c.unit && *c.unit != unit)
        j.verdict.by = j.verdict.by.rounded(written.scale + 2);
    return j;
}

QString spoken_verdict(const JudgedReading &judged, bool chinese, QString (*number)(const QString &, bool))
{
    const QString value = number(judged.written.text, chinese);
    const QString by = number(judged.verdict.by.text(), chinese);
    switch (judged.verdict.kind) {
    case VerdictKind::InTolerance:
        return QCoreApplication::translate("QuellixReceiver", "%1, in tolerance").arg(value);
    case VerdictKind::Below:
        return QCoreApplication::translate("QuellixReceiver", "%1, out, below by %2").arg(value, by);
    case VerdictKind::Above:
        return QCoreApplication::translate("QuellixReceiver", "%1, out, above by %2").arg(value, by);
    case VerdictKind::Implausible:
        return QCoreApplication::translate("QuellixReceiver", "%1, implausible").arg(value);
    case VerdictKind::None:
        break;
    }
    return value;
}

QString offset_cell(const QString &cell, const CellOffset &offset)
{
    const auto ref = xlsx::parse_cell_ref(cell.toStdString());
    if (!ref)
        return QString();
    const qint64 column = qint64(ref->column) + offset.columns;
    const qint64 row = qint64(ref->row) + offset.rows;
    if (column < 1 || column > xlsx::max_column || row < 1 || row > xlsx::max_row)
        return QString();
    return QString::fromStdString(xlsx::format_cell_ref({std::uint32_t(column), std::uint32_t(row)}));
}

QJsonObject reading_context(const RowQuality &q, const JudgedReading &judged)
{
    QJsonObject o;
    const Characteristic &c = q.characteristic;
    if (!c.is_empty()) {
        QJsonObject ch;
        if (!c.name.isEmpty())
            ch.insert(QStringLiteral("name"), c.name);
        const auto put = [&ch](const char *key, const std::optional<Decimal> &d) {
            if (d)
                ch.insert(QLatin1String(key), d->text());
        };
        put("nominal", c.nominal);
        put("lower", c.lower);
        put("upper", c.upper);
        if (c.unit)
            ch.insert(QStringLiteral("unit"), unit_symbol(*c.unit));
        if (c.decimals >= 0)
            ch.insert(QStringLiteral("decimals"), c.decimals);
        o.insert(QStringLiteral("characteristic"), ch);
    }
    if (judged.verdict.kind != VerdictKind::None)
        o.insert(QStringLiteral("verdict"), judged.verdict_word());
    if (judged.verdict.out())
        o.insert(QStringLiteral("deviation"), judged.verdict.by.text());
    if (judged.converted) {
        o.insert(QStringLiteral("sent_value"), judged.sent.text);
        o.insert(QStringLiteral("sent_unit"), unit_symbol(judged.sent.unit));
    }
    if (!q.gauge_id.isEmpty())
        o.insert(QStringLiteral("gauge"), q.gauge_id);
    return o;
}

CalibrationCheck check_calibration(const QList<QDate> &due, const QDate &today, int warn_days)
{
    CalibrationCheck check;
    for (int r = 0; r < due.size(); ++r) {
        const QDate &d = due.at(r);
        if (!d.isValid())
            continue;
        // Valid through its due day; named from warn_days before.
        if (d < today)
            check.overdue << r;
        else if (today.daysTo(d) <= warn_days)
            check.due_soon << r;
    }
    return check;
}

int calibration_warn_days()
{
    bool ok = false;
    const int days =
        read_config(config_path(), QStringLiteral("/MAIN/calibration_warn_days"), 7).toInt(&ok);
    return ok && days >= 0 ? days : 7;
}
