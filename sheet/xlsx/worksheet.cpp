#include "sheet/xlsx/worksheet.h"

#include "sheet/xlsx/xmlscan.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace xlsx {

namespace {

// Small chunks keep a reading's recompression short; each is compressed with the end of the
// chunk before it as its dictionary, so that they compress about as well as long ones.
constexpr std::size_t chunk_target = 4 * 1024;
// A reading changes its row's chunk, often the one after (whose dictionary that is), at
// times the head (the dimension), and a split adds one or two; more than that is a sheet's
// first save. Compressing this much at once is shared out among threads.
constexpr std::size_t few_chunks = 6;
constexpr std::size_t bulk_bytes = 1 << 20;
// The fast level saves a reading about 0.04 ms; rewritten chunks come out a third larger,
// which, were writes to spread over the whole sheet, would cost every save that much from
// about 128 KB compressed on (write + fsync at about 1 ms per MB). Readings mostly fill rows
// in turn and rewrite a small part of the sheet: the fast level is kept up to 512 KB.
constexpr std::uint64_t fast_level_below = 512 * 1024;
// Level 5 compresses these chunks within 1% of the default level's size in 4/5 of its time.
constexpr int full_level = 5;
// How much of the chunk before each one serves as its dictionary: at the fast level more
// costs more time than it saves bytes; at the full one the whole chunk before is worth it.
constexpr std::size_t fast_dictionary = 1024;
constexpr std::size_t full_dictionary = 4 * 1024;
// A sheet's first compression, which the first reading after a read-ahead may wait for,
// halves from four threads to eight (200 to 95 ms for 2 million cells).
constexpr unsigned max_threads = 8;
constexpr std::size_t crc_run = 64;
// Compressed bytes per block: a few dozen write pieces for the largest sheets, and a
// changed chunk moves a hundred kilobytes or so behind it on average.
constexpr std::size_t block_target = 256 * 1024;
constexpr const char *strict_main_ns = "http://purl.oclc.org/ooxml/spreadsheetml/main";

// Keeps every character of the row: white space, comments and processing instructions.
constexpr unsigned fragment_parse = pugi::parse_default | pugi::parse_comments | pugi::parse_pi
                                    | pugi::parse_ws_pcdata | pugi::parse_fragment;

struct StringWriter final : pugi::xml_writer {
    std::string out;
    void write(const void *data, std::size_t size) override { out.append(static_cast<const char *>(data), size); }
};

bool parse_uint(std::string_view s, std::uint32_t &value, std::uint32_t limit)
{
    if (s.empty() || s.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v == 0 || v > limit)
        return false;
    value = std::uint32_t(v);
    return true;
}

bool is_blank(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

bool parse_range(std::string_view ref, CellRef &first, CellRef &last)
{
    const std::size_t colon = ref.find(':');
    const auto a = parse_cell_ref(ref.substr(0, colon));
    const auto b = colon == std::string_view::npos ? a : parse_cell_ref(ref.substr(colon + 1));
    if (!a || !b)
        return false;
    first = *a;
    last = *b;
    return true;
}

struct FoundRow {
    std::uint32_t number;
    std::size_t offset;
    bool implicit; // no r attribute: its number is the row before's plus one
};

// Sheet data this large is scanned for its rows on several threads (about 600 MB/s each).
constexpr std::size_t parallel_scan_bytes = 4u << 20;
// What the sequential scan leaves to itself after the parallel one: the end of the data.
constexpr std::size_t sequential_tail = 64 * 1024;

// The next start of a row element at or after `at`, or npos.
std::size_t next_row_start(std::string_view text, std::size_t at, std::string_view open_row)
{
    for (std::size_t i = text.find(open_row, at); i != std::string_view::npos; i = text.find(open_row, i + 1)) {
        const std::size_t after = i + open_row.size();
        if (after < text.size() && std::strchr(" \t\r\n>/", text[after]) && text[after] != '\0')
            return i;
    }
    return std::string_view::npos;
}

// The rows of [begin, end) taken as the inside of the sheet data with nothing open, as the
// sequential scan would find them there. False when that is not so (the span does not end
// on a tag starting exactly at `end` with nothing open, or closes the sheet data) or
// anything in it is damaged: the sequential scan then decides, and says why.
bool scan_row_span(std::string_view text, std::size_t begin, std::size_t end, std::string_view row_name,
                   std::vector<FoundRow> &rows)
{
    std::vector<std::string_view> open;
    std::size_t pos = begin;
    for (;;) {
        xml::Tag tag;
        if (xml::next_tag(text, pos, tag) != xml::Step::Tag)
            return false;
        if (tag.begin >= end)
            return tag.begin == end && open.empty();
        if (tag.kind == xml::TagKind::Other)
            continue;
        if (tag.kind == xml::TagKind::Close) {
            if (open.empty() || open.back() != tag.name)
                return false;
            open.pop_back();
            continue;
        }
        if (open.empty() && tag.name == row_name) {
            std::string_view r;
            FoundRow row{0, tag.begin, !xml::attribute(text.substr(tag.begin, tag.end - tag.begin), "r", r)};
            if (!row.implicit && !parse_uint(r, row.number, max_row))
                return false;
            rows.push_back(row);
        }
        if (tag.kind == xml::TagKind::Open)
            open.push_back(tag.name);
    }
}

// The rows from `from` (just inside <sheetData>) to `resume`, found on several threads,
// each scanning a span that starts where a row seems to start. The spans are checked to
// join up exactly as one scan over them would, rows numbered and in order; else false, and
// the caller scans them itself. Only for large sheets, whose first write waits for this.
bool scan_rows_parallel(std::string_view text, std::size_t from, const std::string &row_name,
                        std::vector<FoundRow> &rows, std::size_t &resume)
{
    const unsigned threads = std::min(max_threads, std::thread::hardware_concurrency());
    if (threads < 2 || text.size() < from || text.size() - from < parallel_scan_bytes)
        return false;
    const std::string open_row = "<" + row_name;
    std::vector<std::size_t> cuts{from};
    for (unsigned k = 1; k <= threads; ++k) {
        const std::size_t target = k < threads ? from + (text.size() - from) / threads * k
                                               : text.size() - sequential_tail;
        const std::size_t cut = next_row_start(text, std::max(target, cuts.back() + 1), open_row);
        if (cut == std::string_view::npos)
            break;
        cuts.push_back(cut);
    }
    if (cuts.size() < 3)
        return false;
    const std::size_t spans = cuts.size() - 1;
    std::vector<std::vector<FoundRow>> found(spans);
    std::vector<char> ok(spans, 0);
    auto scan = [&](std::size_t i) {
        try {
            ok[i] = scan_row_span(text, cuts[i], cuts[i + 1], row_name, found[i]);
        } catch (const std::exception &) {
            ok[i] = 0;
        }
    };
    std::vector<std::thread> pool;
    std::size_t started = 1;
    try {
        for (; started < spans; ++started)
            pool.emplace_back(scan, started);
    } catch (const std::system_error &) {
        // Fewer threads: this one scans the rest below.
    }
    scan(0);
    for (std::size_t i = started; i < spans; ++i)
        scan(i);
    for (auto &t : pool)
        t.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return false;
    std::size_t total = 0;
    for (const auto &f : found)
        total += f.size();
    std::vector<FoundRow> joined;
    joined.reserve(total);
    std::uint32_t last = 0;
    for (const auto &f : found)
        for (FoundRow row : f) {
            if (row.implicit)
                row.number = last + 1;
            if (row.number > max_row || row.number <= last)
                return false;
            last = row.number;
            joined.push_back(row);
        }
    rows = std::move(joined);
    resume = cuts.back();
    return true;
}

std::string new_cell_xml(const std::string &p, CellRef ref, const std::string &style, const CellValue &value)
{
    std::string x = "<" + p + "c r=\"" + format_cell_ref(ref) + "\"";
    if (!style.empty())
        x += " s=\"" + xml::escape(style) + "\"";
    if (value.is_number)
        return x + "><" + p + "v>" + value.number + "</" + p + "v></" + p + "c>";
    const std::string text = encode_cell_text(value.text);
    const bool keep_space = !text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t'
                                              || text.back() == '\t' || text.find('\n') != std::string::npos);
    return x + " t=\"inlineStr\"><" + p + "is><" + p + "t" + (keep_space ? " xml:space=\"preserve\"" : "") + ">"
           + xml::escape(text) + "</" + p + "t></" + p + "is></" + p + "c>";
}

} // namespace

