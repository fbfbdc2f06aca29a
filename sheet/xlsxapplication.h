#pragma once

#include "sheet/spreadsheet.h"

#include <QList>

namespace sheet {

class XlsxWorkbook;

// The built-in engine: .xlsx/.xlsm files written in place by sheet/xlsx, without a window.
// Every save is durable before it returns, so saved() arrives inside save().
//
// A file another program saved is read again by the next write or save, or within a second
// while no write waits: the writes not yet saved are applied to it again, those it cannot
// take are refused (write_refused, before the save that follows speaks for the rest), and
// then changed_elsewhere() names the user the other program's lock file gives. All of it is
// told inside the call that read the file (write_cell, save, or the timer's look).
class XlsxApplication final : public Application
{
    Q_OBJECT
    Q_DISABLE_COPY(XlsxApplication)

public:
    explicit XlsxApplication(QObject *parent = nullptr);
    ~XlsxApplication() override;

    Workbook *open(const QString &path) override;
    void set_visible(bool visible) override { visible_ = visible; }
    bool visible() const override { return visible_; }
    void set_interactive(bool interactive) override { interactive_ = interactive; }
    bool interactive() const override { return interactive_; }
    void quit() override;
    QString last_error() const override { return error_; }

private:
    QList<XlsxWorkbook *> books_; // in opening order, closed ones included
    QString error_;
    bool visible_ = false;
    bool interactive_ = true;
};

} // namespace sheet
