// Header field output: RFC 5322 section 2.2.3 folding and RFC 2047 encoded words.
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/ContentCoding.h"
#include "mime/header/MimeField.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// RFC 5322 section 2.1.1: a line holds at most 998 bytes before its CR LF.
constexpr size_t kMaxLine = 998;

// Code pages whose 8-bit text is written as B (base64) words.
bool isBGroup(int cp) {
    // Code pages 65000 and 65001 lie above the range in the default case, so UTF-7 and UTF-8 text
    // is written as Q words.
    switch (cp) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 52936:
    case 874:
    case 1361:
    case 1200:
    case 1201:
    case 28596:
    case 1256:
        return true;
    default:
        return cp >= 50001 && cp <= 64999;
    }
}

bool isIso2022(int cp) {
    // ISO-2022 text switches character sets with escape sequences and uses 7-bit bytes throughout,
    // so has8bit cannot tell it from ASCII. Callers have to ask for these pages separately.
    return cp >= 50220 && cp <= 50230;
}

bool has8bit(const unsigned char *p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] >= 0x80)
            return true;
    return false;
}

bool contains(const unsigned char *p, int n, const char *what) {
    const size_t k = std::strlen(what);
    // When the text is shorter than `what`, the loop does not run and the answer is false.
    for (int i = 0; i + static_cast<int>(k) <= n; ++i)
        if (std::memcmp(p + i, what, k) == 0)
            return true;
    return false;
}

const unsigned char *bytesOf(const StringBuffer &sb) {
    return reinterpret_cast<const unsigned char *>(sb.getString());
}

// A charset without a name writes its words as UTF-8.
const char *wordCharset(const Charset &charset) {
    const char *name = charset.getName();
    return *name ? name : "utf-8";
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The fold points of one stretch of a line, found while the quote state is tracked.
struct FoldPoint {
    size_t at = std::string::npos; // where the new line starts
    bool quoted = false;           // the quote state there
    bool addTab = false;           // a TAB opens the new line (a fold after ';' or ',')
};

// Folds every line of `text` that is longer than 998 bytes: before the last blank outside
// quotes that keeps the line within the limit, else after the last ';' or ',' outside quotes
// (CR LF TAB, as the writer folds parameters), else before a blank inside quotes. A word too
// long for a line of its own is left whole.
void limitLineLength(StringBuffer &text) {
    // If the whole buffer fits the limit, no line in it can be longer.
    if (static_cast<size_t>(text.getSize()) <= kMaxLine)
        return;
    // The source is copied because `text` is cleared and refilled at the end.
    const std::string src(text.getString(), static_cast<size_t>(text.getSize()));
    std::string out;
    out.reserve(src.size() + 16);
    bool quoted = false;
    size_t pos = 0;
    size_t extra = 0; // bytes the current output line holds before `pos` beyond src
    while (pos < src.size()) {
        size_t eol = src.find("\r\n", pos);
        const size_t lineEnd = eol == std::string::npos ? src.size() : eol;
        // Each round cuts one output line off the front of the source line. With 1500 bytes and
        // the last usable blank at offset 990, the first line gets 990 bytes and the remaining 510
        // fit, which ends the loop.
        while (lineEnd - pos + extra > kMaxLine) {
            FoldPoint blankOut, blankIn, separator;
            bool q = quoted;
            // A fold must leave text on the line before it, not blanks alone.
            bool text = false;
            // A cut exactly here gives a line of 998 bytes, counting a TAB added in front of it.
            const size_t limit = pos + (kMaxLine - extra);
            for (size_t k = pos; k < lineEnd && k <= limit; ++k) {
                const char c = src[k];
                // Later finds overwrite earlier ones, so each fold point ends up as the last of
                // its kind within the limit. The blank itself opens the new line, which is why
                // nothing has to be inserted.
                if (c == ' ' && text) {
                    FoldPoint &f = q ? blankIn : blankOut;
                    f.at = k;
                    f.quoted = q;
                }
                if (!isBlank(c))
                    text = true;
                if (c == '"') {
                    q = !q;
                } else if (c == '\\' && q) {
                    // Skips the escaped character, so that \" does not end the quoted string.
                    ++k;
                } else if (!q && text && (c == ';' || c == ',') && k + 1 <= limit &&
                           k + 1 < lineEnd) {
                    separator.at = k + 1;
                    separator.quoted = false;
                    separator.addTab = true;
                }
            }
            const FoldPoint &f = blankOut.at != std::string::npos    ? blankOut
                                 : separator.at != std::string::npos ? separator
                                                                     : blankIn;
            // No fold point lies within the limit: the code below writes the rest of this source
            // line as it stands.
            if (f.at == std::string::npos)
                break;
            out.append(src, pos, f.at - pos);
            out.append(f.addTab ? "\r\n\t" : "\r\n");
            extra = f.addTab ? 1 : 0;
            // The scan ran past the fold, so the next round resumes with the position and quote
            // state recorded at the fold. Since a fold needs text before it, `pos` moves forward
            // each time and the loop ends.
            pos = f.at;
            quoted = f.quoted;
        }
        // Carries the quote state through the part not folded, because a quoted string may
        // continue on the next source line.
        for (size_t k = pos; k < lineEnd; ++k) {
            if (src[k] == '"')
                quoted = !quoted;
            else if (src[k] == '\\' && quoted)
                ++k;
        }
        out.append(src, pos, lineEnd - pos);
        if (eol == std::string::npos)
            break;
        out.append("\r\n");
        pos = eol + 2;
        extra = 0;
    }
    text.clear();
    text.appendN(out.data(), static_cast<int>(out.size()));
}

} // namespace

