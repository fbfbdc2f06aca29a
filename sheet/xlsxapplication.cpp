#include "sheet/xlsxapplication.h"

#include "base/logging.h"
#include "sheet/xlsx/workbook.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace sheet {

namespace {

QString from_std(const std::string &s) { return QString::fromStdString(s); }

// What a cell that a write leaves alone shows the operator: its formula, else its value.
QString held_text(const xlsx::Worksheet::CellContent &content)
{
    if (content.has_formula)
        return content.formula.empty() ? QStringLiteral("a formula") : QLatin1Char('=') + from_std(content.formula);
    return from_std(content.value);
}

// One document per file: two spellings of a path must not give two documents that each
// save their own copy and wipe the other's readings.
QString canonical(const QString &path)
{
    const QFileInfo info(path);
    const QString c = info.canonicalFilePath();
    return c.isEmpty() ? info.absoluteFilePath() : c;
}

} // namespace

class XlsxWorkbook final : public Workbook
{
    Q_OBJECT
    Q_DISABLE_COPY(XlsxWorkbook)

public:
    XlsxWorkbook(QString path, std::unique_ptr<xlsx::Workbook> book, QObject *parent)
        : Workbook(parent), path_(std::move(path)), book_(std::move(book))
    {
        // A file another program saved is read again, with the sheets taking readings, soon
        // after, not when the next reading arrives: that reading then costs what any other does.
        refresh_timer_.setInterval(1000);
        connect(&refresh_timer_, &QTimer::timeout, this, &XlsxWorkbook::refresh);
    }

    QString path() const override { return path_; }

    QStringList sheet_names() const override
    {
        QStringList names;
        if (book_)
            for (std::size_t i = 0; i < book_->sheet_count(); ++i)
                names << from_std(book_->sheet_name(i));
        return names;
    }

    bool is_worksheet(const QString &sheet) const override
    {
        const auto index = book_ ? book_->find_sheet(sheet.toStdString()) : std::nullopt;
        return index && book_->is_worksheet(*index);
    }

    using Workbook::write_cell;
    using Workbook::write_cell_filled;
    using Workbook::write_datetime;
    quint64 write_cell(const QString &sheet, const QString &cell, const QString &text, Overwrite overwrite) override
    {
        return written(sheet, cell, overwrite, [&](std::size_t index, xlsx::CellRef ref, std::string &why, Keep keep, Kept *kept) {
            return book_->set_cell(index, ref, text.toStdString(), why, keep, kept);
        });
    }

    quint64 write_datetime(const QString &sheet, const QString &cell, const QDateTime &local,
                           Overwrite overwrite) override
    {
        return written(sheet, cell, overwrite, [&](std::size_t index, xlsx::CellRef ref, std::string &why, Keep keep, Kept *kept) {
            return book_->set_datetime(index, ref, datetime_serial(local), why, keep, kept);
        });
    }

    quint64 write_cell_filled(const QString &sheet, const QString &cell, const QString &text, quint32 argb,
                              Overwrite overwrite) override
    {
        return written(sheet, cell, overwrite, [&](std::size_t index, xlsx::CellRef ref, std::string &why, Keep keep, Kept *kept) {
            return book_->set_cell_filled(index, ref, text.toStdString(), argb, why, keep, kept);
        });
    }

    using Keep = xlsx::Workbook::Keep;
    using Kept = xlsx::Workbook::Kept;
    // One write of any kind: its sequence number, or 0 with the reason in last_error().
    template<typename Write>
    quint64 written(const QString &sheet, const QString &cell, Overwrite overwrite, Write &&write)
    {
        std::optional<std::size_t> index;
        std::optional<xlsx::CellRef> ref;
        if (!target(sheet, cell, index, ref))
            return 0;
        std::string why;
        Kept kept;
        const bool ok = write(*index, *ref, why, overwrite == Overwrite::Values ? Keep::Formulas : Keep::Contents, &kept);
        // Numbered before anyone hears of a reload: a receiver may write again.
        if (ok)
            written_ = book_->last_write();
        const quint64 seq = ok ? written_ : 0;
        if (!ok) {
            error_ = kept ? kept_cell_reason(cell, held_text(*kept)) : from_std(why);
            qCWarning(lcSheet).noquote() << "cannot write" << cell << "in" << path_ << "-" << error_;
        } else if (!ahead_.empty() && !refresh_timer_.isActive()) {
            refresh_timer_.start(); // the file is readable again
        }
        tell_reload();
        return seq;
    }

    QString cell_text(const QString &sheet, const QString &cell) const override
    {
        const auto index = book_ ? book_->find_sheet(sheet.toStdString()) : std::nullopt;
        const auto ref = xlsx::parse_cell_ref(cell.toStdString());
        const auto content = index && ref ? book_->cell(*index, *ref) : std::nullopt;
        return content ? from_std(content->value) : QString();
    }

    bool cell_filled(const QString &sheet, const QString &cell) const override
    {
        const auto index = book_ ? book_->find_sheet(sheet.toStdString()) : std::nullopt;
        const auto ref = xlsx::parse_cell_ref(cell.toStdString());
        return index && ref && book_->filled(*index, *ref);
    }

    bool activate(const QString &sheet, const QString &cell) override
    {
        // No window to show it in: whether the place exists. The sheet is about to take
        // readings: it is read and compressed ahead, off this thread.
        std::optional<std::size_t> index;
        std::optional<xlsx::CellRef> ref;
        if (!target(sheet, cell, index, ref))
            return false;
        book_->prepare(*index);
        const std::string name = sheet.toStdString();
        if (std::find(ahead_.begin(), ahead_.end(), name) == ahead_.end())
            ahead_.push_back(name);
        refresh_timer_.start();
        return true;
    }

