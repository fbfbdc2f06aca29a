// Cost of a reading in the engine (set one cell, save durably), of opening a workbook and of
// the first save after an open, against floors measured in the same run on the same disk:
//   replace  the least a crash-safe save costs: a file of the same size written to a
//            temporary file, fsynced, renamed over the old one, folder fsynced;
//   write    the same bytes written over a file in place and fsynced (not crash-safe).
// Engine, replace and write take turns in one loop, so that disk noise falls on all three.
//
//   bench_xlsx [--short] [--folder DIR] [--sizes 1k,50k,500k,2m] [workbook.xlsx ...]
//
// Generated workbooks are written into DIR (default: the current folder; use a real disk,
// not tmpfs); given workbooks are copied there first and written in their first worksheet.
// --short runs the smallest size and the given files a few times each: the tests start it
// so that the benchmark keeps building and running, its figures are not checked.
//
// Columns: the median reading and its floors with their ratios; the median open and the
// peak memory after it and after the first reading; the first reading after an open
// (cold), after an open whose sheet was read ahead as a run's start does (ahead, the reading
// well after the read-ahead is done; ahd+10, the reading 10 ms after it started, as when a
// tool sends right at Start), after another program saved the file (reload), and the same
// with the change noticed and the sheet read ahead as the program does within a second
// (rel+ahd, the reading once that is done; rel+10, 10 ms after it started), each against the
// median reading; last the decoding floor of a cold first write (inflating the sheet whole).
#include "sheet/xlsx/workbook.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void add_text(zip_t *za, const char *name, const std::string &text)
{
    void *copy = std::malloc(text.size());
    std::copy(text.begin(), text.end(), static_cast<char *>(copy));
    zip_source_t *src = zip_source_buffer(za, copy, text.size(), 1);
    zip_file_add(za, name, src, ZIP_FL_OVERWRITE);
}

