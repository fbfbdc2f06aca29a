#include "sheet/xlsx/workbook.h"
#include "sheet/xlsx/folder.h"
#include "sheet/xlsx/lockfile.h"
#include "sheet/xlsx/sharedstrings.h"
#include "sheet/xlsx/zipcheck.h"

#include "sheet/xlsx/ziplayout.h"

#include <libdeflate.h>
#include <pugixml.hpp>
#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <system_error>
#include <thread>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace xlsx {

namespace {

// Limits against zip bombs and absurd inputs: a worksheet of a million rows stays far
// below them.
constexpr zip_uint64_t max_part_size = 256ull << 20;
constexpr zip_uint64_t max_total_inflated = 512ull << 20;
constexpr zip_uint64_t max_entries = 100000;
constexpr std::uint64_t max_file_size = 1024ull << 20;

constexpr const char *rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char *strict_rel_ns = "http://purl.oclc.org/ooxml/officeDocument/relationships";
constexpr const char *strict_main_ns = "http://purl.oclc.org/ooxml/spreadsheetml/main";

// Refusals that a spreadsheet program can mend.
constexpr const char *old_format = "old .xls format is not supported (save it as .xlsx in a spreadsheet program)";
constexpr const char *strict_format =
    "Strict OOXML not supported (save it as an ordinary .xlsx workbook in a spreadsheet program)";
constexpr const char *encrypted = "encrypted workbook (remove its password in a spreadsheet program)";

constexpr unsigned keep_all_parse = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments
                                    | pugi::parse_pi | pugi::parse_ws_pcdata;

struct StringWriter final : pugi::xml_writer {
    std::string out;
    void write(const void *data, std::size_t size) override { out.append(static_cast<const char *>(data), size); }
};

std::string serialise(pugi::xml_document &doc)
{
    // Written as UTF-8 whatever the part was read in; the declaration must say so.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_declaration && n.attribute("encoding"))
            n.attribute("encoding").set_value("UTF-8");
    StringWriter w;
    doc.save(w, "", pugi::format_raw, pugi::encoding_utf8);
    return w.out;
}

std::string_view local(const char *qualified)
{
    const std::string_view q(qualified);
    const std::size_t colon = q.find(':');
    return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

bool ends_with(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

pugi::xml_node child_local(pugi::xml_node parent, std::string_view name)
{
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && local(n.name()) == name)
            return n;
    return pugi::xml_node();
}

pugi::xml_node root_element(const pugi::xml_document &doc)
{
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element)
            return n;
    return pugi::xml_node();
}

std::string folder_of(const std::string &part)
{
    const std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string rels_of(const std::string &part)
{
    const std::size_t slash = part.rfind('/');
    const std::string base = slash == std::string::npos ? part : part.substr(slash + 1);
    return folder_of(part) + "_rels/" + base + ".rels";
}

// Relationship target relative to the source part's folder -> package part name.
std::string resolve_target(const std::string &source_folder, std::string target)
{
    std::string path = target.size() && target[0] == '/' ? target.substr(1) : source_folder + target;
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        const std::size_t slash = std::min(path.find('/', i), path.size());
        const std::string seg = path.substr(i, slash - i);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = slash + 1;
    }
    std::string out;
    for (const auto &p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

const char *errno_reason(int e)
{
    switch (e) {
    case ENOSPC:
    case EDQUOT:
        return "disk full";
    case ENOENT:
    case ENOTDIR:
        return "folder is gone";
    case EACCES:
    case EPERM:
    case EROFS:
        return "file is read-only";
    case EIO:
        return "write error on the disk";
    default:
        return nullptr;
    }
}

std::string reason_for(int e)
{
    const char *r = errno_reason(e);
    return r ? std::string(r) : std::string(std::strerror(e));
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const FileId &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
               && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileId id_of(const struct stat &st)
{
    FileId id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime = st.st_mtim;
    return id;
}

// ASCII case folding, as spreadsheet programs compare sheet and part names.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool contains_utf16(const std::string &bytes, const char *ascii)
{
    std::string pattern;
    for (const char *c = ascii; *c; ++c) {
        pattern += *c;
        pattern += '\0';
    }
    return bytes.find(pattern) != std::string::npos;
}

bool write_all(int fd, zip_source_t *src, std::string &error);

// A worksheet read and compressed ahead of its first write.
struct Prepared {
    std::unique_ptr<Worksheet> ws;
    std::string why; // why not, as from_xml says it or "corrupt"
};

// Parts from this size on are worth a thread of their own for the chores below.
constexpr std::size_t large_part = 4u << 20;

Prepared prepare_sheet(std::unique_ptr<char[]> xml, std::size_t size)
{
    Prepared p;
    p.ws = Worksheet::from_xml(std::string_view(xml.get(), size), p.why);
    // Handing a large buffer back to the system takes milliseconds: done beside the
    // compression.
    struct Joined {
        std::thread t;
        ~Joined()
        {
            if (t.joinable())
                t.join();
        }
    } release;
    if (size >= large_part) {
        try {
            release.t = std::thread([x = std::move(xml)]() mutable { x.reset(); });
        } catch (const std::system_error &) {
        }
    }
    xml.reset();
    if (p.ws)
        p.ws->compress();
    return p;
}

// The pages of a large buffer about to be filled, taken on a thread of its own ahead of the
// writer, which would otherwise stop at each new page (a third of inflating a large sheet).
// Taking a page leaves what was written there as it is.
class PagesAhead final
{
public:
    PagesAhead(char *data, std::size_t size)
    {
#ifdef MADV_POPULATE_WRITE
        if (size < large_part)
            return;
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const std::uintptr_t begin = (std::uintptr_t(data) + page - 1) / page * page;
        const std::uintptr_t end = (std::uintptr_t(data) + size) / page * page;
        try {
            thread_ = std::thread([this, begin, end] {
                constexpr std::uintptr_t step = 4u << 20;
                // Older kernels do not know the advice: the writer then takes the pages.
                for (std::uintptr_t at = begin; at < end && !stop_; at += step)
                    if (madvise(reinterpret_cast<void *>(at), std::min(step, end - at), MADV_POPULATE_WRITE) != 0)
                        break;
            });
        } catch (const std::system_error &) {
        }
#else
        (void)data;
        (void)size;
#endif
    }
    ~PagesAhead()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    PagesAhead(const PagesAhead &) = delete;
    PagesAhead &operator=(const PagesAhead &) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Inflates stored data in full (off the archive's own reader, which is not safe to share
// across threads), no further than the size the directory gives, checking the CRC.
bool inflate_stored(const ZipLayout::Stored &st, std::unique_ptr<char[]> &out)
{
    out.reset(new char[std::size_t(st.size) + 1]);
    std::size_t got = 0;
    if (st.method == ZIP_CM_STORE) {
        if (st.data.size() != st.size)
            return false;
        std::memcpy(out.get(), st.data.data(), st.data.size());
        got = st.data.size();
    } else {
        // The whole stream into a buffer of its size: libdeflate does that in half zlib's
        // time, and refuses a stream that would not fit.
        const PagesAhead pages(out.get(), std::size_t(st.size));
        const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor *)> d(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!d)
            throw std::bad_alloc();
        if (libdeflate_deflate_decompress(d.get(), st.data.data(), st.data.size(), out.get(), std::size_t(st.size),
                                          &got)
            != LIBDEFLATE_SUCCESS)
            return false;
    }
    return got == st.size && libdeflate_crc32(0, out.get(), got) == st.crc;
}

} // namespace

struct Workbook::Package {
    std::string file; // the bytes as read; libzip reads them in place
    zip_source_t *src = nullptr;
    zip_t *za = nullptr;
    zip_uint64_t inflated = 0;

    struct Sheet {
        std::string name;
        std::string part;
        bool worksheet = false;        // not a chart, dialog or macro sheet
        std::unique_ptr<Worksheet> ws; // once first written or read
        std::string damaged;           // why its XML cannot be patched, once found
        bool rewritten = false;        // its part in the package is the chunks' now
        std::future<Prepared> pending; // being read and compressed ahead of use
    };
    std::vector<Sheet> sheets;
    std::string workbook_part;
    bool calc_marked = false;
    std::string calc_chain_part;
    std::string calc_chain_rel_id;
    bool calc_chain_dropped = false;
    std::string shared_strings_part;
    std::string styles_part;
    std::unique_ptr<pugi::xml_document> styles; // read when a date-time first needs a style
    bool styles_changed = false;                // `styles` holds a style the package lacks
    std::unordered_map<std::string, std::string> twin_styles; // a cell's style and change -> its twin
    std::optional<SharedStrings> shared_strings; // read when a cell first asks for a text

    // Saving state.
    bool file_backed = false;
    std::string real_path;
    std::shared_ptr<const Folder> folder; // reads and saves go through it
    FileId id;
    bool disk_behind = false; // the package in memory holds writes the file lacks
    struct Write {
        std::uint64_t number; // Workbook::last_write() when it was accepted
        std::string sheet;
        CellRef ref;
        std::string text;
        bool datetime = false;
        std::uint32_t fill = 0; // ARGB of a solid fill given with the value; 0: none
    };
    std::vector<Write> journal; // writes since the last durable save, replayed on reload

    // Saving without rebuilding the archive: unchanged entries go out from `file` as they
    // are, changed ones from the parts below. Archives the layout does not take (zip64,
    // gaps) go through libzip instead, which rebuilds and reopens the archive per save.
    ZipLayout layout;
    bool direct = false;
    struct Replaced {
        std::string text, deflated;
        ZipLayout::Content content;
    };
    std::unordered_map<std::size_t, Replaced> replaced; // by entry index
    std::unordered_set<std::size_t> removed;

    ~Package()
    {
        for (auto &s : sheets)
            if (s.pending.valid())
                s.pending.wait();
        if (za)
            zip_discard(za);
        if (src)
            zip_source_free(src);
    }

    bool reopen(std::string &error)
    {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_keep(src);
        za = zip_open_from_source(src, 0, &err);
        if (!za) {
            zip_source_free(src);
            error = zip_error_reason(zip_error_code_zip(&err));
            zip_error_fini(&err);
            return false;
        }
        zip_error_fini(&err);
        return true;
    }

    bool has(const std::string &name) const { return zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE) >= 0; }

    // Inflates a part into a buffer of its own (not zero-filled first: every byte is
    // overwritten or the part refused).
    // Opens part `index` for inflating within the package's limits; null with the reason.
    zip_file_t *open_part(zip_int64_t index, const std::string &name, zip_stat_t &st, std::string &error)
    {
        if (index < 0) {
            error = "damaged workbook: part " + name + " is missing";
            return nullptr;
        }
        if (!stat_part(zip_uint64_t(index), name, st, error))
            return nullptr;
        if (inflated + st.size > max_total_inflated) {
            error = "damaged workbook: part " + name + " is too large";
            return nullptr;
        }
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(index), 0);
        if (!f) {
            const int code = zip_error_code_zip(zip_get_error(za));
            error = code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_MEMORY
                        ? zip_error_reason(code)
                        : "damaged workbook: part " + name + " is unreadable";
        }
        return f;
    }

    bool read_part(const std::string &name, std::unique_ptr<char[]> &out, std::size_t &size, std::string &error)
    {
        zip_stat_t st;
        zip_file_t *f = open_part(zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE), name, st, error);
        if (!f)
            return false;
        // Read no more than the size the directory gives: a stream that inflates beyond it
        // is refused instead of filling memory.
        const std::size_t room = std::size_t(st.size) + 1;
        out.reset(new char[room]);
        std::size_t got = 0;
        bool ok = true;
        for (;;) {
            const zip_int64_t n = zip_fread(f, out.get() + got, room - got);
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            got += std::size_t(n);
            if (got > st.size) {
                ok = false;
                break;
            }
        }
        zip_fclose(f);
        if (!ok || got != st.size) {
            error = "damaged workbook: part " + name + " is corrupt";
            return false;
        }
        size = got;
        inflated += got;
        return true;
    }

    bool read_part(const std::string &name, std::string &out, std::string &error)
    {
        if (direct) {
            const zip_int64_t index = zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE);
            const auto r = index >= 0 ? replaced.find(std::size_t(index)) : replaced.end();
            if (r != replaced.end()) {
                out = r->second.text;
                return true;
            }
        }
        std::unique_ptr<char[]> buf;
        std::size_t size = 0;
        if (!read_part(name, buf, size, error))
            return false;
        out.assign(buf.get(), size);
        return true;
    }

