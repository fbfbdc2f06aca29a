#include "ui/rowquality.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QLineEdit *number_field(QWidget *parent, const QString &name, const std::optional<Decimal> &value)
{
    auto *edit = new QLineEdit(value ? value->text() : QString(), parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(QStringLiteral("\u2014"));
    return edit;
}

QSpinBox *offset_field(QWidget *parent, const QString &name, int value)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(-50, 50);
    spin->setValue(value);
    return spin;
}

QWidget *pair(QWidget *parent, QWidget *a, const QString &between, QWidget *b)
{
    auto *box = new QWidget(parent);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(a);
    layout->addWidget(new QLabel(between, box));
    layout->addWidget(b);
    return box;
}

} // namespace

RowQualityDialog::RowQualityDialog(const QString &tool_name, const RowQuality &q, QWidget *parent)
    : QDialog(parent), result_(q)
{
    setObjectName(QStringLiteral("rowQualityDialog"));
    setWindowTitle(tr("Characteristic of %1").arg(tool_name));
    const Characteristic &c = q.characteristic;
    auto *form = new QFormLayout;

    name = new QLineEdit(c.name, this);
    name->setObjectName(QStringLiteral("name"));
    form->addRow(tr("Characteristic"), name);
    limits_unit = new QComboBox(this);
    limits_unit->setObjectName(QStringLiteral("limits_unit"));
    limits_unit->addItem(tr("none"));
    limits_unit->addItem(QStringLiteral("mm"));
    limits_unit->addItem(QStringLiteral("in"));
    limits_unit->setCurrentIndex(!c.unit ? 0 : *c.unit == LengthUnit::Millimetre ? 1 : 2);
    form->addRow(tr("Unit of the limits"), limits_unit);
    nominal = number_field(this, QStringLiteral("nominal"), c.nominal);
    form->addRow(tr("Nominal"), nominal);
    lower = number_field(this, QStringLiteral("lower"), c.lower);
    upper = number_field(this, QStringLiteral("upper"), c.upper);
    form->addRow(tr("Limits"), pair(this, lower, tr("to"), upper));
    minus = number_field(this, QStringLiteral("minus"), std::nullopt);
    plus = number_field(this, QStringLiteral("plus"), std::nullopt);
    minus->setToolTip(tr("Typed tolerances replace the limits: nominal + lower tolerance to nominal + upper tolerance"));
    plus->setToolTip(minus->toolTip());
    form->addRow(tr("or tolerance"), pair(this, minus, tr("/"), plus));
    plausible_low = number_field(this, QStringLiteral("plausible_low"), c.plausible_low);
    plausible_high = number_field(this, QStringLiteral("plausible_high"), c.plausible_high);
    form->addRow(tr("Plausible from"), pair(this, plausible_low, tr("to"), plausible_high));
    decimals = new QSpinBox(this);
    decimals->setObjectName(QStringLiteral("decimals"));
    decimals->setRange(-1, Decimal::max_scale);
    decimals->setSpecialValueText(tr("as the tool sends them"));
    decimals->setValue(c.decimals);
    form->addRow(tr("Decimals"), decimals);

    row_unit = new QComboBox(this);
    row_unit->setObjectName(QStringLiteral("row_unit"));
    row_unit->addItem(tr("automatic (the limits' unit, else the first reading's)"));
    row_unit->addItem(QStringLiteral("mm"));
    row_unit->addItem(QStringLiteral("in"));
    row_unit->addItem(tr("as sent"));
    row_unit->setCurrentIndex(int(q.unit));
    form->addRow(tr("Readings written in"), row_unit);

    verdict_cell = new QComboBox(this);
    verdict_cell->setObjectName(QStringLiteral("verdict_cell"));
    verdict_cell->addItem(tr("not in the workbook"));
    verdict_cell->addItem(tr("its word into the cell at"));
    verdict_cell->addItem(tr("as the reading cell's fill colour"));
    verdict_cell->setCurrentIndex(int(q.verdict_cell));
    form->addRow(tr("Verdict"), verdict_cell);
    verdict_columns = offset_field(this, QStringLiteral("verdict_columns"), q.verdict_offset.columns);
    verdict_rows = offset_field(this, QStringLiteral("verdict_rows"), q.verdict_offset.rows);
    const auto offsets_shown = [this](int index) {
        verdict_columns->setEnabled(index == int(VerdictCell::Neighbour));
        verdict_rows->setEnabled(index == int(VerdictCell::Neighbour));
    };
    offsets_shown(verdict_cell->currentIndex());
    connect(verdict_cell, QOverload<int>::of(&QComboBox::currentIndexChanged), this, offsets_shown);
    form->addRow(tr("Verdict cell"), pair(this, verdict_columns, tr("columns, rows"), verdict_rows));
    time_cell = new QCheckBox(tr("Time into the cell"), this);
    time_cell->setObjectName(QStringLiteral("time_cell"));
    time_cell->setChecked(q.time_cell);
    time_columns = offset_field(this, QStringLiteral("time_columns"), q.time_offset.columns);
    time_rows = offset_field(this, QStringLiteral("time_rows"), q.time_offset.rows);
    form->addRow(time_cell, pair(this, time_columns, tr("columns, rows"), time_rows));

    gauge = new QLineEdit(q.gauge_id, this);
    gauge->setObjectName(QStringLiteral("gauge"));
    form->addRow(tr("Gauge id"), gauge);
    has_due = new QCheckBox(tr("Calibration due"), this);
    has_due->setObjectName(QStringLiteral("has_due"));
    has_due->setChecked(q.calibration_due.isValid());
    due = new QDateEdit(q.calibration_due.isValid() ? q.calibration_due : QDate::currentDate(), this);
    due->setObjectName(QStringLiteral("due"));
    due->setCalendarPopup(true);
    due->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    due->setEnabled(has_due->isChecked());
    connect(has_due, &QCheckBox::toggled, due, &QWidget::setEnabled);
    form->addRow(has_due, due);

    problem = new QLabel(this);
    problem->setObjectName(QStringLiteral("problem"));
    problem->setStyleSheet(QStringLiteral("color: rgb(160, 0, 0);"));
    problem->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &RowQualityDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem);
    layout->addWidget(buttons);
}

