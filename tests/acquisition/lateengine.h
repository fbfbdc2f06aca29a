#pragma once

#include "sheet/spreadsheet.h"

#include <QHash>
#include <QMap>
#include <QPointer>

#include <functional>

// A spreadsheet engine that reports its stores only when the test says so, as one storing
// on its own thread may report late; its close is never answered (an office that did not
// answer in time). Opens and the end may be answered late too. Cells live in memory.
namespace late {

class Workbook final : public sheet::Workbook
{
    Q_OBJECT

public:
    Workbook(QString path, QStringList sheets, QObject *parent)
        : sheet::Workbook(parent), sheets(std::move(sheets)), path_(std::move(path))
    {
    }

    QString path() const override { return path_; }
    QStringList sheet_names() const override { return sheets; }
    bool is_worksheet(const QString &sheet) const override { return sheets.contains(sheet); }
    using sheet::Workbook::write_cell;
    // A cell that is not free (a text starting with "=" is a formula) is refused as an
    // engine storing on its own thread refuses: by write_refused(), told with the next report.
    quint64 write_cell(const QString &sheet, const QString &cell, const QString &text,
                       sheet::Overwrite overwrite) override;
    QString cell_text(const QString &sheet, const QString &cell) const override
    {
        return cells.value(sheet + QLatin1Char('!') + cell);
    }
    bool activate(const QString &, const QString &) override { return true; }
    void save() override
    {
        if (on_save)
            on_save();
    }
    bool has_unsaved_writes() const override { return written > stored; }
    bool held_elsewhere() const override { return false; }
    void close() override { closed = true; }
    bool is_closed() const override { return closed; }
    QString last_error() const override { return error; }

    // What the engine reports later, when the test says so.
    void report(quint64 upto, bool ok, const QString &why = QString());
    void refuse(quint64 seq, const QString &why) { emit write_refused(seq, why); }

    std::function<void()> on_save; // at each save, before anything is stored
    QStringList sheets; // the operator may rename them during a pause
    QHash<QString, QString> cells; // "Sheet!B3" -> text

private:
    QString path_;
    QMap<quint64, QString> kept; // refused writes, told with the report covering them
    quint64 written = 0;
    quint64 stored = 0;
    bool closed = false;
    QString error;
};

// Registers the engine as `name`; its applications open every file with these sheets.
QString register_engine(const QStringList &sheets, const QString &name = QStringLiteral("late"));
// With `later`, its applications answer open_async() and quit_async() only when told
// (an office that takes its time), by answer_opens() and end().
void answer_later(bool later);
void answer_opens();
void end();
// The workbook opened last, while its application lives.
Workbook *opened();

} // namespace late