    // Inflates a part piece by piece into `sink` (false from it stops the reading), under
    // the same limits as read_part, so a large part is never held whole.
    template <typename Sink>
    bool stream_part(const std::string &name, Sink &&sink, std::string &error)
    {
        const zip_int64_t index = zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE);
        if (direct && index >= 0) {
            const auto r = replaced.find(std::size_t(index));
            if (r != replaced.end())
                return sink(std::string_view(r->second.text), true);
        }
        zip_stat_t st;
        zip_file_t *f = open_part(index, name, st, error);
        if (!f)
            return false;
        constexpr std::size_t piece = 1u << 20;
        const std::unique_ptr<char[]> buf(new char[piece]);
        std::size_t got = 0;
        bool ok = true;
        for (;;) {
            const zip_int64_t n = zip_fread(f, buf.get(), piece);
            if (n < 0 || got + std::size_t(std::max<zip_int64_t>(n, 0)) > st.size) {
                ok = false;
                break;
            }
            got += std::size_t(n);
            const bool last = n == 0;
            if (!sink(std::string_view(buf.get(), std::size_t(n)), last) || last)
                break;
        }
        zip_fclose(f);
        if (!ok || got != st.size) {
            error = "damaged workbook: part " + name + " is corrupt";
            return false;
        }
        inflated += got;
        return true;
    }

    // The directory's figures for a part, refused when they cannot be read safely.
    bool stat_part(zip_uint64_t index, const std::string &name, zip_stat_t &st, std::string &error)
    {
        zip_stat_init(&st);
        if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            error = "damaged workbook: part " + name + " is unreadable";
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            error = encrypted;
            return false;
        }
        if (st.size > max_part_size) {
            error = "damaged workbook: part " + name + " is too large";
            return false;
        }
        return true;
    }

    bool read_xml(const std::string &name, pugi::xml_document &doc, std::string &error, std::string *text = nullptr)
    {
        std::string bytes;
        if (!read_part(name, bytes, error))
            return false;
        if (bytes.find("<!DOCTYPE") != std::string::npos || !doc.load_buffer(bytes.data(), bytes.size(), keep_all_parse)) {
            error = "damaged workbook: part " + name + " is not valid XML";
            return false;
        }
        if (text)
            *text = std::move(bytes);
        return true;
    }

    bool load(std::string &error)
    {
        if (zip_get_num_entries(za, 0) > zip_int64_t(max_entries)) {
            error = "damaged workbook: too many parts";
            return false;
        }
        if (!has("[Content_Types].xml") || !has("_rels/.rels")) {
            error = "not a spreadsheet workbook";
            return false;
        }
        // Parts a save may have to rewrite must be readable before anything is written.
        pugi::xml_document types;
        if (!read_xml("[Content_Types].xml", types, error))
            return false;
        pugi::xml_document rels;
        if (!read_xml("_rels/.rels", rels, error))
            return false;
        for (pugi::xml_node r : root_element(rels).children()) {
            const std::string_view type = r.attribute("Type").value();
            if (type.rfind(strict_rel_ns, 0) == 0) {
                error = strict_format;
                return false;
            }
            if (ends_with(type, "/officeDocument") && workbook_part.empty())
                workbook_part = resolve_target("", r.attribute("Target").value());
        }
        if (workbook_part.empty()) {
            error = "not a spreadsheet workbook";
            return false;
        }
        if (ends_with(workbook_part, ".bin")) {
            error = "binary .xlsb workbooks are not supported (save it as .xlsx in a spreadsheet program)";
            return false;
        }
        pugi::xml_document wb;
        if (!read_xml(workbook_part, wb, error))
            return false;
        const pugi::xml_node root = root_element(wb);
        if (local(root.name()) != "workbook") {
            error = "not a spreadsheet workbook";
            return false;
        }
        std::string id_attr = "r:id";
        for (pugi::xml_attribute a : root.attributes()) {
            const std::string_view n = a.name();
            if (std::strcmp(a.value(), strict_main_ns) == 0 || std::strcmp(a.value(), strict_rel_ns) == 0) {
                error = strict_format;
                return false;
            }
            if (n.rfind("xmlns:", 0) == 0 && std::strcmp(a.value(), rel_ns) == 0)
                id_attr = std::string(n.substr(6)) + ":id";
        }
        if (const pugi::xml_node calc = child_local(root, "calcPr")) {
            const std::string_view v = calc.attribute("fullCalcOnLoad").value();
            calc_marked = v == "1" || v == "true";
        }

        struct Target {
            std::string type, part;
        };
        std::unordered_map<std::string, Target> targets;
        pugi::xml_document wb_rels;
        if (!read_xml(rels_of(workbook_part), wb_rels, error))
            return false;
        for (pugi::xml_node r : root_element(wb_rels).children()) {
            if (r.type() != pugi::node_element || std::strcmp(r.attribute("TargetMode").value(), "External") == 0)
                continue;
            Target t{r.attribute("Type").value(), resolve_target(folder_of(workbook_part), r.attribute("Target").value())};
            if (ends_with(t.type, "/calcChain")) {
                calc_chain_part = t.part;
                calc_chain_rel_id = r.attribute("Id").value();
            }
            if (ends_with(t.type, "/sharedStrings"))
                shared_strings_part = t.part;
            if (ends_with(t.type, "/styles"))
                styles_part = t.part;
            targets.emplace(r.attribute("Id").value(), std::move(t));
        }

        std::unordered_set<std::string> seen;
        zip_uint64_t declared = 0;
        for (pugi::xml_node s : child_local(root, "sheets").children()) {
            if (s.type() != pugi::node_element || local(s.name()) != "sheet")
                continue;
            Sheet sheet;
            sheet.name = s.attribute("name").value();
            std::string rid = s.attribute(id_attr.c_str()).value();
            if (rid.empty()) // the relationships namespace may be declared on the element itself
                for (pugi::xml_attribute a : s.attributes())
                    if (ends_with(a.name(), ":id"))
                        rid = a.value();
            if (sheet.name.empty()) {
                error = "damaged workbook: the sheet list has a sheet without a name";
                return false;
            }
            // Sheets are told apart by name (objects survive a reload that moved them) and
            // each is written to its own part; a shared name or part would lose writes.
            if (!seen.insert("n:" + lower(sheet.name)).second) {
                error = "damaged workbook: the sheet list names " + sheet.name + " twice";
                return false;
            }
            // Macro modules and dialog sheets carried over from old formats may have no part
            // of their own; such a sheet is listed and takes no cells.
            const auto t = targets.find(rid);
            if (t == targets.end()) {
                sheets.push_back(std::move(sheet));
                continue;
            }
            sheet.part = t->second.part;
            if (!seen.insert("p:" + lower(sheet.part)).second) {
                error = "damaged workbook: the sheet list gives two sheets one part";
                return false;
            }
            if (ends_with(t->second.type, "/worksheet")) {
                // Only the directory entry now; the XML when the sheet is first used.
                const zip_int64_t index = zip_name_locate(za, sheet.part.c_str(), ZIP_FL_NOCASE);
                zip_stat_t st;
                if (index < 0) {
                    error = "damaged workbook: part " + sheet.part + " is missing";
                    return false;
                }
                if (!stat_part(zip_uint64_t(index), sheet.part, st, error))
                    return false;
                declared += st.size;
                if (inflated + declared > max_total_inflated) {
                    error = "damaged workbook: part " + sheet.part + " is too large";
                    return false;
                }
                sheet.worksheet = true;
            }
            sheets.push_back(std::move(sheet));
        }
        if (sheets.empty()) {
            error = "damaged workbook: no sheets";
            return false;
        }
        return true;
    }

    static std::unique_ptr<Package> from_bytes(std::string &bytes, std::string &error)
    {
        static const char cfb_magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        if (bytes.size() >= 8 && bytes.compare(0, 8, cfb_magic, 8) == 0) {
            // Password-protected workbooks are wrapped in the old compound container.
            error = contains_utf16(bytes, "EncryptionInfo") ? encrypted : old_format;
            return nullptr;
        }
        if (bytes.size() < 22 || bytes.compare(0, 2, "PK") != 0) {
            error = "not a spreadsheet workbook";
            return nullptr;
        }
        auto pkg = std::make_unique<Package>();
        // Read in place; a save writes the entries it did not change straight from here.
        pkg->file = std::move(bytes);
        const std::string &file = pkg->file;
        zip_error_t err;
        zip_error_init(&err);
        pkg->src = zip_source_buffer_create(file.data(), file.size(), 0, &err);
        if (!pkg->src) {
            zip_error_fini(&err);
            error = "not enough memory for this workbook";
            return nullptr;
        }
        zip_error_fini(&err);
        zip_error_init(&err);
        zip_source_keep(pkg->src);
        // libzip's own consistency check refuses intact packages that other readers open
        // (local header times or streamed sizes that differ from the directory); ours
        // keeps to what makes a package read differently by different readers.
        pkg->za = zip_open_from_source(pkg->src, 0, &err);
        if (!pkg->za) {
            zip_source_free(pkg->src);
            const int code = zip_error_code_zip(&err);
            if (code == ZIP_ER_NOZIP && file.compare(0, 4, "PK\x03\x04", 4) == 0)
                error = "damaged workbook: the file is incomplete or corrupt";
            else
                error = zip_error_reason(code);
            zip_error_fini(&err);
            return nullptr;
        }
        zip_error_fini(&err);
        error = check_zip_layout(file, pkg->za);
        if (!error.empty())
            return nullptr;
        if (!pkg->load(error))
            return nullptr;
        pkg->direct = pkg->layout.parse(file) && pkg->layout.entry_count() == std::size_t(zip_get_num_entries(pkg->za, 0));
        for (std::size_t i = 0; pkg->direct && i < pkg->layout.entry_count(); ++i) {
            const char *name = zip_get_name(pkg->za, i, ZIP_FL_ENC_RAW);
            pkg->direct = name && pkg->layout.entry_name(i) == name;
        }
        return pkg;
    }

    std::optional<std::size_t> find_sheet(std::string_view name) const
    {
        for (std::size_t i = 0; i < sheets.size(); ++i)
            if (sheets[i].name == name)
                return i;
        return std::nullopt;
    }

    // A worksheet's XML is read when it is first written or read, so that opening costs
    // the small parts only, whatever the size of the sheets.
    Worksheet *worksheet(std::size_t index, std::string &error)
    {
        if (index >= sheets.size()) {
            error = "no such sheet";
            return nullptr;
        }
        if (!sheets[index].worksheet) {
            error = "sheet " + sheets[index].name + " is not a worksheet (chart, dialog and macro sheets take no cells)";
            return nullptr;
        }
        Sheet &s = sheets[index];
        // Read the way a read-ahead does (its large parts on several threads), waited for;
        // without a thread for it, as below.
        if (!s.ws && s.damaged.empty() && !s.pending.valid()) {
            try {
                prepare(index);
            } catch (const std::system_error &) {
            }
        }
        if (s.pending.valid()) {
            Prepared p = s.pending.get();
            s.ws = std::move(p.ws);
            if (!s.ws)
                s.damaged = p.why == "corrupt" ? "damaged workbook: part " + s.part + " is corrupt" : sheet_damage(s, p.why);
        }
        if (!s.ws && s.damaged.empty()) {
            std::unique_ptr<char[]> xml;
            std::size_t size = 0;
            std::string why;
            if (!read_part(s.part, xml, size, s.damaged))
                return nullptr;
            s.ws = Worksheet::from_xml(std::string_view(xml.get(), size), why);
            if (!s.ws)
                s.damaged = sheet_damage(s, why);
        }
        if (!s.ws)
            error = s.damaged;
        return s.ws.get();
    }

    static std::string sheet_damage(const Sheet &s, const std::string &why)
    {
        return why == "Strict OOXML not supported" ? strict_format : "damaged workbook: sheet " + s.name + ": " + why;
    }

    // Reads and compresses a worksheet on a thread of its own, for the sheet a run is
    // about to write: its first write then costs what every other does.
    void prepare(std::size_t index)
    {
        if (index >= sheets.size())
            return;
        Sheet &s = sheets[index];
        if (!s.worksheet || s.ws || !s.damaged.empty() || s.pending.valid())
            return;
        const zip_int64_t entry = zip_name_locate(za, s.part.c_str(), ZIP_FL_NOCASE);
        zip_stat_t st;
        std::string ignored;
        if (entry < 0 || !stat_part(zip_uint64_t(entry), s.part, st, ignored) || inflated + st.size > max_total_inflated)
            return; // the first write reads it and says why
        if (direct && st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE)
            return;
        if (direct) {
            const ZipLayout::Stored stored = layout.stored(file, std::size_t(entry));
            s.pending = std::async(std::launch::async, [stored] {
                std::unique_ptr<char[]> xml;
                if (!inflate_stored(stored, xml))
                    return Prepared{nullptr, "corrupt"};
                return prepare_sheet(std::move(xml), std::size_t(stored.size));
            });
            inflated += st.size;
        } else {
            std::unique_ptr<char[]> xml;
            std::size_t size = 0;
            if (!read_part(s.part, xml, size, s.damaged))
                return;
            s.pending = std::async(
                std::launch::async, [size](std::unique_ptr<char[]> x) { return prepare_sheet(std::move(x), size); },
                std::move(xml));
        }
    }

    // The text of the shared string a cell names by its index; nothing when the table cannot
    // be read or lacks the entry. The table is read as it inflates, keeping only the texts.
    std::optional<std::string> shared_string(std::string_view index)
    {
        if (!shared_strings) {
            shared_strings.emplace();
            std::string ignored;
            if (shared_strings_part.empty()
                || !stream_part(shared_strings_part, [this](std::string_view piece, bool last) {
                       return shared_strings->feed(piece, last);
                   }, ignored))
                shared_strings.emplace(); // unreadable: no texts, as for a table without items
        }
        std::size_t i = 0;
        const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), i);
        if (ec != std::errc() || end != index.data() + index.size())
            return std::nullopt;
        const auto text = shared_strings->text(i);
        if (!text)
            return std::nullopt;
        return std::string(*text);
    }

    bool apply(std::size_t sheet, CellRef ref, std::string_view utf8, std::string &error, bool datetime = false,
               std::uint32_t fill = 0)
    {
        Worksheet *ws = worksheet(sheet, error);
        if (!ws)
            return false;
        if (!datetime && !fill)
            return ws->set_cell(ref, classify_typed_text(utf8), error);
        // Without a style sheet to add to, the value keeps the cell's own style.
        return ws->set_cell(ref, classify_typed_text(utf8), error, [this, datetime, fill](const std::string &style) {
            std::string twin, ignored;
            return twin_style(style, datetime, fill, twin, ignored) ? twin : style;
        });
    }

    // Whether number format `id` shows a date or a time: the built-in ones (14-22, 45-47)
    // or a format code with date or time letters outside quotes and brackets.
    static bool is_date_format(pugi::xml_node style_sheet, unsigned id)
    {
        if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47))
            return true;
        for (pugi::xml_node f : child_local(style_sheet, "numFmts").children()) {
            if (f.type() != pugi::node_element || f.attribute("numFmtId").as_uint(~0u) != id)
                continue;
            bool quoted = false;
            int bracket = 0;
            for (const char *c = f.attribute("formatCode").value(); *c; ++c) {
                if (*c == '"')
                    quoted = !quoted;
                else if (!quoted && *c == '[')
                    ++bracket;
                else if (!quoted && *c == ']' && bracket > 0)
                    --bracket;
                else if (!quoted && bracket == 0 && std::strchr("yYdDhH", *c))
                    return true;
            }
            return false;
        }
        return false;
    }

    // The style a value gets in a cell of style `s`: for a date-time, s itself when it shows
    // dates already, else a copy with the built-in date-time format 22; with a fill (ARGB), a
    // copy with that solid fill. Each twin is added to the style sheet once.
    bool twin_style(const std::string &s, bool datetime, std::uint32_t fill, std::string &out, std::string &error)
    {
        const std::string key = s + (datetime ? "|d|" : "|-|") + std::to_string(fill);
        if (const auto known = twin_styles.find(key); known != twin_styles.end()) {
            out = known->second;
            return true;
        }
        if (styles_part.empty()) {
            error = "the workbook has no style sheet";
            return false;
        }
        if (!styles) {
            auto doc = std::make_unique<pugi::xml_document>();
            if (!read_xml(styles_part, *doc, error))
                return false;
            styles = std::move(doc);
        }
        pugi::xml_node root = root_element(*styles);
        pugi::xml_node xfs = child_local(root, "cellXfs");
        std::vector<pugi::xml_node> list;
        for (pugi::xml_node xf : xfs.children())
            if (xf.type() == pugi::node_element && local(xf.name()) == "xf")
                list.push_back(xf);
        const unsigned index = s.empty() ? 0 : unsigned(std::strtoul(s.c_str(), nullptr, 10));
        if (index >= list.size()) {
            error = "the cell's style is not in the style sheet";
            return false;
        }
        const auto set = [](pugi::xml_node n, const char *name, const char *value) {
            (n.attribute(name) ? n.attribute(name) : n.append_attribute(name)).set_value(value);
        };
        const bool needs_format = datetime && !is_date_format(root, list[index].attribute("numFmtId").as_uint(0));
        std::string fill_id;
        if (fill) {
            pugi::xml_node fills = child_local(root, "fills");
            if (!fills) {
                error = "the style sheet has no fills";
                return false;
            }
            std::size_t n = 0;
            for (pugi::xml_node f : fills.children())
                n += f.type() == pugi::node_element && local(f.name()) == "fill";
            const std::string_view root_name = root.name();
            const std::size_t colon = root_name.find(':');
            const std::string p = colon == std::string_view::npos ? "" : std::string(root_name.substr(0, colon + 1));
            pugi::xml_node pattern = fills.append_child((p + "fill").c_str()).append_child((p + "patternFill").c_str());
            pattern.append_attribute("patternType").set_value("solid");
            char argb[16];
            std::snprintf(argb, sizeof argb, "%08X", unsigned(fill));
            pattern.append_child((p + "fgColor").c_str()).append_attribute("rgb").set_value(argb);
            pattern.append_child((p + "bgColor").c_str()).append_attribute("indexed").set_value("64");
            if (pugi::xml_attribute count = fills.attribute("count"))
                count.set_value(unsigned(n + 1));
            fill_id = std::to_string(n);
        }
        if (!needs_format && fill_id.empty()) {
            out = s;
        } else {
            pugi::xml_node twin = xfs.insert_copy_after(list[index], list.back());
            if (needs_format) {
                set(twin, "numFmtId", "22");
                set(twin, "applyNumberFormat", "1");
            }
            if (!fill_id.empty()) {
                set(twin, "fillId", fill_id.c_str());
                set(twin, "applyFill", "1");
            }
            if (pugi::xml_attribute count = xfs.attribute("count"))
                count.set_value(unsigned(list.size() + 1));
            out = std::to_string(list.size());
            styles_changed = true;
        }
        twin_styles.emplace(key, out);
        return true;
    }

    bool in_memory_changes() const
    {
        return !journal.empty()
               || std::any_of(sheets.begin(), sheets.end(), [](const Sheet &s) { return s.ws && s.ws->changed(); });
    }

    // Streams a worksheet's cached compressed chunks into the package as-is.
    struct SheetSource {
        Worksheet *ws;
        std::uint64_t pos = 0;
        zip_error_t error;
    };
    static zip_int64_t sheet_source(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        auto *s = static_cast<SheetSource *>(state);
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            s->pos = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const std::size_t n = s->ws->read_compressed(s->pos, static_cast<char *>(data), std::size_t(len));
            s->pos += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME
                        | ZIP_STAT_ENCRYPTION_METHOD;
            st->size = s->ws->size();
            st->comp_size = s->ws->compressed_size();
            st->crc = s->ws->crc();
            st->comp_method = ZIP_CM_DEFLATE;
            st->encryption_method = ZIP_EM_NONE;
            st->mtime = std::time(nullptr);
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&s->error, data, len);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&s->error);
            delete s;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    bool replace_with_text(const std::string &name, const std::string &text, std::string &error)
    {
        const zip_int64_t index = zip_name_locate(za, name.c_str(), ZIP_FL_NOCASE);
        if (direct) {
            if (index < 0) {
                error = "cannot update " + name;
                return false;
            }
            Replaced &r = replaced[std::size_t(index)];
            r.text = text;
            r.content = deflate_part(r.text, r.deflated);
            return true;
        }
        void *copy = std::malloc(std::max<std::size_t>(text.size(), 1));
        zip_source_t *s = copy ? zip_source_buffer(za, copy, text.size(), 1) : nullptr;
        if (copy)
            std::memcpy(copy, text.data(), text.size());
        if (index < 0 || !s || zip_file_replace(za, zip_uint64_t(index), s, 0) != 0) {
            if (s)
                zip_source_free(s);
            else
                std::free(copy);
            error = "cannot update " + name;
            return false;
        }
        return true;
    }

    // workbook.xml with calcPr fullCalcOnLoad="1": cached results of formulas over the
    // readings would otherwise be shown stale.
    bool mark_full_calc(std::string &error)
    {
        pugi::xml_document doc;
        if (!read_xml(workbook_part, doc, error))
            return false;
        pugi::xml_node root = root_element(doc);
        pugi::xml_node calc = child_local(root, "calcPr");
        if (!calc) {
            const std::string_view root_name = root.name();
            const std::size_t colon = root_name.find(':');
            const std::string prefix = colon == std::string_view::npos ? "" : std::string(root_name.substr(0, colon + 1));
            static const char *const later[] = {"oleSize",      "customWorkbookViews", "pivotCaches",
                                                "smartTagPr",   "smartTagTypes",       "webPublishing",
                                                "fileRecoveryPr", "webPublishObjects", "extLst"};
            pugi::xml_node before;
            for (pugi::xml_node n = root.first_child(); n && !before; n = n.next_sibling())
                for (const char *l : later)
                    if (n.type() == pugi::node_element && local(n.name()) == l)
                        before = n;
            const std::string name = prefix + "calcPr";
            calc = before ? root.insert_child_before(name.c_str(), before) : root.append_child(name.c_str());
        }
        pugi::xml_attribute a = calc.attribute("fullCalcOnLoad");
        if (!a)
            a = calc.append_attribute("fullCalcOnLoad");
        a.set_value("1");
        return replace_with_text(workbook_part, serialise(doc), error);
    }

    // The calculation chain lists formula cells; one that no longer holds a formula makes
    // spreadsheet programs report the file as damaged. They rebuild a missing chain.
    bool drop_calc_chain(std::string &error)
    {
        const zip_int64_t index = zip_name_locate(za, calc_chain_part.c_str(), ZIP_FL_NOCASE);
        if (index >= 0 && direct)
            removed.insert(std::size_t(index));
        else if (index >= 0 && zip_delete(za, zip_uint64_t(index)) != 0) {
            error = "cannot update the calculation chain";
            return false;
        }
        pugi::xml_document rels;
        const std::string rels_name = rels_of(workbook_part);
        if (!read_xml(rels_name, rels, error))
            return false;
        pugi::xml_node rels_root = root_element(rels);
        for (pugi::xml_node r = rels_root.first_child(); r; r = r.next_sibling())
            if (r.type() == pugi::node_element && calc_chain_rel_id == r.attribute("Id").value()) {
                rels_root.remove_child(r);
                break;
            }
        pugi::xml_document types;
        if (!read_xml("[Content_Types].xml", types, error))
            return false;
        pugi::xml_node types_root = root_element(types);
        const std::string part_name = "/" + calc_chain_part;
        for (pugi::xml_node o = types_root.first_child(); o; o = o.next_sibling())
            if (o.type() == pugi::node_element && local(o.name()) == "Override"
                && strcasecmp(o.attribute("PartName").value(), part_name.c_str()) == 0) {
                types_root.remove_child(o);
                break;
            }
        return replace_with_text(rels_name, serialise(rels), error)
               && replace_with_text("[Content_Types].xml", serialise(types), error);
    }

    // Brings every change into the package bytes held by `src`.
    bool commit(std::string &error)
    {
        bool any = false;
        for (auto &s : sheets) {
            if (!s.ws || !s.ws->changed())
                continue;
            const zip_int64_t index = zip_name_locate(za, s.part.c_str(), ZIP_FL_NOCASE);
            s.ws->compress();
            if (direct) {
                if (index < 0) {
                    error = "cannot update sheet " + s.name;
                    return false;
                }
                s.rewritten = true;
                any = true;
                continue;
            }
            auto *state = new SheetSource{s.ws.get(), 0, {}};
            zip_error_init(&state->error);
            zip_source_t *source = zip_source_function(za, sheet_source, state);
            if (!source) {
                zip_error_fini(&state->error);
                delete state;
            }
            if (index < 0 || !source || zip_file_replace(za, zip_uint64_t(index), source, 0) != 0) {
                if (source)
                    zip_source_free(source);
                error = "cannot update sheet " + s.name;
                return false;
            }
            any = true;
        }
        if (any && !calc_marked && !mark_full_calc(error))
            return false;
        const bool restyled = styles_changed;
        if (restyled && !replace_with_text(styles_part, serialise(*styles), error))
            return false;
        const bool formula_replaced = std::any_of(sheets.begin(), sheets.end(),
                                                  [](const Sheet &s) { return s.ws && s.ws->formula_replaced(); });
        const bool drop_chain = formula_replaced && !calc_chain_part.empty() && !calc_chain_dropped;
        if (drop_chain && !drop_calc_chain(error))
            return false;
        if (!any && !drop_chain && !restyled)
            return true;
        if (!direct) {
            if (zip_close(za) != 0) {
                const int code = zip_error_code_zip(zip_get_error(za));
                error = code == ZIP_ER_MEMORY ? zip_error_reason(code)
                                              : "cannot write the workbook: " + zip_error_reason(code);
                zip_discard(za);
                za = nullptr;
                std::string ignored;
                reopen(ignored);
                return false;
            }
            za = nullptr;
        }
        for (auto &s : sheets)
            if (s.ws)
                s.ws->mark_saved();
        if (any)
            calc_marked = true;
        if (restyled)
            styles_changed = false;
        if (drop_chain)
            calc_chain_dropped = true;
        disk_behind = true;
        return direct || reopen(error);
    }

    // The package as pieces to write, for a direct save.
    bool pieces(std::vector<std::string> &headers, std::vector<ZipLayout::Content> &sheet_contents,
                std::vector<ZipLayout::Piece> &out)
    {
        std::vector<ZipLayout::Change> changes(layout.entry_count());
        for (const std::size_t i : removed)
            changes[i].removed = true;
        for (const auto &r : replaced)
            changes[r.first].content = &r.second.content;
        sheet_contents.clear();
        sheet_contents.reserve(sheets.size()); // the changes point into it
        for (const Sheet &s : sheets) {
            if (!s.rewritten)
                continue;
            ZipLayout::Content c;
            c.crc = s.ws->crc();
            c.size = s.ws->size();
            c.compressed_size = s.ws->compressed_size();
            for (std::size_t k = 0; k < s.ws->compressed_piece_count(); ++k) {
                const std::string_view piece = s.ws->compressed_piece(k);
                c.data.push_back({piece.data(), piece.size()});
            }
            sheet_contents.push_back(std::move(c));
            changes[std::size_t(zip_name_locate(za, s.part.c_str(), ZIP_FL_NOCASE))].content = &sheet_contents.back();
        }
        // Entries get the time of the save, in local time as zip stores it.
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        const int year = std::max(tm.tm_year + 1900, 1980);
        const auto dos_time = std::uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
        const auto dos_date = std::uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
        return layout.assemble(file, changes, dos_time, dos_date, headers, out);
    }

    // Writes the package with every committed change to `fd`.
    bool write_to(int fd, std::string &error)
    {
        if (!direct)
            return write_all(fd, src, error);
        std::vector<std::string> headers;
        std::vector<ZipLayout::Content> contents;
        std::vector<ZipLayout::Piece> out;
        if (!pieces(headers, contents, out)) {
            error = "workbook too large";
            return false;
        }
        std::vector<iovec> iov;
        iov.reserve(out.size());
        // Entries that lay side by side in the file read go out as one piece.
        for (const auto &p : out) {
            if (!p.size)
                continue;
            if (!iov.empty() && static_cast<const char *>(iov.back().iov_base) + iov.back().iov_len == p.data)
                iov.back().iov_len += p.size;
            else
                iov.push_back({const_cast<char *>(p.data), p.size});
        }
        std::size_t first = 0;
        while (first < iov.size()) {
            const int n = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
            const ssize_t w = ::writev(fd, &iov[first], n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = reason_for(w < 0 ? errno : ENOSPC);
                return false;
            }
            std::size_t done = std::size_t(w);
            while (first < iov.size() && done >= iov[first].iov_len)
                done -= iov[first++].iov_len;
            if (done) {
                iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
                iov[first].iov_len -= done;
            }
        }
        return true;
    }
};

