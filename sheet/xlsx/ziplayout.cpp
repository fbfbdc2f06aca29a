#include "sheet/xlsx/ziplayout.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace xlsx {

namespace {

constexpr std::uint32_t local_sig = 0x04034b50, central_sig = 0x02014b50, end_sig = 0x06054b50;
constexpr std::size_t local_fixed = 30, central_fixed = 46, end_fixed = 22;
constexpr std::uint16_t flag_encrypted = 0x0001, flag_utf8 = 0x0800;

std::uint16_t get16(std::string_view b, std::size_t at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

std::uint32_t get32(std::string_view b, std::size_t at)
{
    return std::uint32_t(get16(b, at)) | std::uint32_t(get16(b, at + 2)) << 16;
}

void put16(std::string &b, std::size_t at, std::uint16_t v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

void put32(std::string &b, std::size_t at, std::uint32_t v)
{
    put16(b, at, std::uint16_t(v & 0xffff));
    put16(b, at + 2, std::uint16_t(v >> 16));
}

} // namespace

bool ZipLayout::parse(std::string_view b)
{
    entries_.clear();
    by_offset_.clear();
    if (b.size() < end_fixed)
        return false;
    // The end record: the last signature whose comment reaches exactly to the end.
    std::size_t end = std::string_view::npos;
    const std::size_t lowest = b.size() > end_fixed + 0xffff ? b.size() - end_fixed - 0xffff : 0;
    for (std::size_t at = b.size() - end_fixed + 1; at-- > lowest;)
        if (get32(b, at) == end_sig && at + end_fixed + get16(b, at + 20) == b.size()) {
            end = at;
            break;
        }
    if (end == std::string_view::npos)
        return false;
    const std::uint16_t count = get16(b, end + 10);
    const std::uint32_t cd_size = get32(b, end + 12), cd_offset = get32(b, end + 16);
    if (get16(b, end + 4) != 0 || get16(b, end + 6) != 0 || get16(b, end + 8) != count || count == 0xffff
        || cd_size == 0xffffffffu || cd_offset == 0xffffffffu || std::uint64_t(cd_offset) + cd_size != end)
        return false;
    eocd_begin_ = end;
    std::size_t at = cd_offset;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + central_fixed > end || get32(b, at) != central_sig)
            return false;
        Entry e;
        const std::uint16_t flags = get16(b, at + 8);
        const std::uint32_t csize = get32(b, at + 20), usize = get32(b, at + 24), offset = get32(b, at + 42);
        const std::size_t record = central_fixed + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
        if ((flags & flag_encrypted) || csize == 0xffffffffu || usize == 0xffffffffu || offset == 0xffffffffu
            || get16(b, at + 34) != 0 || at + record > end)
            return false;
        e.name = std::string(b.substr(at + central_fixed, get16(b, at + 28)));
        e.central_begin = at;
        e.central_end = at + record;
        e.local_begin = offset;
        if (std::uint64_t(offset) + local_fixed > cd_offset || get32(b, offset) != local_sig)
            return false;
        // Set from the data's length below; what the directory says is checked against it.
        e.local_end = offset + local_fixed + get16(b, offset + 26) + get16(b, offset + 28) + std::size_t(csize);
        if (e.local_end > cd_offset)
            return false;
        entries_.push_back(std::move(e));
        at += record;
    }
    if (at != end)
        return false;
    by_offset_.resize(entries_.size());
    for (std::size_t i = 0; i < by_offset_.size(); ++i)
        by_offset_[i] = i;
    std::sort(by_offset_.begin(), by_offset_.end(),
              [&](std::size_t x, std::size_t y) { return entries_[x].local_begin < entries_[y].local_begin; });
    // Entries follow each other from the start to the directory; what lies after an
    // entry's data up to the next one can only be its data descriptor.
    std::size_t expected = 0;
    for (std::size_t k = 0; k < by_offset_.size(); ++k) {
        Entry &e = entries_[by_offset_[k]];
        const std::size_t next = k + 1 < by_offset_.size() ? entries_[by_offset_[k + 1]].local_begin : cd_offset;
        if (e.local_begin != expected || next < e.local_end || next - e.local_end > 24)
            return false;
        e.local_end = next;
        expected = next;
    }
    return expected == cd_offset;
}