// A plain workbook of `rows` x `columns` numbers in its first sheet and a small second sheet;
// with `strings`, also a shared-string table of that many one-letter items (17 bytes of XML
// each), the last of which A1 shows.
bool make_workbook(const std::string &path, int rows, int columns, long strings = 0)
{
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<dimension ref=\"A1:"
                        + xlsx::column_letters(std::uint32_t(columns)) + std::to_string(rows) + "\"/><sheetData>";
    if (strings > 0)
        sheet += "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + std::to_string(strings - 1) + "</v></c></row>";
    for (int r = strings > 0 ? 2 : 1; r <= rows; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\" spans=\"1:" + std::to_string(columns) + "\">";
        for (int c = 1; c <= columns; ++c)
            sheet += "<c r=\"" + xlsx::format_cell_ref({std::uint32_t(c), std::uint32_t(r)}) + "\" s=\"1\"><v>"
                     + std::to_string((r * 7919 + c * 104729) % 100000 / 100.0).substr(0, 6) + "</v></c>";
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";
    unlink(path.c_str());
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    add_text(za, "[Content_Types].xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
             "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
             "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
             "PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
             "PartName=\"/xl/worksheets/sheet2.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
             "PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                 + std::string(strings > 0 ? "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                                             "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
                                           : "")
                 + "</Types>");
    add_text(za, "_rels/.rels",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/></Relationships>");
    add_text(za, "xl/workbook.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet "
             "name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Notes\" sheetId=\"2\" "
             "r:id=\"rId2\"/></sheets></workbook>");
    add_text(za, "xl/_rels/workbook.xml.rels",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/>"
                 + std::string(strings > 0 ? "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/"
                                             "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                                           : "")
                 + "</Relationships>");
    add_text(za, "xl/styles.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"1\"><numFmt "
             "numFmtId=\"164\" formatCode=\"0.000\"/></numFmts><fonts count=\"1\"><font><sz val=\"11\"/><name "
             "val=\"Calibri\"/></font></fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
             "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border/></borders><cellStyleXfs "
             "count=\"1\"><xf/></cellStyleXfs><cellXfs count=\"2\"><xf/><xf numFmtId=\"164\" "
             "applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
    add_text(za, "xl/worksheets/sheet1.xml", sheet);
    add_text(za, "xl/worksheets/sheet2.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData/></worksheet>");
    if (strings > 0) {
        std::string table = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst "
                            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\""
                            + std::to_string(strings) + "\" uniqueCount=\"" + std::to_string(strings) + "\">";
        table.reserve(table.size() + std::size_t(strings) * 17 + 8);
        for (long i = 0; i < strings; ++i)
            table += "<si><t>" + std::string(1, char('a' + i % 26)) + "</t></si>";
        table += "</sst>";
        add_text(za, "xl/sharedStrings.xml", table);
    }
    return zip_close(za) == 0;
}

bool copy_file(const std::string &from, const std::string &to)
{
    FILE *in = std::fopen(from.c_str(), "rb");
    FILE *out = in ? std::fopen(to.c_str(), "wb") : nullptr;
    bool ok = in && out;
    char buf[1 << 16];
    std::size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        ok = std::fwrite(buf, 1, n, out) == n;
    if (in)
        std::fclose(in);
    if (out)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double p95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The bare safe replace of `bytes` over `target`.
bool safe_replace(const std::string &target, const std::string &bytes)
{
    const std::string tmp = target + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    ::close(fd);
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0)
        return false;
    const int dfd = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dfd >= 0 && fsync(dfd) == 0;
    if (dfd >= 0)
        ::close(dfd);
    return synced;
}

bool write_fsync(const std::string &target, const std::string &bytes)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    ::close(fd);
    return ok;
}

long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The decoding floor of a first write into a sheet not read before: its row can only be
// found by inflating the part's deflate stream up to it. Median ms of inflating the largest
// worksheet part whole (the one the generated workbooks write), -1 if it cannot be read.
double inflate_floor(const std::string &path)
{
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za)
        return -1;
    zip_stat_t best;
    best.size = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) == 0 && std::strncmp(st.name, "xl/worksheets/", 14) == 0
            && std::strchr(st.name + 14, '/') == nullptr && st.comp_method == ZIP_CM_DEFLATE && st.size > best.size)
            best = st;
    }
    std::string raw;
    zip_file_t *f = best.size ? zip_fopen_index(za, best.index, ZIP_FL_COMPRESSED) : nullptr;
    if (f) {
        raw.resize(best.comp_size);
        if (zip_fread(f, raw.data(), raw.size()) != zip_int64_t(raw.size()))
            raw.clear();
        zip_fclose(f);
    }
    zip_close(za);
    if (raw.empty())
        return -1;
    std::unique_ptr<char[]> out(new char[best.size]);
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return -1;
        const auto t0 = Clock::now();
        z.next_in = reinterpret_cast<Bytef *>(raw.data());
        z.avail_in = uInt(raw.size());
        z.next_out = reinterpret_cast<Bytef *>(out.get());
        z.avail_out = uInt(best.size);
        const int r = inflate(&z, Z_FINISH);
        times.push_back(ms(Clock::now() - t0));
        inflateEnd(&z);
        if (r != Z_STREAM_END)
            return -1;
    }
    return median(times);
}

// Open, then the first reading (set + save), in a child of its own so that its peak memory
// is the engine's alone. Times in ms, peak in MB.
struct Cold {
    double open_ms = 0, first_ms = 0, open_peak_mb = 0, first_peak_mb = 0;
    bool ok = false;
};

// Peak resident memory of this process image in MB (VmHWM: unlike getrusage's figure it
// does not carry over the parent's from before the exec).
double peak_mb()
{
    FILE *f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    if (f)
        std::fclose(f);
    return double(kb) / 1024.0;
}

