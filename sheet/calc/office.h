#pragma once

#include "sheet/spreadsheet.h"
#include "sheet/xlsx/cellvalue.h"

#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace calc {

struct OfficeOptions {
    // The office's start script; empty: soffice on PATH, else in the office's program folder.
    QString soffice;
    // Name of the pipe the office accepts us on; empty: a per-user name.
    QString pipe;
    // The office profile as a file URL; empty: the operator's own, so that a workbook the
    // operator has open is the same document for us.
    QString profile_url;
    // Time limits, in milliseconds.
    int start_ms = 30000; // office start until its pipe answers
    int call_ms = 10000;  // one exchange on cells, windows or the document list
    int load_ms = 120000; // loading a workbook (a 500,000-cell .ods takes ~6 s)
    int store_ms = 120000; // storing one
};

// The texts of a sheet's cells as the office shows them (a formula's result), from A1 to the
// end of its used area, row by row.
struct SheetTexts {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<QString> texts;
    QString at(xlsx::CellRef ref) const
    {
        return ref.row >= 1 && ref.row <= rows && ref.column >= 1 && ref.column <= columns
                   ? texts[size_t(ref.row - 1) * columns + (ref.column - 1)]
                   : QString();
    }
};
using WorkbookTexts = std::map<QString, SheetTexts>; // by sheet name

// The office's start script found on this machine; empty when none is installed.
QString find_soffice(const QString &configured = QString());

// One connection to a LibreOffice office and the workbooks handled through it. Not
// thread-safe: the engine's worker thread alone uses it. Every exchange with the office has a
// time limit; when it runs out the connection is cut, the call fails with the reason, and the
// next call connects again (starting the office when none answers). Writes not yet stored
// are kept and written again into a workbook that had to be opened anew, so that an office
// that ended, or a document the operator closed, loses no reading.
class Office final
{
public:
    explicit Office(OfficeOptions options);
    ~Office();
    Office(const Office &) = delete;
    Office &operator=(const Office &) = delete;

    struct Opened {
        int doc = 0; // 0: not opened, `error` says why
        QStringList sheets;
        QString error;
    };
    // Opens the workbook, or takes the office's document for the same file when the office
    // already has it open (the operator's).
    Opened open(const QString &path);

    // `seq` is the write's number, by which a later refusal is told (take_refused()).
    // `refused`: the office itself refused the write (its sheet is gone), or the cell holds
    // what `overwrite` keeps (a formula, or a value with EmptyOnly; looked at in the same call
    // as the write); it is not tried again.
    // `datetime`: the value is a date-time serial, shown as one (see Workbook::write_datetime);
    // `fill`: the cell's background colour with it (0xAARRGGBB; 0: unchanged).
    bool write(int doc, quint64 seq, const QString &sheet, xlsx::CellRef ref, const xlsx::CellValue &value,
               sheet::Overwrite overwrite, QString &error, bool &refused, bool datetime = false, quint32 fill = 0);
    QStringList sheet_names(int doc, QString &error);
    QString cell_text(int doc, const QString &sheet, xlsx::CellRef ref, QString &error);
    // Every worksheet's cells; false (and what was read) when a sheet could not be read.
    bool read_texts(int doc, WorkbookTexts &texts, QString &error);

    // Writes written again into a document opened anew (after the office ended, or when
    // another program replaced its file) that the office refused there: their sheet is gone
    // from the file. They are dropped, never to be stored; taken once.
    struct Refused {
        int doc;
        quint64 seq;
        QString error;
    };
    std::vector<Refused> take_refused();
    // Documents of ours read again from their file because another program saved it (their
    // writes not yet stored written again onto it); taken once.
    std::vector<int> take_replaced();
    bool activate(int doc, const QString &sheet, xlsx::CellRef ref, QString &error);
    // Stores the document in its own format and makes the store durable. When another
    // program saved the file since the office read it (or we stored it last), our store would
    // throw that save away: a document we opened is read again first (take_replaced()), the
    // operator's own is not stored and the store fails with the reason.
    bool store(int doc, QString &error);
    bool has_unsaved(int doc) const;
    // Closes the document if we opened it; the operator's own stays open, given back to the
    // operator's input.
    void close(int doc);

    // Window state of every document, also applied to documents opened later.
    void set_visible(bool visible);
    void set_interactive(bool interactive);
    // The screen area the documents' windows are laid out in, side by side in the order they
    // were opened, never maximised over it; also for documents opened later. Null: where the
    // office puts them.
    void set_placement(const QRect &area);

    // Closes our documents; ends the office only when we started it and no other document
    // is open in it.
    void quit();

    // Calls from here on belong to a new batch: a failed connection is tried again once.
    void begin_batch();

    // A connection loss seen since the last call ("LibreOffice ended unexpectedly"),
    // then cleared.
    QString take_incident();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace calc
