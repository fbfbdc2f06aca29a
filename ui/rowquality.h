#pragma once

#include "acquisition/characteristic.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QSpinBox;

// What one row measures: its characteristic (name, nominal, limits or tolerance, plausible
// range, unit, places), the unit its readings are written in, the verdict and time cells
// beside the reading's, the gauge and its calibration date. OK is refused, with the reason
// beside the buttons, until every number reads as one and the limits are in order.
class RowQualityDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(RowQualityDialog)

public:
    RowQualityDialog(const QString &tool_name, const RowQuality &quality, QWidget *parent = nullptr);

    RowQuality quality() const { return result_; }

    void accept() override;

private:
    // The settings as typed; the reason when they cannot be taken.
    QString read(RowQuality &out) const;

    QLineEdit *name;
    QComboBox *limits_unit;
    QLineEdit *nominal;
    QLineEdit *lower;
    QLineEdit *upper;
    QLineEdit *minus;
    QLineEdit *plus;
    QLineEdit *plausible_low;
    QLineEdit *plausible_high;
    QSpinBox *decimals;
    QComboBox *row_unit;
    QComboBox *verdict_cell;
    QSpinBox *verdict_columns;
    QSpinBox *verdict_rows;
    QCheckBox *time_cell;
    QSpinBox *time_columns;
    QSpinBox *time_rows;
    QLineEdit *gauge;
    QCheckBox *has_due;
    QDateEdit *due;
    QLabel *problem;
    RowQuality result_;
};