namespace {

// The engine's boundary: a workbook too big for the memory left is refused, not a crash.
template <typename F>
auto guarded(std::string &error, F body) -> decltype(body())
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        error = "not enough memory for this workbook";
        return {};
    } catch (const std::length_error &) {
        error = "not enough memory for this workbook";
        return {};
    }
}

} // namespace

Workbook::Workbook() = default;
Workbook::~Workbook() { release_replaced(); }

void Workbook::release_replaced()
{
    if (replaced_fd_ >= 0)
        ::close(replaced_fd_);
    replaced_fd_ = -1;
}

std::string Workbook::temp_prefix(const std::string &file_name) { return ".~qlx." + file_name + "."; }

namespace {

std::string file_name_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_path_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What a reading or saving call on the file failed for, in the operator's words.
std::string file_reason(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return "file not found";
    case EACCES:
    case EPERM:
        return "file cannot be read";
    case ELOOP:
        return "the workbook file was replaced by a link to another file; readings are not written through it";
    default:
        return reason_for(e);
    }
}

bool read_file(const Folder &folder, std::string &bytes, struct stat &st, std::string &error)
{
    const int fd = folder.open_file();
    if (fd < 0) {
        error = file_reason(errno);
        return false;
    }
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok)
        error = "not a spreadsheet workbook";
    else if (std::uint64_t(st.st_size) > max_file_size) {
        error = "workbook too large";
        ok = false;
    }
    if (ok) {
        bytes.resize(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        if (got != bytes.size()) {
            error = "file cannot be read";
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// The package of the file in `folder`, read without following a link.
std::unique_ptr<Workbook::Package> read_package(const std::shared_ptr<const Folder> &folder, std::string &error)
{
    std::string bytes;
    struct stat st;
    if (!read_file(*folder, bytes, st, error))
        return nullptr;
    auto pkg = Workbook::Package::from_bytes(bytes, error);
    if (!pkg)
        return nullptr;
    pkg->file_backed = true;
    pkg->real_path = folder->real_path();
    pkg->folder = folder;
    pkg->id = id_of(st);
    return pkg;
}

std::unique_ptr<Workbook::Package> open_package(const std::string &path, std::string &error)
{
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ends_with(lower, ".xls")) {
        error = old_format;
        return nullptr;
    }
    const std::shared_ptr<const Folder> folder = Folder::of(path);
    if (!folder) {
        const int e = errno;
        error = e == ELOOP ? reason_for(e) : file_reason(e); // a loop of links, not one put in
        return nullptr;
    }
    return read_package(folder, error);
}

bool write_all(int fd, zip_source_t *src, std::string &error)
{
    // One buffer for the life of the thread: a fresh zero-filled one per save shows up in
    // the cost of a reading on small workbooks.
    constexpr std::size_t buf_size = 256 * 1024;
    thread_local std::unique_ptr<char[]> buf(new char[buf_size]);
    // The reopened archive holds the source open too: reading starts from a seek.
    if (zip_source_open(src) != 0) {
        error = "cannot write the workbook";
        return false;
    }
    if (zip_source_seek(src, 0, SEEK_SET) != 0) {
        zip_source_close(src);
        error = "cannot write the workbook";
        return false;
    }
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_source_read(src, buf.get(), buf_size);
        if (n < 0) {
            error = "cannot write the workbook";
            ok = false;
            break;
        }
        if (n == 0)
            break;
        std::size_t done = 0;
        while (done < std::size_t(n)) {
            const ssize_t w = ::write(fd, buf.get() + done, std::size_t(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error = reason_for(w < 0 ? errno : ENOSPC);
                ok = false;
                break;
            }
            done += std::size_t(w);
        }
        if (!ok)
            break;
    }
    zip_source_close(src);
    return ok;
}

} // namespace

std::unique_ptr<Workbook> Workbook::open(const std::string &path, std::string &error)
{
    return guarded(error, [&]() -> std::unique_ptr<Workbook> {
        auto pkg = open_package(path, error);
        if (!pkg)
            return nullptr;
        // Temporary files that an interrupted save left go. (libzip itself writes nothing
        // beside the workbook: the package is assembled in memory.)
        pkg->folder->remove_temps(temp_prefix(pkg->folder->file_name()));
        std::unique_ptr<Workbook> wb(new Workbook());
        wb->path_ = path;
        wb->pkg_ = std::move(pkg);
        return wb;
    });
}

std::unique_ptr<Workbook> Workbook::from_bytes(std::string bytes, std::string &error)
{
    return guarded(error, [&]() -> std::unique_ptr<Workbook> {
        auto pkg = Package::from_bytes(bytes, error);
        if (!pkg)
            return nullptr;
        std::unique_ptr<Workbook> wb(new Workbook());
        wb->pkg_ = std::move(pkg);
        return wb;
    });
}

std::size_t Workbook::sheet_count() const { return pkg_->sheets.size(); }

std::string Workbook::sheet_name(std::size_t index) const
{
    return index < pkg_->sheets.size() ? pkg_->sheets[index].name : std::string();
}

bool Workbook::is_worksheet(std::size_t index) const
{
    return index < pkg_->sheets.size() && pkg_->sheets[index].worksheet;
}

std::size_t Workbook::worksheet_count() const
{
    return std::size_t(std::count_if(pkg_->sheets.begin(), pkg_->sheets.end(),
                                     [](const Package::Sheet &s) { return s.worksheet; }));
}

std::optional<std::size_t> Workbook::find_sheet(std::string_view name) const { return pkg_->find_sheet(name); }

void Workbook::prepare(std::size_t sheet)
{
    // Only a head start: whatever stops it here, the first write does the work itself.
    try {
        pkg_->prepare(sheet);
    } catch (const std::exception &) {
    }
}

std::optional<Worksheet::CellContent> Workbook::cell(std::size_t sheet, CellRef ref) const
{
    std::string ignored;
    const Worksheet *ws = pkg_->worksheet(sheet, ignored);
    auto content = ws ? ws->cell(ref) : std::nullopt;
    if (content && content->type == "s")
        if (auto text = pkg_->shared_string(content->value))
            content->value = std::move(*text);
    return content;
}

bool Workbook::filled(std::size_t sheet, CellRef ref) const
{
    std::string ignored;
    const Worksheet *ws = pkg_->worksheet(sheet, ignored);
    const auto content = ws ? ws->cell(ref) : std::nullopt;
    return content && !content->value.empty();
}

bool Workbook::has_unsaved_writes() const { return pkg_->in_memory_changes() || pkg_->disk_behind; }

bool Workbook::reload_if_changed(std::string &error, bool *reloaded, struct stat *seen)
{
    if (!pkg_->file_backed)
        return true;
    struct stat own;
    struct stat &st = seen ? *seen : own;
    if (pkg_->folder->stat_file(st) != 0) {
        st.st_nlink = 0;
        return true; // gone: the next save writes it anew, with every reading
    }
    // Whoever may write the folder could put a link to a file of theirs, or of someone
    // else, in the workbook's place; it is neither read nor written.
    if (S_ISLNK(st.st_mode)) {
        error = file_reason(ELOOP);
        return false;
    }
    if (id_of(st) == pkg_->id)
        return true;
    std::string why;
    auto fresh = read_package(pkg_->folder, why);
    if (!fresh) {
        error = "the file was changed by another program and cannot be read: " + why;
        return false;
    }
    // The operator's version wins; readings not yet on disk are applied to it again. One
    // that it can no longer take (its sheet renamed or removed there) is lost, and said so:
    // the next save must not pass for it.
    std::vector<LostWrite> lost;
    for (const auto &w : pkg_->journal) {
        const auto index = fresh->find_sheet(w.sheet);
        std::string why;
        if (index && fresh->apply(*index, w.ref, w.text, why, w.datetime, w.fill))
            fresh->journal.push_back(w);
        else
            lost.push_back({w.number, w.sheet, w.ref, !index, why});
    }
    std::string by = other_program_user();
    pkg_ = std::move(fresh);
    lost_.insert(lost_.end(), lost.begin(), lost.end());
    changed_by_ = std::move(by);
    if (reloaded)
        *reloaded = true;
    return true;
}

bool Workbook::file_unchanged() const
{
    if (!pkg_->file_backed)
        return true;
    // Looked at through the folder as opened and by name: a folder put in place of the
    // first is another workbook too.
    struct stat st, by_name;
    return pkg_->folder->stat_file(st) == 0 && S_ISREG(st.st_mode) && id_of(st) == pkg_->id
        && ::lstat(path_.c_str(), &by_name) == 0 && id_of(by_name) == pkg_->id;
}

Workbook::Refresh Workbook::refresh(const std::vector<std::string> &ahead)
{
    if (!pkg_->file_backed || has_unsaved_writes())
        return Refresh::Unchanged;
    bool reloaded = false;
    std::string ignored;
    try {
        if (!reload_if_changed(ignored, &reloaded))
            return Refresh::Unreadable;
        if (!reloaded)
            return Refresh::Unchanged;
        for (const std::string &name : ahead)
            if (const auto index = pkg_->find_sheet(name))
                pkg_->prepare(*index);
    } catch (const std::exception &) {
        // Out of memory while reading: the next write tries again and says why.
        return reloaded ? Refresh::Reloaded : Refresh::Unreadable;
    }
    return Refresh::Reloaded;
}

bool Workbook::set_cell(std::size_t sheet, CellRef ref, std::string_view utf8, std::string &error, Keep keep,
                        Kept *kept)
{
    return set_restyled(sheet, ref, utf8, false, 0, error, keep, kept);
}

bool Workbook::set_datetime(std::size_t sheet, CellRef ref, double serial, std::string &error, Keep keep,
                            Kept *kept)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.8f", serial);
    return set_restyled(sheet, ref, text, true, 0, error, keep, kept);
}

