#include "sheet/xlsx/sharedstrings.h"

#include "sheet/xlsx/xmlscan.h"

#include <cstring>
#include <limits>

namespace xlsx {

namespace {

// No tag, comment or CDATA section of a string table comes near this; past it the XML is
// taken as malformed instead of being gathered without end.
constexpr std::size_t max_carry = 4u << 20;

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// XML reads every line end as a line feed.
std::string normalized_line_ends(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            out += raw[i];
            continue;
        }
        out += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n')
            ++i;
    }
    return out;
}

} // namespace

bool SharedStrings::feed(std::string_view piece, bool last)
{
    if (failed_)
        return false;
    std::size_t used = 0;
    bool ok;
    if (carry_.empty()) {
        ok = take(piece, last, used);
        if (ok)
            carry_.assign(piece.substr(used));
    } else {
        std::string data = std::move(carry_);
        data.append(piece);
        carry_.clear();
        ok = take(data, last, used);
        if (ok)
            carry_.assign(data, used, std::string::npos);
    }
    if (!ok || carry_.size() > max_carry || (last && (!carry_.empty() || !open_.empty()))) {
        fail();
        return false;
    }
    return true;
}

std::optional<std::string_view> SharedStrings::text(std::size_t i) const
{
    if (i >= ends_.size())
        return std::nullopt;
    const std::size_t begin = i ? ends_[i - 1] : 0;
    return std::string_view(texts_).substr(begin, ends_[i] - begin);
}

// Scans data from its start; used tells how far it got. Without `last`, an unfinished tag
// or entity at the end stays for the next piece.
bool SharedStrings::take(std::string_view data, bool last, std::size_t &used)
{
    const auto chars = [this](std::string_view text) {
        if (!open_.empty() && open_.back() == Level::Text)
            raw_.append(text);
    };
    std::size_t pos = 0;
    for (;;) {
        const void *hit = pos < data.size() ? std::memchr(data.data() + pos, '<', data.size() - pos) : nullptr;
        if (!hit) {
            std::size_t end = data.size();
            if (!last) {
                // An entity or a CR LF cut by the piece's end waits for the rest.
                const std::size_t amp = data.rfind('&');
                if (amp != std::string_view::npos && amp >= pos && data.find(';', amp) == std::string_view::npos)
                    end = amp;
                if (end > pos && data[end - 1] == '\r')
                    --end;
            }
            chars(data.substr(pos, end - pos));
            used = end;
            return true;
        }
        const std::size_t lt = std::size_t(static_cast<const char *>(hit) - data.data());
        chars(data.substr(pos, lt - pos));
        std::size_t next = lt;
        xml::Tag tag;
        if (xml::next_tag(data, next, tag) != xml::Step::Tag) {
            if (last)
                return false;
            used = lt; // the tag goes on in the next piece
            return true;
        }
        pos = next;

        if (tag.kind == xml::TagKind::Other) {
            const std::string_view whole = data.substr(tag.begin, tag.end - tag.begin);
            if (starts_with(whole, "<![CDATA[") && !open_.empty() && open_.back() == Level::Text) {
                close_text();
                item_ += normalized_line_ends(whole.substr(9, whole.size() - 12));
            }
            continue; // comments and processing instructions
        }
        const std::string_view name = xml::local_name(tag.name);
        const Level parent = open_.empty() ? Level::Other : open_.back();
        if (tag.kind == xml::TagKind::Close) {
            if (open_.empty())
                return false;
            const Level closed = open_.back();
            open_.pop_back();
            if (closed == Level::Text) {
                close_text();
            } else if (closed == Level::Item) {
                if (texts_.size() + item_.size() > std::numeric_limits<std::uint32_t>::max())
                    return false;
                texts_ += item_;
                ends_.push_back(std::uint32_t(texts_.size()));
            }
            continue;
        }
        const bool item = name == "si" && open_.size() == 1;
        if (tag.kind == xml::TagKind::Empty) {
            if (item)
                ends_.push_back(std::uint32_t(texts_.size()));
            continue;
        }
        Level level = Level::Other;
        if (item) {
            level = Level::Item;
            item_.clear();
        } else if (parent == Level::Item && name == "r") {
            level = Level::Run;
        } else if (parent == Level::Item && name == "rPh") {
            level = Level::Phonetic;
        } else if ((parent == Level::Item || parent == Level::Run) && name == "t") {
            level = Level::Text;
            raw_.clear();
        }
        open_.push_back(level);
    }
}

void SharedStrings::close_text()
{
    item_ += xml::unescape(normalized_line_ends(raw_));
    raw_.clear();
}

void SharedStrings::fail()
{
    failed_ = true;
    std::string().swap(texts_);
    std::vector<std::uint32_t>().swap(ends_);
    std::string().swap(carry_);
    open_.clear();
}

} // namespace xlsx