// The child's part of cold_run, in a process started anew so that its peak memory is the
// engine's alone: results go to `fd`.
int cold_child(const std::string &path, xlsx::CellRef ref, int ahead_ms, int fd)
{
    Cold c;
    std::string error;
    const auto t0 = Clock::now();
    auto wb = xlsx::Workbook::open(path, error);
    c.open_ms = ms(Clock::now() - t0);
    c.open_peak_mb = peak_mb();
    if (wb && ahead_ms >= 0) {
        wb->prepare(0);
        usleep(useconds_t(ahead_ms) * 1000);
    }
    if (wb) {
        const auto t1 = Clock::now();
        c.ok = wb->set_cell(0, ref, "1.5", error) && wb->save(error);
        c.first_ms = ms(Clock::now() - t1);
        c.first_peak_mb = peak_mb();
    }
    if (!c.ok)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return ::write(fd, &c, sizeof c) == ssize_t(sizeof c) ? 0 : 1;
}

// A workbook with a large shared-string table, in a child started anew: whether its first
// cell is filled (as Start asks), then that cell's text (the question shows it), which reads
// the table. Times in ms, peaks in MB.
struct Strings {
    double open_ms = 0, filled_ms = 0, text_ms = 0, open_peak_mb = 0, filled_peak_mb = 0, text_peak_mb = 0;
    bool ok = false;
};

int strings_child(const std::string &path, long items, int fd)
{
    Strings c;
    std::string error;
    const auto t0 = Clock::now();
    auto wb = xlsx::Workbook::open(path, error);
    c.open_ms = ms(Clock::now() - t0);
    c.open_peak_mb = peak_mb();
    if (wb) {
        const auto t1 = Clock::now();
        const bool filled = wb->filled(0, {1, 1});
        c.filled_ms = ms(Clock::now() - t1);
        c.filled_peak_mb = peak_mb();
        const auto t2 = Clock::now();
        const auto content = wb->cell(0, {1, 1});
        c.text_ms = ms(Clock::now() - t2);
        c.text_peak_mb = peak_mb();
        const std::string expected(1, char('a' + (items - 1) % 26));
        c.ok = filled && content && content->value == expected;
        if (!c.ok)
            error = "the last shared string did not read back";
    }
    if (!c.ok)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return ::write(fd, &c, sizeof c) == ssize_t(sizeof c) ? 0 : 1;
}

template <typename Result>
Result in_child(const std::vector<std::string> &args)
{
    Result c;
    int fds[2];
    if (pipe(fds) != 0)
        return c;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<std::string> all = args;
        all.push_back(std::to_string(fds[1]));
        std::vector<char *> argv{const_cast<char *>("bench_xlsx")};
        for (std::string &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0 || ::read(fds[0], &c, sizeof c) != ssize_t(sizeof c))
        c.ok = false;
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return c;
}

// Peak memory goal: the table's uncompressed size plus 64 MB.
bool run_strings(const std::string &folder, double table_mb, int runs)
{
    const long items = long(table_mb * 1024 * 1024 / 17);
    const std::string path = folder + "/bench_xlsx_strings.xlsx";
    if (!make_workbook(path, 100, 10, items)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::vector<double> opens, filleds, texts, open_peaks, filled_peaks, text_peaks;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        const auto c = in_child<Strings>({"--strings-child", path, std::to_string(items)});
        ok = c.ok;
        opens.push_back(c.open_ms);
        filleds.push_back(c.filled_ms);
        texts.push_back(c.text_ms);
        open_peaks.push_back(c.open_peak_mb);
        filled_peaks.push_back(c.filled_peak_mb);
        text_peaks.push_back(c.text_peak_mb);
    }
    const double mb = double(items) * 17 / (1024.0 * 1024.0);
    const double goal = mb + 64;
    char label[32];
    std::snprintf(label, sizeof label, "%.0f MB strings", mb);
    std::printf("%-22s %8.0f | %8.1f %7.0f | %8.2f %7.0f | %8.0f %7.0f %7.0f %6.2f\n", label,
                double(file_size(path)) / 1024.0,
                median(opens), median(open_peaks), median(filleds), median(filled_peaks), median(texts),
                median(text_peaks), goal, median(text_peaks) / goal);
    std::fflush(stdout);
    unlink(path.c_str());
    return ok;
}