struct Worksheet::Deflater {
    z_stream zs{};
    bool ok = false;
    int level;
    explicit Deflater(int level) : level(level)
    {
        ok = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater()
    {
        if (ok)
            deflateEnd(&zs);
    }
    // One segment ending byte-aligned, whose back references reach no further back than
    // the dictionary (the bytes just before it); returns how much of it was used.
    std::size_t run(const std::string &in, std::string_view dictionary, bool last, std::string &out, int at_level)
    {
        deflateReset(&zs);
        if (at_level != level && deflateParams(&zs, at_level, Z_DEFAULT_STRATEGY) == Z_OK)
            level = at_level;
        if (!dictionary.empty()
            && deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(dictionary.data()), uInt(dictionary.size()))
                   != Z_OK)
            dictionary = {};
        out.resize(deflateBound(&zs, uLong(in.size())) + 16);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = uInt(in.size());
        zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
        zs.avail_out = uInt(out.size());
        deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        out.resize(out.size() - zs.avail_out);
        return dictionary.size();
    }
};

Worksheet::Worksheet() : deflater_(std::make_unique<Deflater>(full_level)) {}
Worksheet::~Worksheet() = default;

std::unique_ptr<Worksheet> Worksheet::from_xml(std::string_view xml, std::string &error)
{
    std::unique_ptr<Worksheet> ws(new Worksheet());
    if (!ws->deflater_->ok) {
        error = "out of memory";
        return nullptr;
    }
    const std::string_view text(xml);
    std::vector<std::string_view> open;
    open.reserve(16);
    std::size_t pos = 0;
    std::size_t last_end = 0;
    bool root_seen = false;
    std::size_t head_end = std::string::npos, tail_begin = std::string::npos;
    std::string head_extra, tail_extra; // for a self-closing <sheetData/>
    bool in_data = false;
    std::vector<FoundRow> rows;
    bool data_opened = false;
    std::uint32_t last_row = 0;
    std::string p;
    std::size_t cols_depth = 0;

    for (;;) {
        xml::Tag tag;
        const xml::Step step = xml::next_tag(text, pos, tag);
        if (step == xml::Step::Malformed) {
            error = "damaged sheet XML";
            return nullptr;
        }
        if (open.empty() && !is_blank(text.substr(last_end, (step == xml::Step::End ? text.size() : tag.begin) - last_end))
            && last_end > 0) {
            error = "damaged sheet XML";
            return nullptr;
        }
        if (step == xml::Step::End)
            break;
        last_end = tag.end;
        const std::string_view tag_text = text.substr(tag.begin, tag.end - tag.begin);
        if (tag.kind == xml::TagKind::Other)
            continue;
        if (tag.kind == xml::TagKind::Close) {
            if (open.empty() || open.back() != tag.name) {
                error = "damaged sheet XML";
                return nullptr;
            }
            open.pop_back();
            if (open.size() == 1 && in_data) {
                in_data = false;
                tail_begin = tag.begin;
            }
            if (cols_depth && open.size() < cols_depth)
                cols_depth = 0;
            continue;
        }
        const std::size_t depth = open.size();
        if (depth == 0) {
            if (root_seen) {
                error = "damaged sheet XML";
                return nullptr;
            }
            root_seen = true;
            if (xml::local_name(tag.name) != "worksheet") {
                error = "not a worksheet";
                return nullptr;
            }
            p = std::string(xml::name_prefix(tag.name));
            std::string_view ns;
            const std::string ns_attr = p.empty() ? std::string("xmlns") : "xmlns:" + p.substr(0, p.size() - 1);
            if (xml::attribute(tag_text, ns_attr, ns) && ns == strict_main_ns) {
                error = "Strict OOXML not supported";
                return nullptr;
            }
        } else if (depth == 1 && tag.name == p + "sheetData") {
            if (head_end != std::string::npos) {
                error = "damaged sheet XML";
                return nullptr;
            }
            if (tag.kind == xml::TagKind::Empty) {
                head_end = tag.begin;
                std::string open_tag(tag_text.substr(0, tag_text.size() - 2));
                while (!open_tag.empty() && (open_tag.back() == ' ' || open_tag.back() == '\t'
                                             || open_tag.back() == '\n' || open_tag.back() == '\r'))
                    open_tag.pop_back();
                head_extra = open_tag + ">";
                tail_begin = tag.end;
                tail_extra = "</" + std::string(tag.name) + ">";
            } else {
                in_data = true;
                head_end = tag.end;
                data_opened = true;
            }
        } else if (depth == 2 && in_data && tag.name == p + "row") {
            std::string_view r;
            std::uint32_t number = 0;
            const bool implicit = !xml::attribute(tag_text, "r", r);
            if (implicit) {
                number = last_row + 1;
                if (number > max_row) {
                    error = "damaged sheet XML: row beyond the sheet";
                    return nullptr;
                }
            } else if (!parse_uint(r, number, max_row)) {
                error = "damaged sheet XML: bad row number";
                return nullptr;
            }
            if (number <= last_row) {
                error = "damaged sheet XML: rows out of order";
                return nullptr;
            }
            last_row = number;
            rows.push_back({number, tag.begin, implicit});
        } else if (depth == 1 && !in_data && head_end == std::string::npos) {
            if (tag.name == p + "dimension") {
                std::string_view ref;
                if (xml::attribute(tag_text, "ref", ref) && parse_range(ref, ws->dim_first_, ws->dim_last_))
                    ws->has_dimension_ = true;
            } else if (tag.name == p + "cols" && tag.kind == xml::TagKind::Open) {
                cols_depth = 2;
            }
        } else if (depth == 2 && cols_depth == 2 && tag.name == p + "col") {
            std::string_view min, max, style;
            std::uint32_t a = 0, b = 0;
            if (xml::attribute(tag_text, "min", min) && xml::attribute(tag_text, "max", max)
                && xml::attribute(tag_text, "style", style) && parse_uint(min, a, max_column)
                && parse_uint(max, b, max_column) && a <= b)
                ws->column_styles_.push_back({a, b, std::string(style)});
        }
        if (tag.kind == xml::TagKind::Open)
            open.push_back(tag.name);
        if (data_opened) {
            data_opened = false;
            std::size_t resume = 0;
            if (scan_rows_parallel(text, head_end, p + "row", rows, resume)) {
                last_row = rows.empty() ? 0 : rows.back().number;
                pos = last_end = resume;
            }
        }
    }
    if (!root_seen || !open.empty() || in_data) {
        error = "damaged sheet XML";
        return nullptr;
    }
    if (head_end == std::string::npos || tail_begin == std::string::npos) {
        error = "damaged sheet XML: no sheet data";
        return nullptr;
    }
    if (xml.size() > 0xFFFFFFF0u) {
        error = "sheet too large";
        return nullptr;
    }
    ws->prefix_ = p;

    // Head: everything up to the first row (or to the data's end when there is none).
    const std::size_t first = rows.empty() ? tail_begin : rows.front().offset;
    Chunk head;
    head.text = std::string(xml.substr(0, head_extra.empty() ? first : head_end)) + head_extra;
    head.tail_id = ws->next_tail_id_++;
    ws->chunks_.push_back(std::move(head));
    std::vector<std::pair<std::size_t, std::size_t>> spans; // of the row chunks' texts in `xml`
    std::size_t i = 0;
    while (i < rows.size()) {
        Chunk c;
        const std::size_t begin = rows[i].offset;
        std::size_t k = i;
        while (k < rows.size() && (k == i || rows[k].offset - begin < chunk_target)) {
            c.rows.push_back({rows[k].number, std::uint32_t(rows[k].offset - begin), rows[k].implicit});
            ++k;
        }
        const std::size_t end = k < rows.size() ? rows[k].offset : tail_begin;
        spans.push_back({begin, end});
        c.tail_id = ws->next_tail_id_++;
        ws->chunks_.push_back(std::move(c));
        i = k;
    }
    // Copying a large sheet's text into its chunks (memory taken page by page) is shared out
    // too, after the scan.
    const unsigned threads = tail_begin - first < parallel_scan_bytes
                                 ? 1u
                                 : std::max(1u, std::min(max_threads, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto copy = [&] {
        try {
            for (std::size_t k; !failed && (k = next++) < spans.size();)
                ws->chunks_[k + 1].text.assign(xml.data() + spans[k].first, spans[k].second - spans[k].first);
        } catch (const std::exception &) {
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(copy);
    } catch (const std::system_error &) {
        // Fewer threads then; this one does the rest.
    }
    copy();
    for (auto &t : pool)
        t.join();
    if (failed)
        throw std::bad_alloc();
    Chunk tail;
    tail.text = tail_extra + std::string(xml.substr(tail_begin));
    tail.tail_id = ws->next_tail_id_++;
    ws->chunks_.push_back(std::move(tail));
    for (std::size_t k = 0; k < ws->chunks_.size(); ++k)
        ws->dirty_.push_back(k);
    return ws;
}

std::size_t Worksheet::row_end(const Chunk &chunk, std::size_t k) const
{
    return k + 1 < chunk.rows.size() ? chunk.rows[k + 1].offset : chunk.text.size();
}

// The chunk holding `row`, or the one a new row of that number belongs in, and the row's
// index there (or where it would be inserted).
void Worksheet::locate_row(std::uint32_t row, std::size_t &chunk, std::size_t &k, bool &found) const
{
    const std::size_t first = 1, last = chunks_.size() - 1; // row chunks are [first, last)
    found = false;
    if (first == last) {
        chunk = first;
        k = 0;
        return;
    }
    auto it = std::lower_bound(chunks_.begin() + long(first), chunks_.begin() + long(last), row,
                               [](const Chunk &c, std::uint32_t r) { return c.rows.back().number < r; });
    if (it == chunks_.begin() + long(last))
        --it; // beyond every row: append to the last row chunk
    chunk = std::size_t(it - chunks_.begin());
    const auto &rows = it->rows;
    const auto r = std::lower_bound(rows.begin(), rows.end(), row,
                                    [](const RowRef &a, std::uint32_t n) { return a.number < n; });
    k = std::size_t(r - rows.begin());
    found = r != rows.end() && r->number == row;
}

std::string Worksheet::column_style(std::uint32_t column) const
{
    for (const auto &c : column_styles_)
        if (column >= c.min && column <= c.max)
            return c.style;
    return std::string();
}

void Worksheet::replace_in_chunk(std::size_t chunk, std::size_t begin, std::size_t end, const std::string &text,
                                 std::size_t first_row_after)
{
    Chunk &c = chunks_[chunk];
    // The next chunk's dictionary is this one's end: it is compressed again if that changes.
    const std::size_t dictionary = chunk + 1 < chunks_.size() ? chunks_[chunk + 1].dictionary : 0;
    if (end + dictionary > c.text.size())
        c.tail_id = next_tail_id_++;
    c.text.replace(begin, end - begin, text);
    const long delta = long(text.size()) - long(end - begin);
    for (std::size_t k = first_row_after; k < c.rows.size(); ++k)
        c.rows[k].offset = std::uint32_t(long(c.rows[k].offset) + delta);
    mark_dirty(chunk);
}

void Worksheet::mark_dirty(std::size_t chunk)
{
    if (chunks_[chunk].dirty)
        return;
    chunks_[chunk].dirty = true;
    dirty_.push_back(chunk);
}

// Inserts a new (dirty) chunk at `at`, keeping the dirty list's indices.
void Worksheet::insert_chunk(std::size_t at, Chunk &&chunk)
{
    for (std::size_t &i : dirty_)
        if (i >= at)
            ++i;
    chunk.tail_id = next_tail_id_++;
    chunk.dirty = true;
    chunks_.insert(chunks_.begin() + long(at), std::move(chunk));
    dirty_.push_back(at);
    place_after_previous(at);
}

void Worksheet::make_row_explicit(std::size_t chunk, std::size_t k)
{
    Chunk &c = chunks_[chunk];
    RowRef &row = c.rows[k];
    if (!row.implicit)
        return;
    const std::size_t name_end = row.offset + 1 + prefix_.size() + 3; // "<" prefix "row"
    const std::string attr = " r=\"" + std::to_string(row.number) + "\"";
    row.implicit = false;
    replace_in_chunk(chunk, name_end, name_end, attr, k + 1);
}

void Worksheet::split_if_large(std::size_t chunk)
{
    Chunk &c = chunks_[chunk];
    if (c.text.size() < 2 * chunk_target || c.rows.size() < 2)
        return;
    const std::size_t half = c.rows.size() / 2;
    Chunk second;
    const std::uint32_t cut = c.rows[half].offset;
    second.text = c.text.substr(cut);
    for (std::size_t k = half; k < c.rows.size(); ++k)
        second.rows.push_back({c.rows[k].number, c.rows[k].offset - cut, c.rows[k].implicit});
    c.text.resize(cut);
    c.rows.resize(half);
    c.tail_id = next_tail_id_++;
    mark_dirty(chunk);
    insert_chunk(chunk + 1, std::move(second));
}

// A new chunk has no compressed bytes yet: it starts empty where its predecessor's end, in
// the same block, so that the blocks keep holding runs of consecutive chunks.
void Worksheet::place_after_previous(std::size_t chunk)
{
    const Chunk &prev = chunks_[chunk - 1];
    Chunk &c = chunks_[chunk];
    c.block = prev.block;
    c.at = prev.at + prev.packed;
    c.packed = 0;
}

// Moves the second half of the block holding `chunk` (by its chunks) into a block of its own.
void Worksheet::split_block(std::size_t chunk)
{
    const std::size_t b = chunks_[chunk].block;
    std::size_t first = chunk, end = chunk + 1;
    while (first > 0 && chunks_[first - 1].block == b)
        --first;
    while (end < chunks_.size() && chunks_[end].block == b)
        ++end;
    std::size_t mid = first + 1;
    while (mid + 1 < end && chunks_[mid].at < blocks_[b].size() / 2)
        ++mid;
    if (mid >= end)
        return;
    const std::size_t cut = chunks_[mid].at;
    block_order_.insert(std::find(block_order_.begin(), block_order_.end(), b) + 1, blocks_.size());
    blocks_.push_back(blocks_[b].substr(cut));
    blocks_[b].resize(cut);
    blocks_[b].shrink_to_fit();
    for (std::size_t i = mid; i < end; ++i) {
        chunks_[i].block = blocks_.size() - 1;
        chunks_[i].at -= cut;
    }
}

void Worksheet::extend_dimension(CellRef ref)
{
    if (!has_dimension_)
        return;
    const CellRef first{std::min(dim_first_.column, ref.column), std::min(dim_first_.row, ref.row)};
    const CellRef last{std::max(dim_last_.column, ref.column), std::max(dim_last_.row, ref.row)};
    if (first == dim_first_ && last == dim_last_)
        return;
    Chunk &head = chunks_.front();
    std::size_t pos = 0;
    xml::Tag tag;
    while (xml::next_tag(head.text, pos, tag) == xml::Step::Tag) {
        if (tag.name != prefix_ + "dimension")
            continue;
        std::size_t b = 0, l = 0;
        if (!xml::attribute_span(std::string_view(head.text).substr(tag.begin, tag.end - tag.begin), "ref", b, l))
            return;
        const std::string ref_text = first == last ? format_cell_ref(first)
                                                   : format_cell_ref(first) + ":" + format_cell_ref(last);
        replace_in_chunk(0, tag.begin + b, tag.begin + b + l, ref_text, 0);
        dim_first_ = first;
        dim_last_ = last;
        return;
    }
}

bool Worksheet::set_cell(CellRef ref, const CellValue &value, std::string &error)
{
    return set_cell(ref, value, error, Restyle());
}

bool Worksheet::set_cell(CellRef ref, const CellValue &value, std::string &error, const Restyle &restyle)
{
    if (ref.column < 1 || ref.column > max_column || ref.row < 1 || ref.row > max_row) {
        error = "cell outside the sheet";
        return false;
    }
    std::size_t ci = 0, k = 0;
    bool found = false;
    locate_row(ref.row, ci, k, found);
    const std::string &p = prefix_;

    if (!found) {
        const std::string row_xml = "<" + p + "row r=\"" + std::to_string(ref.row) + "\">"
                                    + new_cell_xml(p, ref, restyle ? restyle(column_style(ref.column)) : column_style(ref.column), value) + "</" + p + "row>";
        if (ci == chunks_.size() - 1) { // a sheet without rows gets its first row chunk
            Chunk c;
            c.text = row_xml;
            c.rows.push_back({ref.row, 0, false});
            insert_chunk(chunks_.size() - 1, std::move(c));
        } else {
            Chunk &c = chunks_[ci];
            const std::size_t at = k < c.rows.size() ? c.rows[k].offset : c.text.size();
            replace_in_chunk(ci, at, at, row_xml, k);
            c.rows.insert(c.rows.begin() + long(k), RowRef{ref.row, std::uint32_t(at), false});
            // A following row without a number would now count from the new one.
            if (k + 1 < c.rows.size())
                make_row_explicit(ci, k + 1);
            else if (ci + 2 < chunks_.size())
                make_row_explicit(ci + 1, 0);
            split_if_large(ci);
        }
        extend_dimension(ref);
        changed_ = true;
        return true;
    }

    Chunk &c = chunks_[ci];
    const std::size_t begin = c.rows[k].offset, end = row_end(c, k);
    pugi::xml_document doc;
    if (!doc.load_buffer(c.text.data() + begin, end - begin, fragment_parse, pugi::encoding_utf8)) {
        error = "damaged row XML";
        return false;
    }
    pugi::xml_node row = doc.child((p + "row").c_str());
    if (!row) {
        error = "damaged row XML";
        return false;
    }
    const std::string cname = p + "c";
    pugi::xml_node target, before;
    std::uint32_t column = 0;
    for (pugi::xml_node n = row.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || cname != n.name())
            continue;
        pugi::xml_attribute r = n.attribute("r");
        if (r) {
            const auto parsed = parse_cell_ref(r.value());
            if (!parsed || parsed->column <= column) {
                error = "damaged row XML: bad cell reference";
                return false;
            }
            column = parsed->column;
        } else {
            ++column;
            // Numbers follow from position; a cell put in between would shift them.
            n.prepend_attribute("r").set_value(format_cell_ref({column, ref.row}).c_str());
        }
        if (!target && !before) {
            if (column == ref.column)
                target = n;
            else if (column > ref.column)
                before = n;
        }
    }
    if (!target) {
        std::string style;
        const pugi::xml_attribute custom = row.attribute("customFormat");
        if (custom && (std::strcmp(custom.value(), "1") == 0 || std::strcmp(custom.value(), "true") == 0))
            style = row.attribute("s").value();
        else
            style = column_style(ref.column);
        target = before ? row.insert_child_before(cname.c_str(), before) : row.append_child(cname.c_str());
        target.append_attribute("r").set_value(format_cell_ref(ref).c_str());
        if (!style.empty())
            target.append_attribute("s").set_value(style.c_str());
        // The optional spans hint must cover the new cell.
        if (pugi::xml_attribute spans = row.attribute("spans")) {
            std::uint32_t a = 0, b = 0;
            const std::string_view sv(spans.value());
            const std::size_t colon = sv.find(':');
            if (colon != std::string_view::npos && parse_uint(sv.substr(0, colon), a, max_column)
                && parse_uint(sv.substr(colon + 1), b, max_column) && a <= b) {
                a = std::min(a, ref.column);
                b = std::max(b, ref.column);
                spans.set_value((std::to_string(a) + ":" + std::to_string(b)).c_str());
            } else {
                row.remove_attribute(spans);
            }
        }
    }
    // The cell may hold the text of a formula shared down or across a range; the other
    // cells of the range then get their own copy of it before the text goes.
    SharedGroup group;
    if (const pugi::xml_node f = target.child((p + "f").c_str())) {
        if (std::strcmp(f.attribute("t").value(), "shared") == 0 && f.attribute("ref") && f.attribute("si")) {
            group.si = f.attribute("si").value();
            group.formula = f.text().get();
            group.master = ref;
            group.active = parse_range(f.attribute("ref").value(), group.first, group.last);
        }
    }
    for (const char *name : {"f", "v", "is"}) {
        const std::string qname = p + name;
        while (pugi::xml_node child = target.child(qname.c_str())) {
            if (child.name() == p + "f")
                formula_replaced_ = true;
            target.remove_child(child);
        }
    }
    if (group.active)
        unshare_in_row(row, ref.row, group);
    for (const char *name : {"t", "cm", "vm"})
        target.remove_attribute(name);
    if (restyle) {
        const std::string style = restyle(target.attribute("s").value());
        pugi::xml_attribute s = target.attribute("s");
        if (style.empty())
            target.remove_attribute(s);
        else
            (s ? s : target.insert_attribute_after("s", target.attribute("r"))).set_value(style.c_str());
    }
    const pugi::xml_node ext = target.child((p + "extLst").c_str());
    auto add = [&](const std::string &name) {
        return ext ? target.insert_child_before(name.c_str(), ext) : target.append_child(name.c_str());
    };
    if (value.is_number) {
        add(p + "v").append_child(pugi::node_pcdata).set_value(value.number.c_str());
    } else {
        target.append_attribute("t").set_value("inlineStr");
        const std::string text = encode_cell_text(value.text);
        pugi::xml_node t = add(p + "is").append_child((p + "t").c_str());
        if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t'
                              || text.find('\n') != std::string::npos))
            t.append_attribute("xml:space").set_value("preserve");
        t.append_child(pugi::node_pcdata).set_value(text.c_str());
    }
    StringWriter w;
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    replace_in_chunk(ci, begin, end, w.out, k + 1);
    split_if_large(ci);
    extend_dimension(ref);
    if (group.active)
        for (std::uint32_t r = group.first.row; r <= group.last.row; ++r)
            if (r != ref.row)
                unshare_row(r, group);
    changed_ = true;
    return true;
}

