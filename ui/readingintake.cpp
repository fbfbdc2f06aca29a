#include "ui/quellixreceiver.h"

#include "acquisition/devicerow.h"
#include "app/speechout.h"
#include "link/framedecoder.h"
#include "sheet/cellposition.h"
#include "ui_quellixreceiver.h"
#include "sheet/spreadsheet.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QTableWidget>

namespace {

QString spoken_form(const QString &text, bool chinese)
{
    if (!chinese)
        return text;
    const float f = text.toFloat();
    if (f < 0)
        return QStringLiteral("\u8d1f%1").arg(double(-f), 0, 'g', -1, QLatin1Char(' '));
    return QStringLiteral("%1").arg(double(f), 0, 'g', -1, QLatin1Char(' '));
}

} // namespace

void QuellixReceiver::receive_data(QByteArray value)
{
    const QString text = decode_frame(value);
    if (!text.isEmpty())
        speak(speech, spoken_form(text, chinese_active));

    const int r = row_of_worker(sender());
    if (r < 0 || text.isEmpty())
        return;

    QTableWidget *table = ui->tableWidget;
    if (QTableWidgetItem *shown = table->item(r, ReadingColumn)) {
        shown->setText(text);
    } else {
        auto *item = new QTableWidgetItem(text);
        item->setFlags(Qt::ItemIsEditable);
        table->setItem(r, ReadingColumn, item);
    }

    if (run_state != Running)
        return;
    DeviceRow *d = rows.value(r);
    if (!d || d->current_sheet.isEmpty() || !d->workbook)
        return;
    if (d->current_sheet_index < 0 || d->current_sheet_index >= d->sheet_entries.size()) {
        set_write_failed(r, true, text, tr("its sheet is no longer in the sheet list"));
        return;
    }

    SheetEntry &entry = d->sheet_entries[d->current_sheet_index];
    if (!entry.first_write)
        step_position(entry.current_position, entry.direction);

    QString failure;
    sheet::Workbook *book = d->workbook;
    book->activate(d->current_sheet, entry.current_position);
    const quint64 written = book->write_cell(d->current_sheet, entry.current_position, text);
    if (!written)
        failure = book->last_error();
    // Saved even when the value was refused: the workbook must not keep unsaved changes of
    // earlier readings. The built-in engine reports the save before save() returns.
    if (written || book->has_unsaved_writes()) {
        book->save();
        if (book->has_unsaved_writes() && failure.isEmpty()) {
            failure = book->last_error();
            if (failure.isEmpty())
                failure = tr("the workbook could not be saved");
        }
    }
    entry.first_write = false;

    set_write_failed(r, !failure.isEmpty(), text, failure);
    warn_if_held_elsewhere(r, d->workbook);
    save_table();
}

void QuellixReceiver::set_write_failed(int r, bool failed, const QString &reading,
                                       const QString &reason)
{
    DeviceRow *d = rows.value(r);
    if (!d)
        return;
    QTableWidgetItem *shown = ui->tableWidget->item(r, ReadingColumn);
    if (!failed) {
        if (d->write_failing && shown) {
            shown->setData(Qt::BackgroundRole, QVariant());
            shown->setData(Qt::ForegroundRole, QVariant());
            shown->setToolTip(QString());
        }
        d->write_failing = false;
        return;
    }
    if (shown) {
        shown->setBackground(QBrush(QColor(255, 205, 205)));
        shown->setForeground(QBrush(QColor(160, 0, 0)));
        shown->setToolTip(tr("Not saved: %1").arg(reason));
    }
    if (d->write_failing)
        return; // one message per streak of failures
    d->write_failing = true;
    queue_run_notice(tr("Item %1: the reading %2 could not be saved in the workbook (%3). The "
                        "run goes on; readings are not saved until this is put right.")
                         .arg(r + 1)
                         .arg(reading, reason));
}
