// MIME text into a part tree (RFC 2045, RFC 2046 section 5.1): header end, multipart
// boundaries and leaf bodies, read leniently.
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringFunctions.h"
#include "mime/message/MimeMessage2.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

constexpr char kPlaceholderBody[] = "(multipart MIME message)";

// What a text is already known not to hold, so that the parts cut from it need not look again.
constexpr int kNoLfLf = 1;
constexpr int kNoMarker = 2;

const char *find(const char *text, size_t length, const char *needle, size_t needleLength) {
    if (needleLength == 0 || length < needleLength)
        return nullptr;
    // The first byte by memchr, the rest compared: far quicker than the general search on
    // mail text, where a needle's first byte is mostly rare. Once false starts have cost more
    // than a few passes over the text, the general (linear) search takes the rest.
    const char *p = text;
    const char *last = text + length - needleLength;
    size_t spent = 0;
    while (p <= last) {
        p = static_cast<const char *>(std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
        if (!p)
            return nullptr;
        if (std::memcmp(p + 1, needle + 1, needleLength - 1) == 0)
            return p;
        ++p;
        spent += needleLength;
        if (spent > 4 * static_cast<size_t>(p - text) + 4096)
            return static_cast<const char *>(
                memmem(p, static_cast<size_t>(text + length - p), needle, needleLength));
    }
    return nullptr;
}

const char *find(const char *text, size_t length, const char *needle) {
    return find(text, length, needle, std::strlen(needle));
}

bool contains(const char *text, size_t length, const char *needle) {
    return find(text, length, needle) != nullptr;
}

bool containsNoCase(const char *text, const char *needle) {
    return text && stristr(text, needle) != nullptr;
}

// Every CR removed, then every LF written as CR LF. The text between line-end bytes is
// copied in runs: most of a large text is long lines of base64.
std::string normalizeLineEnds(const char *text, size_t length) {
    std::string out;
    out.reserve(length + length / 16);
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const auto *lf =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *next = lf ? lf : end;
        const auto *cr =
            static_cast<const char *>(std::memchr(p, '\r', static_cast<size_t>(next - p)));
        const char *stop = cr ? cr : next;
        out.append(p, static_cast<size_t>(stop - p));
        if (stop == lf)
            out.append("\r\n", 2);
        p = stop < end ? stop + 1 : end;
    }
    return out;
}

std::string replaceAll(const std::string &text, const char *from, const char *to) {
    const size_t n = std::strlen(from);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(from, pos, n);
        if (at == std::string::npos)
            break;
        out.append(text, pos, at - pos);
        out.append(to);
        pos = at + n;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

// Every CR CR CR LF, then every CR CR LF, as CR LF.
std::string repairDoubledCr(const char *text, size_t length) {
    return replaceAll(replaceAll(std::string(text, length), "\r\r\r\n", "\r\n"), "\r\r\n", "\r\n");
}

// Every CR as CR LF.
std::string crToCrLf(const char *text, size_t length) {
    return replaceAll(std::string(text, length), "\r", "\r\n");
}

// The header end of CR LF text: its start when it begins with CR LF, else its first blank line;
// -1 when there is none.
ptrdiff_t crLfHeaderEnd(const char *text, size_t length) {
    if (length >= 2 && text[0] == '\r' && text[1] == '\n')
        return 0;
    const char *e = find(text, length, "\r\n\r\n");
    return e ? e - text : -1;
}

ptrdiff_t firstBlankLine(const char *text, size_t length) {
    const char *e = find(text, length, "\r\n\r\n");
    return e ? e - text : -1;
}

// A delimiter line of a multipart body (RFC 2046 section 5.1.1): "--" and the boundary at the
// start of a line, "--" more for the close delimiter, then optional blanks and tabs up to the
// line end (CR LF, LF or the end of the text).
struct DelimiterLine {
    const char *start = nullptr; // the first '-'
    const char *after = nullptr; // the first byte after its line end
};

// The end of a delimiter line whose boundary ends at `p`, or null when more text follows.
const char *delimiterLineEnd(const char *p, const char *end) {
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == end)
        return p;
    if (*p == '\n')
        return p + 1;
    if (*p == '\r' && p + 1 < end && p[1] == '\n')
        return p + 2;
    return nullptr;
}