// Gives every cell of row `number` that shares the group's formula its own copy.
void Worksheet::unshare_row(std::uint32_t number, const SharedGroup &group)
{
    std::size_t ci = 0, k = 0;
    bool found = false;
    locate_row(number, ci, k, found);
    if (!found)
        return;
    Chunk &c = chunks_[ci];
    const std::size_t begin = c.rows[k].offset, end = row_end(c, k);
    // Rows without a cell of the group are left as they are, byte for byte.
    if (std::string_view(c.text).substr(begin, end - begin).find("si=") == std::string_view::npos)
        return;
    pugi::xml_document doc;
    if (!doc.load_buffer(c.text.data() + begin, end - begin, fragment_parse, pugi::encoding_utf8))
        return;
    pugi::xml_node row = doc.child((prefix_ + "row").c_str());
    if (!row || !unshare_in_row(row, number, group))
        return;
    StringWriter w;
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    replace_in_chunk(ci, begin, end, w.out, k + 1);
    split_if_large(ci);
}

bool Worksheet::unshare_in_row(pugi::xml_node row, std::uint32_t number, const SharedGroup &group)
{
    const std::string fname = prefix_ + "f", cname = prefix_ + "c";
    bool changed = false;
    std::uint32_t column = 0;
    for (pugi::xml_node n = row.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element || cname != n.name())
            continue;
        const auto parsed = n.attribute("r") ? parse_cell_ref(n.attribute("r").value()) : std::optional<CellRef>();
        column = parsed ? parsed->column : column + 1;
        if (column < group.first.column || column > group.last.column)
            continue;
        pugi::xml_node f = n.child(fname.c_str());
        if (!f || std::strcmp(f.attribute("t").value(), "shared") != 0 || group.si != f.attribute("si").value()
            || f.attribute("ref"))
            continue;
        const auto own = shift_formula(group.formula, long(number) - long(group.master.row),
                                       long(column) - long(group.master.column));
        if (own) {
            f.remove_attribute("t");
            f.remove_attribute("si");
            f.text().set(own->c_str());
        } else {
            // A formula that cannot be moved safely leaves its last result as a value.
            n.remove_child(f);
        }
        changed = true;
    }
    return changed;
}

