// E-mail rendering as MIME text (RFC 2045, RFC 2046): boundaries and identifiers, transfer
// encodings by code page, the repair pass over transfer encodings, the XML form.
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/unicode/Utf8.h"
#include "mime/email/Email2.h"
#include "mime/email/EmailTreeWalk.h"
#include "mime/message/MimeMessage2.h"
#include "net/VantrelSocket.h"
#include "platform/system/Uuid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

// Renders an e-mail tree as MIME text and, by way of that text, as XML. Rendering makes two
// passes: prepareForRendering settles charsets and transfer encodings in the nodes themselves,
// then getMime writes headers, bodies and boundaries from the settled state, so rendering can
// change the e-mail. A text body that needs converting is held as UTF-8 and goes out in two steps,
// bodyInCharset and then encodeBodyBytes. A node with m_signedText is written from that text as it
// stands, and nodes under a multipart/signed node get no fix-ups.
const char kPreamble[] = "This is a multi-part message in MIME format.\r\n\r\n";

// Compares only as many characters as the prefix has, so "text/" matches "text/html" and
// "TEXT/plain" alike.
bool startsWithNoCase(const char *text, const char *prefix) {
    return strnicmpNullSafe(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool has8bit(const DataBuffer &data) {
    return !data.is7bit();
}

// The code point of a well-formed UTF-8 sequence of `length` bytes.
uint32_t codePointOf(const unsigned char *p, int length) {
    // A single byte is its own code point; the mask below would be 0x3F for length 1 and lose a
    // bit.
    if (length == 1)
        return p[0];
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For E2 82 AC it leaves 2, and the loop makes 130 and then 8364, which is U+20AC.
    uint32_t cp = p[0] & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    return cp;
}

// The UTF-8 text in the code page, every character the code page cannot hold written as a
// decimal character reference (an ill-formed byte as U+FFFD). Converted in pieces at character
// boundaries; only a piece that does not convert exactly is done character by character.
void convertWithCharRefs(const unsigned char *utf8, uint32_t n, int codePage, DataBuffer &out) {
    EncodingConvert conv;
    uint32_t i = 0;
    while (i < n) {
        uint32_t end = std::min<uint32_t>(n, i + 4096);
        // Moves the end past continuation bytes (10xxxxxx), so that a character lying across the
        // 4096-byte mark stays whole in this piece.
        while (end < n && (utf8[end] & 0xC0) == 0x80)
            ++end;
        DataBuffer piece;
        // The usual case: the whole piece converts without loss and is appended in one go.
        if (conv.convertExactly(65001, codePage, utf8 + i, end - i, piece)) {
            out.append(piece);
            i = end;
            continue;
        }
        for (uint32_t j = i; j < end;) {
            int length = utf8SequenceLength(utf8 + j, static_cast<int32_t>(end - j));
            // At least one byte is consumed each time, or a byte with no valid sequence length
            // would keep the loop from ending.
            length = std::max(length, 1);
            const bool legal = isLegalUtf8(utf8 + j, length);
            DataBuffer one;
            if (legal && conv.convertExactly(65001, codePage, utf8 + j, length, one)) {
                out.append(one);
            } else {
                // Large enough for any 32-bit value: ten digits, the three characters around them
                // and the terminator make 14.
                char ref[16];
                const int k = std::snprintf(ref, sizeof ref, "&#%u;",
                                            legal ? codePointOf(utf8 + j, length) : 0xFFFDu);
                out.append(ref, static_cast<uint32_t>(k));
            }
            j += static_cast<uint32_t>(length);
        }
        i = end;
    }
}

} // namespace

// Drops whatever `out` held, whereas generateId appends to it.
void Email2::generateBoundary(StringBuffer &out) {
    out.clear();
    MimeMessage2::generateBoundary(out);
}

// The prefix must bring the opening angle bracket, since only the closing one is added here. The
// result is the prefix, a fresh UUID, an at sign and the local host name, or "unknown" when the
// host name comes back empty.
void Email2::generateId(const char *prefix, StringBuffer &out) {
    // The 36 characters of a UUID in text form and the terminator.
    char uuid[37];
    platform::newUuidText(uuid);
    StringBuffer host;
    LogNull log;
    VantrelSocket::getLocalHostName(host, log);
    out.append(prefix);
    out.append(uuid);
    out.appendChar('@');
    out.append(host.getSize() ? host.getString() : "unknown");
    out.appendChar('>');
}

// Replaces the field with a new identifier, so a second call gives the e-mail a different
// Message-ID.
void Email2::generateMessageId() {
    StringBuffer id;
    generateId("<VANTREL-MID-", id);
    m_header.replaceField("Message-ID", id.getString());
}

void Email2::generateContentId() {
    StringBuffer id;
    generateId("<VANTREL-CID-", id);
    setContentId(id.getString());
}

bool Email2::isBase64CodePage(int codePage) {
    return MimeMessage2::isBase64CodePage(codePage);
}

// Code page 20127 is US-ASCII, whose text needs no encoding. The base64 test comes next, and
// quoted-printable takes whatever remains.
void Email2::setEncodingForCodePage(int codePage) {
    if (codePage == 20127)
        setTransferEncoding("7bit");
    else if (isBase64CodePage(codePage))
        setTransferEncoding("base64");
    else
        setTransferEncoding("quoted-printable");
}

// The root's charset comes first, so that the headers of the whole tree agree. Without one, a
// nested node uses its own, and the top node that of its HTML alternative, then of its plain one.
// The fallback name is tried last.
void Email2::headerCharset(Email2 *root, int depth, Charset &out) {
    out.copy(root->m_charset);
    if (out.getCodePage() == 0) {
        if (depth > 0) {
            out.copy(m_charset);
        } else {
            if (const Email2 *html = getHtmlAlternative())
                out.copy(html->m_charset);
            if (out.getCodePage() == 0)
                if (const Email2 *plain = getPlainAlternative())
                    out.copy(plain->m_charset);
        }
    }
    // chooseFallbackCharset fills this name when a body is wrapped in a PKCS#7 part, where the
    // alternatives can no longer be asked.
    if (out.getCodePage() == 0)
        out.setByName(m_fallbackCharsetName.getString());
    // An attachment with a charset of its own overrides the choice made above, even when that came
    // from the root.
    if (isAttachment(this, false) && m_charset.getCodePage() != 0)
        out.copy(m_charset);
}

// Gives a charset label to 8-bit text that came without one, and makes sure that its body is held
// as UTF-8.
void Email2::applyLatin1Rule(const Charset &headerCs) {
    if (m_disposition.equalsIgnoreCase("attachment") || m_parts.getSize() > 0)
        return;
    // A node with no type at all qualifies whatever the header charset is; one with a type must be
    // text and have no header charset.
    if (m_contentType.getSize() != 0 &&
        !(m_contentType.containsSubstringNoCase("text/") && headerCs.getCodePage() == 0))
        return;
    // Pure 7-bit text needs no label, and a zero byte marks the body as binary rather than text.
    if (!has8bit(m_body) || m_body.containsChar(0))
        return;
    // Well-formed UTF-8 is text already held as the rest of the library holds it; anything
    // else is taken as ISO-8859-1.
    if (!isWellFormedUtf8(m_body.getData2(), m_body.getSize())) {
        EncodingConvert conv;
        DataBuffer utf8;
        // ISO-8859-1 gives every byte a character, so the lone byte E9, which is ill-formed UTF-8,
        // becomes C3 A9. The body is replaced only when the conversion yields something.
        if (conv.EncConvert(28591, 65001, m_body.getData2(), m_body.getSize(), utf8) &&
            utf8.getSize() > 0)
            m_body.takeBuffer(utf8);
    }
    EncodingConvert conv;
    DataBuffer latin1;
    Charset label;
    // The narrower label is used when it fits: a body with U+00E9 is labelled 28591, while one
    // with U+20AC, which ISO-8859-1 lacks, is labelled 65001.
    label.setByCodePage(
        conv.convertExactly(65001, 28591, m_body.getData2(), m_body.getSize(), latin1) ? 28591
                                                                                       : 65001);
    // A missing type becomes text/plain. The other parameters are handed back as they are, so that
    // only the charset changes.
    const StringBuffer type(m_contentType.getSize() ? m_contentType : StringBuffer("text/plain"));
    setContentType(type.getString(), m_name.getString(), m_protocol.getString(),
                   m_micalg.getString(), label, m_boundary.getString(), m_smimeType.getString(),
                   m_typeParam.getString());
    if (m_transferEncoding.getSize() == 0)
        setTransferEncoding("quoted-printable");
}

// True when the held UTF-8 bytes differ, or may differ, from what the charset calls for. With
// utf-8 itself, or US-ASCII over a 7-bit body, the bytes are already right.
bool Email2::convertsBody() const {
    const int cp = m_charset.getCodePage();
    // A body under a password (aesEncryptBodies) is the base64 text of its cipher bytes: its
    // charset and markup no longer apply to it.
    return startsWithNoCase(m_contentType.getString(), "text/") && cp != 0 && cp != 65001 &&
           !(cp == 20127 && !has8bit(m_body)) && !m_header.hasField("x-original-encoding");
}

// Sets `cannotHold` when the charset lacks some character. HTML then still comes out in the
// charset, by way of character references; other text comes out as the unconverted UTF-8, and the
// caller must deal with the label.
void Email2::bodyInCharset(DataBuffer &out, bool &cannotHold, bool rewriteMeta) const {
    cannotHold = false;
    const int cp = m_charset.getCodePage();
    const char *type = m_contentType.getString();
    const bool html = startsWithNoCase(type, "text/html");
    EncodingConvert conv;
    if (!conv.convertExactly(65001, cp, m_body.getData2(), m_body.getSize(), out)) {
        cannotHold = true;
        out.clear();
        if (!html) {
            out.append(m_body);
            return;
        }
        convertWithCharRefs(m_body.getData2(), m_body.getSize(), cp, out);
    }
    // The markup is edited below as a string of single-byte characters, which does not work on the
    // UTF-16 code pages 1200 and 1201.
    if (!html || !rewriteMeta || cp == 1200 || cp == 1201)
        return;
    StringBuffer text;
    text.appendDb(out);
    HtmlHelp::ensureHtmlHeadBody(text);
    StringBuffer declared;
    HtmlHelp::getCharset(text, declared);
    // A declaration that already names the right charset is kept; otherwise the old one is removed
    // before the new one goes in, so that the two cannot contradict each other.
    if (!declared.equalsIgnoreCase(m_charset.getName())) {
        HtmlHelp::removeCharsetMeta(text);
        HtmlHelp::addCharsetMeta(text, m_charset.getName());
    }
    out.clear();
    out.appendSb(text);
}

// Only base64 and quoted-printable change the bytes. With any other value, or none, they are
// appended as they are.
void Email2::encodeBodyBytes(const DataBuffer &bytes, StringBuffer &out) const {
    ContentCoding coding;
    if (m_transferEncoding.equalsIgnoreCase("base64"))
        coding.encodeBase64(bytes.getData2(), bytes.getSize(), out);
    else if (m_transferEncoding.equalsIgnoreCase("quoted-printable"))
        coding.encodeQuotedPrintable(bytes.getData2(), bytes.getSize(), out);
    else
        out.appendDb(bytes);
}

// Takes the same two steps as a leaf in getMime, but does not run prepareForRendering first and
// does not report characters the charset cannot hold.
void Email2::getEncodedBody(StringBuffer &out) const {
    if (!convertsBody()) {
        encodeBodyBytes(m_body, out);
        return;
    }
    DataBuffer bytes;
    bool cannotHold = false;
    bodyInCharset(bytes, cannotHold, true);
    encodeBodyBytes(bytes, out);
}

void Email2::prepareForRendering(Email2 *root, int depth, bool reencode8bit, LogBase &log) {
    // Every fix-up is made before anything is written, so that the header charsets the
    // writing pass reads (which look at the alternatives and the root) are the final ones and
    // a second rendering gives the same text.
    struct Item {
        Email2 *node;
        int depth;
        bool reencode;
        // Set for the sub-parts and not for the multipart/signed node itself, whose own header may
        // still be fixed.
        bool frozen; // under a multipart/signed node
    };
    std::vector<Item> stack{{this, depth, reencode8bit, false}};
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        Email2 *node = item.node;
        // Its finished text is written as it stands, so neither the node nor its sub-parts need
        // settling.
        if (node->m_signedText.getSize() > 0)
            continue;
        // An attached message may not be re-encoded; the cleared flag is handed down, so its
        // sub-parts are left alone too.
        if (node->isMessageRfc822())
            item.reencode = false;
        const bool leaf = node->m_parts.getSize() == 0;
        if (!item.frozen) {
            Charset cs;
            node->headerCharset(root, item.depth, cs);
            StringBuffer encoding;
            if (item.reencode && leaf && !node->isMultipart() &&
                node->m_header.getField("Content-Transfer-Encoding", encoding) &&
                encoding.equalsIgnoreCase("8bit"))
                node->setTransferEncoding(isBase64CodePage(cs.getCodePage()) ? "base64"
                                                                             : "quoted-printable");
            // Comes before the convertsBody test below, which depends on the charset and body this
            // call may set.
            node->applyLatin1Rule(cs);
            if (node->isMultipartAlternative())
                node->removeHeaderField("Content-Transfer-Encoding");
            // A trial conversion whose bytes are thrown away. HTML is exempt because bodyInCharset
            // can write its missing characters as references; plain text has no such way out.
            if (leaf && node->convertsBody() &&
                !startsWithNoCase(node->getContentType(), "text/html")) {
                DataBuffer bytes;
                bool cannotHold = false;
                node->bodyInCharset(bytes, cannotHold, false);
                if (cannotHold) {
                    log.logInfo("Text the part's charset cannot hold is sent as utf-8.");
                    log.logData("charset", node->m_charset.getName());
                    // With utf-8 as the charset, convertsBody turns false and the writing pass
                    // sends the held bytes unconverted. A 28591 part containing U+20AC ends up
                    // here.
                    node->setCharsetByName("utf-8");
                }
            }
        }
        const bool frozen = item.frozen || node->isMultipartSigned();
        // Pushed last to first, so that the first sub-part is popped first and nodes are visited
        // in document order.
        for (int i = node->m_parts.getSize() - 1; i >= 0; --i)
            if (Email2 *child = node->getPart(i))
                stack.push_back({child, item.depth + 1, item.reencode, frozen});
    }
}