// Open, then the first reading. With `ahead_ms`, the sheet is read ahead as at the start
// of a run, and the first reading comes that much later.
Cold cold_run(const std::string &path, xlsx::CellRef ref, int ahead_ms = -1)
{
    return in_child<Cold>({"--cold-child", path, std::to_string(ref.column), std::to_string(ref.row),
                           std::to_string(ahead_ms)});
}

struct Job {
    std::string label;
    std::string path; // the copy the engine writes
    int rows = 0;     // generated: rows to spread the readings over
    int readings = 0;
    int cold = 0;
};

bool run(const Job &job)
{
    if (file_size(job.path) < 0)
        return false;
    const int spread = job.rows > 0 ? job.rows : 50;
    // Column L holds nothing in the generated workbooks; in given ones it may, no matter.
    auto ref_of = [&](int i) { return xlsx::CellRef{12, std::uint32_t(1 + (i * 7919) % spread)}; };

    std::vector<double> opens, firsts, aheads, soon_aheads;
    double open_peak = 0, first_peak = 0;
    for (int i = 0; i < job.cold; ++i) {
        const Cold c = cold_run(job.path, ref_of(i));
        if (!c.ok)
            return false;
        opens.push_back(c.open_ms);
        firsts.push_back(c.first_ms);
        open_peak = std::max(open_peak, c.open_peak_mb);
        first_peak = std::max(first_peak, c.first_peak_mb);
    }
    // Read ahead, the first reading twice the time a cold one took later.
    const int ahead_ms = int(2 * median(firsts)) + 20;
    // A reading that comes right at Start, or right after the change was noticed.
    const int soon_ms = 10;
    for (int i = 0; i < job.cold; ++i) {
        const Cold c = cold_run(job.path, ref_of(i), ahead_ms);
        if (!c.ok)
            return false;
        aheads.push_back(c.first_ms);
        first_peak = std::max(first_peak, c.first_peak_mb);
    }
    for (int i = 0; i < job.cold; ++i) {
        const Cold c = cold_run(job.path, ref_of(i), soon_ms);
        if (!c.ok)
            return false;
        soon_aheads.push_back(c.first_ms);
        first_peak = std::max(first_peak, c.first_peak_mb);
    }

    std::string error;
    auto wb = xlsx::Workbook::open(job.path, error);
    if (!wb) {
        std::fprintf(stderr, "%s: %s\n", job.path.c_str(), error.c_str());
        return false;
    }
    if (!wb->set_cell(0, ref_of(0), "0", error) || !wb->save(error)) {
        std::fprintf(stderr, "%s: %s\n", job.path.c_str(), error.c_str());
        return false;
    }
    std::string bytes;
    const std::string replace_path = job.path + ".replace", write_path = job.path + ".write";
    std::vector<double> engine, replace, write;
    for (int i = 0; i < job.readings; ++i) {
        auto t0 = Clock::now();
        // As a run writes: the cell is looked at first (a formula is never written over).
        if (!wb->set_cell(0, ref_of(i), std::to_string(i) + ".25", error, xlsx::Workbook::Keep::Formulas)
            || !wb->save(error)) {
            std::fprintf(stderr, "%s: %s\n", job.path.c_str(), error.c_str());
            return false;
        }
        engine.push_back(ms(Clock::now() - t0));
        // The floors write as much as this save did.
        bytes.resize(std::size_t(file_size(job.path)), 'x');
        t0 = Clock::now();
        if (!safe_replace(replace_path, bytes))
            return false;
        replace.push_back(ms(Clock::now() - t0));
        t0 = Clock::now();
        if (!write_fsync(write_path, bytes))
            return false;
        write.push_back(ms(Clock::now() - t0));
    }
    unlink(replace_path.c_str());
    unlink(write_path.c_str());
    // Another program saves the workbook (here: the same bytes, a new file): the next
    // reading reloads it first.
    std::vector<double> reloads;
    for (int i = 0; i < job.cold; ++i) {
        const std::string copy = job.path + ".other";
        if (!copy_file(job.path, copy) || rename(copy.c_str(), job.path.c_str()) != 0)
            return false;
        const auto t0 = Clock::now();
        if (!wb->set_cell(0, ref_of(i), "7.5", error) || !wb->save(error)) {
            std::fprintf(stderr, "%s: %s\n", job.path.c_str(), error.c_str());
            return false;
        }
        reloads.push_back(ms(Clock::now() - t0));
    }
    // The same, but the change is noticed first and the sheet read ahead, as the program
    // does within a second of another program's save.
    std::vector<double> reload_aheads, soon_reloads;
    const std::vector<std::string> ahead{wb->sheet_name(0)};
    for (const int wait_ms : {ahead_ms, soon_ms}) {
        for (int i = 0; i < job.cold; ++i) {
            const std::string copy = job.path + ".other";
            if (!copy_file(job.path, copy) || rename(copy.c_str(), job.path.c_str()) != 0)
                return false;
            if (wb->refresh(ahead) != xlsx::Workbook::Refresh::Reloaded) {
                std::fprintf(stderr, "%s: another program's save was not noticed\n", job.path.c_str());
                return false;
            }
            usleep(useconds_t(wait_ms) * 1000);
            const auto t0 = Clock::now();
            if (!wb->set_cell(0, ref_of(i), "8.5", error) || !wb->save(error)) {
                std::fprintf(stderr, "%s: %s\n", job.path.c_str(), error.c_str());
                return false;
            }
            (wait_ms == soon_ms ? soon_reloads : reload_aheads).push_back(ms(Clock::now() - t0));
        }
    }
    const double inflate = inflate_floor(job.path);
    const double e = median(engine), r = median(replace), w = median(write);
    const double steady_save = e;
    const long size = file_size(job.path);
    std::printf("%-22s %8.0f | %8.2f %8.2f | %8.2f %8.2f %6.2f | %8.2f %6.2f | %8.1f %7.0f %7.0f | %8.1f %6.2f | "
                "%8.2f %6.2f | %8.1f %6.2f | %8.1f %6.2f | %8.2f %6.2f | %8.1f %6.2f | %8.1f %6.2f\n",
                job.label.c_str(), double(size) / 1024.0, e, p95(engine), r, p95(replace), e / r, w, e / w,
                median(opens), open_peak, first_peak, median(firsts), median(firsts) / steady_save, median(aheads),
                median(aheads) / steady_save, median(soon_aheads), median(soon_aheads) / steady_save, median(reloads),
                median(reloads) / steady_save, median(reload_aheads), median(reload_aheads) / steady_save,
                median(soon_reloads), median(soon_reloads) / steady_save, inflate, inflate / steady_save);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--cold-child") == 0)
        return cold_child(argv[2], {std::uint32_t(std::atoi(argv[3])), std::uint32_t(std::atoi(argv[4]))},
                          std::atoi(argv[5]), std::atoi(argv[6]));
    if (argc == 5 && std::strcmp(argv[1], "--strings-child") == 0)
        return strings_child(argv[2], std::atol(argv[3]), std::atoi(argv[4]));
    std::string folder = ".";
    std::string sizes = "1k,50k,500k,2m";
    std::string strings = "200,243";
    bool brief = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--short")
            brief = true;
        else if (a == "--folder" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--sizes" && i + 1 < argc)
            sizes = argv[++i];
        else if (a == "--strings" && i + 1 < argc)
            strings = argv[++i];
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "usage: %s [--short] [--folder DIR] [--sizes 1k,50k,500k,2m] [--strings MB,MB|none] "
                         "[workbook.xlsx ...]\n",
                         argv[0]);
            return 2;
        } else
            inputs.push_back(a);
    }
    if (brief) {
        sizes = "1k";
        strings = "2";
    }

    struct Size {
        const char *key, *label;
        int rows, columns, readings, cold;
    };
    static const Size all[] = {{"1k", "~1,000 cells", 100, 10, 400, 15},
                               {"50k", "~50,000 cells", 5000, 10, 200, 15},
                               {"500k", "~500,000 cells", 50000, 10, 100, 9},
                               {"2m", "~2,000,000 cells", 200000, 10, 50, 5}};
    std::vector<Job> jobs;
    for (const Size &s : all) {
        if (("," + sizes + ",").find(std::string(",") + s.key + ",") == std::string::npos)
            continue;
        Job j;
        j.label = s.label;
        j.path = folder + "/bench_xlsx_" + s.key + ".xlsx";
        j.rows = s.rows;
        j.readings = brief ? 5 : s.readings;
        j.cold = brief ? 1 : s.cold;
        if (!make_workbook(j.path, s.rows, s.columns)) {
            std::fprintf(stderr, "cannot write %s\n", j.path.c_str());
            return 1;
        }
        jobs.push_back(j);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        Job j;
        const std::size_t slash = inputs[i].rfind('/');
        j.label = slash == std::string::npos ? inputs[i] : inputs[i].substr(slash + 1);
        j.path = folder + "/bench_xlsx_input" + std::to_string(i) + ".xlsx";
        j.readings = brief ? 5 : 100;
        j.cold = brief ? 1 : 9;
        if (!copy_file(inputs[i], j.path)) {
            std::fprintf(stderr, "cannot copy %s\n", inputs[i].c_str());
            return 1;
        }
        jobs.push_back(j);
    }

    std::printf("medians in ms; replace = temp file + fsync + rename + folder fsync, write = write + fsync, both of a "
                "file of the workbook's size; peaks in MB\n");
    std::printf("%-22s %8s | %8s %8s | %8s %8s %6s | %8s %6s | %8s %7s %7s | %8s %6s | %8s %6s | %8s %6s | %8s %6s | "
                "%8s %6s | %8s %6s | %8s %6s\n",
                "workbook", "file kB", "reading", "p95", "replace", "p95", "ratio", "write", "ratio", "open", "peak",
                "peak", "1st rd", "ratio", "1st rd", "ratio", "1st rd", "ratio", "1st rd", "ratio", "1st rd", "ratio",
                "1st rd", "ratio", "inflate", "ratio");
    std::printf("%-22s %8s | %8s %8s | %8s %8s %6s | %8s %6s | %8s %7s %7s | %8s %6s | %8s %6s | %8s %6s | %8s %6s | "
                "%8s %6s | %8s %6s | %8s %6s\n",
                "", "", "engine", "", "", "", "eng/rep", "", "eng/wr", "", "open", "1st", "cold", "1st/rd", "ahead",
                "1st/rd", "ahd+10", "1st/rd", "reload", "1st/rd", "rel+ahd", "1st/rd", "rel+10", "1st/rd", "sheet", "/rd");
    bool ok = true;
    for (const Job &j : jobs) {
        ok = run(j) && ok;
        unlink(j.path.c_str());
    }
    if (strings != "none") {
        std::printf("\nlarge shared-string tables (one-letter items): open, whether A1 is filled, A1's text "
                    "(reads the table); peaks in MB; goal: peak <= table + 64 MB\n");
        std::printf("%-22s %8s | %8s %7s | %8s %7s | %8s %7s %7s %6s\n", "table", "file kB", "open", "peak",
                    "filled", "peak", "text", "peak", "goal", "/goal");
        std::size_t from = 0;
        while (from <= strings.size()) {
            const std::size_t comma = std::min(strings.find(',', from), strings.size());
            const double mb = std::atof(strings.substr(from, comma - from).c_str());
            if (mb > 0)
                ok = run_strings(folder, mb, brief ? 1 : 3) && ok;
            from = comma + 1;
        }
    }
    return ok ? 0 : 1;
}