void MimeField::emit(StringBuffer &out, const Charset &charset) const {
    out.appendSb(m_name);
    out.append(": ");
    encodeValue(out, charset, m_value);
    // Also removes the CR LF TAB that appendFoldedBytes leaves when the value ends in a ';' it
    // folded after. The line limit comes last, so that it measures the final lines; both steps
    // work on everything in `out`, not just on this field.
    out.trimWhitespace();
    limitLineLength(out);
}

void MimeField::emitPlainOrEncoded(StringBuffer &out, const Charset &charset) const {
    if (charset.getCodePage() != 0) {
        emit(out, charset);
        return;
    }
    appendRaw(out);
    limitLineLength(out);
}

void MimeField::encodeValue(StringBuffer &out, const Charset &charset,
                            const StringBuffer &value) const {
    const int cp = charset.getCodePage();
    const unsigned char *v = bytesOf(value);
    const int n = value.getSize();
    const bool eightBit = has8bit(v, n);
    // Pages of the B group do not take this way even for 7-bit text. They go through
    // encodeWithParams, and encodeWord then decides whether the text can stay plain.
    if (!isBGroup(cp) && (!eightBit || cp == 20127)) {
        appendFoldedBytes(out, v, n);
        return;
    }
    Charset utf8;
    utf8.setByCodePage(65001);
    EncodingConvert conv;
    DataBuffer converted;

    if (isBGroup(cp)) {
        if (cp == 50225 && !eightBit) {
            out.appendSb(value);
        } else if (cp == 1200 || cp == 1201) {
            encodeWithParams(WordMode::B, v, n, utf8, out);
        } else if (conv.EncConvert(65001, cp, v, static_cast<uint32_t>(n), converted)) {
            encodeWithParams(WordMode::B, converted.getData2(),
                             static_cast<int>(converted.getSize()), charset, out);
        } else {
            encodeWithParams(WordMode::B, v, n, utf8, out);
        }
        return;
    }
    // The stored value is UTF-8 (65001). For Windows-1252, "é" goes in as C3 A9 and comes out as
    // the single byte E9. When conversion fails, the original bytes are written as UTF-8 words
    // instead.
    if (conv.EncConvert(65001, cp, v, static_cast<uint32_t>(n), converted)) {
        encodeWithParams(WordMode::Q, converted.getData2(), static_cast<int>(converted.getSize()),
                         charset, out);
        return;
    }
    // The words are collected apart from `out` so that an empty result can be noticed and replaced
    // by the value itself. The line lengths inside therefore start from zero, without the field
    // name.
    StringBuffer words;
    encodeWithParams(WordMode::Q, v, n, utf8, words);
    if (words.getSize() == 0)
        out.appendSb(value);
    else
        out.appendSb(words);
}

