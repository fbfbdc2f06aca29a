#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xlsx {

// The format's grid: columns A..XFD, rows 1..1048576.
constexpr std::uint32_t max_column = 16384;
constexpr std::uint32_t max_row = 1048576;

struct CellRef {
    std::uint32_t column = 0; // from 1
    std::uint32_t row = 0;    // from 1
    bool operator==(const CellRef &o) const { return column == o.column && row == o.row; }
};

// "B3" -> {2, 3}. Accepts 1 to 3 letters of either case and a row without a sign; refuses
// row 0, leading garbage, "$" marks, and anything beyond XFD / 1048576.
std::optional<CellRef> parse_cell_ref(std::string_view text);
std::string format_cell_ref(CellRef ref);
std::string column_letters(std::uint32_t column);

// What a typed text becomes in a cell: a number when a spreadsheet application would take
// it as one ("12.34", "-5.6", "7e-05", " 100"), otherwise text. `number` is the canonical
// form for the XML value (shortest round-trip, no '+', no padding). A leading apostrophe,
// as in a spreadsheet application, makes the rest text as it stands ("'007" stays "007").
struct CellValue {
    bool is_number = false;
    std::string number;
    std::string text; // UTF-8, only when !is_number
};
CellValue classify_typed_text(std::string_view utf8);

// Cell text before XML escaping: control characters that XML cannot carry (and CR, which
// XML reads back as LF) become the format's own _xHHHH_ escapes, and a literal "_xHHHH_"
// is protected so that it reads back as typed.
std::string encode_cell_text(std::string_view utf8);

// A formula as stored (no leading '=') copied from one cell to another `rows` and
// `columns` away: relative references move, $-anchored parts stay, texts, sheet names,
// structured and external references are left alone. Nothing when a reference would
// leave the grid or the text cannot be read safely.
std::optional<std::string> shift_formula(std::string_view formula, long rows, long columns);

} // namespace xlsx