bool Workbook::set_cell_filled(std::size_t sheet, CellRef ref, std::string_view utf8, std::uint32_t argb,
                               std::string &error, Keep keep, Kept *kept)
{
    return set_restyled(sheet, ref, utf8, false, argb, error, keep, kept);
}

bool Workbook::set_restyled(std::size_t sheet, CellRef ref, std::string_view utf8, bool datetime, std::uint32_t fill,
                            std::string &error, Keep keep, Kept *kept)
{
    return guarded(error, [&]() -> bool {
        if (sheet >= pkg_->sheets.size()) {
            error = "no such sheet";
            return false;
        }
        if (utf8.size() > 32767 * 4) {
            error = "text too long for a cell";
            return false;
        }
        const std::string name = pkg_->sheets[sheet].name;
        // A link in the file's place is neither read nor written: the write waits in memory,
        // as after any save that could not be made, until the file is back.
        struct stat seen {};
        if (!reload_if_changed(error, nullptr, &seen) && !S_ISLNK(seen.st_mode))
            return false;
        error.clear();
        const auto index = pkg_->find_sheet(name);
        if (!index) {
            error = "sheet " + name + " no longer exists";
            return false;
        }
        // Looked at in the workbook as reloaded, right before the write: nothing comes between.
        // The shared-string table is read only for a refusal's reason, never on a write.
        if (keep != Keep::Nothing) {
            std::string ignored;
            const Worksheet *ws = pkg_->worksheet(*index, ignored);
            const auto raw = ws ? ws->cell(ref) : std::nullopt;
            if (raw && (raw->has_formula || (keep == Keep::Contents && !raw->value.empty()))) {
                error = "the cell is not free";
                if (kept)
                    *kept = cell(*index, ref);
                return false;
            }
        }
        if (!pkg_->apply(*index, ref, utf8, error, datetime, fill))
            return false;
        if (pkg_->file_backed)
            pkg_->journal.push_back({writes_ + 1, name, ref, std::string(utf8), datetime, fill});
        ++writes_;
        return true;
    });
}

