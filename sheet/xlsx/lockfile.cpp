#include "sheet/xlsx/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace xlsx {

namespace {

// Larger than any lock file either program writes; anything beyond is not read.
constexpr std::size_t max_lock_size = 4096;
constexpr std::size_t max_name_length = 64;

std::u32string from_utf8(std::string_view s, bool &valid)
{
    std::u32string out;
    valid = true;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + std::size_t(extra) >= s.size()) {
            valid = false;
            return out;
        }
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if ((t & 0xC0) != 0x80) {
                valid = false;
                return out;
            }
            c = c << 6 | (t & 0x3F);
        }
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            valid = false;
            return out;
        }
        out += c;
        i += std::size_t(extra) + 1;
    }
    return out;
}

// Text of unknown encoding: UTF-8 when it is valid, else one character per byte.
std::u32string decode_bytes(std::string_view s)
{
    bool valid = false;
    std::u32string out = from_utf8(s, valid);
    if (valid)
        return out;
    out.clear();
    for (const char b : s)
        out += char32_t(static_cast<unsigned char>(b));
    return out;
}

void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The name as it may be shown and logged: control, line-breaking and direction-changing
// characters dropped (a name must not forge a log line or turn the text around it),
// blanks at either end trimmed, the length bounded.
std::string printable(const std::u32string &name)
{
    std::u32string kept;
    for (const char32_t c : name) {
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool breaking = c == 0x2028 || c == 0x2029 || c == 0x85;
        const bool direction = c == 0x061C || (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
                               || (c >= 0x2066 && c <= 0x2069);
        if (!control && !breaking && !direction && c != 0xFEFF && c != 0xFFFD)
            kept += c;
    }
    const std::size_t first = kept.find_first_not_of(U" \u00A0\u3000");
    if (first == std::u32string::npos)
        return std::string();
    kept = kept.substr(first, kept.find_last_not_of(U" \u00A0\u3000") - first + 1);
    if (kept.size() > max_name_length)
        kept.resize(max_name_length);
    std::string out;
    for (const char32_t c : kept)
        append_utf8(out, c);
    return out;
}

// LibreOffice: fields separated by ",", the entry ended by ";", either escaped by "\".
std::string libreoffice_user(std::string_view bytes)
{
    std::string fields[2];
    std::size_t field = 0;
    for (std::size_t i = 0; i < bytes.size() && field < 2; ++i) {
        char c = bytes[i];
        if (c == '\\' && i + 1 < bytes.size()) {
            c = bytes[++i];
        } else if (c == ',') {
            ++field;
            continue;
        } else if (c == ';') {
            break;
        }
        if (field < 2)
            fields[field] += c;
    }
    // The user's name as given in the program's options, else the login it runs under.
    const std::string name = printable(decode_bytes(fields[0]));
    return name.empty() ? printable(decode_bytes(fields[1])) : name;
}

// Excel: the name's length in a byte, the name in the system's code page; the same name in
// UTF-16 follows at offset 54, with its length in two bytes before it, and is taken when
// it is whole (a code page cannot hold every name).
std::string excel_user(std::string_view bytes)
{
    constexpr std::size_t wide_at = 54;
    const auto byte = [&](std::size_t at) { return char32_t(static_cast<unsigned char>(bytes[at])); };
    if (bytes.size() >= wide_at + 2) {
        const std::size_t m = byte(wide_at) | byte(wide_at + 1) << 8;
        std::u32string wide;
        bool valid = m > 0 && bytes.size() >= wide_at + 2 + 2 * m;
        for (std::size_t k = 0; valid && k < m; ++k) {
            const auto unit = [&](std::size_t i) { return byte(wide_at + 2 + 2 * i) | byte(wide_at + 3 + 2 * i) << 8; };
            const char32_t u = unit(k);
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < m && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
                wide += 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
                ++k;
            } else {
                valid = u < 0xD800 || u > 0xDFFF;
                wide += u;
            }
        }
        if (valid)
            return printable(wide);
    }
    const std::size_t n = bytes.empty() ? 0 : byte(0);
    return n > 0 && n < bytes.size() ? printable(decode_bytes(bytes.substr(1, n))) : std::string();
}

std::string_view file_name(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string lock_file_user(const std::string &path)
{
    // Only a regular file is opened (a device or FIFO put there is not touched), and the
    // one opened must be the one looked at.
    struct stat before, st;
    if (lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return std::string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == before.st_dev && st.st_ino == before.st_ino) {
        bytes.resize(max_lock_size);
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    const std::string_view name = file_name(path);
    if (name.rfind(".~lock.", 0) == 0)
        return libreoffice_user(bytes);
    if (name.rfind("~$", 0) == 0)
        return excel_user(bytes);
    return std::string();
}

} // namespace xlsx