void MimeField::encodeWithParams(WordMode mode, const unsigned char *bytes, int length,
                                 const Charset &charset, StringBuffer &out) const {
    if (!bytes || length <= 0)
        return;
    // The text written so far moves into `group`, so that the field name counts toward the length
    // of the first line. From here on every way out has to append `group` back to `out`, or the
    // name is lost; the check above returns before the move.
    StringBuffer group(out);
    out.clear();
    if (isIso2022(charset.getCodePage()) &&
        (contains(bytes, length, "(B") || contains(bytes, length, "$)"))) {
        // A semicolon may stand inside an ISO-2022 escape sequence: the value is one piece.
        encodeWord(mode, bytes, length, charset, group);
        out.appendSb(group);
        return;
    }
    // Only the parameterised fields are cut into parameters: in any other field a ';' is text,
    // and writing what follows it as parameters would quote and trim it.
    const bool parameterised =
        m_name.equalsIgnoreCase("content-type") || m_name.equalsIgnoreCase("content-disposition");
    const auto *semi = parameterised
                           ? static_cast<const unsigned char *>(std::memchr(bytes, ';', length))
                           : nullptr;
    if (!semi) {
        encodeWord(mode, bytes, length, charset, group);
        out.appendSb(group);
        return;
    }
    const int before = static_cast<int>(semi - bytes);
    if (before > 0)
        encodeWord(mode, bytes, before, charset, group);
    group.appendChar(';');
    // The ';' is the last byte, so there are no parameters to write.
    if (before == length - 1) {
        out.appendSb(group);
        return;
    }
    // A long first part gets its own line. "Content-Type: application/octet-stream;" has 39 bytes
    // and is moved out, while "Content-Disposition: attachment;" has 32 and waits for a parameter
    // to join it.
    if (group.getSize() >= 35) {
        out.appendSb(group);
        group.clear();
    }
    StringBuffer param;
    encodeParamList(mode, semi + 1, length - before - 1, charset, out, group, param);
    // encodeParamList returns with the last parameter still in `param`, and it is placed here.
    // After the 32 bytes above, the 17 bytes of ' filename="a.txt"' make 49, so both share one
    // line.
    if (group.getSize() + param.getSize() > 64 && group.getSize() > 0) {
        if (out.getSize() > 0) {
            // Trimming first keeps blanks from standing at the end of the line before the fold.
            out.trimWhitespace();
            out.append("\r\n\t");
        }
        out.appendSb(group);
        group.setSb(param);
    } else {
        group.appendSb(param);
    }
    if (group.getSize() > 0) {
        if (out.getSize() > 0) {
            out.trimWhitespace();
            out.append("\r\n\t");
        }
        out.appendSb(group);
    }
}

