#include "sheet/xlsx/cellvalue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace xlsx {

std::optional<CellRef> parse_cell_ref(std::string_view text)
{
    std::size_t i = 0;
    std::uint32_t column = 0;
    while (i < text.size() && i < 4) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c < 'A' || c > 'Z')
            break;
        column = column * 26 + std::uint32_t(c - 'A' + 1);
        ++i;
    }
    if (i == 0 || i > 3 || column > max_column)
        return std::nullopt;
    if (i >= text.size() || text.size() - i > 7)
        return std::nullopt;
    std::uint32_t row = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        const char c = text[k];
        if (c < '0' || c > '9')
            return std::nullopt;
        row = row * 10 + std::uint32_t(c - '0');
    }
    if (row == 0 || row > max_row)
        return std::nullopt;
    return CellRef{column, row};
}

std::string column_letters(std::uint32_t column)
{
    std::string letters;
    while (column > 0) {
        const std::uint32_t rem = (column - 1) % 26;
        letters.insert(letters.begin(), char('A' + rem));
        column = (column - 1) / 26;
    }
    return letters;
}

std::string format_cell_ref(CellRef ref) { return column_letters(ref.column) + std::to_string(ref.row); }

namespace {

bool is_decimal_number(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++exp_digits;
        }
        if (exp_digits == 0)
            return false;
    }
    return i == s.size();
}

} // namespace

CellValue classify_typed_text(std::string_view utf8)
{
    CellValue value;
    // As typed into a spreadsheet: a leading apostrophe keeps the rest as text ("'007").
    if (!utf8.empty() && utf8.front() == '\'') {
        value.text = std::string(utf8.substr(1));
        return value;
    }
    std::string_view t = utf8;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    if (!t.empty() && is_decimal_number(t)) {
        std::string_view digits = t;
        if (digits.front() == '+')
            digits.remove_prefix(1);
        double d = 0;
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size() && std::isfinite(d)) {
            char buf[64];
            const auto out = std::to_chars(buf, buf + sizeof buf, d);
            if (out.ec == std::errc()) {
                value.is_number = true;
                value.number.assign(buf, out.ptr);
                return value;
            }
        }
    }
    value.text.assign(utf8.data(), utf8.size());
    return value;
}

std::string encode_cell_text(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const bool control = c < 0x20 && c != '\t' && c != '\n';
        const bool looks_escaped = c == '_' && utf8.size() - i >= 7 && utf8[i + 1] == 'x' && utf8[i + 6] == '_'
                                   && std::isxdigit(static_cast<unsigned char>(utf8[i + 2]))
                                   && std::isxdigit(static_cast<unsigned char>(utf8[i + 3]))
                                   && std::isxdigit(static_cast<unsigned char>(utf8[i + 4]))
                                   && std::isxdigit(static_cast<unsigned char>(utf8[i + 5]));
        if (control || looks_escaped) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "_x%04X_", unsigned(control ? c : '_'));
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

namespace {

bool is_ident(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
           || c == '$' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
}

struct RefPart {
    bool col_abs = false, row_abs = false;
    long col = 0, row = 0; // 0 when absent
};

// "$A$1", "A1", "$B", "7", "$7" (the last three only in column / row ranges).
bool parse_ref_part(std::string_view t, RefPart &part)
{
    std::size_t i = 0;
    if (i < t.size() && t[i] == '$') {
        part.col_abs = true;
        ++i;
    }
    std::size_t letters = 0;
    while (i < t.size() && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')) && letters < 4) {
        part.col = part.col * 26 + ((t[i] | 0x20) - 'a' + 1);
        ++i;
        ++letters;
    }
    if (letters == 0 && part.col_abs) { // "$7": an anchored row
        part.col_abs = false;
        part.row_abs = true;
    } else if (i < t.size() && t[i] == '$') {
        part.row_abs = true;
        ++i;
    }
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 8) {
        part.row = part.row * 10 + (t[i] - '0');
        ++i;
        ++digits;
    }
    if (i != t.size() || letters > 3 || (letters == 0 && digits == 0))
        return false;
    if (letters == 0 && part.col_abs)
        return false;
    return part.col <= long(max_column) && part.row <= long(max_row) && (digits == 0 || part.row > 0);
}

std::optional<std::string> format_ref_part(const RefPart &part, long rows, long columns)
{
    std::string out;
    if (part.col) {
        const long c = part.col_abs ? part.col : part.col + columns;
        if (c < 1 || c > long(max_column))
            return std::nullopt;
        out += (part.col_abs ? "$" : "") + column_letters(std::uint32_t(c));
    }
    if (part.row) {
        const long r = part.row_abs ? part.row : part.row + rows;
        if (r < 1 || r > long(max_row))
            return std::nullopt;
        out += (part.row_abs ? "$" : "") + std::to_string(r);
    }
    return out;
}

} // namespace

std::optional<std::string> shift_formula(std::string_view f, long rows, long columns)
{
    std::string out;
    out.reserve(f.size() + 8);
    std::size_t i = 0;
    while (i < f.size()) {
        const char c = f[i];
        if (c == '"' || c == '\'') { // text, or a quoted sheet name: copied with its doubled quotes
            std::size_t j = i + 1;
            for (;;) {
                if (j >= f.size())
                    return std::nullopt;
                if (f[j] == c) {
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.append(f.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        if (c == '[') { // structured or external reference
            int depth = 0;
            std::size_t j = i;
            for (; j < f.size(); ++j) {
                if (f[j] == '[')
                    ++depth;
                else if (f[j] == ']' && --depth == 0)
                    break;
            }
            if (j >= f.size())
                return std::nullopt;
            out.append(f.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        if (c == '#') { // error literal such as #REF! or #N/A
            std::size_t j = i + 1;
            while (j < f.size() && (is_ident(f[j]) || f[j] == '/' || f[j] == '!' || f[j] == '?'))
                ++j;
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!is_ident(c)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < f.size() && is_ident(f[j]))
            ++j;
        const std::string_view token = f.substr(i, j - i);
        const char before = i > 0 ? f[i - 1] : '\0';
        const char after = j < f.size() ? f[j] : '\0';
        RefPart part;
        bool is_ref = after != '(' && after != '!' && parse_ref_part(token, part);
        if (is_ref && (!part.col || !part.row)) {
            // A bare column or row counts only as one end of a range such as A:C or 2:5.
            auto other_end = [&](std::string_view t) {
                RefPart o;
                return parse_ref_part(t, o) && bool(o.col) == bool(part.col) && bool(o.row) == bool(part.row);
            };
            bool ranged = false;
            if (after == ':') {
                std::size_t k = j + 1;
                while (k < f.size() && is_ident(f[k]))
                    ++k;
                ranged = other_end(f.substr(j + 1, k - j - 1));
            }
            if (!ranged && before == ':' && i >= 2) {
                std::size_t k = i - 1;
                while (k > 0 && is_ident(f[k - 1]))
                    --k;
                ranged = other_end(f.substr(k, i - 1 - k));
            }
            is_ref = ranged;
        }
        if (is_ref) {
            const auto moved = format_ref_part(part, rows, columns);
            if (!moved)
                return std::nullopt;
            out += *moved;
        } else {
            out.append(token);
        }
        i = j;
    }
    return out;
}

} // namespace xlsx