bool Workbook::package_bytes(std::string &out, std::string &error)
{
    return guarded(error, [&]() -> bool {
        if (!pkg_->commit(error))
            return false;
        if (pkg_->direct) {
            std::vector<std::string> headers;
            std::vector<ZipLayout::Content> contents;
            std::vector<ZipLayout::Piece> pieces;
            if (!pkg_->pieces(headers, contents, pieces)) {
                error = "workbook too large";
                return false;
            }
            out.clear();
            for (const auto &p : pieces)
                out.append(p.data, p.size);
            return true;
        }
        zip_source_t *src = pkg_->src;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_source_open(src) != 0 || zip_source_seek(src, 0, SEEK_SET) != 0) {
            error = "cannot read the package";
            return false;
        }
        out.clear();
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_source_read(src, buf, sizeof buf)) > 0)
            out.append(buf, std::size_t(n));
        zip_source_close(src);
        if (n < 0) {
            error = "cannot read the package";
            return false;
        }
        return true;
    });
}

std::vector<std::string> Workbook::lock_paths() const
{
    // Beside the file as named and, for a link, beside the file it points to.
    std::vector<std::string> locks;
    for (const std::string &path : {path_, pkg_->file_backed ? pkg_->real_path : path_}) {
        const std::string folder = folder_path_of(path) + "/";
        const std::string name = file_name_of(path);
        locks.push_back(folder + ".~lock." + name + "#");
        locks.push_back(folder + "~$" + name);
        if (name.size() > 2)
            locks.push_back(folder + "~$" + name.substr(2)); // Excel shortens long names
    }
    return locks;
}