void MimeField::encodeParamList(WordMode mode, const unsigned char *bytes, int length,
                                const Charset &charset, StringBuffer &out, StringBuffer &group,
                                StringBuffer &param) const {
    int i = 0;
    while (true) {
        const int nameStart = i;
        while (i < length && bytes[i] != '=' && bytes[i] != ';')
            ++i;
        param.appendN(bytes + nameStart, i - nameStart);
        // Each return in this loop leaves the current parameter in `param`, not in `group`; the
        // caller has to write it.
        if (i >= length)
            return;
        const unsigned char sep = bytes[i++];
        // An RFC 2231 extended value (name*=charset'lang'%XX) is a token: quotes would make
        // it unreadable (RFC 2231 section 4), so it is copied as it is.
        const bool extended = sep == '=' && param.lastChar() == '*';
        param.appendChar(static_cast<char>(sep));
        if (extended) {
            const int valueStart = i;
            while (i < length && bytes[i] != ';')
                ++i;
            param.appendN(bytes + valueStart, i - valueStart);
            if (i >= length)
                return;
            param.appendChar(';');
            ++i;
        } else if (sep == '=') {
            // Every other parameter value is written in double quotes.
            param.appendChar('"');
            const int valueStart = i;
            // A ';' inside the value's own quotes belongs to the value, as in name="a;b", and must
            // not end the parameter.
            bool quoted = false;
            while (i < length && !(bytes[i] == ';' && !quoted)) {
                if (bytes[i] == '"')
                    quoted = !quoted;
                ++i;
            }
            // Outer white space and one quote at each end are dropped, because this function
            // writes its own pair. Both quote checks compare a and b again, so a value that is a
            // single '"' is stripped just once. An empty value is written as "".
            int a = valueStart;
            int b = i;
            auto white = [](unsigned char c) {
                return c == ' ' || c == '\t' || c == '\r' || c == '\n';
            };
            while (a < b && white(bytes[a]))
                ++a;
            while (b > a && white(bytes[b - 1]))
                --b;
            if (a < b && bytes[a] == '"')
                ++a;
            if (b > a && bytes[b - 1] == '"')
                --b;
            if (b > a)
                encodeWord(mode, bytes + a, b - a, charset, param);
            param.appendChar('"');
            if (i >= length)
                return;
            param.appendChar(';');
            ++i;
        }
        if (i >= length)
            return;
        // Moves the collected line out when the new parameter would take it past 64 bytes: 40 in
        // `group` and 30 in `param` make 70, so the parameter opens the next line. With an empty
        // `group`, a parameter of whatever length is accepted.
        if (group.getSize() + param.getSize() > 64 && group.getSize() > 0) {
            if (out.getSize() > 0)
                out.append("\r\n\t");
            out.appendSb(group);
            group.setSb(param);
        } else {
            group.appendSb(param);
        }
        param.clear();
    }
}

// The bytes arrive already converted to the charset; only its name is handed on, as the label of
// the words.
void MimeField::encodeWhole(WordMode mode, const unsigned char *bytes, int length,
                            const Charset &charset, StringBuffer &out) const {
    const auto n = static_cast<uint32_t>(length);
    if (mode == WordMode::Q)
        ContentCoding::encodeFoldedQ(bytes, n, wordCharset(charset), out);
    else
        ContentCoding::encodeFoldedB(bytes, n, wordCharset(charset), out);
}

