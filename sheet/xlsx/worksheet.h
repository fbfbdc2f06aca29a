#pragma once

#include "sheet/xlsx/cellvalue.h"

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// One worksheet part held as its XML bytes, split at row boundaries into chunks of a few
// kilobytes. A write re-serialises only the row it touches; a save recompresses only the
// chunks that changed. Each chunk is its own raw deflate segment ending on a byte boundary
// (sync flush; the last one finished), whose back references reach at most into the end of
// the chunk before (its dictionary), so the concatenation is one valid deflate stream and
// the part's CRC is combined from the chunks' CRCs.
class Worksheet final
{
public:
    ~Worksheet();
    Worksheet(const Worksheet &) = delete;
    Worksheet &operator=(const Worksheet &) = delete;

    // Null with a reason when the part is not a worksheet this engine can patch safely.
    static std::unique_ptr<Worksheet> from_xml(std::string_view xml, std::string &error);

    // Writes a number or inline text into the cell, keeping its style. A cell that did not
    // exist takes the style the row or column gives new cells.
    bool set_cell(CellRef ref, const CellValue &value, std::string &error);
    // The same, the cell's style (its s attribute, empty for none) then replaced by what
    // restyle gives for it: a date-time value given a date format the cell lacks.
    using Restyle = std::function<std::string(const std::string &style)>;
    bool set_cell(CellRef ref, const CellValue &value, std::string &error, const Restyle &restyle);

    struct CellContent {
        std::string type;  // the cell's t attribute ("" for numbers)
        std::string value; // <v> text, or the inline string's text
        std::string style; // the s attribute
        bool has_formula = false;
        std::string formula; // the <f> text; empty for a shared formula's other cells
    };
    std::optional<CellContent> cell(CellRef ref) const;

    bool changed() const { return changed_; }
    // True once a write replaced a formula: the calculation chain then names a cell
    // that no longer holds one.
    bool formula_replaced() const { return formula_replaced_; }

    // Compresses the changed chunks; afterwards the figures below describe the part.
    void compress();
    std::uint64_t size() const { return raw_size_; }
    std::uint64_t compressed_size() const { return compressed_size_; }
    std::uint32_t crc() const { return crc_; }
    // The compressed form as consecutive pieces, a few hundred kilobytes each.
    std::size_t compressed_piece_count() const { return pieces_.size(); }
    std::string_view compressed_piece(std::size_t i) const { return pieces_[i]; }
    // Copies compressed bytes from `offset` on; returns how many were copied.
    std::size_t read_compressed(std::uint64_t offset, char *out, std::size_t length) const;
    // Call when the compressed form reached the package.
    void mark_saved() { changed_ = false; }

    std::string xml() const;

private:
    Worksheet();

    struct RowRef {
        std::uint32_t number;
        std::uint32_t offset; // of '<' within the chunk's text
        bool implicit;        // no r attribute: the number follows from the row before
    };
    struct Chunk {
        std::string text;
        std::vector<RowRef> rows; // empty for the head and the tail
        // Its compressed bytes: blocks_[block] from `at`, `packed` long.
        std::size_t block = 0;
        std::size_t at = 0, packed = 0;
        std::uint32_t crc = 0;
        unsigned long crc_shift = 0; // zlib's operator for appending this chunk's CRC
        // Changes whenever the end of the text that the next chunk's dictionary covers may
        // have changed; unique across chunks, so that a new chunk before one shows as well.
        std::uint64_t tail_id = 0;
        // The compressed bytes refer back into the last `dictionary` bytes of the chunk
        // before, as they were when its tail_id was `dictionary_of`.
        std::uint64_t dictionary_of = 0;
        std::size_t dictionary = 0;
        bool dirty = true;
    };
    struct ColumnStyle {
        std::uint32_t min, max;
        std::string style;
    };

    struct SharedGroup {
        bool active = false;
        std::string si, formula;
        CellRef master, first, last;
    };
    void unshare_row(std::uint32_t number, const SharedGroup &group);
    bool unshare_in_row(pugi::xml_node row, std::uint32_t number, const SharedGroup &group);

    std::size_t row_end(const Chunk &chunk, std::size_t k) const;
    void locate_row(std::uint32_t row, std::size_t &chunk, std::size_t &k, bool &found) const;
    std::string column_style(std::uint32_t column) const;
    void replace_in_chunk(std::size_t chunk, std::size_t begin, std::size_t end, const std::string &text,
                          std::size_t first_row_after);
    void make_row_explicit(std::size_t chunk, std::size_t k);
    void split_if_large(std::size_t chunk);
    void mark_dirty(std::size_t chunk);
    void insert_chunk(std::size_t at, Chunk &&chunk);
    void place_after_previous(std::size_t chunk);
    void split_block(std::size_t chunk);
    std::string_view packed_bytes(const Chunk &c) const { return std::string_view(blocks_[c.block]).substr(c.at, c.packed); }
    void extend_dimension(CellRef ref);

    std::vector<Chunk> chunks_; // head, row chunks..., tail
    std::vector<std::size_t> dirty_; // the dirty chunks, in no order: a save looks at no others
    std::string prefix_;        // namespace prefix of the sheet's elements ("" or "x:")
    std::vector<ColumnStyle> column_styles_;
    bool has_dimension_ = false;
    CellRef dim_first_{1, 1}, dim_last_{1, 1};
    bool changed_ = false;
    bool formula_replaced_ = false;
    std::uint64_t raw_size_ = 0;
    std::uint64_t compressed_size_ = 0;
    std::uint32_t crc_ = 0;
    // The chunks' compressed bytes, consecutive chunks side by side in blocks of a few
    // hundred kilobytes: a save writes a few dense buffers, not one small one per chunk
    // from all over the heap, and a changed chunk moves the rest of its block only.
    std::vector<std::string> blocks_;
    std::vector<std::size_t> block_order_; // of blocks_, as their chunks follow each other
    std::vector<std::string_view> pieces_;
    std::vector<std::uint64_t> piece_ends_;
    std::vector<std::string> fresh_; // newly compressed chunks, before they go into blocks_
    struct CrcRun {
        std::uint32_t crc = 0;
        unsigned long shift = 0;
        std::uint64_t size = 0;
        bool valid = false;
    };
    std::vector<CrcRun> crc_runs_; // of consecutive chunks, for the part's CRC
    std::size_t crc_chunk_count_ = 0;
    std::uint64_t next_tail_id_ = 1;
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
};

} // namespace xlsx