    void save() override
    {
        if (!book_) {
            error_ = QStringLiteral("workbook is closed");
            emit saved(written_, false, error_);
            return;
        }
        std::string why;
        const bool ok = book_->save(why);
        const quint64 upto = written_;
        const QString error = ok ? QString() : from_std(why);
        error_ = error;
        if (!ok)
            qCWarning(lcSheet).noquote() << "cannot save" << path_ << "-" << error_;
        // Writes the save's reload could not keep are refused before the save speaks for
        // the rest.
        tell_reload();
        emit saved(upto, ok, error);
        if (book_) // the readings are reported stored before the old file is freed
            book_->release_replaced();
    }

    bool has_unsaved_writes() const override { return book_ && book_->has_unsaved_writes(); }
    bool held_elsewhere() const override { return book_ && book_->open_in_other_program(); }

    void close() override
    {
        refresh_timer_.stop();
        if (!book_)
            return;
        // Every reading was saved after it was written; this catches one whose save failed.
        if (book_->has_unsaved_writes())
            save();
        book_.reset();
    }

    bool is_closed() const override { return !book_; }
    // Never written and its file replaced, removed or made a link since it was read: what it
    // holds says nothing of the file any more (a workbook read ahead while no run was on).
    bool outdated() const { return book_ && written_ == 0 && !book_->file_unchanged(); }
    QString last_error() const override { return error_; }

private:
    void refresh()
    {
        if (!book_)
            return;
        switch (book_->refresh(ahead_)) {
        case xlsx::Workbook::Refresh::Reloaded:
            tell_reload();
            break;
        case xlsx::Workbook::Refresh::Unreadable:
            // Not read again every second: the next reading tries and tells the operator why.
            refresh_timer_.stop();
            break;
        case xlsx::Workbook::Refresh::Unchanged:
            break;
        }
    }

    // After a call that may have read the file again because another program saved it:
    // first the writes that could not be applied to that file, then the change itself.
    void tell_reload()
    {
        if (!book_)
            return;
        const std::vector<xlsx::Workbook::LostWrite> lost = book_->take_lost_writes();
        const std::optional<std::string> by = book_->take_change_elsewhere();
        for (const xlsx::Workbook::LostWrite &w : lost) {
            const QString reason =
                w.sheet_gone ? QCoreApplication::translate("QuellixReceiver",
                                                           "sheet %1 was renamed or removed in another program")
                                   .arg(from_std(w.sheet))
                             : from_std(w.why);
            qCWarning(lcSheet).noquote() << "write" << w.number << "to" << from_std(w.sheet) << "in" << path_
                                         << "lost with the other program's save -" << reason;
            emit write_refused(w.number, reason);
        }
        if (by) {
            const QString who = QString::fromUtf8(by->data(), int(by->size()));
            qCInfo(lcSheet).noquote() << path_ << "was saved by another program"
                                      << (who.isEmpty() ? QStringLiteral("-") : QStringLiteral("(%1) -").arg(who))
                                      << "read again";
            emit changed_elsewhere(who);
        }
    }

    // The open workbook's sheet and cell for a write or a selection; false with the reason.
    bool target(const QString &sheet, const QString &cell, std::optional<std::size_t> &index,
                std::optional<xlsx::CellRef> &ref)
    {
        error_.clear();
        if (!book_) {
            error_ = QStringLiteral("workbook is closed");
            return false;
        }
        index = book_->find_sheet(sheet.toStdString());
        if (!index) {
            error_ = QStringLiteral("sheet %1 no longer exists").arg(sheet);
            return false;
        }
        if (!book_->is_worksheet(*index)) {
            error_ = QStringLiteral("sheet %1 is not a worksheet (chart, dialog and macro sheets take no cells)").arg(sheet);
            return false;
        }
        ref = xlsx::parse_cell_ref(cell.toStdString());
        if (!ref) {
            error_ = QStringLiteral("cell address refused: %1").arg(cell);
            return false;
        }
        return true;
    }

    QString path_;
    std::unique_ptr<xlsx::Workbook> book_;
    quint64 written_ = 0;
    QString error_;
    std::vector<std::string> ahead_; // sheets activated for readings
    QTimer refresh_timer_;
};

XlsxApplication::XlsxApplication(QObject *parent) : Application(parent) {}

XlsxApplication::~XlsxApplication() { quit(); }

Workbook *XlsxApplication::open(const QString &path)
{
    error_.clear();
    const QString key = canonical(path);
    for (XlsxWorkbook *book : qAsConst(books_))
        if (!book->is_closed() && book->path() == key) {
            if (!book->outdated())
                return book;
            book->close(); // read anew, with the checks of a first open
        }
    std::string why;
    auto book = xlsx::Workbook::open(QFile::encodeName(path).toStdString(), why);
    if (!book) {
        error_ = from_std(why);
        qCWarning(lcSheet).noquote() << "cannot open" << path << "-" << error_;
        return nullptr;
    }
    auto *opened = new XlsxWorkbook(key, std::move(book), this);
    books_.append(opened);
    return opened;
}

void XlsxApplication::quit()
{
    for (XlsxWorkbook *book : qAsConst(books_))
        book->close();
}

} // namespace sheet

#include "xlsxapplication.moc"