// Appends to `out` without clearing it. `root` supplies the header charset and defaults to this
// node; `depth` is 0 for a top-level message, and `reencode8bit` replaces 8bit leaf encodings with
// 7-bit ones.
void Email2::getMime(Email2 *root, StringBuffer &out, const char *skipPrefix, LogBase *log,
                     int depth, bool reencode8bit) {
    LogNull nullLog;
    LogBase &lg = log ? *log : nullLog;
    if (!root)
        root = this;
    prepareForRendering(root, depth, reencode8bit, lg);
    // Room for the whole text at once: base64 at most doubles a body with its line ends, and
    // a header seldom passes a few hundred bytes. Growing piece by piece would copy the text
    // once per large part.
    int64_t expected = 0;
    // Counted in 64 bits, since the sum over many large bodies can pass the range of int. A
    // 1,000,000-byte body counts as 1,390,000; base64 with a line end per 76 characters needs
    // about 1,368,000.
    forEachEmailNode(this, [&](const Email2 &node) {
        expected += int64_t{node.m_body.getSize()} * 139 / 100 + 64 * node.m_header.getNumFields() +
                    2 * node.m_boundary.getSize() + 64;
    });
    // The cap keeps the size already in `out` plus the request within the range of int.
    out.expectNumBytes(static_cast<int>(std::min<int64_t>(expected, 0x7FFFFFF0 - out.getSize())));
    // Neither kind of the library's own fields reaches a server.
    const char *skipPrefix2 = stricmpNullSafe(skipPrefix, "VTX-") == 0 ? "VTZ-" : nullptr;

    // One multipart node whose sub-parts are being written. The explicit stack of these takes the
    // place of recursion, so deep nesting does not use up the call stack.
    struct Frame {
        Email2 *node;
        int depth;
        bool frozen; // the sub-parts lie under a multipart/signed node
        int next;
        // A sub-part has been written and the line end after it is still owed.
        bool childOpen;
    };
    std::vector<Frame> stack;

    // Writes a node's header and, for a leaf, its body; a multipart node is pushed so that the
    // loop below writes its sub-parts.
    auto enter = [&](Email2 *node, int nodeDepth, bool frozen) {
        // Both header and body come from the stored text, because rendering them anew could change
        // bytes that a signature covers.
        if (node->m_signedText.getSize() > 0) {
            out.appendSb(node->m_signedText);
            return;
        }
        Charset cs;
        node->headerCharset(root, nodeDepth, cs);
        const int headerStart = out.getSize();
        node->m_header.getMimeHeaderText(out, skipPrefix, skipPrefix2, cs);
        // Ends the last field and adds the blank line; with no field written, the blank line alone
        // separates the empty header from the body.
        out.append(out.getSize() > headerStart ? "\r\n\r\n" : "\r\n");
        if (node->m_parts.getSize() == 0 && !node->convertsBody()) {
            node->encodeBodyBytes(node->m_body, out);
            return;
        }
        if (node->m_parts.getSize() == 0) {
            DataBuffer bytes;
            bool cannotHold = false;
            // Under a multipart/signed node the charset declaration in the HTML is left as it is.
            node->bodyInCharset(bytes, cannotHold, !frozen);
            if (cannotHold) {
                lg.logInfo("Characters the part's charset cannot hold are written as numeric "
                           "character references.");
                lg.logData("charset", node->m_charset.getName());
            }
            node->encodeBodyBytes(bytes, out);
            return;
        }
        out.append(kPreamble);
        stack.push_back({node, nodeDepth, frozen || node->isMultipartSigned(), 0, false});
    };

    enter(this, depth, false);
    while (!stack.empty()) {
        Frame &f = stack.back();
        // This line end belongs to the delimiter that follows and not to the sub-part (RFC 2046),
        // so it is outside the bytes a signature covers.
        if (f.childOpen) {
            out.append("\r\n");
            f.childOpen = false;
        }
        Email2 *child = nullptr;
        // Skips indexes that hold no part, so that no empty section is written for them.
        while (f.next < f.node->m_parts.getSize() && !(child = f.node->getPart(f.next)))
            ++f.next;
        // No sub-part is left: the closing delimiter is written and the enclosing multipart, if
        // there is one, goes on.
        if (!child) {
            out.append("--");
            out.appendSb(f.node->m_boundary);
            out.append("--\r\n");
            stack.pop_back();
            continue;
        }
        // The frame is brought up to date before `enter` runs, because a push there can move the
        // vector's storage and leave `f` dangling.
        ++f.next;
        f.childOpen = true;
        out.append("--");
        out.appendSb(f.node->m_boundary);
        out.append("\r\n");
        const Frame parent = f;
        enter(child, parent.depth + 1, parent.frozen);
    }
}

