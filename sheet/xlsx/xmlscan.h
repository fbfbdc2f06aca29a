#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A bounds-checked scanner over XML text that reports tags with their byte spans, so a
// large part can be split and patched without building a tree of it. It checks what the
// splitting relies on (tag syntax, quoting, balanced names); entity references and
// character data are left to the XML parser that reads the small pieces later.
namespace xlsx::xml {

enum class TagKind { Open, Close, Empty, Other };

struct Tag {
    std::size_t begin = 0; // offset of '<'
    std::size_t end = 0;   // offset just past '>'
    TagKind kind = TagKind::Other;
    std::string_view name; // qualified name; empty for comments, PIs and CDATA
};

enum class Step { Tag, End, Malformed };

// Finds the next tag at or after pos and moves pos past it. A document type declaration
// counts as malformed: workbook parts never carry one.
Step next_tag(std::string_view text, std::size_t &pos, Tag &tag);

// Span of the raw (still escaped) value of attribute `name` inside the text of one
// start tag, relative to the tag text. False when the attribute is absent.
bool attribute_span(std::string_view tag_text, std::string_view name, std::size_t &begin, std::size_t &length);
bool attribute(std::string_view tag_text, std::string_view name, std::string_view &value);

// "x:row" -> "x:", "row" -> "".
std::string_view name_prefix(std::string_view qualified);
std::string_view local_name(std::string_view qualified);

// Undoes the five predefined entities and numeric references (for short attribute values).
std::string unescape(std::string_view raw);
// Escapes text for an attribute value or character data.
std::string escape(std::string_view text);

} // namespace xlsx::xml
