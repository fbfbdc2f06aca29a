#include "sheet/xlsx/zipcheck.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

namespace xlsx {

namespace {

constexpr std::size_t eocd_size = 22;
constexpr std::size_t eocd64_locator_size = 20;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::uint32_t unknown32 = 0xFFFFFFFFu;

const std::string damaged = "damaged workbook: ";

// Little-endian reads, bounds-checked: a read past the end gives nothing.
struct Bytes {
    std::string_view b;
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= b.size() && n <= b.size() - at; }
    std::uint64_t le(std::uint64_t at, int n) const
    {
        std::uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b[std::size_t(at) + std::size_t(i)]);
        return v;
    }
    bool magic(std::uint64_t at, const char *m) const { return has(at, 4) && b.compare(std::size_t(at), 4, m, 4) == 0; }
};

struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The central directory an end record at `eocd` describes (Zip64 records preferred when
// present, as libzip does).
std::optional<Directory> directory_at(const Bytes &z, std::uint64_t eocd)
{
    Directory d;
    d.size = z.le(eocd + 12, 4);
    d.offset = z.le(eocd + 16, 4);
    if (eocd >= eocd64_locator_size && z.magic(eocd - eocd64_locator_size, "PK\x06\x07")) {
        const std::uint64_t at = z.le(eocd - eocd64_locator_size + 8, 8);
        if (!z.magic(at, "PK\x06\x06") || !z.has(at, 56))
            return std::nullopt;
        d.size = z.le(at + 40, 8);
        d.offset = z.le(at + 48, 8);
    }
    if (!z.has(d.offset, d.size))
        return std::nullopt;
    return d;
}

struct Entry {
    std::uint64_t header = 0;   // local header offset
    std::uint64_t data_end = 0; // first byte after the compressed data
    std::string_view name;
};

// The local header offsets of the central directory at `dir`, provided it lists exactly
// the entries libzip opened (so both speak of the same entries).
std::optional<std::vector<Entry>> entries_of(const Bytes &z, const Directory &dir, zip_t *za)
{
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::vector<Entry> out;
    out.reserve(std::size_t(count));
    std::uint64_t at = dir.offset;
    const std::uint64_t end = dir.offset + dir.size;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (at + central_header_size > end || !z.magic(at, "PK\x01\x02"))
            return std::nullopt;
        const std::uint64_t name_len = z.le(at + 28, 2);
        const std::uint64_t extra_len = z.le(at + 30, 2);
        const std::uint64_t comment_len = z.le(at + 32, 2);
        const std::uint64_t next = at + central_header_size + name_len + extra_len + comment_len;
        if (next > end)
            return std::nullopt;
        Entry e;
        e.name = z.b.substr(std::size_t(at + central_header_size), std::size_t(name_len));
        const char *libzip_name = zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!libzip_name || e.name != std::string_view(libzip_name))
            return std::nullopt;
        e.header = z.le(at + 42, 4);
        if (e.header == unknown32) {
            // Zip64 extra field: the 64-bit sizes come first when theirs are marked unknown.
            std::uint64_t skip = (z.le(at + 24, 4) == unknown32 ? 8 : 0) + (z.le(at + 20, 4) == unknown32 ? 8 : 0);
            std::uint64_t x = at + central_header_size + name_len;
            const std::uint64_t x_end = x + extra_len;
            bool found = false;
            while (x + 4 <= x_end && !found) {
                const std::uint64_t id = z.le(x, 2);
                const std::uint64_t len = z.le(x + 2, 2);
                if (id == 1 && skip + 8 <= len && x + 4 + len <= x_end) {
                    e.header = z.le(x + 4 + skip, 8);
                    found = true;
                }
                x += 4 + len;
            }
            if (!found)
                return std::nullopt;
        }
        out.push_back(e);
        at = next;
    }
    return out;
}

std::string name_text(std::string_view raw) { return std::string(raw.substr(0, 200)); }

} // namespace

std::string check_zip_layout(std::string_view bytes, zip_t *za)
{
    const Bytes z{bytes};
    if (bytes.size() < eocd_size)
        return damaged + "the file is incomplete";
    // The end record lies within the last 64 kB (its comment); the nearest to the end whose
    // directory matches what libzip read is the one libzip used.
    std::optional<std::vector<Entry>> found;
    const std::int64_t last = std::int64_t(bytes.size() - eocd_size);
    std::optional<Directory> dir;
    for (std::int64_t at = last; at >= 0 && at >= last - 0xFFFF && !found; --at) {
        if (!z.magic(std::uint64_t(at), "PK\x05\x06"))
            continue;
        dir = directory_at(z, std::uint64_t(at));
        if (dir)
            found = entries_of(z, *dir, za);
    }
    if (!found)
        return damaged + "its table of contents is corrupt (the file may be incomplete)";

    std::vector<Entry> &entries = *found;
    std::unordered_set<std::string_view> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Entry &e = entries[i];
        const std::string what = "part " + name_text(e.name);
        if (!names.insert(e.name).second)
            return damaged + what + " is stored twice";
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_SIZE))
            return damaged + what + " is unreadable";
        if (!z.has(e.header, local_header_size) || !z.magic(e.header, "PK\x03\x04"))
            return damaged + what + " is missing from the file (the file may be incomplete)";
        const std::uint64_t name_len = z.le(e.header + 26, 2);
        const std::uint64_t extra_len = z.le(e.header + 28, 2);
        const std::uint64_t data = e.header + local_header_size + name_len + extra_len;
        if (!z.has(e.header + local_header_size, name_len)
            || bytes.substr(std::size_t(e.header + local_header_size), std::size_t(name_len)) != e.name)
            return damaged + what + " is not where the table of contents says";
        if ((st.valid & ZIP_STAT_COMP_METHOD) && z.le(e.header + 8, 2) != st.comp_method)
            return damaged + what + " has two different compression methods";
        // Zero (streamed into a data descriptor) and all-ones (in a Zip64 field) mean the
        // value is kept elsewhere; any other value must agree with the central directory.
        auto disagrees = [&](std::uint64_t at, std::uint64_t central) {
            const std::uint64_t local = z.le(at, 4);
            return local != 0 && local != unknown32 && local != central;
        };
        if (((st.valid & ZIP_STAT_CRC) && disagrees(e.header + 14, st.crc)) || disagrees(e.header + 18, st.comp_size)
            || disagrees(e.header + 22, st.size))
            return damaged + what + " has two different sizes or checksums";
        if (data > dir->offset || st.comp_size > dir->offset - data)
            return damaged + what + " is cut off (the file may be incomplete)";
        e.data_end = data + st.comp_size;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.header < b.header; });
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i - 1].data_end > entries[i].header)
            return damaged + "parts " + name_text(entries[i - 1].name) + " and " + name_text(entries[i].name) + " overlap";
    return std::string();
}

std::string zip_error_reason(int code)
{
    switch (code) {
    case ZIP_ER_MEMORY:
        return "not enough memory for this workbook";
    case ZIP_ER_NOZIP:
        return "not a spreadsheet workbook";
    case ZIP_ER_MULTIDISK:
        return "the workbook is split over several files; join them into one first";
    case ZIP_ER_COMPNOTSUPP:
        return "the workbook uses an unusual compression; save it again in a spreadsheet program";
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return "encrypted workbook (remove its password in a spreadsheet program)";
    case ZIP_ER_CRC:
        return damaged + "a part fails its checksum";
    case ZIP_ER_EXISTS:
        return damaged + "a part is stored twice";
    default:
        return damaged + "the file is incomplete or corrupt";
    }
}

} // namespace xlsx
