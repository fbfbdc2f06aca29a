#include "sheet/xlsx/xmlscan.h"

#include <cstring>

namespace xlsx::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_end(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<'; }

std::size_t find(std::string_view text, std::size_t from, std::string_view what)
{
    if (from > text.size())
        return std::string_view::npos;
    return text.find(what, from);
}

void append_utf8(std::string &out, unsigned long cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

Step next_tag(std::string_view text, std::size_t &pos, Tag &tag)
{
    const std::size_t n = text.size();
    if (pos >= n)
        return Step::End;
    const void *hit = std::memchr(text.data() + pos, '<', n - pos);
    if (!hit)
        return Step::End;
    const std::size_t lt = std::size_t(static_cast<const char *>(hit) - text.data());
    tag = Tag();
    tag.begin = lt;
    std::size_t i = lt + 1;
    if (i >= n)
        return Step::Malformed;

    auto finish_at = [&](std::string_view terminator) {
        const std::size_t e = find(text, i, terminator);
        if (e == std::string_view::npos)
            return Step::Malformed;
        tag.end = e + terminator.size();
        tag.kind = TagKind::Other;
        pos = tag.end;
        return Step::Tag;
    };

    if (text[i] == '!') {
        if (text.compare(i, 3, "!--") == 0) {
            i += 3;
            return finish_at("-->");
        }
        if (text.compare(i, 8, "![CDATA[") == 0) {
            i += 8;
            return finish_at("]]>");
        }
        return Step::Malformed;
    }
    if (text[i] == '?') {
        ++i;
        return finish_at("?>");
    }

    const bool closing = text[i] == '/';
    if (closing)
        ++i;
    const std::size_t name_begin = i;
    while (i < n && !is_name_end(text[i]))
        ++i;
    if (i == name_begin || i >= n)
        return Step::Malformed;
    tag.name = text.substr(name_begin, i - name_begin);

    if (closing) {
        while (i < n && is_space(text[i]))
            ++i;
        if (i >= n || text[i] != '>')
            return Step::Malformed;
        tag.kind = TagKind::Close;
        tag.end = i + 1;
        pos = tag.end;
        return Step::Tag;
    }

    for (;;) {
        const std::size_t before_space = i;
        while (i < n && is_space(text[i]))
            ++i;
        if (i >= n)
            return Step::Malformed;
        if (text[i] == '>') {
            tag.kind = TagKind::Open;
            tag.end = i + 1;
            break;
        }
        if (text[i] == '/') {
            if (i + 1 >= n || text[i + 1] != '>')
                return Step::Malformed;
            tag.kind = TagKind::Empty;
            tag.end = i + 2;
            break;
        }
        if (i == before_space) // attributes are separated by white space
            return Step::Malformed;
        const std::size_t attr_begin = i;
        while (i < n && !is_name_end(text[i]))
            ++i;
        if (i == attr_begin)
            return Step::Malformed;
        while (i < n && is_space(text[i]))
            ++i;
        if (i >= n || text[i] != '=')
            return Step::Malformed;
        ++i;
        while (i < n && is_space(text[i]))
            ++i;
        if (i >= n || (text[i] != '"' && text[i] != '\''))
            return Step::Malformed;
        const char quote = text[i++];
        const void *q = std::memchr(text.data() + i, quote, n - i);
        if (!q)
            return Step::Malformed;
        const std::size_t close = std::size_t(static_cast<const char *>(q) - text.data());
        if (std::memchr(text.data() + i, '<', close - i))
            return Step::Malformed;
        i = close + 1;
    }
    pos = tag.end;
    return Step::Tag;
}

bool attribute_span(std::string_view tag_text, std::string_view name, std::size_t &begin, std::size_t &length)
{
    const std::size_t n = tag_text.size();
    std::size_t i = 1;
    if (i < n && tag_text[i] == '/')
        return false;
    while (i < n && !is_name_end(tag_text[i]))
        ++i;
    for (;;) {
        while (i < n && is_space(tag_text[i]))
            ++i;
        if (i >= n || tag_text[i] == '>' || tag_text[i] == '/')
            return false;
        const std::size_t attr_begin = i;
        while (i < n && !is_name_end(tag_text[i]))
            ++i;
        const std::string_view attr = tag_text.substr(attr_begin, i - attr_begin);
        while (i < n && is_space(tag_text[i]))
            ++i;
        if (i >= n || tag_text[i] != '=')
            return false;
        ++i;
        while (i < n && is_space(tag_text[i]))
            ++i;
        if (i >= n)
            return false;
        const char quote = tag_text[i++];
        const std::size_t close = tag_text.find(quote, i);
        if (close == std::string_view::npos)
            return false;
        if (attr == name) {
            begin = i;
            length = close - i;
            return true;
        }
        i = close + 1;
    }
}

bool attribute(std::string_view tag_text, std::string_view name, std::string_view &value)
{
    std::size_t b = 0, l = 0;
    if (!attribute_span(tag_text, name, b, l))
        return false;
    value = tag_text.substr(b, l);
    return true;
}

std::string_view name_prefix(std::string_view qualified)
{
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon + 1);
}

std::string_view local_name(std::string_view qualified)
{
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string unescape(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out += raw[i];
            continue;
        }
        const std::string_view ent = raw.substr(i + 1, semi - i - 1);
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            unsigned long cp = 0;
            const bool hex = ent[1] == 'x' || ent[1] == 'X';
            bool ok = ent.size() > (hex ? 2u : 1u);
            for (std::size_t k = hex ? 2 : 1; ok && k < ent.size(); ++k) {
                const char c = ent[k];
                int d = -1;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                if (d < 0) ok = false;
                else cp = cp * (hex ? 16 : 10) + unsigned(d);
                if (cp > 0x10FFFF) ok = false;
            }
            if (!ok) {
                out += raw[i];
                continue;
            }
            append_utf8(out, cp);
        } else {
            out += raw[i];
            continue;
        }
        i = semi;
    }
    return out;
}

std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break; // a literal CR would be read back as LF
        default: out += c;
        }
    }
    return out;
}

} // namespace xlsx::xml
