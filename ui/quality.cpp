// What rows measure: the row's characteristic dialog, its verdicts in the table, the
// calibration question at Start and the export for a quality system.

#include "ui/quellixreceiver.h"

#include "acquisition/qualityexport.h"
#include "ui/rowquality.h"
#include "ui/tableview.h"
#include "ui_quellixreceiver.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

void QuellixReceiver::setup_quality(QMenu *option_menu)
{
    connect(&intake, &ReadingIntake::reading_judged, this, &QuellixReceiver::show_verdict);
    export_action = new QAction(this); // its text is set with the language
    export_action->setObjectName(QStringLiteral("action_export_readings"));
    connect(export_action, &QAction::triggered, this, &QuellixReceiver::export_readings);
    option_menu->addAction(export_action);
}

void QuellixReceiver::edit_quality(int r)
{
    const DeviceRow *row = rows.at(r);
    if (!row)
        return;
    RowQualityDialog dialog(row->name, row->quality, this);
    // The row may go while the dialog is open (another window's action): look it up again.
    const quint64 serial = row->serial;
    if (dialog.exec() != QDialog::Accepted || !rows.at(r) || rows.at(r)->serial != serial)
        return;
    rows.set_quality(r, dialog.quality());
    rows.save();
}

void QuellixReceiver::show_verdict(int r, const JudgedReading &judged)
{
    QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn);
    if (!shown)
        return;
    QString words;
    switch (judged.verdict.kind) {
    case VerdictKind::InTolerance: words = tr("in tolerance"); break;
    case VerdictKind::Below: words = tr("below by %1").arg(judged.verdict.by.text()); break;
    case VerdictKind::Above: words = tr("above by %1").arg(judged.verdict.by.text()); break;
    case VerdictKind::Implausible: words = tr("implausible"); break;
    case VerdictKind::None: break;
    }
    const QString sent = judged.converted
        ? tr("sent as %1 %2").arg(judged.sent.text, unit_symbol(judged.sent.unit))
        : QString();
    tableview::show_verdict(shown, int(judged.verdict.kind), words, sent);
}