QString RowQualityDialog::read(RowQuality &out) const
{
    RowQuality q = result_;
    Characteristic &c = q.characteristic;
    c = Characteristic();
    c.name = name->text().trimmed();
    if (limits_unit->currentIndex() > 0)
        c.unit = limits_unit->currentIndex() == 1 ? LengthUnit::Millimetre : LengthUnit::Inch;
    c.decimals = decimals->value();
    // An empty field is no value; anything else must be a number with a decimal point.
    bool bad = false;
    QString bad_field;
    const auto number = [&](QLineEdit *edit, const QString &label) -> std::optional<Decimal> {
        const QString text = edit->text().trimmed();
        if (text.isEmpty())
            return std::nullopt;
        const std::optional<Decimal> d = Decimal::parse(text);
        if (!d && !bad) {
            bad = true;
            bad_field = label;
        }
        return d;
    };
    c.nominal = number(nominal, tr("Nominal"));
    c.lower = number(lower, tr("Limits"));
    c.upper = number(upper, tr("Limits"));
    const std::optional<Decimal> m = number(minus, tr("or tolerance"));
    const std::optional<Decimal> p = number(plus, tr("or tolerance"));
    c.plausible_low = number(plausible_low, tr("Plausible from"));
    c.plausible_high = number(plausible_high, tr("Plausible from"));
    if (bad)
        return tr("%1: not a number (use a decimal point, as 12.30)").arg(bad_field);
    if (m || p) {
        if (!c.nominal)
            return tr("A tolerance needs the nominal.");
        if (!c.set_tolerance(*c.nominal, m.value_or(Decimal()), p.value_or(Decimal())))
            return tr("The lower tolerance is above the upper one.");
    }
    if (c.lower && c.upper && c.lower->compare(*c.upper) > 0)
        return tr("The lower limit is above the upper limit.");
    if (c.plausible_low && c.plausible_high && c.plausible_low->compare(*c.plausible_high) > 0)
        return tr("The plausible range ends before it begins.");
    q.unit = RowUnit(row_unit->currentIndex());
    q.verdict_cell = VerdictCell(verdict_cell->currentIndex());
    q.verdict_offset = {verdict_columns->value(), verdict_rows->value()};
    q.time_cell = time_cell->isChecked();
    q.time_offset = {time_columns->value(), time_rows->value()};
    if ((q.verdict_cell == VerdictCell::Neighbour && q.verdict_offset == CellOffset{0, 0}) ||
        (q.time_cell && q.time_offset == CellOffset{0, 0}))
        return tr("A cell beside the reading cannot be the reading's own cell.");
    if (q.verdict_cell == VerdictCell::Neighbour && q.time_cell && q.verdict_offset == q.time_offset)
        return tr("The verdict and the time cannot share a cell.");
    q.gauge_id = gauge->text().trimmed();
    q.calibration_due = has_due->isChecked() ? due->date() : QDate();
    out = q;
    return QString();
}

void RowQualityDialog::accept()
{
    RowQuality q;
    const QString why = read(q);
    problem->setText(why);
    if (!why.isEmpty())
        return;
    result_ = q;
    QDialog::accept();
}