void MimeField::encodeWord(WordMode mode, const unsigned char *bytes, int length,
                           const Charset &charset, StringBuffer &out) const {
    if (!bytes || length <= 0)
        return;
    // The values of these fields are copied byte for byte, with neither folding nor encoded words.
    if (m_name.equalsIgnoreCase("received") || m_name.equalsIgnoreCase("content-location") ||
        m_name.equalsIgnoreCase("content-transfer-encoding")) {
        out.appendN(bytes, length);
        return;
    }
    const int cp = charset.getCodePage();
    // UTF-7 and the ISO-2022 pages write non-ASCII characters as 7-bit bytes, so the 8-bit test
    // below would let them out unlabelled.
    const bool stateful = cp == 65000 || isIso2022(cp);
    const bool subject =
        m_name.equalsIgnoreCase("subject") || m_name.equalsIgnoreCase("Thread-Topic");
    const bool addressField = m_name.equalsIgnoreCase("to") || m_name.equalsIgnoreCase("from") ||
                              m_name.equalsIgnoreCase("cc");

    // Each round writes one display name and the address after it; the rest of the piece is
    // treated as a new piece.
    const unsigned char *p = bytes;
    int n = length;
    while (n > 0) {
        bool forced = false;
        if (stateful) {
            if (subject) {
                // A subject in such a page is always encoded, even when it is plain ASCII.
                forced = true;
            } else if (addressField && std::memchr(p, '<', n)) {
                int a = 0;
                int b = n;
                while (a < b && isBlank(static_cast<char>(p[a])))
                    ++a;
                while (b > a && isBlank(static_cast<char>(p[b - 1])))
                    --b;
                forced = std::memchr(p + a, ' ', b - a) != nullptr;
            }
        }
        // Looks at all that is left of the piece, so a plain name standing before an 8-bit one is
        // encoded as well. Once only 7-bit text remains, it is written plain and the loop ends.
        if (!forced && !has8bit(p, n)) {
            if (out.getSize() + n < 66)
                out.appendN(p, n);
            else
                appendFoldedBytes(out, p, n);
            return;
        }
        if (subject) {
            encodeWhole(mode, p, n, charset, out);
            return;
        }
        // Display names are encoded, addresses stay readable.
        int stop = -1;
        bool listCase = false;
        bool seenAt = false;
        for (int i = 0; i < n && stop < 0; ++i) {
            if (p[i] == '@') {
                seenAt = true;
            } else if (p[i] == ',' && seenAt) {
                stop = i;
                listCase = true;
            } else if (p[i] == '<') {
                // In ISO-2022 text a '<' byte can be half of a two-byte character. A '(' further
                // on may belong to the escape sequence that ends such text, so this '<' is passed
                // over.
                if (!isIso2022(cp) || !std::memchr(p + i + 1, '(', n - i - 1))
                    stop = i;
            }
        }
        if (stop < 0) {
            encodeWhole(mode, p, n, charset, out);
            return;
        }
        int rawStart = 0;
        int rawEnd = stop;
        if (!listCase) {
            if (stop == n - 1) {
                encodeWhole(mode, p, n, charset, out);
                return;
            }
            const auto *gt =
                static_cast<const unsigned char *>(std::memchr(p + stop + 1, '>', n - stop - 1));
            // Without a closing '>' and an '@' between the brackets this is no address, so nothing
            // has to stay readable.
            if (!gt || !std::memchr(p + stop + 1, '@', gt - (p + stop + 1))) {
                encodeWhole(mode, p, n, charset, out);
                return;
            }
            rawStart = stop > 0 && p[stop - 1] == ' ' ? stop - 1 : stop;
            rawEnd = static_cast<int>(gt - p) + 1;
        }
        // Takes the separators along, so that the next round begins at the next name. rawEnd is at
        // least 1 here, so each round shortens the piece.
        while (rawEnd < n && (p[rawEnd] == ' ' || p[rawEnd] == ','))
            ++rawEnd;
        const int startSize = out.getSize();
        if (rawStart > 0) {
            // Surrounding quotes are dropped, because RFC 2047 does not allow an encoded word
            // inside a quoted string. The minimum of 3 leaves at least one byte between them.
            if (rawStart >= 3 && p[0] == '"' && p[rawStart - 1] == '"')
                encodeWhole(mode, p + 1, rawStart - 2, charset, out);
            else
                encodeWhole(mode, p, rawStart, charset, out);
        }
        // After an encoded name of more than 40 bytes the address starts a new line.
        if (out.getSize() - startSize > 40)
            out.append("\r\n\t");
        out.appendN(p + rawStart, rawEnd - rawStart);
        p += rawEnd;
        n -= rawEnd;
    }
}

void MimeField::appendFolded(StringBuffer &out, const StringBuffer &value) const {
    appendFoldedBytes(out, bytesOf(value), value.getSize());
}

void MimeField::appendFoldedBytes(StringBuffer &out, const unsigned char *bytes, int length) const {
    if (m_noFold) {
        out.appendN(bytes, length);
        return;
    }
    // The text already in `out` counts as part of the line. After "Content-Type: " (14 bytes), the
    // ';' of "text/plain;" stands at column 25, past 20, so the parameters move to the next line.
    int column = out.getSize();
    // Commas are fold points only in a value of more than 60 bytes that also holds an '@'; in
    // other text a comma does not break the line.
    const bool longList =
        length > 60 && std::memchr(bytes, '@', length) && std::memchr(bytes, ',', length);
    bool quoted = false;
    int run = 0; // the first byte not appended yet
    for (int i = 0; i < length; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == '"')
            quoted = !quoted;
        ++column;
        if (!quoted && (c == ';' || (longList && c == ',')) && column > 20) {
            out.appendN(bytes + run, i + 1 - run);
            out.append("\r\n\t");
            run = i + 1;
            column = 0;
        }
    }
    // Writes what follows the last fold, or the whole value when there was none.
    out.appendN(bytes + run, length - run);
}

} // namespace vantrel