// The first delimiter line (or close delimiter line) at or after `from` in the text that
// begins at `text`; `dashed` is "--" and the boundary.
bool findDelimiterLine(const char *text, const char *from, const char *end,
                       const std::string &dashed, bool close, DelimiterLine &out) {
    const char *p = from;
    while (p < end) {
        const char *hit = find(p, static_cast<size_t>(end - p), dashed.data(), dashed.size());
        if (!hit)
            return false;
        p = hit + 1;
        if (hit != text && hit[-1] != '\n')
            continue;
        const char *q = hit + dashed.size();
        if (close) {
            if (end - q < 2 || q[0] != '-' || q[1] != '-')
                continue;
            q += 2;
        }
        if (const char *after = delimiterLineEnd(q, end)) {
            out.start = hit;
            out.after = after;
            return true;
        }
    }
    return false;
}

void loadHeaderText(MimeHeader &header, const char *text, size_t length) {
    const std::string block(text, length);
    header.loadMimeHeaderText(block.c_str());
}

} // namespace

const char *MimeMessage2::findHeaderEnd(const char *text) {
    if (!text)
        return nullptr;
    if (const char *e = std::strstr(text, "\r\n\r\n"))
        return e;
    if (const char *e = std::strstr(text, "\n\n"))
        return e;
    return std::strstr(text, "\r\r");
}

void MimeMessage2::loadMime(const char *text, uint32_t length, bool repairLineEnds, LogBase *log) {
    LogNull none;
    loadMimeAt(text, length, repairLineEnds, log ? *log : none, 1, 0);
}

void MimeMessage2::loadMimeSb(const StringBuffer &text, LogBase *log) {
    const size_t n = static_cast<size_t>(text.getSize());
    loadMime(text.getString(), static_cast<uint32_t>(n), !contains(text.getString(), n, kNulMarker),
             log);
}

void MimeMessage2::loadMimeContent(const void *bytes, uint32_t length, LogBase *log) {
    const auto *p = static_cast<const char *>(bytes);
    if (p && std::memchr(p, 0, length)) {
        DataBuffer in;
        DataBuffer escaped;
        in.append(p, length);
        escapeNulBytes(in, escaped);
        loadMime(reinterpret_cast<const char *>(escaped.getData2()), escaped.getSize() - 1, false,
                 log);
        return;
    }
    const size_t n = p ? length : 0;
    loadMime(p ? p : "", static_cast<uint32_t>(n), !contains(p ? p : "", n, kNulMarker), log);
}

void MimeMessage2::parseBody(const char *encoding, const StringBuffer &body, LogBase *log) {
    LogNull none;
    parseBodyAt(encoding, body.getString(), static_cast<size_t>(body.getSize()), log ? *log : none,
                1, 0);
}

void MimeMessage2::loadMimeAt(const char *text, size_t length, bool repair, LogBase &log, int depth,
                              int knownFree) {
    clear();
    if (!text)
        return;
    const char *t = text;
    size_t n = length;
    std::string copy;
    auto use = [&](std::string &&replacement) {
        copy = std::move(replacement);
        t = copy.data();
        n = copy.size();
        knownFree = 0;
    };

    ptrdiff_t e = crLfHeaderEnd(t, n);
    if (e >= 0 && repair && !(knownFree & kNoLfLf)) {
        if (contains(t, n, "\n\n")) {
            use(normalizeLineEnds(t, n));
            e = crLfHeaderEnd(t, n);
        }
        knownFree |= kNoLfLf;
    }
    // Text whose every line ends in CR CR LF has no CR LF CR LF at all; it is repaired as a
    // whole, so that its boundary lines are found as well as its header end.
    if (e < 0 && repair && contains(t, n, "\r\r\n")) {
        use(repairDoubledCr(t, n));
        e = crLfHeaderEnd(t, n);
    }
    if (e < 0) {
        for (const char *end : {"\r\n\r\r\n", "\r\n\r", "\n\r\n"}) {
            if (const char *found = find(t, n, end)) {
                e = found - t;
                break;
            }
        }
    }
    if (e < 0) {
        if (contains(t, n, "\n\n")) {
            use(normalizeLineEnds(t, n));
            e = firstBlankLine(t, n);
        } else {
            use(repairDoubledCr(t, n));
            e = firstBlankLine(t, n);
            if (e < 0 && contains(text, length, "\r\r")) {
                use(crToCrLf(text, length));
                e = firstBlankLine(t, n);
            }
        }
    }
    if (e < 0) {
        if (n >= 2 && t[0] == '\r' && t[1] == '\n') {
            m_header.loadMimeHeaderText("content-type: text/plain");
            refreshAllCached();
            setMimeBody(t, static_cast<uint32_t>(n), m_charset, 1, true);
        } else {
            loadHeaderText(m_header, t, n);
            refreshAllCached();
        }
        return;
    }
    if (e > 0) {
        // Only the text before the header end: given more, the header parser could take lines
        // of the body for fields.
        loadHeaderText(m_header, t, static_cast<size_t>(e));
        refreshAllCached();
    }
    size_t bodyStart = static_cast<size_t>(e);
    auto skipCrLf = [&] {
        if (bodyStart + 1 < n && t[bodyStart] == '\r' && t[bodyStart + 1] == '\n') {
            bodyStart += 2;
            return true;
        }
        return false;
    };
    if (skipCrLf())
        skipCrLf();
    StringBuffer encoding(m_encoding);
    parseBodyAt(encoding.getString(), t + bodyStart, n - bodyStart, log, depth, knownFree);
}

