/*
 * Reads and edits HTML by searching its bytes, without building a document tree. The public
 * members copy their input into a std::string, let the helpers of the unnamed namespace work on it
 * and write the result back. META lookups find each tag's end, rewrite the tag in a canonical
 * quoted form and then read attributes from that form. Charset conversion combines these parts: it
 * detects the charset, converts to UTF-8, swaps the META and converts to the target. Numeric
 * references take a separate path through a writer that gathers output and converts it in runs.
 */
#include "foundation/text/HtmlHelp.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {

namespace {

constexpr size_t npos = std::string::npos;

// Plain bytes decodeNumericEntities gathers before converting them in one call.
constexpr size_t kPendingRun = 40;
// Valued attributes cleanHtmlTag copies before it gives up on a tag.
constexpr int kMaxValuedAttributes = 101;

// Changes ASCII letters whatever the locale and leaves bytes above 0x7F alone, so UTF-8 sequences
// pass through intact.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool isWs(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Copies by the counted size, so zero bytes inside the text are kept.
std::string fromSb(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

void toSb(const std::string &s, StringBuffer &sb) {
    sb.clear();
    sb.appendN(s.data(), static_cast<int>(s.size()));
}

// Position of `needle` in `s` at or after `from`, ignoring ASCII case.
size_t findNoCase(const std::string &s, const std::string &needle, size_t from = 0) {
    if (needle.empty() || s.size() < needle.size())
        return npos;
    // Both cases of the first byte are worked out once, so most positions are rejected without
    // entering the inner comparison.
    const char first = lowerAscii(needle[0]);
    const char upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    // A `from` past the end is allowed: the loop does not run and npos is returned.
    for (size_t i = from; i + needle.size() <= s.size(); ++i) {
        if (s[i] != first && s[i] != upper)
            continue;
        size_t k = 1;
        while (k < needle.size() && lowerAscii(s[i + k]) == lowerAscii(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return npos;
}

bool equalsNoCase(const std::string &a, const char *b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// Matches case exactly, unlike findNoCase, and does nothing without a match. Callers therefore
// turn the upper-case form of a tag into lower case before they edit it.
void replaceFirst(std::string &s, const char *from, const std::string &to) {
    size_t pos = s.find(from);
    if (pos != npos)
        s.replace(pos, std::strlen(from), to);
}

void trimWs(std::string &s) {
    size_t b = 0;
    while (b < s.size() && isWs(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && isWs(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
}

// Finds name=" anywhere in the tag and tries the single-quoted form when that fails. There may be
// no blank around the "=" and the value must be quoted, which is the form cleanTagInto writes. A
// missing attribute, an unclosed value and an empty value all give an empty string.
std::string attributeValue(const std::string &tag, const std::string &name) {
    char quote = '"';
    size_t pos = findNoCase(tag, name + "=\"");
    if (pos == npos) {
        quote = '\'';
        pos = findNoCase(tag, name + "='");
    }
    if (pos == npos)
        return {};
    // The 2 covers the "=" and the opening quote.
    size_t start = pos + name.size() + 2;
    size_t end = tag.find(quote, start);
    if (end == npos)
        return {};
    std::string value = tag.substr(start, end - start);
    trimWs(value);
    // Backslashes become slashes in each value read here, so a\b comes back as a/b.
    for (char &c : value)
        if (c == '\\')
            c = '/';
    return value;
}

// The tag starting at `start` up to and including the next ">" outside quotes (or the rest).
size_t tagEnd(const std::string &html, size_t start) {
    // Holds the quote character that is open, or 0 outside quotes. In title="a>b" the ">" is
    // passed over, and an apostrophe between double quotes does not end them.
    char quote = 0;
    for (size_t i = start; i < html.size(); ++i) {
        char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return html.size();
}

// Bytes that end an attribute name, respectively a bare value, in cleanHtmlTag; a zero byte
// ends both.
struct StopTable {
    bool name[256] = {};
    bool bareValue[256] = {};
    constexpr StopTable() {
        // The two sets differ on purpose-relevant bytes: "=" and TAB end a name but not a bare
        // value, so href=p?a=1 keeps p?a=1 whole. The index is cast to unsigned char because a
        // plain char may be negative for 8-bit bytes.
        for (char c : {' ', '\t', '\n', '\r', '>', '=', '\0'})
            name[static_cast<unsigned char>(c)] = true;
        for (char c : {'\r', '\n', ' ', '>', '\0'})
            bareValue[static_cast<unsigned char>(c)] = true;
    }
};
constexpr StopTable kStops;

// Finishing touch of every way out of cleanHtmlTag: the canonical form is one line.
void oneLine(std::string &o) {
    if (!std::memchr(o.data(), '\r', o.size()) && !std::memchr(o.data(), '\n', o.size()))
        return;
    // Compacts in place: w never passes the byte being read. CR is dropped and LF becomes a blank,
    // so a CR LF pair leaves one blank.
    size_t w = 0;
    for (char c : o) {
        if (c != '\r')
            o[w++] = (c == '\n') ? ' ' : c;
    }
    o.resize(w);
}

// Writes the canonical form of the tag into `o` (replacing what it held); the tag builders
// call this once per tag, so `o` keeps its block from one tag to the next.
void cleanTagInto(std::string_view s, std::string &o, LogBase *log) {
    // The output is emptied before the input is read, so `s` must not view the bytes of `o`.
    o.clear();
    // Logs the result so far; the entry name tells which way out was taken.
    auto note = [&](const char *name) {
        if (log)
            log->logData(name, o.c_str());
    };
    auto skipWs = [&](size_t &p) {
        while (p < s.size() && isWs(s[p]))
            ++p;
    };
    if (log)
        log->logData("cleaning_tag", std::string(s).c_str());
    // Anything before the first "<" is dropped, and without a "<" the result is empty.
    size_t p = s.find('<');
    if (p == npos) {
        note("clean_tag_1");
        return;
    }
    o += '<';
    ++p;
    skipWs(p);
    // Copies the element name up to whitespace. A tag without whitespace, such as <br/>, is
    // complete here, ">" included.
    while (p < s.size() && !isWs(s[p])) {
        char c = s[p++];
        o += c;
        if (c == '>') {
            oneLine(o);
            note("clean_tag_2");
            return;
        }
    }
    skipWs(p);
    if (p < s.size() && s[p] == '>') {
        o += '>';
        oneLine(o);
        note("clean_tag_2");
        return;
    }
    int valued = 0;
    for (;;) {
        // Skips stray quotes left in front of a name, which would otherwise become part of it.
        while (p < s.size() && (s[p] == '"' || s[p] == '\''))
            ++p;
        const size_t pieceStart = p;
        while (p < s.size() && !kStops.name[static_cast<unsigned char>(s[p])])
            ++p;
        const std::string_view name = s.substr(pieceStart, p - pieceStart);
        auto appendPiece = [&] {
            o += ' ';
            o += name;
        };
        skipWs(p);
        char c = p < s.size() ? s[p] : '\0';
        // A letter after the name means an attribute without a value, followed by the next one: in
        // <input disabled name=x> this writes " disabled" and goes on at "name".
        if (isLetter(c)) {
            appendPiece();
            continue;
        }
        // The name was the last piece before the end of the tag. The "/" of <img src="x" /> counts
        // as such a name, so the tag keeps its " />".
        if (c == '>') {
            appendPiece();
            o += '>';
            oneLine(o);
            note("clean_tag_6");
            return;
        }
        // Neither a value, another name nor the end follows, for instance because the text has run
        // out. The tag is closed here and the name just read is left out: "<a b" becomes "<a>".
        if (c != '=') {
            trimWs(o);
            if (o.empty() || o.back() != '>')
                o += '>';
            oneLine(o);
            note("clean_tag_3");
            return;
        }
        appendPiece();
        o += '=';
        ++p;
        skipWs(p);
        if (p < s.size() && s[p] == '\\')
            ++p;
        char quote = '"';
        if (p < s.size() && (s[p] == '"' || s[p] == '\'')) {
            quote = s[p++];
            o += quote;
            size_t close = s.find(quote, p);
            // An unclosed value takes the rest of the text; the closing quote is still written
            // below, and the next round adds the ">".
            if (close == npos)
                close = s.size();
            o += s.substr(p, close - p);
            p = close;
        } else {
            size_t start = p;
            while (p < s.size() && !kStops.bareValue[static_cast<unsigned char>(s[p])])
                ++p;
            const std::string_view value = s.substr(start, p - start);
            // A bare value that holds a double quote is wrapped in single quotes, so that
            // attributeValue does not stop in the middle of it.
            if (value.find('"') != npos)
                quote = '\'';
            o += quote;
            o += value;
        }
        skipWs(p);
        if (p < s.size() && (s[p] == '"' || s[p] == '\''))
            ++p;
        if (!o.empty() && o.back() == '\\')
            o.pop_back();
        o += quote;
        skipWs(p);
        if (p < s.size() && s[p] == '>') {
            o += '>';
            oneLine(o);
            note("clean_tag_4");
            return;
        }
        // Bounds the work on one tag. This way out adds no ">", so a result may end after a
        // closing quote.
        if (++valued >= kMaxValuedAttributes) {
            oneLine(o);
            note("clean_tag_5");
            return;
        }
    }
}

std::string cleanTag(const std::string &s, LogBase *log) {
    std::string o;
    cleanTagInto(s, o, log);
    return o;
}

// Visits the META tags in order, each cleaned, with where it begins and ends, until the visit
// returns true. A "<meta" inside a tag (in a quoted value, say) is part of that tag, so the
// search goes on after the tag's end and every byte is looked at once, also when an unclosed
// quote makes one tag run to the end of the text.
template <class Visit> void forEachMeta(const std::string &html, Visit visit) {
    // tagEnd returns a position beyond `pos`, so the search moves forward each time. The offsets
    // given to the visitor belong to `html`, not to the cleaned tag, whose length may differ.
    for (size_t pos = findNoCase(html, "<meta"); pos != npos;) {
        const size_t end = tagEnd(html, pos);
        if (visit(cleanTag(html.substr(pos, end - pos), nullptr), pos, end))
            return;
        pos = findNoCase(html, "<meta", end);
    }
}

std::string metaContent(const std::string &html, const char *name) {
    std::string found;
    forEachMeta(html, [&](const std::string &tag, size_t, size_t) {
        std::string content = attributeValue(tag, "content");
        // A META with empty content is passed over, so a later one of the same name can still
        // supply the value.
        if (content.empty())
            return false;
        if (equalsNoCase(attributeValue(tag, "NAME"), name) ||
            equalsNoCase(attributeValue(tag, "HTTP-EQUIV"), name)) {
            found = content;
            return true;
        }
        return false;
    });
    return found;
}

// The trimmed value of the attribute of a cleaned tag (`<name a="v" b='w' c ...>`) whose name
// is `name` (ignoring case); a name inside another attribute's value does not count.
std::string ownAttribute(const std::string &tag, const char *name) {
    // Steps from attribute to attribute and jumps over quoted values. In <meta content="a
    // charset='b'" charset="c"> the text inside content is skipped and the result is c, where
    // attributeValue would find a match within the value if the quotes suited.
    size_t p = tag.find(' ');
    while (p != npos && p < tag.size()) {
        ++p;
        const size_t nameEnd = tag.find_first_of("= >", p);
        const std::string piece = tag.substr(p, nameEnd == npos ? npos : nameEnd - p);
        // An attribute without a value ends at a blank, from which the walk goes on, or at the end
        // of the tag, which ends the search.
        if (nameEnd == npos || tag[nameEnd] != '=') {
            if (nameEnd == npos || tag[nameEnd] == '>')
                return {};
            p = nameEnd;
            continue;
        }
        const char quote = nameEnd + 1 < tag.size() ? tag[nameEnd + 1] : '\0';
        if (quote != '"' && quote != '\'')
            return {};
        const size_t close = tag.find(quote, nameEnd + 2);
        if (equalsNoCase(piece, name)) {
            std::string value =
                tag.substr(nameEnd + 2, close == npos ? npos : close - (nameEnd + 2));
            trimWs(value);
            return value;
        }
        if (close == npos)
            return {};
        p = tag.find(' ', close);
    }
    return {};
}

// The charset the tag names, when it decides: a content-type META with a content (its
// "charset=", else its charset attribute), or a META with a charset attribute of its own.
bool metaCharset(const std::string &tag, std::string &charset) {
    // A META that is not a content-type one decides through its own charset attribute.
    // ownAttribute is used so that the word inside a content text is not taken for it.
    if (!equalsNoCase(attributeValue(tag, "HTTP-EQUIV"), "content-type")) {
        charset = ownAttribute(tag, "charset");
        return !charset.empty();
    }
    std::string content = attributeValue(tag, "content");
    if (content.empty())
        return false;
    size_t cs = findNoCase(content, "CHARSET=");
    // Returns true even if the charset attribute is missing, so such a META ends the search with
    // an empty name.
    if (cs == npos) {
        charset = attributeValue(tag, "CHARSET");
        return true;
    }
    // The 8 is the length of "CHARSET=". From "text/html; charset=iso-8859-1; x" this leaves
    // "iso-8859-1; x", which is cut at the ";".
    std::string rest = content.substr(cs + 8);
    // The stops are tried in this order, not by position: a quote anywhere wins over a semicolon,
    // and a semicolon over a blank.
    for (char stop : {'"', ';', ' '}) {
        size_t e = rest.find(stop);
        if (e != npos) {
            charset = rest.substr(0, e);
            return true;
        }
    }
    charset = rest;
    return true;
}

std::string charsetFromHtml(const std::string &html) {
    std::string charset;
    forEachMeta(html,
                [&](const std::string &tag, size_t, size_t) { return metaCharset(tag, charset); });
    return charset;
}

// Adds the missing parts from the outside in, as each step needs the tags of the one before. "Hi"
// becomes <html>Hi</html>, then <html><head></head>Hi</html>, and finally
// <html><head></head><body>Hi</body></html>.
void ensureFraming(std::string &h) {
    if (findNoCase(h, "<html") == npos)
        h.insert(0, "<html>");
    if (findNoCase(h, "</html>") == npos)
        h += "</html>";
    if (findNoCase(h, "<head") == npos) {
        replaceFirst(h, "<HTML>", "<html>");
        replaceFirst(h, "<html>", "<html><head>");
        // With a body present the new head is closed right before it, so whatever stood in front
        // of the body ends up in the head; without one the head is closed empty.
        if (findNoCase(h, "<body") != npos) {
            replaceFirst(h, "<BODY", "<body");
            replaceFirst(h, "<body", "</head><body");
        } else {
            replaceFirst(h, "</HTML>", "</html>");
            replaceFirst(h, "<head>", "<head></head>");
        }
    }
    if (findNoCase(h, "<body") == npos) {
        replaceFirst(h, "</HEAD>", "</head>");
        replaceFirst(h, "</head>", "</head><body>");
    }
    if (findNoCase(h, "</body>") == npos) {
        replaceFirst(h, "</HTML>", "</html>");
        replaceFirst(h, "</html>", "</body></html>");
    }
}

void addMeta(std::string &h, const char *charset) {
    // Framing comes first so that a document without a head gets one to insert into.
    ensureFraming(h);
    replaceFirst(h, "<HEAD>", "<head>");
    // The text starts with the head tag because it replaces that tag; the META thus becomes the
    // first thing in the head, ahead of others there.
    std::string meta = "<head><META http-equiv=\"Content-Type\" content=\"text/html;charset=";
    meta += charset ? charset : "";
    meta += "\">";
    replaceFirst(h, "<head>", meta);
}

void removeMeta(std::string &h) {
    // The text around the removed tags is gathered in one pass.
    std::string kept;
    size_t from = 0;
    forEachMeta(h, [&](const std::string &tag, size_t pos, size_t end) {
        // Both conditions must hold: a content-type META whose content names no charset stays.
        if (equalsNoCase(attributeValue(tag, "HTTP-EQUIV"), "content-type") &&
            findNoCase(attributeValue(tag, "content"), "CHARSET=") != npos) {
            kept.append(h, from, pos - from);
            from = end;
        }
        // Returning false keeps the visit going, so every matching META is removed and not just
        // the first.
        return false;
    });
    // `end` is greater than 0 for any tag, so 0 means that nothing was removed and `h` can stay as
    // it is.
    if (from == 0)
        return;
    kept.append(h, from, npos);
    h.swap(kept);
}

// Gathers plain UTF-8 bytes and decoded UTF-16 units and writes both, converted, into `out`.
class EntityWriter {
public:
    EntityWriter(DataBuffer &out, int codePage) : m_out(out), m_codePage(codePage) {}

    void plain(char b) {
        // Units pending here came before this byte, so they must go out first. codePoint() needs
        // no such flush, since flush() writes the plain run before the units.
        if (!m_units.empty())
            flush();
        // A full run is converted only at a character boundary, so a UTF-8 sequence is never
        // split between two conversions.
        if (m_run.size() >= kPendingRun && (static_cast<unsigned char>(b) & 0xC0) != 0x80)
            flush();
        m_run += b;
    }

    void codePoint(uint32_t cp) {
        // A lone surrogate cannot be converted; it stands for a replacement character.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        // Splits a code point above U+FFFF into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00. The caller's limit of 0x10FFFF keeps the first half
        // within the high surrogates.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            unit(static_cast<char16_t>(0xD800 + (cp >> 10)));
            unit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(static_cast<char16_t>(cp));
        }
    }

    void flush() {
        if (!m_run.empty()) {
            // The run is already UTF-8 (code page 65001), so for that target it is copied without
            // a conversion.
            if (m_codePage == 65001)
                m_out.append(m_run);
            else
                m_conv.EncConvert(65001, m_codePage, m_run.data(),
                                  static_cast<uint32_t>(m_run.size()), m_out);
            m_run.clear();
        }
        // Neighbouring references are converted in one call, and since unit() never flushes, both
        // halves of a pair are in it.
        if (!m_units.empty()) {
            m_conv.EncConvert(1200, m_codePage, m_units.data(),
                              static_cast<uint32_t>(m_units.size()), m_out);
            m_units.clear();
        }
    }

private:
    void unit(char16_t u) {
        m_units += static_cast<char>(u & 0xFF);
        m_units += static_cast<char>(u >> 8);
    }

    DataBuffer &m_out;
    int m_codePage;
    EncodingConvert m_conv;
    std::string m_run;
    // UTF-16LE bytes.
    std::string m_units;
};

bool isDigitOf(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return true;
    return hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

} // namespace

HtmlHelp::HtmlHelp() = default;
HtmlHelp::~HtmlHelp() = default;

void HtmlHelp::GetTitleX(XString &html, XString &out) {
    std::string h = fromSb(html.getUtf8Sb());
    // Emptied after the copy was taken and before the search, so each early return leaves an empty
    // title.
    out.setFromUtf8("");
    size_t start;
    size_t pos = findNoCase(h, "<title>");
    if (pos != npos) {
        start = pos + 7;
    } else {
        pos = findNoCase(h, "<title");
        if (pos == npos)
            return;
        size_t gt = h.find('>', pos);
        if (gt == npos)
            return;
        start = gt + 1;
    }
    // The text up to the closing tag is taken as it stands, neither trimmed nor with its entities
    // decoded; an unclosed title counts as none.
    size_t end = findNoCase(h, "</title>", start);
    if (end == npos)
        return;
    out.setFromUtf8N(h.data() + start, static_cast<int>(end - start));
}

void HtmlHelp::GetDescriptionX(XString &html, XString &out) {
    std::string v = metaContent(fromSb(html.getUtf8Sb()), "description");
    out.setFromUtf8N(v.data(), static_cast<int>(v.size()));
}

void HtmlHelp::GetKeywordsX(XString &html, XString &out) {
    std::string v = metaContent(fromSb(html.getUtf8Sb()), "keywords");
    out.setFromUtf8N(v.data(), static_cast<int>(v.size()));
}

void HtmlHelp::getMetaContent(const char *html, const char *name, StringBuffer &out) {
    out.clear();
    if (!html || !name)
        return;
    toSb(metaContent(html, name), out);
}

void HtmlHelp::getAttributeValue(const char *tag, const char *name, StringBuffer &out) {
    out.clear();
    // An empty name is refused because the search would then match the "=" and quote of whichever
    // attribute comes first.
    if (!tag || !name || !*name)
        return;
    toSb(attributeValue(tag, name), out);
}

void HtmlHelp::getTagAttribute(const char *tag, const char *name, StringBuffer &out) {
    out.clear();
    if (!tag || !name || !*name)
        return;
    // The blank in front keeps "src" from matching the end of "data-src". It must be a real blank,
    // so a name after a TAB or line break is not found unless the tag was cleaned first.
    toSb(attributeValue(tag, std::string(" ") + name), out);
}

void HtmlHelp::cleanHtmlTag(const char *tag, StringBuffer &out, LogBase *log) {
    toSb(cleanTag(tag ? tag : "", log), out);
}

void HtmlHelp::cleanHtmlTag(const char *tag, size_t length, std::string &out) {
    // Takes a counted length, so `tag` needs no terminating zero, but it must not point into
    // `out`, which is emptied first.
    cleanTagInto(std::string_view(tag ? tag : "", tag ? length : 0), out, nullptr);
}

bool HtmlHelp::getBaseHref(const StringBuffer &html, StringBuffer &out) {
    out.clear();
    std::string h = fromSb(html);
    // The blank after the name keeps <basefont> from matching.
    size_t pos = findNoCase(h, "<base ");
    if (pos == npos)
        return false;
    size_t gt = h.find('>', pos);
    size_t end = gt == npos ? h.size() : gt + 1;
    // The tag is not cleaned here, so the href has to be quoted and written without blanks around
    // its "=".
    toSb(attributeValue(h.substr(pos, end - pos), "href"), out);
    return out.getSize() > 0;
}

void HtmlHelp::getCharsetFromHtml(const char *html, StringBuffer &out) {
    out.clear();
    if (html)
        toSb(charsetFromHtml(html), out);
}

void HtmlHelp::getCharset(const StringBuffer &html, StringBuffer &out) {
    toSb(charsetFromHtml(fromSb(html)), out);
}

void HtmlHelp::addCharsetMeta(StringBuffer &html, const char *charset) {
    std::string h = fromSb(html);
    // A charset META already present is not removed; removeCharsetMeta does that.
    addMeta(h, charset);
    toSb(h, html);
}

void HtmlHelp::removeCharsetMeta(StringBuffer &html) {
    std::string h = fromSb(html);
    removeMeta(h);
    toSb(h, html);
}

void HtmlHelp::ensureHtmlHeadBody(StringBuffer &html) {
    std::string h = fromSb(html);
    ensureFraming(h);
    toSb(h, html);
}

bool HtmlHelp::convertHtmlCharset(DataBuffer &html, const char *targetCharset,
                                  const char *defaultCharset, StringBuffer &foundCharset) {
    std::string bytes;
    if (html.getData2())
        bytes.assign(reinterpret_cast<const char *>(html.getData2()), html.getSize());
    // Detection runs on a copy with zero bytes turned into blanks, because a zero byte ends names
    // and bare values in cleanTagInto. The conversion below still gets the original bytes.
    std::string scan = bytes;
    for (char &c : scan)
        if (c == '\0')
            c = ' ';
    std::string found = charsetFromHtml(scan);
    if (found.empty())
        found = defaultCharset ? defaultCharset : "utf-8";
    // Trimmed and lower-cased so that the exact comparison with "utf-8" below also holds for "
    // UTF-8"; the caller receives the name in this form.
    trimWs(found);
    for (char &c : found)
        c = lowerAscii(c);
    toSb(found, foundCharset);

    EncodingConvert conv;
    // Bytes declared as UTF-8 or under an unknown name are taken as UTF-8 without conversion.
    std::string text = bytes;
    if (found != "utf-8" && CharsetNaming::isKnownCharset(found.c_str())) {
        DataBuffer utf8;
        conv.convertFromName(found.c_str(), 65001, bytes.data(),
                             static_cast<uint32_t>(bytes.size()), utf8);
        // A conversion that gave nothing leaves the bytes as they were rather than losing them.
        if (utf8.getSize() > 0)
            text.assign(reinterpret_cast<const char *>(utf8.getData2()), utf8.getSize());
    }
    // The META is swapped while the text is in UTF-8, where the ASCII searches apply, and before
    // the final conversion, so that the new tag is converted with the rest.
    removeMeta(text);
    addMeta(text, targetCharset);

    html.clear();
    if (targetCharset && CharsetNaming::isKnownCharset(targetCharset))
        conv.convertToName(65001, targetCharset, text.data(), static_cast<uint32_t>(text.size()),
                           html);
    else
        html.append(text);
    return true;
}

void HtmlHelp::decodeNumericEntities(const StringBuffer &text, DataBuffer &out, int codePage) {
    out.clear();
    std::string s = fromSb(text);
    EntityWriter w(out, codePage);
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        // Named references such as &amp; are not decoded and pass through byte by byte.
        if (s[i] != '&' || i + 1 >= n || s[i + 1] != '#') {
            w.plain(s[i++]);
            continue;
        }
        size_t j = i + 2;
        bool hex = j < n && (s[j] == 'x' || s[j] == 'X');
        if (hex)
            ++j;
        // Enough digits for every code point (U+10FFFF is 1114111); one more ends the reference.
        const size_t maxDigits = hex ? 6 : 7;
        size_t digits = j;
        // Reads at most one digit more than allowed, so that `count` shows an overlong number:
        // &#00000065; has 8 digits and stays as text.
        while (j < n && j - digits <= maxDigits && isDigitOf(s[j], hex))
            ++j;
        size_t count = j - digits;
        uint32_t value = 0;
        // With 1 to 7 decimal or 1 to 6 hexadecimal digits stoul cannot throw, and the value fits
        // 32 bits.
        if (count >= 1 && count <= maxDigits)
            value =
                static_cast<uint32_t>(std::stoul(s.substr(digits, count), nullptr, hex ? 16 : 10));
        if (count >= 1 && count <= maxDigits && value <= 0x10FFFF && j < n && s[j] == ';') {
            w.codePoint(value);
            // A reference without digits, &#; or &#x;, is dropped.
            i = j + 1;
        } else if (count == 0 && j < n && s[j] == ';') {
            i = j + 1;
        } else {
            // Not a closed reference: the text stays as it is, digits and marker included.
            while (i < j)
                w.plain(s[i++]);
        }
    }
    // Writes what is still gathered; without it the end of the text would be lost.
    w.flush();
}

} // namespace vantrel
