#include "xlsxmaker.h"

#include <QFile>

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void PackageParts::set(const std::string &name, const std::string &content)
{
    for (auto &p : parts)
        if (p.first == name) {
            p.second = content;
            return;
        }
    parts.emplace_back(name, content);
}

void PackageParts::remove(const std::string &name)
{
    for (auto it = parts.begin(); it != parts.end(); ++it)
        if (it->first == name) {
            parts.erase(it);
            return;
        }
}

std::string worksheet_xml(const std::string &sheet_data, const std::string &before_data)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           + before_data + "<sheetData>" + sheet_data + "</sheetData></worksheet>";
}

PackageParts minimal_workbook(const std::vector<std::string> &sheet_data)
{
    PackageParts p;
    std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                        "Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    std::string sheets, rels;
    for (std::size_t i = 0; i < sheet_data.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n
                 + ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        sheets += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n
                + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                  "Target=\"worksheets/sheet"
                + n + ".xml\"/>";
    }
    p.set("[Content_Types].xml", types + "</Types>");
    p.set("_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"xl/workbook.xml\"/></Relationships>");
    p.set("xl/workbook.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
              + sheets + "</sheets></workbook>");
    p.set("xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              + rels + "</Relationships>");
    for (std::size_t i = 0; i < sheet_data.size(); ++i)
        p.set("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", worksheet_xml(sheet_data[i]));
    return p;
}

QByteArray zip_bytes(const PackageParts &package)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(src);
    zip_t *za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
    for (const auto &p : package.parts) {
        void *copy = std::malloc(p.second.size() + 1);
        std::memcpy(copy, p.second.data(), p.second.size());
        zip_file_add(za, p.first.c_str(), zip_source_buffer(za, copy, p.second.size(), 1), ZIP_FL_OVERWRITE);
    }
    zip_close(za);
    QByteArray out;
    zip_source_open(src);
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_source_read(src, buf, sizeof buf)) > 0)
        out.append(buf, int(n));
    zip_source_close(src);
    zip_source_free(src);
    zip_error_fini(&err);
    return out;
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool replace_file(const QString &path, const QByteArray &bytes)
{
    const QString fresh = path + QStringLiteral(".saving");
    return write_file(fresh, bytes) && std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::vector<RawEntry> raw_entries(const QString &path)
{
    std::vector<RawEntry> out;
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        RawEntry e;
        e.name = st.name;
        e.crc = st.crc;
        e.method = st.comp_method;
        if (zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), ZIP_FL_COMPRESSED)) {
            char buf[65536];
            zip_int64_t n;
            while ((n = zip_fread(f, buf, sizeof buf)) > 0)
                e.compressed.append(buf, int(n));
            zip_fclose(f);
        }
        out.push_back(e);
    }
    zip_discard(za);
    return out;
}

QByteArray entry_content(const QString &path, const std::string &name, bool *ok)
{
    if (ok)
        *ok = false;
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return QByteArray();
    QByteArray out;
    bool good = false;
    if (zip_file_t *f = zip_fopen(za, name.c_str(), 0)) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, int(n));
        good = n == 0;
        zip_fclose(f);
    }
    zip_discard(za);
    if (ok)
        *ok = good;
    return out;
}
