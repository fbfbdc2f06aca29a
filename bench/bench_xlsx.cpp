// Cost of one reading in the engine: set one cell and save the workbook durably, against
// the floor of writing and fsyncing a file of the same size, and against the least an
// atomic replace of a file that size costs. Not run in CI.
//   bench_xlsx [folder]   (default: the current folder; use a real disk, not tmpfs)
#include "sheet/xlsx/workbook.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// A plain workbook of `rows` x `columns` numbers in its first sheet and a small second sheet.
void make_workbook(const std::string &path, int rows, int columns)
{
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                        "<dimension ref=\"A1:"
                        + xlsx::column_letters(std::uint32_t(columns)) + std::to_string(rows) + "\"/><sheetData>";
    for (int r = 1; r <= rows; ++r) {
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
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>");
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
             "Target=\"styles.xml\"/></Relationships>");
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
    zip_close(za);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double median, p95;
};

Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : ".";
    struct Size {
        const char *label;
        int rows, columns, iterations;
    };
    const Size sizes[] = {{"~1,000 cells", 100, 10, 400}, {"~50,000 cells", 5000, 10, 200}, {"~500,000 cells", 50000, 10, 100}};
    std::printf("%-16s %8s %10s %9s %10s %9s %7s %12s %7s\n", "workbook", "file kB", "median ms", "p95 ms", "floor ms",
                "floor p95", "ratio", "replace ms", "ratio");
    for (const Size &s : sizes) {
        const std::string path = folder + "/bench_xlsx_" + std::to_string(s.rows * s.columns) + ".xlsx";
        make_workbook(path, s.rows, s.columns);
        std::string error;
        auto wb = xlsx::Workbook::open(path, error);
        if (!wb) {
            std::fprintf(stderr, "open failed: %s\n", error.c_str());
            return 1;
        }
        // The first save compresses every chunk once; readings pay only for their chunk.
        wb->set_cell(0, {12, 1}, "0", error);
        wb->save(error);
        std::vector<double> times;
        for (int i = 0; i < s.iterations; ++i) {
            const auto ref = xlsx::CellRef{12, std::uint32_t(1 + (i * 7919) % s.rows)};
            const auto t0 = Clock::now();
            const bool ok = wb->set_cell(0, ref, std::to_string(i) + ".25", error) && wb->save(error);
            times.push_back(ms(Clock::now() - t0));
            if (!ok) {
                std::fprintf(stderr, "save failed: %s\n", error.c_str());
                return 1;
            }
        }
        struct stat st;
        stat(path.c_str(), &st);
        std::string bytes(std::size_t(st.st_size), 'x');
        const std::string floor_path = path + ".floor";
        std::vector<double> floor;
        for (int i = 0; i < s.iterations; ++i) {
            const auto t0 = Clock::now();
            const int fd = ::open(floor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || fsync(fd) != 0)
                return 1;
            ::close(fd);
            floor.push_back(ms(Clock::now() - t0));
        }
        // The least an atomic replace costs: the same bytes through a temporary file,
        // fsync, rename and fsync of the folder.
        std::vector<double> replace;
        const std::string temp_path = path + ".tmp";
        for (int i = 0; i < s.iterations; ++i) {
            const auto t0 = Clock::now();
            const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || fsync(fd) != 0)
                return 1;
            ::close(fd);
            const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (rename(temp_path.c_str(), floor_path.c_str()) != 0 || dfd < 0 || fsync(dfd) != 0)
                return 1;
            ::close(dfd);
            replace.push_back(ms(Clock::now() - t0));
        }
        unlink(floor_path.c_str());
        const Figures f = figures(times), g = figures(floor), h = figures(replace);
        std::printf("%-16s %8.0f %10.2f %9.2f %10.2f %9.2f %7.2f %12.2f %7.2f\n", s.label, st.st_size / 1024.0, f.median,
                    f.p95, g.median, g.p95, f.median / g.median, h.median, f.median / h.median);
        wb.reset();
        unlink(path.c_str());
    }
    return 0;
}