bool QuellixReceiver::check_calibration_at_start()
{
    QList<QDate> due;
    for (int r = 0; r < rows.size(); ++r) {
        DeviceRow *row = rows.at(r);
        row->calibration_held_out = false;
        row->calibration_confirmed = false;
        due << (row->checked ? row->quality.calibration_due : QDate());
    }
    const CalibrationCheck check = check_calibration(due, QDate::currentDate(), calibration_warn_days());
    const auto named = [this](int r) {
        const DeviceRow *row = rows.at(r);
        const QString gauge = row->quality.gauge_id.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(row->quality.gauge_id);
        return tr("Item %1 %2%3: due %4")
            .arg(r + 1)
            .arg(row->name, gauge, row->quality.calibration_due.toString(Qt::ISODate));
    };
    if (!check.due_soon.isEmpty()) {
        QStringList lines;
        for (int r : check.due_soon)
            lines << named(r);
        prompt_box.setText(tr("Calibration due soon:") + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
        prompt_box.exec();
    }
    for (int r : check.overdue) {
        DeviceRow *row = rows.at(r);
        if (!row)
            continue;
        QMessageBox box(QMessageBox::Warning, tr("Prompt information"),
                        tr("The calibration of this gauge is overdue:") + QLatin1Char('\n') + named(r) +
                            QLatin1Char('\n') + tr("Let it take part in this run anyway?"),
                        QMessageBox::NoButton, this);
        QPushButton *take_part = box.addButton(tr("Take part (recorded)"), QMessageBox::DestructiveRole);
        QPushButton *keep_out = box.addButton(tr("Keep it out"), QMessageBox::RejectRole);
        box.setDefaultButton(keep_out);
        box.setEscapeButton(keep_out);
        box.exec();
        if (!rows.at(r) || rows.at(r) != row)
            return false; // the table changed under the question: no start
        if (box.clickedButton() == take_part)
            row->calibration_confirmed = true;
        else
            row->calibration_held_out = true;
    }
    return true;
}

void QuellixReceiver::export_readings()
{
    QDialog ask(this);
    ask.setObjectName(QStringLiteral("exportDialog"));
    ask.setWindowTitle(tr("Export readings"));
    auto *form = new QFormLayout(&ask);
    const QString journal = QDir(data_folder()).filePath(QString::fromLatin1(qualityexport::journal_file_name));
    auto *day = new QDateEdit(QDate::currentDate(), &ask);
    day->setObjectName(QStringLiteral("day"));
    day->setCalendarPopup(true);
    day->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // The day's runs as the operator knows them (when, which part), not by their ids.
    auto *run_id = new QComboBox(&ask);
    run_id->setObjectName(QStringLiteral("run"));
    const auto list_runs = [run_id, day, &journal] {
        run_id->clear();
        run_id->addItem(tr("The whole day"), QString());
        const qualityexport::Result found = qualityexport::read_journal(journal, {QString(), day->date()});
        QStringList seen;
        QHash<QString, int> counts;
        for (const qualityexport::Row &row : found.rows) {
            if (row.run.isEmpty())
                continue;
            if (!counts.contains(row.run))
                seen << row.run;
            ++counts[row.run];
        }
        for (const QString &run : qAsConst(seen)) {
            const auto first = std::find_if(found.rows.begin(), found.rows.end(),
                                            [&run](const qualityexport::Row &row) { return row.run == run; });
            QString text = tr("Run from %1 (readings: %2)")
                               .arg(first->local.toString(QStringLiteral("HH:mm")))
                               .arg(counts.value(run));
            if (!first->part.isEmpty())
                text += QStringLiteral(", ") + tr("part %1").arg(first->part);
            run_id->addItem(text, run);
        }
    };
    list_runs();
    connect(day, &QDateEdit::dateChanged, run_id, list_runs);
    auto *part_number = new QLineEdit(&ask);
    part_number->setObjectName(QStringLiteral("part_number"));
    auto *part_description = new QLineEdit(&ask);
    part_description->setObjectName(QStringLiteral("part_description"));
    form->addRow(tr("Run"), run_id);
    form->addRow(tr("Day"), day);
    form->addRow(tr("Part number"), part_number);
    form->addRow(tr("Part description"), part_description);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    connect(buttons, &QDialogButtonBox::accepted, &ask, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    form->addRow(buttons);
    if (ask.exec() != QDialog::Accepted)
        return;

    const qualityexport::Selection selection{run_id->currentData().toString(), day->date()};
    const qualityexport::Result found = qualityexport::read_journal(journal, selection);
    if (!found.error.isEmpty() || found.rows.isEmpty()) {
        prompt_box.setText(found.error.isEmpty() ? tr("No readings to export for this selection.")
                                                 : tr("The journal %1 could not be read: %2")
                                                       .arg(QDir::toNativeSeparators(journal), found.error));
        prompt_box.exec();
        return;
    }
    const QString dfq = tr("AQDEF (*.dfq)");
    const QString csv = tr("CSV (*.csv)");
    QString filter = dfq;
    const QString base = selection.run.isEmpty() ? selection.day.toString(Qt::ISODate) : selection.run;
    QString path = QFileDialog::getSaveFileName(this, tr("Export readings"),
                                                QDir::home().filePath(QStringLiteral("readings-%1.dfq").arg(base)),
                                                dfq + QStringLiteral(";;") + csv, &filter);
    if (path.isEmpty())
        return;
    const bool as_csv = filter == csv || path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive);
    const QString error = qualityexport::write_file(
        path, as_csv ? qualityexport::to_csv(found.rows)
                     : qualityexport::to_dfq(found.rows, part_number->text().trimmed(),
                                             part_description->text().trimmed()));
    prompt_box.setText(error.isEmpty() ? tr("%1 readings exported to %2.")
                                             .arg(found.rows.size())
                                             .arg(QDir::toNativeSeparators(path))
                                       : tr("The export could not be written to %1: %2")
                                             .arg(QDir::toNativeSeparators(path), error));
    prompt_box.exec();
}
