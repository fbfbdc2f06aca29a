#pragma once

#include "sheet/calc/office.h"
#include "sheet/engines.h"
#include "sheet/spreadsheet.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

// The live engine: workbooks in a visible LibreOffice Calc, driven over UNO. Every call of one
// application goes, in order, through one worker thread that owns the office connection, so
// the window thread never waits for a store; writes that arrive while a store runs go into
// the document as soon as it ends (the office does one thing at a time) and are stored
// together by the next store. The window thread never waits for the office either: it uses
// open_async() and quit_async(), and a workbook answers cell_text() from the cells read at
// its open; open(), quit() and Workbook::read_cell() wait, for other threads and tests.
namespace calc {

class Worker;
struct Mailbox;

// LibreOffice is installed and there is a desktop to show it on.
bool available(const QString &soffice = QString());

// The engine's name in sheet/engines.h.
inline QString engine_name() { return sheet::calc_engine(); }
// Registers the engine under engine_name() when it is available here; true if so.
bool register_engine(OfficeOptions options = OfficeOptions());

class Workbook;

class Application final : public sheet::Application
{
    Q_OBJECT
    Q_DISABLE_COPY(Application)

public:
    explicit Application(OfficeOptions options = OfficeOptions(), QObject *parent = nullptr);
    ~Application() override;

    sheet::Workbook *open(const QString &path) override;
    void open_async(const QString &path) override;
    void set_visible(bool visible) override;
    bool visible() const override { return visible_; }
    void set_interactive(bool interactive) override;
    bool interactive() const override { return interactive_; }
    void set_placement(const QRect &area) override;
    void quit() override;
    void quit_async() override;
    QString last_error() const override { return error_; }

    struct Opening;

signals:
    // The office ended or stopped answering and was taken up again; whether readings were
    // lost is told by the workbooks' saved() reports.
    void incident(const QString &what);

private:
    friend class Workbook;
    // How long the window thread waits for a call that must answer (more than the worker's
    // own limits, which report first).
    int wait_ms(int limit_ms) const;
    Workbook *adopt(const QString &canonical, Opening &result); // takes its cells

    OfficeOptions options_;
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<Mailbox> mailbox_;
    std::vector<Workbook *> workbooks_; // children, closed ones included
    bool visible_ = false;
    bool interactive_ = true;
    bool quit_ = false;
    QString error_;
};

class Workbook final : public sheet::Workbook
{
    Q_OBJECT
    Q_DISABLE_COPY(Workbook)

public:
    ~Workbook() override;

    QString path() const override { return path_; }
    QStringList sheet_names() const override { return sheets_; }
    bool is_worksheet(const QString &sheet) const override { return !closed_ && sheets_.contains(sheet); }
    using sheet::Workbook::write_cell;
    using sheet::Workbook::write_cell_filled;
    using sheet::Workbook::write_datetime;
    quint64 write_cell(const QString &sheet, const QString &cell, const QString &text,
                       sheet::Overwrite overwrite) override;
    quint64 write_datetime(const QString &sheet, const QString &cell, const QDateTime &local,
                           sheet::Overwrite overwrite) override;
    quint64 write_cell_filled(const QString &sheet, const QString &cell, const QString &text, quint32 argb,
                              sheet::Overwrite overwrite) override;
    // As read at the open, or when input last went off, with our writes since.
    QString cell_text(const QString &sheet, const QString &cell) const override;
    // The cell as the office shows it now (a formula's current result); waits for the office.
    QString read_cell(const QString &sheet, const QString &cell) const;
    bool activate(const QString &sheet, const QString &cell) override;
    void save() override;
    bool has_unsaved_writes() const override { return written_ > saved_; }
    bool held_elsewhere() const override { return false; }
    void close() override;
    bool is_closed() const override { return closed_; }
    QString last_error() const override { return error_; }

private:
    friend class Application;
    friend class Worker;
    Workbook(Application *app, int doc, QString path, QStringList sheets);
    bool check(const QString &sheet, const QString &cell, xlsx::CellRef &ref) const;
    quint64 write(const QString &sheet, const QString &cell, const QString &text, bool datetime, quint32 fill,
                  sheet::Overwrite overwrite);
    void report(quint64 upto, bool ok, const QString &error);
    void take_texts(std::shared_ptr<const WorkbookTexts> texts, quint64 upto);

    Application *app_;
    int doc_;
    QString path_;
    QStringList sheets_;
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<const WorkbookTexts> texts_;
    struct Written {
        quint64 seq;
        QString text;
    };
    std::map<std::tuple<QString, std::uint32_t, std::uint32_t>, Written> written_texts_; // sheet, row, column
    quint64 written_ = 0;
    quint64 saved_ = 0;
    bool closed_ = false;
    mutable QString error_;
};

} // namespace calc
