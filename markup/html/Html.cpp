/*
 * Edits one HTML text and pulls links out of it by scanning for fixed strings, without building a
 * tree. The scans read a view over the held buffer and gather their output in a separate string or
 * list; edits that rebuild the text write it back through setText at the end, since changing the
 * buffer invalidates the view. decodeAnchorTags first removes declarations, getHttpDomains works
 * on the result of getHttpUrls, and getHrefs on the cleaned tags from collectTags. Anchor tags,
 * URL hosts and decodeEscapes share one decoder, decodeInto.
 */
#include "markup/html/Html.h"

#include "markup/html/HtmlParse.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashMap.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/unicode/Utf8.h"

#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {

namespace {

constexpr size_t npos = std::string::npos;

inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Position of `needle` in the zero-terminated text `s` at or after `from`, ignoring ASCII case.
size_t findNoCase(std::string_view s, const char *needle, size_t from) {
    // Also keeps the start inside the text, where stristr, which is given no length, can stop at
    // the terminating zero.
    if (from >= s.size())
        return npos;
    const char *hit = stristr(s.data() + from, needle);
    return hit ? static_cast<size_t>(hit - s.data()) : npos;
}

std::string_view viewOf(const StringBuffer &sb) {
    return std::string_view(sb.getString(), static_cast<size_t>(sb.getSize()));
}

void setText(StringBuffer &sb, std::string_view text) {
    // The buffer is emptied first, so the text must not be a view of this same buffer.
    sb.clear();
    sb.appendN(text.data(), static_cast<int>(text.size()));
}

void appendNew(ExtPtrArray &out, std::string_view text) {
    out.append(new StringBuffer(text.data(), static_cast<int>(text.size()), 0));
}

// The escape at p (a '%' or '&'), decoded into `out`; the number of bytes it takes, or 0 when
// it is no escape that decodes.
size_t decodeEscapeAt(const char *p, const char *end, std::string &out) {
    if (*p == '%') {
        // The first digit is at most 7, so a decoded byte stays below 0x80 and cannot break a
        // UTF-8 sequence: "%2F" gives 2 * 16 + 15 = 47, a '/'.
        if (end - p < 3 || hexValue(p[1]) < 0 || hexValue(p[1]) > 7 || hexValue(p[2]) < 0)
            return 0;
        const char byte = static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
        if (byte == 0)
            return 0;
        out += byte;
        return 3;
    }
    if (end - p < 3 || p[1] != '#')
        return 0;
    const bool hex = p[2] == 'x' || p[2] == 'X';
    const char *q = p + (hex ? 3 : 2);
    // Lets the check after the loop reject "&#;" and "&#x;", which have no digit.
    const char *digits = q;
    uint32_t value = 0;
    for (; q < end; ++q) {
        const int d = hex ? hexValue(*q) : (*q >= '0' && *q <= '9' ? *q - '0' : -1);
        if (d < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        // Checked after each digit, so the value is at most 0x10FFFF before the next
        // multiplication and cannot overflow 32 bits, however many digits follow.
        if (value > 0x10FFFF)
            return 0;
    }
    // Surrogates, 0xD800 to 0xDFFF, are no characters of their own and have no UTF-8 form.
    if (q == digits || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    // UTF-32 with the low byte first; the top byte is 0 because the value needs at most 21 bits.
    const unsigned char le[4] = {static_cast<unsigned char>(value),
                                 static_cast<unsigned char>(value >> 8),
                                 static_cast<unsigned char>(value >> 16), 0};
    DataBuffer utf32;
    utf32.append(le, 4);
    DataBuffer utf8;
    if (!utf32ToUtf8(utf32, utf8))
        return 0;
    out.append(reinterpret_cast<const char *>(utf8.getData2()), utf8.getSize());
    // The ';' counts as part of the escape: "&#46;" takes 5 bytes and "&#46" takes 4, both giving
    // '.'.
    if (q < end && *q == ';')
        ++q;
    return static_cast<size_t>(q - p);
}

void decodeInto(std::string_view text, std::string &out) {
    const char *p = text.data();
    const char *end = p + text.size();
    while (p < end) {
        const char *stop = p;
        while (stop < end && *stop != '%' && *stop != '&')
            ++stop;
        out.append(p, static_cast<size_t>(stop - p));
        if (stop >= end)
            break;
        // Decoded output is not scanned again, so "%2541" becomes "%41" and stays so.
        const size_t taken = decodeEscapeAt(stop, end, out);
        if (taken == 0) {
            // No escape: the '%' or '&' is copied as text, and going on one byte later keeps the
            // loop moving.
            out += *stop;
            p = stop + 1;
        } else {
            p = stop + taken;
        }
    }
}

bool isHostStop(char c, const char *stops) {
    return c == '\0' || std::strchr(stops, c) != nullptr;
}

} // namespace

Html::Html() = default;
Html::~Html() = default;

void Html::setHtml(const StringBuffer &html) {
    m_html.clear();
    m_html.appendSb(html);
}

void Html::setHtmlBytes(const void *bytes, int count) {
    m_html.clear();
    // A null pointer or a count of 0 or less leaves the held text empty.
    if (bytes && count > 0)
        m_html.appendN(bytes, count);
}

StringBuffer &Html::getHtmlSb() {
    return m_html;
}

void Html::decodeEscapes(StringBuffer &text) {
    std::string out;
    decodeInto(viewOf(text), out);
    setText(text, out);
}

void Html::removeDeclarations() {
    const std::string_view s = viewOf(m_html);
    std::string out;
    size_t p = 0;
    for (;;) {
        const size_t open = s.find("<!", p);
        if (open == npos) {
            out.append(s.substr(p));
            break;
        }
        out.append(s.substr(p, open - p));
        const size_t close = s.find('>', open + 2);
        if (close == npos)
            break;
        p = close + 1;
    }
    setText(m_html, out);
}

void Html::decodeAnchorTags() {
    // Has to run before the view is taken, because it rewrites m_html.
    removeDeclarations();
    const std::string_view s = viewOf(m_html);
    std::string out;
    size_t p = 0;
    for (;;) {
        const size_t open = findNoCase(s, "<a ", p);
        if (open == npos) {
            out.append(s.substr(p));
            break;
        }
        const size_t rest = open + 3;
        // Copies the text before the tag together with the "<a ", so only the attribute part goes
        // through the decoder.
        out.append(s.substr(p, rest - p));
        const size_t close = s.find('>', rest);
        // An anchor tag that never closes is kept as written, undecoded.
        if (close == npos) {
            out.append(s.substr(rest));
            break;
        }
        // The end of the tag was found in the undecoded text, so an escape that decodes to '>'
        // does not end it early.
        decodeInto(s.substr(rest, close + 1 - rest), out);
        p = close + 1;
    }
    setText(m_html, out);
}

void Html::getHttpUrls(ExtPtrArray &out) {
    // The search runs on a lower-case copy, so an exact search finds the schemes in whatever case
    // they were written.
    std::string lower(viewOf(m_html));
    for (char &c : lower)
        c = lowerAscii(c);
    const std::string_view s = lower;
    for (const char *scheme : {"http://", "https://"}) {
        const size_t schemeLength = std::strlen(scheme);
        for (size_t at = s.find(scheme); at != npos; at = s.find(scheme, at + 1)) {
            const size_t start = at + schemeLength;
            std::string_view host;
            // A quote right before the scheme marks a quoted value, which runs to its closing
            // quote. Bare text has no such end, so a different set of characters ends the host
            // there.
            if (at > 0 && s[at - 1] == '"') {
                size_t stop = start;
                while (stop < s.size() && s[stop] != '"' && s[stop] != '>')
                    ++stop;
                host = s.substr(start, stop - start);
                const size_t user = host.find('@');
                if (user != npos)
                    host.remove_prefix(user + 1);
                size_t cut = 0;
                while (cut < host.size() && !isHostStop(host[cut], "/+?&%)\\"))
                    ++cut;
                host = host.substr(0, cut);
            } else {
                size_t stop = start;
                while (stop < s.size() && !isHostStop(s[stop], "\"><) \t\n\r,;/'+]"))
                    ++stop;
                host = s.substr(start, stop - start);
            }
            std::string decoded;
            // In bare text '%' does not end the host, so "a%2Eb" arrives here whole and becomes
            // "a.b". The test for a dot comes afterwards, so a dot written as an escape counts.
            decodeInto(host, decoded);
            if (!decoded.empty() && decoded.find('.') != npos)
                appendNew(out, std::string(scheme) + decoded);
        }
    }
}

void Html::getHttpDomains(HashMap &hosts) {
    ExtPtrArray urls;
    getHttpUrls(urls);
    StringBuffer host;
    for (int i = 0; i < urls.getSize(); ++i) {
        VantrelUrl::getHostFromUrl(urls.elementAtT<StringBuffer>(i)->getString(), host);
        if (host.getSize() > 0 && !hosts.containsKey(host.getString()))
            hosts.addKey(host.getString());
    }
    // getHttpUrls filled this local list with new objects, which have to be freed here.
    urls.removeAllObjects();
}

void Html::collectTags(const char *name, bool clean, ExtPtrArray &out) {
    // Done before the view is taken, since it changes the buffer the view would point into.
    m_html.replaceAllOccurances("<A ", "<a ");
    // The trailing blank keeps a search for "<a " from stopping at "<area " or "<abbr ".
    const std::string open = std::string("<") + (name ? name : "") + " ";
    const std::string_view s = viewOf(m_html);
    std::string cleaned;
    size_t p = 0;
    for (;;) {
        const size_t at = findNoCase(s, open.c_str(), p);
        if (at == npos)
            break;
        const char *end = HtmlParse::extractTag(s.data() + at, s.data() + s.size(), false);
        // A tag that never closes runs to the end of the text, and nothing follows it.
        const size_t stop = end ? static_cast<size_t>(end - s.data()) : s.size();
        const std::string_view tag = s.substr(at, stop - at);
        if (clean) {
            // The tag is a slice of the whole text with no zero byte after it, so its length goes
            // along.
            HtmlHelp::cleanHtmlTag(tag.data(), tag.size(), cleaned);
            if (!cleaned.empty())
                appendNew(out, cleaned);
        } else {
            appendNew(out, tag);
        }
        if (!end)
            break;
        // Goes on after the tag, so a "<name " inside one of its quoted values is not listed on
        // its own.
        p = stop;
    }
}

void Html::getHrefs(ExtPtrArray &out) {
    ExtPtrArray tags;
    collectTags("a", true, tags);
    StringBuffer href;
    for (int i = 0; i < tags.getSize(); ++i) {
        HtmlHelp::getTagAttribute(tags.elementAtT<StringBuffer>(i)->getString(), "href", href);
        if (href.getSize() > 0)
            appendNew(out, viewOf(href));
    }
    tags.removeAllObjects();
}

void Html::getHrefTargets(ExtPtrArray &out) {
    const std::string_view s = viewOf(m_html);
    for (size_t at = findNoCase(s, "href=\"", 0); at != npos;
         at = findNoCase(s, "href=\"", at + 1)) {
        // 6 is the length of the searched text, href and its equals sign and quote.
        const size_t start = at + 6;
        size_t stop = start;
        while (stop < s.size() && s[stop] != '"' && s[stop] != '>')
            ++stop;
        std::string_view target = s.substr(start, stop - start);
        // The value "x:a@b?c" is first reduced to "b?c" here and then cut to "b" below.
        const size_t user = target.find('@');
        if (user != npos)
            target.remove_prefix(user + 1);
        size_t cut = 0;
        while (cut < target.size() && !isHostStop(target[cut], "?&+%\\"))
            ++cut;
        target = target.substr(0, cut);
        if (!target.empty())
            appendNew(out, target);
    }
}

namespace {

// Where the section named `name` lies: its start marker at `start`, its end marker at `stop`
// (after the start marker); false when either is missing.
bool findMarkedSection(std::string_view s, const char *name, size_t &start, size_t &stop,
                       size_t &startLength, size_t &stopLength) {
    const std::string open = std::string("<!--") + (name ? name : "") + " -->";
    const std::string close = std::string("<!--/") + (name ? name : "") + " -->";
    start = s.find(open);
    // The end marker is searched after the start marker, so one that stands earlier in the text is
    // passed over. The test for npos keeps the sum from wrapping round.
    stop = start == npos ? npos : s.find(close, start + open.size());
    startLength = open.size();
    stopLength = close.size();
    return stop != npos;
}

} // namespace

void Html::replaceMarkedSection(const char *name, const char *text) {
    const std::string_view s = viewOf(m_html);
    size_t start, stop, startLength, stopLength;
    if (!findMarkedSection(s, name, start, stop, startLength, stopLength))
        return;
    std::string out(s.substr(0, start + startLength));
    // A null text empties the section.
    out += text ? text : "";
    // stop is where the end marker begins, so this brings the marker along with the rest.
    out.append(s.substr(stop));
    setText(m_html, out);
}

void Html::removeMarkedSection(const char *name) {
    const std::string_view s = viewOf(m_html);
    size_t start, stop, startLength, stopLength;
    if (!findMarkedSection(s, name, start, stop, startLength, stopLength))
        return;
    std::string out(s.substr(0, start));
    // Goes on behind the end marker, while the part above stopped before the start marker; for the
    // name "x" the two are 10 and 9 bytes long.
    out.append(s.substr(stop + stopLength));
    setText(m_html, out);
}

void Html::stripTags(StringBuffer &text) {
    const std::string_view s = viewOf(text);
    std::string out;
    size_t p = 0;
    for (;;) {
        const size_t open = s.find('<', p);
        if (open == npos) {
            out.append(s.substr(p));
            break;
        }
        // Only the text outside the brackets is copied: "a<b>c" gives "ac".
        out.append(s.substr(p, open - p));
        const size_t close = s.find('>', open + 1);
        if (close == npos)
            break;
        p = close + 1;
    }
    setText(text, out);
}

} // namespace vantrel