std::optional<Worksheet::CellContent> Worksheet::cell(CellRef ref) const
{
    std::size_t ci = 0, k = 0;
    bool found = false;
    locate_row(ref.row, ci, k, found);
    if (!found)
        return std::nullopt;
    const Chunk &c = chunks_[ci];
    const std::size_t begin = c.rows[k].offset, end = row_end(c, k);
    pugi::xml_document doc;
    if (!doc.load_buffer(c.text.data() + begin, end - begin, fragment_parse, pugi::encoding_utf8))
        return std::nullopt;
    const std::string &p = prefix_;
    // The node ranges keep the name pointers: the names must outlive the loops.
    const std::string row_name = p + "row", cell_name = p + "c", is_name = p + "is", t_name = p + "t";
    std::uint32_t column = 0;
    for (pugi::xml_node n : doc.child(row_name.c_str()).children(cell_name.c_str())) {
        const auto parsed = n.attribute("r") ? parse_cell_ref(n.attribute("r").value()) : std::optional<CellRef>();
        column = parsed ? parsed->column : column + 1;
        if (column != ref.column)
            continue;
        CellContent content;
        content.type = n.attribute("t").value();
        content.style = n.attribute("s").value();
        const pugi::xml_node f = n.child((p + "f").c_str());
        content.has_formula = bool(f);
        content.formula = f.text().get();
        if (content.type == "inlineStr") {
            for (pugi::xml_node t : n.child(is_name.c_str()).children(t_name.c_str()))
                content.value += t.text().get();
        } else {
            content.value = n.child((p + "v").c_str()).text().get();
        }
        return content;
    }
    return std::nullopt;
}

