#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <utility>
#include <vector>

// Small workbooks assembled part by part, for cases a spreadsheet program would not write.
struct PackageParts {
    std::vector<std::pair<std::string, std::string>> parts; // name, content, in zip order

    void set(const std::string &name, const std::string &content);
    void remove(const std::string &name);
};

// "[Content_Types].xml", relationships, workbook and one worksheet per entry of
// `sheet_data` (the text between <sheetData> and </sheetData>), named Sheet1, Sheet2, ...
PackageParts minimal_workbook(const std::vector<std::string> &sheet_data);
std::string worksheet_xml(const std::string &sheet_data, const std::string &before_data = std::string());

QByteArray zip_bytes(const PackageParts &package);
bool write_file(const QString &path, const QByteArray &bytes);
// As a spreadsheet program saves: a new file, renamed over the one at `path`.
bool replace_file(const QString &path, const QByteArray &bytes);
QByteArray read_file(const QString &path);

// Raw compressed bytes and CRC of every entry, to compare packages entry by entry.
struct RawEntry {
    std::string name;
    unsigned crc = 0;
    int method = 0;
    QByteArray compressed;
};
std::vector<RawEntry> raw_entries(const QString &path);
// The inflated content of one entry (libzip checks its CRC); empty when unreadable.
QByteArray entry_content(const QString &path, const std::string &name, bool *ok = nullptr);
