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

} // namespace xlsx