void MimeMessage2::parseBodyAt(const char *encoding, const char *body, size_t length, LogBase &log,
                               int depth, int knownFree) {
    if (!body || length == 0) {
        m_body.clear();
        return;
    }
    if (isMultipart() && m_boundary.getSize() > 0) {
        if (depth < kMaxNesting) {
            splitMultipart(body, length, log, depth, knownFree);
            return;
        }
        log.logError("MIME parts nested too deeply; the rest is kept as the body of one part");
        log.logDataInt("maxNesting", kMaxNesting);
    }
    // The caller's copy of the encoding name: decoding may relabel the part.
    const StringBuffer name(encoding ? encoding : "");
    decodeLeafText(name.getString(), body, length, log);
}

void MimeMessage2::splitMultipart(const char *body, size_t length, LogBase &log, int depth,
                                  int knownFree) {
    const bool isSigned = isMultipartSigned();
    const char *end = body + length;
    std::string boundary(m_boundary.getString(), static_cast<size_t>(m_boundary.getSize()));
    std::string dashed = "--" + boundary;
    DelimiterLine line;
    bool found = findDelimiterLine(body, body, end, dashed, false, line);

    if (!found && boundary.find("=_alternative") != std::string::npos) {
        std::string spaced = boundary;
        spaced.insert(spaced.find("=_alternative") + 13, 1, ' ');
        if (findDelimiterLine(body, body, end, "--" + spaced, false, line)) {
            boundary = spaced;
            dashed = "--" + boundary;
            m_boundary.setString(boundary.c_str());
            found = true;
        }
    }
    bool eightBit = false;
    if (!found && !m_boundary.is7bit()) {
        EncodingConvert conv;
        DataBuffer ansi;
        conv.codePageToAnsi(65001, boundary.data(), static_cast<uint32_t>(boundary.size()), ansi);
        boundary.assign(reinterpret_cast<const char *>(ansi.getData2()), ansi.getSize());
        dashed = "--" + boundary;
        found = findDelimiterLine(body, body, end, dashed, false, line);
        eightBit = true;
    }
    if (!found) {
        auto *child = new MimeMessage2();
        child->loadPlaceholderText(body, length);
        addPart(child);
        return;
    }

    // A part is parsed with repair unless it holds a NUL marker; one look at the whole body
    // answers that for every part of a body without any.
    if (!(knownFree & kNoMarker) && !contains(body, length, kNulMarker))
        knownFree |= kNoMarker;
    const char *partText = line.after;
    int childIndex = 0;
    for (;;) {
        // The next delimiter, else the close delimiter: a close delimiter followed by more
        // delimiters (an inner multipart that reuses the boundary) does not end the parts.
        DelimiterLine next;
        bool last = false;
        bool more = findDelimiterLine(body, partText, end, dashed, false, next);
        if (!more)
            last = more = findDelimiterLine(body, partText, end, dashed, true, next);
        // The line break before a delimiter belongs to the delimiter; a last part without one
        // after it loses its final line break alike.
        const char *partEnd = more ? next.start : end;
        if (partEnd > partText && partEnd[-1] == '\n')
            --partEnd;
        if (partEnd > partText && partEnd[-1] == '\r')
            --partEnd;
        if (partEnd > partText) {
            const size_t partSize = static_cast<size_t>(partEnd - partText);
            auto *child = new MimeMessage2();
            const bool repair =
                (knownFree & kNoMarker) || !contains(partText, partSize, kNulMarker);
            child->loadMimeAt(partText, partSize, repair, log, depth + 1, knownFree);
            // Both parts of a signed node keep their text: the signature part may come first.
            if (isSigned && childIndex < 2) {
                child->m_rawText.clear();
                child->m_rawText.appendN(partText, static_cast<int>(partSize));
            }
            ++childIndex;
            addPart(child);
        }
        if (last || !more)
            break;
        partText = next.after;
    }

    if (eightBit) {
        for (char &c : boundary) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x80)
                continue;
            unsigned char v = static_cast<unsigned char>(u + 0x80);
            if (v < '0')
                v = '0';
            else if (v > 'z')
                v = 'z';
            c = static_cast<char>(v);
        }
        setBoundary(boundary.c_str());
    }
}