void Worksheet::compress()
{
    std::sort(dirty_.begin(), dirty_.end());
    std::vector<std::size_t> dirty;
    dirty.reserve(dirty_.size() + 1);
    std::size_t dirty_bytes = 0;
    for (const std::size_t i : dirty_) {
        dirty.push_back(i);
        dirty_bytes += chunks_[i].text.size();
        // A chunk whose dictionary is no longer the end of this one goes again too. Only a
        // changed or new chunk changes that.
        if (i + 1 < chunks_.size()) {
            Chunk &next = chunks_[i + 1];
            if (!next.dirty && next.dictionary > 0 && next.dictionary_of != chunks_[i].tail_id) {
                next.dirty = true;
                dirty.push_back(i + 1);
                dirty_bytes += next.text.size();
            }
        }
    }
    dirty_ = dirty; // should a compression below fail, all of them stay to do
    // A reading recompresses the chunk it changed. In a small sheet it does so at the
    // fastest level: that saves more of the reading's time than the larger chunk costs to
    // write. In a large one the default level keeps the file from growing by a third as
    // writes spread over it, which would cost every later save more than it saves.
    // Before its first compression a sheet counts as compressing fivefold. The dictionaries
    // follow the sheet's kind even in a first save: a reading compresses the chunk after
    // its own again when it changes the end that chunk's dictionary covers.
    const bool small = (compressed_size_ ? compressed_size_ : dirty_bytes / 5) < fast_level_below;
    const int level = small ? Z_BEST_SPEED : full_level;
    const std::size_t dictionary_size = small ? fast_dictionary : full_dictionary;
    fresh_.resize(dirty.size());
    auto compress_chunk = [this, &dirty, dictionary_size](Deflater &d, std::size_t k, int at_level) {
        const std::size_t i = dirty[k];
        Chunk &c = chunks_[i];
        c.crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(c.text.data()), uInt(c.text.size())));
        c.crc_shift = crc32_combine_gen(z_off_t(c.text.size()));
        // The head and the tail hold other things than rows: no dictionary from or for them.
        std::string_view dictionary;
        if (i > 1 && i + 1 < chunks_.size()) {
            const std::string &before = chunks_[i - 1].text;
            const std::size_t n = std::min(before.size(), dictionary_size);
            dictionary = std::string_view(before).substr(before.size() - n);
            c.dictionary_of = chunks_[i - 1].tail_id;
        }
        c.dictionary = d.run(c.text, dictionary, i + 1 == chunks_.size(), fresh_[k], at_level);
    };
    const bool bulk = dirty.size() > few_chunks;
    if (bulk) {
        // Chunks are independent deflate segments: for a large sheet a few threads share
        // them out.
        const unsigned threads = dirty_bytes < bulk_bytes
                                     ? 1u
                                     : std::max(1u, std::min(max_threads, std::thread::hardware_concurrency()));
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        // Out of memory in a helper thread is reported here, after the join.
        auto work = [&] {
            try {
                Deflater d(full_level);
                if (!d.ok)
                    throw std::bad_alloc();
                for (std::size_t k; !failed && (k = next++) < dirty.size();)
                    compress_chunk(d, k, full_level);
            } catch (const std::exception &) {
                failed = true;
            }
        };
        std::vector<std::thread> pool;
        try {
            for (unsigned t = 1; t < threads; ++t)
                pool.emplace_back(work);
        } catch (const std::system_error &) {
            // Fewer threads then; this one does the rest.
        }
        work();
        for (auto &t : pool)
            t.join();
        if (failed)
            throw std::bad_alloc();
    } else {
        for (std::size_t k = 0; k < dirty.size(); ++k)
            compress_chunk(*deflater_, k, level);
    }
    if (bulk || blocks_.empty()) {
        // Lays every block out anew, in chunk order.
        std::vector<std::string> blocks(1);
        std::size_t k = 0;
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            Chunk &c = chunks_[i];
            const std::string_view bytes = k < dirty.size() && dirty[k] == i ? std::string_view(fresh_[k++])
                                                                             : packed_bytes(c);
            if (!blocks.back().empty() && blocks.back().size() + bytes.size() > block_target)
                blocks.emplace_back();
            std::string &b = blocks.back();
            if (b.empty())
                b.reserve(std::max(block_target, bytes.size()));
            c.block = blocks.size() - 1;
            c.at = b.size();
            c.packed = bytes.size();
            b.append(bytes);
        }
        blocks_ = std::move(blocks);
        block_order_.resize(blocks_.size());
        for (std::size_t b = 0; b < blocks_.size(); ++b)
            block_order_[b] = b;
        std::vector<std::string>().swap(fresh_); // a sheet's worth: not kept
    } else {
        // Each changed chunk goes in place; the rest of its block moves up or down.
        for (std::size_t k = 0; k < dirty.size(); ++k) {
            const std::size_t i = dirty[k];
            Chunk &c = chunks_[i];
            blocks_[c.block].replace(c.at, c.packed, fresh_[k]);
            for (std::size_t j = i + 1; j < chunks_.size() && chunks_[j].block == c.block; ++j)
                chunks_[j].at = chunks_[j].at + fresh_[k].size() - c.packed;
            c.packed = fresh_[k].size();
            if (blocks_[c.block].size() > 2 * block_target)
                split_block(i);
        }
    }
    // The part's CRC joins those of runs of chunks, each kept until one of its chunks
    // changes: a reading in a sheet of thousands of chunks joins a few dozen. Chunks are
    // only ever inserted, as dirty ones: the runs from the first of those on are redone.
    const std::size_t runs = (chunks_.size() + crc_run - 1) / crc_run;
    if (chunks_.size() != crc_chunk_count_ && !dirty.empty())
        for (std::size_t r = dirty.front() / crc_run; r < crc_runs_.size(); ++r)
            crc_runs_[r].valid = false;
    for (const std::size_t i : dirty)
        if (i / crc_run < crc_runs_.size())
            crc_runs_[i / crc_run].valid = false;
    crc_runs_.resize(runs);
    crc_chunk_count_ = chunks_.size();
    raw_size_ = 0;
    compressed_size_ = 0;
    crc_ = std::uint32_t(crc32(0, nullptr, 0));
    pieces_.clear();
    piece_ends_.clear();
    for (std::size_t r = 0; r < runs; ++r) {
        CrcRun &run = crc_runs_[r];
        const std::size_t end = std::min(chunks_.size(), (r + 1) * crc_run);
        if (!run.valid) {
            run.crc = std::uint32_t(crc32(0, nullptr, 0));
            run.size = 0;
            for (std::size_t i = r * crc_run; i < end; ++i) {
                run.crc = std::uint32_t(crc32_combine_op(run.crc, chunks_[i].crc, chunks_[i].crc_shift));
                run.size += chunks_[i].text.size();
            }
            run.shift = crc32_combine_gen(z_off_t(run.size));
            run.valid = true;
        }
        crc_ = std::uint32_t(crc32_combine_op(crc_, run.crc, run.shift));
        raw_size_ += run.size;
    }
    // A block holds consecutive chunks side by side, nothing else: one piece.
    for (const std::size_t b : block_order_)
        pieces_.push_back(blocks_[b]);
    for (const std::string_view piece : pieces_) {
        compressed_size_ += piece.size();
        piece_ends_.push_back(compressed_size_);
    }
    for (const std::size_t i : dirty)
        chunks_[i].dirty = false;
    dirty_.clear();
}

std::size_t Worksheet::read_compressed(std::uint64_t offset, char *out, std::size_t length) const
{
    std::size_t copied = 0;
    auto it = std::upper_bound(piece_ends_.begin(), piece_ends_.end(), offset);
    for (std::size_t i = std::size_t(it - piece_ends_.begin()); i < pieces_.size() && copied < length; ++i) {
        const std::uint64_t piece_begin = piece_ends_[i] - pieces_[i].size();
        const std::size_t from = std::size_t(offset + copied - piece_begin);
        const std::size_t n = std::min(length - copied, pieces_[i].size() - from);
        std::memcpy(out + copied, pieces_[i].data() + from, n);
        copied += n;
    }
    return copied;
}

std::string Worksheet::xml() const
{
    std::string all;
    for (const auto &c : chunks_)
        all += c.text;
    return all;
}

} // namespace xlsx