bool ZipLayout::assemble(std::string_view b, const std::vector<Change> &changes, std::uint16_t dos_time,
                         std::uint16_t dos_date, std::vector<std::string> &headers, std::vector<Piece> &out) const
{
    headers.clear();
    headers.reserve(entries_.size() + 2); // the pieces point into these strings
    out.clear();
    std::vector<std::uint64_t> offsets(entries_.size());
    std::uint64_t pos = 0;
    for (const std::size_t i : by_offset_) {
        const Entry &e = entries_[i];
        const Change &c = changes[i];
        if (c.removed)
            continue;
        offsets[i] = pos;
        if (!c.content) {
            out.push_back({b.data() + e.local_begin, e.local_end - e.local_begin});
            pos += e.local_end - e.local_begin;
            continue;
        }
        const Content &n = *c.content;
        if (n.size >= 0xffffffffu || n.compressed_size >= 0xffffffffu)
            return false;
        std::string h(local_fixed, '\0');
        put32(h, 0, local_sig);
        put16(h, 4, 20);
        put16(h, 6, get16(b, e.central_begin + 8) & flag_utf8);
        put16(h, 8, n.method);
        put16(h, 10, dos_time);
        put16(h, 12, dos_date);
        put32(h, 14, n.crc);
        put32(h, 18, std::uint32_t(n.compressed_size));
        put32(h, 22, std::uint32_t(n.size));
        put16(h, 26, std::uint16_t(e.name.size()));
        h += e.name;
        headers.push_back(std::move(h));
        out.push_back({headers.back().data(), headers.back().size()});
        out.insert(out.end(), n.data.begin(), n.data.end());
        pos += headers.back().size() + n.compressed_size;
    }
    const std::uint64_t cd_offset = pos;
    std::string cd;
    std::uint16_t count = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        const Change &c = changes[i];
        if (c.removed)
            continue;
        if (offsets[i] >= 0xffffffffu)
            return false;
        const std::size_t at = cd.size();
        if (!c.content) {
            cd.append(b.data() + e.central_begin, e.central_end - e.central_begin);
        } else {
            // The entry's figures change; its extra fields (times, alignment) no longer hold.
            const Content &n = *c.content;
            const std::size_t name_len = get16(b, e.central_begin + 28), extra_len = get16(b, e.central_begin + 30),
                              comment_len = get16(b, e.central_begin + 32);
            cd.append(b.data() + e.central_begin, central_fixed + name_len);
            cd.append(b.data() + e.central_begin + central_fixed + name_len + extra_len, comment_len);
            put16(cd, at + 6, 20);
            put16(cd, at + 8, get16(b, e.central_begin + 8) & flag_utf8);
            put16(cd, at + 10, n.method);
            put16(cd, at + 12, dos_time);
            put16(cd, at + 14, dos_date);
            put32(cd, at + 16, n.crc);
            put32(cd, at + 20, std::uint32_t(n.compressed_size));
            put32(cd, at + 24, std::uint32_t(n.size));
            put16(cd, at + 30, 0);
        }
        put32(cd, at + 42, std::uint32_t(offsets[i]));
        ++count;
    }
    if (cd_offset + cd.size() >= 0xffffffffu)
        return false;
    std::string end(b.substr(eocd_begin_));
    put16(end, 8, count);
    put16(end, 10, count);
    put32(end, 12, std::uint32_t(cd.size()));
    put32(end, 16, std::uint32_t(cd_offset));
    headers.push_back(std::move(cd));
    out.push_back({headers.back().data(), headers.back().size()});
    headers.push_back(std::move(end));
    out.push_back({headers.back().data(), headers.back().size()});
    return true;
}

ZipLayout::Stored ZipLayout::stored(std::string_view b, std::size_t i) const
{
    const Entry &e = entries_[i];
    Stored st;
    st.method = get16(b, e.central_begin + 10);
    st.crc = get32(b, e.central_begin + 16);
    st.size = get32(b, e.central_begin + 24);
    const std::size_t begin = e.local_begin + local_fixed + get16(b, e.local_begin + 26) + get16(b, e.local_begin + 28);
    st.data = b.substr(begin, get32(b, e.central_begin + 20));
    return st;
}

ZipLayout::Content deflate_part(const std::string &text, std::string &storage)
{
    ZipLayout::Content c;
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    storage.resize(deflateBound(&zs, uLong(text.size())) + 16);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = uInt(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(&storage[0]);
    zs.avail_out = uInt(storage.size());
    const int rc = deflate(&zs, Z_FINISH);
    storage.resize(storage.size() - zs.avail_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::bad_alloc();
    c.crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(text.data()), uInt(text.size())));
    c.size = text.size();
    c.compressed_size = storage.size();
    c.data.push_back({storage.data(), storage.size()});
    return c;
}

} // namespace xlsx
