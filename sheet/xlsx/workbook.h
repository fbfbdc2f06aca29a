#pragma once

#include "sheet/xlsx/cellvalue.h"
#include "sheet/xlsx/worksheet.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// An .xlsx / .xlsm workbook opened for writing single cells. Sheets that get written are
// re-emitted from their patched chunks; every other part of the package is copied byte for
// byte, compressed as it was. Saving replaces the file atomically and durably.
class Workbook final
{
public:
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    // Null with an operator-readable reason ("not a spreadsheet workbook",
    // "encrypted workbook (...)", "old .xls format is not supported (...)", "damaged
    // workbook: ...", the parenthesis saying what to do) when the file cannot be written safely. Also removes a
    // temporary file that an interrupted save of this workbook left beside it.
    static std::unique_ptr<Workbook> open(const std::string &path, std::string &error);
    // The same checks on bytes in memory; such a workbook cannot be saved.
    static std::unique_ptr<Workbook> from_bytes(std::string bytes, std::string &error);

    const std::string &path() const { return path_; }

    // All sheets in workbook order (chart sheets included), indices from 0.
    std::size_t sheet_count() const;
    std::string sheet_name(std::size_t index) const;
    bool is_worksheet(std::size_t index) const;
    std::size_t worksheet_count() const;
    std::optional<std::size_t> find_sheet(std::string_view name) const;

    // What a write leaves alone: nothing, formulas, or anything the cell holds. A cell that
    // `keep` leaves alone is not written by the calls below: false, with what it holds in
    // *kept (when given), looked at in the workbook as (re)loaded right before the write.
    enum class Keep { Nothing, Formulas, Contents };
    using Kept = std::optional<Worksheet::CellContent>;

    // Stores the typed text into the cell (a number when it reads as one). The file is
    // reloaded first when another program changed it since it was opened or last saved;
    // the write then lands in the reloaded workbook. While a link stands in the file's place
    // the write is kept in memory, as for any failed save, for when the file is back.
    bool set_cell(std::size_t sheet, CellRef ref, std::string_view utf8, std::string &error,
                  Keep keep = Keep::Nothing, Kept *kept = nullptr);
    // A date-time (the spreadsheet serial) as a number; a cell whose style shows no date gets
    // a copy of its style with the built-in date-time format, added to the style sheet.
    bool set_datetime(std::size_t sheet, CellRef ref, double serial, std::string &error,
                      Keep keep = Keep::Nothing, Kept *kept = nullptr);
    // A value as set_cell() writes it, the cell given a copy of its style with a solid fill
    // of this colour (0xAARRGGBB); its other marks (font, border, format) kept.
    bool set_cell_filled(std::size_t sheet, CellRef ref, std::string_view utf8, std::uint32_t argb,
                         std::string &error, Keep keep = Keep::Nothing, Kept *kept = nullptr);
    // The number of the last write set_cell() accepted: 1, 2, 3, ... in order.
    std::uint64_t last_write() const { return writes_; }

    // Writes accepted earlier that a reload could not apply to the file another program
    // saved (their sheet renamed or removed there, or no longer a worksheet): they can never
    // be stored, and a later save does not hold them. Each is given once, from the call that
    // found it on; `sheet_gone` when no sheet of that name is left, else `why`.
    struct LostWrite {
        std::uint64_t number;
        std::string sheet;
        CellRef ref;
        bool sheet_gone;
        std::string why;
    };
    std::vector<LostWrite> take_lost_writes();
    // Whether the file was read again because another program saved it, since the last
    // call: then who saved it, as that program's lock file beside the workbook names its
    // user (UTF-8, empty when unknown).
    std::optional<std::string> take_change_elsewhere();
    // What a cell holds; a shared text is given as its text.
    std::optional<Worksheet::CellContent> cell(std::size_t sheet, CellRef ref) const;
    // Whether a cell holds anything, without reading the shared-string table: an index into
    // it says filled.
    bool filled(std::size_t sheet, CellRef ref) const;

    // Starts reading and compressing a worksheet on a thread of its own, for the sheet
    // about to be written: its first write then costs what any later one does. (Otherwise
    // a sheet's XML is read when it is first written or read, not at open.)
    void prepare(std::size_t sheet);

    // Reads the file again now when another program saved it since it was opened or last
    // saved, and then the named worksheets ahead as prepare() does, so that the next write
    // waits for neither. Left to the next write, which gives the reason, when the changed
    // file cannot be read (Unreadable), and while writes are waiting for a save (Unchanged).
    enum class Refresh { Unchanged, Reloaded, Unreadable };
    Refresh refresh(const std::vector<std::string> &ahead);

    // Whether the file in the workbook's place is still the one last read or saved (no
    // other program's save, no link put there, not removed, its folder not replaced).
    bool file_unchanged() const;

    // True only when the workbook with every write so far is durably on disk. A link put in
    // the place of the file or of its folder since the open is never written through: the
    // save is refused.
    bool save(std::string &error);
    bool has_unsaved_writes() const;
    // A save leaves the file it replaced open: freeing its blocks, which the rename would
    // otherwise do before it returns, waits until this (or the next save, or the end).
    void release_replaced();

    // The package with every write so far, as a save would write it, without touching
    // the disk (for checks; the fuzz target reopens it).
    bool package_bytes(std::string &out, std::string &error);

    // A lock file of another spreadsheet program lies beside the workbook.
    bool open_in_other_program() const;
    // The user a lock file of another spreadsheet program names (UTF-8, printable, at most
    // 64 characters); empty when there is none or it names nobody.
    std::string other_program_user() const;

    // Name pattern of the temporary files of a save: ".~qlx.<file name>.XXXXXX".
    static std::string temp_prefix(const std::string &file_name);

    struct Package;

private:
    Workbook();
    // `seen`, when given, receives the lstat of the file as looked at, or its st_nlink 0 when
    // there is none.
    bool reload_if_changed(std::string &error, bool *reloaded = nullptr, struct stat *seen = nullptr);
    bool set_restyled(std::size_t sheet, CellRef ref, std::string_view utf8, bool datetime, std::uint32_t fill,
                      std::string &error, Keep keep, Kept *kept);

    std::vector<std::string> lock_paths() const;

    std::string path_;
    std::unique_ptr<Package> pkg_;
    int replaced_fd_ = -1;
    std::uint64_t writes_ = 0;
    std::vector<LostWrite> lost_;
    std::optional<std::string> changed_by_;
};

} // namespace xlsx