void MimeMessage2::decodeLeafText(const char *encoding, const char *body, size_t length,
                                  LogBase &log) {
    StringBuffer typeField;
    m_header.getField("content-type", typeField);
    const char *type = typeField.getString();
    if (containsNoCase(type, "image/") || containsNoCase(type, "audio/") ||
        containsNoCase(type, "video/") || containsNoCase(type, "application/"))
        m_charset.clear();
    auto hasNul = [&] { return std::memchr(body, 0, length) != nullptr; };
    bool convert = false;
    if (containsNoCase(type, "text/")) {
        const int cp = m_charset.getCodePage();
        convert = cp == 1200 || cp == 1201 || !hasNul();
    } else if (typeField.getSize() == 0) {
        convert = !hasNul();
    }
    Charset charset;
    charset.copy(m_charset);
    if (charset.getCodePage() == 20127)
        charset.setByCodePage(28591);
    // The windows-1252 report belongs to this one decoding call.
    const bool readWindows1252 =
        decodeLeafBody(encoding, body, static_cast<uint32_t>(length), charset, convert, &log);
    if (readWindows1252)
        setCharsetByName("windows-1252");

    size_t i = 0;
    while (i < length && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
        ++i;
    if (length - i >= 8 && strnicmpNullSafe(body + i, "<x-html>", 8) == 0 &&
        !m_contentType.equalsIgnoreCase("text/html"))
        setContentTypeParams("text/html", nullptr, nullptr, nullptr, Charset(), nullptr, nullptr,
                             nullptr);
}

void MimeMessage2::loadPlaceholderPart(const char *text, LogBase *) {
    loadPlaceholderText(text, text ? std::strlen(text) : 0);
}

void MimeMessage2::loadPlaceholderText(const char *text, size_t length) {
    clear();
    if (!text)
        return;
    const char *e = find(text, length, "\r\n\r\n");
    if (!e)
        e = find(text, length, "\n\n");
    if (!e)
        e = find(text, length, "\r\r");
    if (!e) {
        loadHeaderText(m_header, text, length);
        refreshAllCached();
        return;
    }
    if (e > text) {
        loadHeaderText(m_header, text, static_cast<size_t>(e - text));
        refreshAllCached();
    }
    setMimeBody(kPlaceholderBody, sizeof(kPlaceholderBody) - 1, Charset(), 2, true);
}

MimeMessage2 *MimeMessage2::cloneViaMime(LogBase &log) {
    DataBuffer mime;
    getMimeDb(mime);
    DataBuffer escaped;
    escapeNulBytes(mime, escaped);
    const char *text = reinterpret_cast<const char *>(escaped.getData2());
    const size_t n = escaped.getSize() - 1;
    auto *copy = new MimeMessage2();
    copy->loadMime(text, static_cast<uint32_t>(n), !contains(text, n, kNulMarker), &log);
    return copy;
}

} // namespace vantrel
