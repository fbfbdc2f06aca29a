#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// Where each entry of a zip archive held in memory lies, so that a save can write the
// entries it did not change straight from the bytes that were read (byte for byte, as
// compressed as they were) and only the changed ones anew, without rebuilding the archive.
class ZipLayout final
{
public:
    // False for archives this writer leaves to the general one: zip64, split, encrypted,
    // entries that overlap or leave gaps between them.
    bool parse(std::string_view bytes);

    struct Piece {
        const char *data;
        std::size_t size;
    };
    // An entry's new content, already compressed.
    struct Content {
        std::uint16_t method = 8; // deflate
        std::uint32_t crc = 0;
        std::uint64_t size = 0, compressed_size = 0;
        std::vector<Piece> data;
    };
    // What a save does with an entry (by its index in the central directory).
    struct Change {
        bool removed = false;
        const Content *content = nullptr; // null: kept as it is
    };

    std::size_t entry_count() const { return entries_.size(); }
    const std::string &entry_name(std::size_t i) const { return entries_[i].name; }

    // An entry's stored data and the directory's figures for it.
    struct Stored {
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::string_view data;
    };
    Stored stored(std::string_view bytes, std::size_t i) const;

    // The archive with the changes (one per entry, in central directory order) as pieces
    // pointing into `bytes`, the changes' contents and `headers`, which must outlive them.
    // False when a new entry would need zip64.
    bool assemble(std::string_view bytes, const std::vector<Change> &changes, std::uint16_t dos_time,
                  std::uint16_t dos_date, std::vector<std::string> &headers, std::vector<Piece> &out) const;

private:
    struct Entry {
        std::string name;
        std::size_t central_begin = 0, central_end = 0; // its central directory record
        std::size_t local_begin = 0, local_end = 0;     // local header, data, descriptor
    };
    std::vector<Entry> entries_;
    std::vector<std::size_t> by_offset_; // entry indices in the order their data lies
    std::size_t eocd_begin_ = 0;         // through the end of the bytes (comment included)
};

// Raw deflate of a small part, as the general writer compresses.
ZipLayout::Content deflate_part(const std::string &text, std::string &storage);

} // namespace xlsx