void Email2::fixTransferEncodings(LogBase *) {
    // Nothing under a multipart/signed node changes: its bytes are what the signature covers.
    std::vector<Email2 *> stack{this};
    while (!stack.empty()) {
        Email2 *node = stack.back();
        stack.pop_back();
        const StringBuffer &type = node->m_contentType;
        const int cp = node->m_charset.getCodePage();
        // HTML gets its encoding from the code page whatever its bytes are, except that US-ASCII
        // keeps the one it has.
        if (type.equalsIgnoreCase("text/html")) {
            if (cp == 0)
                node->setTransferEncoding("quoted-printable");
            else if (cp != 20127)
                node->setEncodingForCodePage(cp);
        } else if (startsWithNoCase(type.getString(), "text/") || type.getSize() == 0) {
            // Other text, and a node without a type, is touched only if it is marked 8bit or
            // really holds 8-bit bytes.
            const bool eightBit = node->m_transferEncoding.equalsIgnoreCase("8bit");
            if (eightBit ||
                (has8bit(node->m_body) && !startsWithNoCase(type.getString(), "multipart"))) {
                if (cp == 0)
                    node->setTransferEncoding("quoted-printable");
                else
                    node->setEncodingForCodePage(cp);
            }
        }
        // The node itself has been handled by now; only its sub-parts are kept off the stack.
        if (node->isMultipartSigned())
            continue;
        for (int i = node->m_parts.getSize() - 1; i >= 0; --i)
            if (Email2 *child = node->getPart(i))
                stack.push_back(child);
    }
}

// Renders the e-mail, parses the text back into a MimeMessage2 and lets that write the XML. With
// `fix` set, the transfer encodings of this e-mail itself are changed first.
void Email2::getXml(StringBuffer &out, bool fix, LogBase *log) {
    LogNull nullLog;
    LogBase &lg = log ? *log : nullLog;
    if (fix)
        fixTransferEncodings(&lg);
    StringBuffer text;
    getMime(this, text, nullptr, &lg, 0, false);
    // One character replaces one, so the length passed to loadMime still fits.
    text.replaceChar('\0', ' ');
    MimeMessage2 tree;
    tree.loadMime(text.getString(), static_cast<uint32_t>(text.getSize()), false, &lg);
    // The blind-copy list is read from the e-mail and set on the parsed tree; when it is empty
    // after trimming, no field is set.
    StringBuffer bcc;
    getBccList(bcc);
    bcc.trim();
    if (bcc.getSize() > 0)
        tree.setHeaderField("Bcc", bcc.getString());
    tree.getXml(out, &lg);
}

} // namespace vantrel
