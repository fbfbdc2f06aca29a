#pragma once

#include "link/framedecoder.h"

#include <QDate>
#include <QJsonObject>
#include <QMetaType>
#include <QList>
#include <QString>

#include <optional>

// What a row measures and how its readings are judged and written: the characteristic with
// its limits, the row's unit, where the verdict and the reading's time go, and the gauge.
// No widgets; the intake judges every reading with it before the run writes it.

// A decimal number held exactly (units / 10^scale), so that a reading, its limits and its
// conversion never pick up binary rounding: 12.34 above 12.30 is above by 0.04, not by
// 0.0399999.
struct Decimal {
    qint64 units = 0;
    int scale = 0; // decimals, 0..max_scale

    static constexpr int max_scale = 9;

    // "-12.340", "+0.5", "3", ".5"; a decimal point only, no exponent, no group separators,
    // at most 15 digits. Empty for anything else.
    static std::optional<Decimal> parse(const QString &text);
    // The number with exactly `scale` decimals ("-0.040").
    QString text() const;
    // To `decimals` places, half away from zero when places are dropped.
    Decimal rounded(int decimals) const;
    // <0, 0, >0 as this is less than, equal to or greater than other.
    int compare(const Decimal &other) const;
    Decimal minus(const Decimal &other) const;
    Decimal plus(const Decimal &other) const;
    Decimal negated() const { return {-units, scale}; }
    bool operator==(const Decimal &other) const { return compare(other) == 0; }
};

// Converts exactly (25.4 mm to the inch) and rounds to `decimals` places.
Decimal convert_length(const Decimal &value, LengthUnit from, LengthUnit to, int decimals);

// The unit a row writes its readings in.
enum class RowUnit {
    Automatic,  // the characteristic's, else the unit of the run's first reading
    Millimetre,
    Inch,
    AsSent,     // every reading as the tool sent it, a change of unit only told
};

// The characteristic a row measures. Limits are absolute values in `unit`; a tolerance
// form (nominal -a/+b) is stored as its limits. Without limits no verdict is given.
struct Characteristic {
    QString name;
    std::optional<Decimal> nominal;
    std::optional<Decimal> lower; // lowest value in tolerance (inclusive)
    std::optional<Decimal> upper; // highest value in tolerance (inclusive)
    // Outside these a reading cannot be a measurement of the part (a caliper left open,
    // a jaw not closed): implausible, whatever the limits say.
    std::optional<Decimal> plausible_low;
    std::optional<Decimal> plausible_high;
    std::optional<LengthUnit> unit; // the limits' unit; none: no unit given
    int decimals = -1;              // places written; -1: as the tool sends them

    bool has_limits() const { return lower || upper; }
    bool is_empty() const;
    // Limits from a nominal and its tolerances: lower = nominal + minus (minus is negative
    // or zero, "-0.05"), upper = nominal + plus. False when minus > plus.
    bool set_tolerance(const Decimal &nominal_value, const Decimal &minus, const Decimal &plus);
};

enum class VerdictKind {
    None,        // no limits
    InTolerance,
    Below,       // under the lower limit, by `by`
    Above,       // over the upper limit, by `by`
    Implausible, // outside the plausible range
};

struct Verdict {
    VerdictKind kind = VerdictKind::None;
    Decimal by; // how far beyond the limit, for Below and Above

    bool out() const { return kind == VerdictKind::Below || kind == VerdictKind::Above; }
};

Verdict judge_value(const Characteristic &c, const Decimal &value);

// Where a verdict goes besides the row, the station view and the journal.
enum class VerdictCell {
    None,
    Neighbour, // its word into the cell at verdict_offset from the reading's cell
    Fill,      // the reading's cell filled in the verdict's colour (verdict_fill)
};

// The fill of a judged reading's cell (0xAARRGGBB): the light green, red and yellow that
// spreadsheet programs offer for good, bad and neutral.
quint32 verdict_fill(VerdictKind kind);

// A cell relative to the reading's cell: columns right, rows down (negative: left, up).
struct CellOffset {
    int columns = 1;
    int rows = 0;
    bool operator==(const CellOffset &o) const { return columns == o.columns && rows == o.rows; }
};

// The quality settings of one row, kept in the row's stored form ("Quality" member).
struct RowQuality {
    Characteristic characteristic;
    RowUnit unit = RowUnit::Automatic;
    VerdictCell verdict_cell = VerdictCell::None;
    CellOffset verdict_offset{1, 0};
    bool time_cell = false;       // the reading's time as a date-time value...
    CellOffset time_offset{1, 0}; // ...at this offset from the reading's cell
    QString gauge_id;
    QDate calibration_due; // null: none given

    bool is_default() const;
    // Compact, members in name order; limits as their decimal texts.
    QJsonObject to_json() const;
    // Missing or malformed members read as their defaults.
    static RowQuality from_json(const QJsonObject &object);
};

// A reading as the row takes it: converted to the row's unit and judged.
struct JudgedReading {
    Reading written;   // what goes into the cell: text in the row's unit
    Reading sent;      // as the tool sent it
    bool converted = false;
    Verdict verdict;

    QString verdict_word() const; // "OK", "below", "above", "implausible"; empty for none
};

// Judges `sent` for a row with these settings. `run_unit` is the unit the row's readings
// take in Automatic mode without a characteristic unit (the first reading's); none yet:
// this reading's own.
JudgedReading judge_reading(const RowQuality &q, const Reading &sent, std::optional<LengthUnit> run_unit);

// The reading's words as spoken: "12.34", "12.34, in tolerance", "12.34, out, above by 0.04";
// `number` turns a number text into its spoken form.
QString spoken_verdict(const JudgedReading &judged, bool chinese, QString (*number)(const QString &, bool));

// The cell `offset` away from `cell`; empty when that leaves the sheet.
QString offset_cell(const QString &cell, const CellOffset &offset);

// What the journal keeps of a judged reading beside its value (its "context" keys).
QJsonObject reading_context(const RowQuality &q, const JudgedReading &judged);

// Calibration at the start of a run.
struct CalibrationCheck {
    QList<int> due_soon; // rows due within the warning days (today included)
    QList<int> overdue;  // rows whose due date has passed
};
// For the given rows' due dates (null: none), today and the warning days.
CalibrationCheck check_calibration(const QList<QDate> &due, const QDate &today, int warn_days);

// How many days ahead a due calibration is named at Start ("/MAIN/calibration_warn_days").
int calibration_warn_days();

Q_DECLARE_METATYPE(JudgedReading)