bool Workbook::open_in_other_program() const
{
    const std::vector<std::string> locks = lock_paths();
    struct stat st;
    return std::any_of(locks.begin(), locks.end(), [&](const std::string &l) { return lstat(l.c_str(), &st) == 0; });
}

std::string Workbook::other_program_user() const
{
    for (const std::string &lock : lock_paths()) {
        std::string user = lock_file_user(lock);
        if (!user.empty())
            return user;
    }
    return std::string();
}

std::vector<Workbook::LostWrite> Workbook::take_lost_writes()
{
    std::vector<LostWrite> out;
    out.swap(lost_);
    return out;
}

std::optional<std::string> Workbook::take_change_elsewhere()
{
    std::optional<std::string> out;
    out.swap(changed_by_);
    return out;
}

bool Workbook::save(std::string &error)
{
    return guarded(error, [&]() -> bool {
        Package *p = pkg_.get();
        if (!p->file_backed) {
            error = "workbook has no file";
            return false;
        }
        // The look for another program's save tells whether the file is there.
        struct stat file_st;
        if (!reload_if_changed(error, nullptr, &file_st))
            return false;
        p = pkg_.get();
        const Folder &folder = *p->folder;
        const bool exists = file_st.st_nlink != 0;
        if (exists && !p->in_memory_changes() && !p->disk_behind)
            return true;
        // Only the file read last is replaced; one (or a link) put in its place since is left
        // alone.
        if (exists && (file_st.st_dev != p->id.dev || file_st.st_ino != p->id.ino)) {
            error = "the workbook file was replaced by another file while saving; the readings are kept for the next save";
            return false;
        }

        // A rename needs only a writable folder; the file's own permission decides. Mode bits
        // are checked as well, since access() grants everything to root.
        if (exists && ((file_st.st_mode & 0222) == 0 || faccessat(folder.fd(), folder.file_name().c_str(), W_OK, 0) != 0)) {
            error = "file is read-only";
            return false;
        }
        // The folder is written through the handle held since the open, so that nothing put
        // at its path later can receive the file; and only while the path still leads to
        // it, so that the operator finds the readings where the workbook was.
        struct stat dir_st;
        const Folder::Place place = folder.where(&dir_st);
        if (place == Folder::Place::Gone) {
            error = "folder is gone";
            return false;
        }
        if (place == Folder::Place::Elsewhere) {
            error = "the workbook's folder was replaced by another folder or a link; readings are not written there";
            return false;
        }
        if ((dir_st.st_mode & 0222) == 0 || faccessat(folder.fd(), ".", W_OK | X_OK, 0) != 0) {
            error = "folder is read-only";
            return false;
        }

        if (!p->commit(error))
            return false;

        std::string tmp;
        const int fd = folder.create_temp(temp_prefix(folder.file_name()), tmp);
        if (fd < 0) {
            const int e = errno;
            error = e == ENOENT ? "folder is gone" : reason_for(e);
            if (error == "file is read-only")
                error = "folder is read-only";
            return false;
        }
        bool ok = true;
        if (exists) {
            fchmod(fd, file_st.st_mode & 07777);
            if ((file_st.st_uid != geteuid() || file_st.st_gid != getegid())
                && fchown(fd, file_st.st_uid, file_st.st_gid) != 0) {
                // Not ours to give away: the file then belongs to whoever saves it.
            }
        } else {
            fchmod(fd, 0644);
        }
        ok = p->write_to(fd, error);
        if (ok && fsync(fd) != 0) {
            error = reason_for(errno);
            ok = false;
        }
        if (::close(fd) != 0 && ok) {
            error = reason_for(errno);
            ok = false;
        }
        if (ok) {
            release_replaced();
            // Its last name goes with the rename; held open, it is not freed in the rename.
            const int replaced = exists ? folder.open_file() : -1;
            const int e = folder.rename_onto_file(tmp);
            if (e != 0) {
                error = reason_for(e);
                ok = false;
                if (replaced >= 0)
                    ::close(replaced);
            } else {
                replaced_fd_ = replaced;
            }
        }
        if (!ok) {
            folder.remove(tmp);
            return false;
        }
        if (const int e = folder.sync()) {
            error = reason_for(e);
            ok = false;
        }
        struct stat st;
        if (folder.stat_file(st) == 0)
            p->id = id_of(st);
        if (!ok)
            return false;
        p->disk_behind = false;
        p->journal.clear();
        return true;
    });
}

} // namespace xlsx
