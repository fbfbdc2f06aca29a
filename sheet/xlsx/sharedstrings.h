#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A workbook's shared-string table, read as a stream: the part is fed in pieces as it
// inflates and only the items' texts are kept, back to back, with one 32-bit end offset an
// item. A table of millions of short items then costs a few bytes an item instead of a
// tree of its XML (gigabytes for a table of a few hundred megabytes).
namespace xlsx {

class SharedStrings
{
public:
    // The next piece of the part; `last` with the final one (which may be empty). False once
    // the XML is malformed: the table is then empty, as for a part that cannot be read.
    bool feed(std::string_view piece, bool last);

    std::size_t size() const { return ends_.size(); }
    // Item i's text: its own <t>, or its rich runs' in order; phonetic runs are a reading
    // aid, not the text. Nothing past the end.
    std::optional<std::string_view> text(std::size_t i) const;

private:
    enum class Level : std::uint8_t { Other, Item, Run, Phonetic, Text };
    bool take(std::string_view data, bool last, std::size_t &used);
    void close_text();
    void fail();

    std::string texts_;
    std::vector<std::uint32_t> ends_;
    std::string carry_;       // an unfinished tag or entity, kept for the next piece
    std::vector<Level> open_; // the elements open at the scan's position
    std::string item_;        // the text of the item being read
    std::string raw_;         // character data of the <t> being read, still escaped
    bool failed_ = false;
};

} // namespace xlsx
