// E-mail bodies, their alternatives inside multipart/alternative (RFC 2046 section 5.1.4) and
// their charsets.
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringFunctions.h"
#include "markup/html/Html.h"
#include "mime/email/Email2.h"

#include <cstring>
#include <new>
#include <vector>

namespace vantrel {

namespace {

// Compares only as many characters as prefix holds, so "text" matches both "text/plain" and
// "TEXT/HTML". The prefix itself must not be null, since strlen reads it.
bool startsWithNoCase(const char *text, const char *prefix) {
    return strnicmpNullSafe(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// A zero length gives false without reading bytes, so a null pointer is fine as long as the length
// is 0.
bool has8bit(const void *bytes, uint32_t length) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (uint32_t i = 0; i < length; ++i)
        if (p[i] >= 0x80)
            return true;
    return false;
}

// The converted bytes are thrown away; only the verdict counts, namely whether this UTF-8 text
// fits the code page without loss.
bool convertsExactly(const void *bytes, uint32_t length, int codePage) {
    EncodingConvert conv;
    DataBuffer out;
    return conv.convertExactly(65001, codePage, bytes, length, out);
}

// Code pages below 1 and 65001 itself mean no conversion, and the text is appended to out as the
// UTF-8 it already is.
void convertFromUtf8(const StringBuffer &text, int codePage, DataBuffer &out) {
    if (codePage >= 1 && codePage != 65001) {
        EncodingConvert conv;
        conv.EncConvert(65001, codePage, text.getString(), static_cast<uint32_t>(text.getSize()),
                        out);
    } else {
        out.appendSb(text);
    }
}

// The first non-null sub-part, or null.
Email2 *firstPart(const Email2 *node) {
    // Slots in the part list may be null, so the count alone does not prove that a usable sub-part
    // exists.
    for (int i = 0; i < node->getNumParts(); ++i)
        if (Email2 *part = node->getPart(i))
            return part;
    return nullptr;
}

// A node whose slots are all null counts as a leaf here, just like one with no slots.
bool hasNoParts(const Email2 *node) {
    return firstPart(node) == nullptr;
}

} // namespace

// Settles a charset only when none is set and the text needs one. Pure ASCII text leaves m_charset
// unset, and a charset already set is never overridden here.
void Email2::chooseBodyCharset(const void *bytes, uint32_t length) {
    if (m_charset.getCodePage() != 0 || !has8bit(bytes, length))
        return;
    int codePage = 65001;
    const int detected = static_cast<int>(m_header.getHeaderCodePage());
    // The first code page that holds the whole text wins, with 65001 as the fallback. With no
    // header code page, "é" fits 28591, "ł" fails there but fits 28592, and "€" fits neither, so
    // the text goes out as UTF-8.
    if (detected != 0 && convertsExactly(bytes, length, detected))
        codePage = detected;
    else if (convertsExactly(bytes, length, 28591))
        codePage = 28591;
    else if (convertsExactly(bytes, length, 28592))
        codePage = 28592;
    Charset cs;
    cs.setByCodePage(codePage);
    setCharset(cs);
}

// Routes UTF-8 text to the node that should hold it: down through related and mixed containers,
// into a multipart/alternative as a new or replaced part, straight into a leaf, or into the first
// leaf among the sub-parts of other nodes. Null bytes are treated as an empty body.
void Email2::setBodyUtf8(const void *bytes, uint32_t length, bool isHtml) {
    if (!bytes)
        length = 0;
    // multipart/related and multipart/mixed pass the text on to their first part; each node
    // on the way chooses a charset for it.
    Email2 *node = this;
    node->chooseBodyCharset(bytes, length);
    while (node->isMultipartRelated() || node->isMultipartMixed()) {
        Email2 *first = firstPart(node);
        if (!first)
            break;
        node = first;
        node->chooseBodyCharset(bytes, length);
    }
    // The reached node is either not related or mixed, or has no sub-part to descend to, so the
    // second call does not descend again and the recursion ends after one step.
    if (node != this) {
        node->setBodyUtf8(bytes, length, isHtml);
        return;
    }
    // Must follow the charset choice above, which may have set m_charset only a moment ago.
    const char *encoding =
        isBase64CodePage(m_charset.getCodePage()) ? "base64" : "quoted-printable";
    if (isMultipartAlternative()) {
        setAlternative(isHtml ? createHtmlPart(bytes, length, m_charset)
                              : createPlainTextPart(bytes, length));
        return;
    }
    // The bytes are stored as UTF-8 whatever m_charset says; the charset is only a label at this
    // point, and the readers below also treat m_body as UTF-8.
    if (hasNoParts(this)) {
        setTransferEncoding(encoding);
        m_body.clear();
        m_body.append(bytes, length);
        return;
    }
    // Only direct sub-parts are tried, and the first leaf among them takes the text whatever its
    // type; nested containers are passed over.
    for (int i = 0; i < m_parts.getSize(); ++i) {
        Email2 *part = getPart(i);
        if (part && hasNoParts(part)) {
            // The leaf gets a charset and a transfer encoding for 8-bit text, which its "7bit"
            // could not carry.
            if (has8bit(bytes, length)) {
                part->chooseBodyCharset(bytes, length);
                part->setTransferEncoding(isBase64CodePage(part->m_charset.getCodePage())
                                              ? "base64"
                                              : "quoted-printable");
            }
            part->m_body.clear();
            part->m_body.append(bytes, length);
            return;
        }
    }
    // Reached when each sub-part is itself a container. A new leaf goes in front so that it
    // becomes the first part, which is where the readers look first.
    Email2 *part = createStrippedDefault();
    if (!part)
        return;
    part->setBodyUtf8(bytes, length, false);
    // Comes after setBodyUtf8, which sets an encoding from the new part's own charset; the one
    // derived from this node replaces it.
    part->setTransferEncoding(encoding);
    m_parts.insertAt(0, part);
}

// Completes the markup, stores it through setBodyUtf8, then labels the leaf that received it as
// text/html, because setBodyUtf8 writes no content type on a plain leaf.
void Email2::setHtmlBodyUtf8(const void *bytes, uint32_t length) {
    StringBuffer html(bytes, bytes ? static_cast<int>(length) : 0, 0);
    HtmlHelp::ensureHtmlHeadBody(html);
    StringBuffer declared;
    HtmlHelp::getCharset(html, declared);
    // A charset the markup already declares is kept; a declaration is added only where there is
    // none.
    if (declared.getSize() == 0)
        HtmlHelp::addCharsetMeta(html, m_charset.getCodePage() ? m_charset.getName() : "utf-8");
    setBodyUtf8(html.getString(), static_cast<uint32_t>(html.getSize()), true);

    if (isMultipartRelated()) {
        Email2 *first = firstPart(this);
        if (first && !first->isMultipart() && startsWithNoCase(first->getContentType(), "text")) {
            first->m_contentType.setString("text/html");
            first->rebuildContentType();
            first->setTransferEncoding("quoted-printable");
        }
    }
    // Follows first sub-parts down to the node where the text may have landed.
    Email2 *leaf = this;
    while (leaf->isMultipart() && firstPart(leaf))
        leaf = firstPart(leaf);
    // The size comparison decides whether this leaf took the new text. In an alternative with a
    // 12-byte plain part ahead of a 300-byte HTML part, the walk ends at the plain part, 12
    // differs from 300, and it keeps its type.
    if (hasNoParts(leaf) && leaf->m_body.getSize() == static_cast<uint32_t>(html.getSize())) {
        leaf->m_contentType.setString("text/html");
        leaf->rebuildContentType();
        if (leaf->m_charset.getCodePage() != 0)
            leaf->setEncodingForCodePage(leaf->m_charset.getCodePage());
        else
            leaf->setTransferEncoding("quoted-printable");
    }
}

// The charset describes the incoming bytes only and is not stored on the message. Code page 0 and
// 65001 both mean the bytes are passed on as UTF-8.
void Email2::setBodyInCharset(const Charset &charset, const void *bytes, uint32_t length,
                              bool isHtml) {
    const int cp = charset.getCodePage();
    if (cp != 0 && cp != 65001 && bytes) {
        EncodingConvert conv;
        DataBuffer utf8;
        conv.EncConvert(cp, 65001, bytes, length, utf8);
        setBodyUtf8(utf8.getData2(), utf8.getSize(), isHtml);
        return;
    }
    setBodyUtf8(bytes, length, isHtml);
}

void Email2::setPlainTextAlternative(const void *bytes, uint32_t length) {
    setAlternative(createPlainTextPart(bytes, length));
}

// Returns a part the caller must hand on or delete, or null if none could be created.
// setAlternative accepts that null.
Email2 *Email2::createPlainTextPart(const void *bytes, uint32_t length) {
    Email2 *part = createStrippedDefault();
    if (!part)
        return nullptr;
    part->setBodyUtf8(bytes, length, false);
    part->m_formatFlowed = true;
    // The part keeps the charset chosen for its text, so that the text goes out labelled.
    Charset cs;
    // Copied first because setContentType is called on the same object that holds the original.
    cs.copy(part->m_charset);
    part->setContentType("text/plain", "", "", "", cs, "", "", "");
    return part;
}

// The caller's charset has the last word: setHtmlBodyUtf8 writes its own content type and transfer
// encoding, so both are written again after it.
Email2 *Email2::createHtmlPart(const void *bytes, uint32_t length, const Charset &charset) {
    Email2 *part = createStrippedDefault();
    if (!part)
        return nullptr;
    part->setHtmlBodyUtf8(bytes, length);
    part->setContentType("text/html", "", "", "", charset, "", "", "");
    part->setEncodingForCodePage(charset.getCodePage());
    return part;
}

Email2 *Email2::createMultipartAlternative() {
    return createContainer("multipart/alternative", "_.ALT");
}

// Takes ownership of part: it is either linked into the tree or deleted, so the caller must not
// touch it afterwards. The target is found by stepping from mixed to its first part and from
// related to its first part, then wrapping that in an alternative if it is not one yet.
void Email2::setAlternative(Email2 *part) {
    if (!part)
        return;
    Email2 *target = this;
    if (isMultipartMixed()) {
        target = firstPart(this);
        if (!target) {
            m_parts.insertAt(0, part);
            return;
        }
    }
    if (target->isMultipartRelated()) {
        // The type parameter of multipart/related names the media type of its root part, which the
        // wrapping below turns into an alternative.
        target->setContentTypeTypeParam("multipart/alternative");
        Email2 *first = firstPart(target);
        if (!first) {
            target->m_parts.insertAt(0, part);
            return;
        }
        target = first;
    }
    if (!target->isMultipartAlternative())
        target->wrapInAlternative();
    // An alternative of the same type is refilled in place, so there is no second text/plain or
    // text/html and the order of the parts stays as it was.
    for (int i = 0; i < target->m_parts.getSize(); ++i) {
        Email2 *existing = target->getPart(i);
        if (existing && existing->m_contentType.equalsIgnoreCaseSb(part->m_contentType)) {
            existing->setBodyUtf8(part->m_body.getData2(), part->m_body.getSize(), false);
            existing->rebuildContentType();
            delete part;
            return;
        }
    }
    // Alternatives run from the plainest to the richest, and readers prefer the last one they can
    // show, so plain text goes to the front and other types to the end.
    if (startsWithNoCase(part->getContentType(), "text/plain"))
        target->m_parts.insertAt(0, part);
    else
        target->m_parts.append(part);
}

// Moves type, encoding, body and sub-parts to another node. An empty content type becomes
// "text/plain", the default for mail without one.
void Email2::moveContentInto(Email2 &to) {
    to.m_formatFlowed = m_formatFlowed;
    to.setContentType(m_contentType.getSize() ? m_contentType.getString() : "text/plain",
                      m_name.getString(), m_protocol.getString(), m_micalg.getString(), m_charset,
                      m_boundary.getString(), m_smimeType.getString(), m_typeParam.getString());
    to.setTransferEncoding(m_transferEncoding.getString());
    to.m_body.takeBuffer(m_body);
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (Email2 *part = getPart(i))
            to.m_parts.append(part);
    // Both nodes hold the same sub-part pointers until this call, which must drop them here
    // without deleting the objects; otherwise "to" would be left with dangling parts.
    m_parts.removeAll();
    // A multipart node carries no transfer encoding of its own (RFC 2045 section 6.4).
    removeHeaderField("Content-Transfer-Encoding");
    m_formatFlowed = false;
}

// The chosen node stays where it is and becomes the container, while its old content moves into a
// single child. A text/html leaf thus becomes multipart/alternative holding one text/html part,
// and pointers to the node from its parent stay valid.
void Email2::wrapInAlternative() {
    Email2 *node = this;
    if (isMultipartRelated()) {
        if (Email2 *first = firstPart(this)) {
            node = first;
            if (node->isMultipartMixed() && firstPart(node))
                node = firstPart(node);
        }
    } else if (isMultipartMixed() && firstPart(this)) {
        node = firstPart(this);
    }
    // The body moves into a part of its own: the message-level fields (MIME-Version, Date,
    // Message-ID, X-Mailer, X-Priority) stay with the message, and moveContentInto writes the
    // content fields.
    auto *inner = new (std::nothrow) Email2();
    // Checked before anything is moved, so a failed allocation leaves the message as it was.
    if (!inner)
        return;
    node->moveContentInto(*inner);
    node->m_parts.append(inner);
    // The old boundary has moved into the inner part with the content, so the container needs a
    // new one. The new content type may be written only after the move, which reads the old one.
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.ALT");
    node->setContentType("multipart/alternative", "", "", "", Charset(), boundary.getString(), "",
                         "");
}

// Finds the leaf whose body stands for the whole message and never returns null. Each turn goes
// one level deeper, so the loop ends. yieldsNothing is set when that leaf holds application,
// image, video or audio data instead of text.
Email2 *Email2::firstLeafForBody(bool &yieldsNothing) const {
    yieldsNothing = false;
    const Email2 *node = this;
    for (;;) {
        Email2 *first = firstPart(node);
        if (node->isMultipart() && first) {
            node = first;
            continue;
        }
        if (!first) {
            const char *type = node->getContentType();
            yieldsNothing = startsWithNoCase(type, "application") ||
                            startsWithNoCase(type, "image") || startsWithNoCase(type, "video") ||
                            startsWithNoCase(type, "audio");
            return const_cast<Email2 *>(node);
        }
        // A node that is not a multipart and still has sub-parts: the first direct leaf that is
        // not an attachment is preferred, and only without one does the search go on into the
        // first sub-part.
        for (int i = 0; i < node->getNumParts(); ++i) {
            Email2 *part = node->getPart(i);
            if (part && hasNoParts(part) && !isAttachmentPart(part))
                return part;
        }
        node = first;
    }
}

// Text is appended to out, but a leaf without text clears out, including what the caller had put
// there.
void Email2::getFirstBodyText(Email2 *, StringBuffer &out) const {
    bool yieldsNothing = false;
    const Email2 *leaf = firstLeafForBody(yieldsNothing);
    if (yieldsNothing)
        out.clear();
    else
        out.appendDb(leaf->m_body);
}

// Hands out the leaf's own buffer, not a copy: changes to it change the message, and it lives only
// as long as that leaf. Null means the leaf holds no text.
DataBuffer *Email2::getFirstBodyDb() {
    bool yieldsNothing = false;
    Email2 *leaf = firstLeafForBody(yieldsNothing);
    return yieldsNothing ? nullptr : &leaf->m_body;
}

void Email2::getBodyInCodePage(Email2 *root, int codePage, DataBuffer &out) const {
    // Needed because convertFromUtf8 may append instead of replacing.
    out.clear();
    StringBuffer text;
    getFirstBodyText(root, text);
    convertFromUtf8(text, codePage, out);
}

// Gathers the text bodies in document order. The list holds borrowed pointers into the tree, none
// of them null, and callers must not delete them.
void Email2::collectAlternatives(const Email2 *node, const Email2 *root, ExtPtrArray &list) {
    // A root without content type and disposition is a bare message, which counts as its own
    // single alternative; the "text/" test below would reject it.
    if (node == root && node->m_contentType.getSize() == 0 && node->m_disposition.getSize() == 0) {
        list.append(const_cast<Email2 *>(node));
        return;
    }
    auto isTextCandidate = [](const Email2 *part) {
        return !isAttachmentPart(part) && startsWithNoCase(part->getContentType(), "text/");
    };
    // Work in document order on an explicit stack: a node to search, or a sub-part of a
    // container to take or search.
    struct Task {
        const Email2 *node;
        // True for a node met inside a container. Such a node is opened only if it is an
        // alternative or related container; a nested multipart/mixed is passed over with all it
        // contains.
        bool asSubPart;
    };
    std::vector<Task> stack{{node, false}};
    while (!stack.empty()) {
        const Task task = stack.back();
        stack.pop_back();
        const Email2 *n = task.node;
        if (task.asSubPart) {
            if (n->isMultipartAlternative() || n->isMultipartRelated())
                stack.push_back({n, false});
            else if (!n->isMultipart() && isTextCandidate(n))
                list.append(const_cast<Email2 *>(n));
            continue;
        }
        if (hasNoParts(n)) {
            if (isTextCandidate(n))
                list.append(const_cast<Email2 *>(n));
        } else if (n->isMultipartSigned()) {
            // Only the first part that is not a pkcs7 signature is searched. It is pushed as a
            // node to search, so signed content that is multipart/mixed is opened as well.
            for (int i = 0; i < n->getNumParts(); ++i) {
                const Email2 *part = n->getPart(i);
                if (part && !part->m_contentType.containsSubstringNoCase("pkcs7")) {
                    stack.push_back({part, false});
                    break;
                }
            }
        } else if (n->isMultipartMixed() || n->isMultipartAlternative() ||
                   n->isMultipartRelated()) {
            // Pushed from last to first because the stack returns the newest entry first: for
            // parts A, B, C the order is C, B, A, and A is handled next, with its own sub-parts
            // before B.
            for (int i = n->getNumParts() - 1; i >= 0; --i)
                if (const Email2 *part = n->getPart(i))
                    stack.push_back({part, true});
        }
    }
}

// The list is built afresh on each call, so an index from one call fits the next only while the
// tree is unchanged.
void Email2::alternatives(ExtPtrArray &list) const {
    collectAlternatives(this, this, list);
}

int Email2::getNumAlternatives() const {
    ExtPtrArray list;
    alternatives(list);
    return list.getSize();
}

bool Email2::getAlternativeBody(Email2 *root, int index, StringBuffer &out, LogBase *) const {
    ExtPtrArray list;
    alternatives(list);
    // Relies on elementAtT giving null for an index outside the list.
    const Email2 *alt = list.elementAtT<Email2>(index);
    if (!alt)
        return false;
    alt->getFirstBodyText(root, out);
    return true;
}

bool Email2::getAlternativeBodyInCodePage(Email2 *root, int index, DataBuffer &out, int codePage,
                                          LogBase *log) const {
    StringBuffer text;
    if (!getAlternativeBody(root, index, text, log))
        return false;
    convertFromUtf8(text, codePage, out);
    return true;
}

bool Email2::getAlternativeContentType(int index, StringBuffer &out) const {
    ExtPtrArray list;
    alternatives(list);
    const Email2 *alt = list.elementAtT<Email2>(index);
    if (!alt)
        return false;
    out.appendSb(alt->m_contentType);
    return true;
}

namespace {

// Compares the whole type, ignoring case, and returns the first match. The -1 for no match is
// passed straight to elementAtT by some callers, which count on null in return.
int alternativeIndexOf(const ExtPtrArray &list, const char *type) {
    for (int i = 0; i < list.getSize(); ++i)
        if (stricmpNullSafe(list.elementAtT<Email2>(i)->getContentType(), type) == 0)
            return i;
    return -1;
}

} // namespace

int Email2::getPlainAlternativeIndex() const {
    ExtPtrArray list;
    alternatives(list);
    return alternativeIndexOf(list, "text/plain");
}

int Email2::getHtmlAlternativeIndex() const {
    ExtPtrArray list;
    alternatives(list);
    return alternativeIndexOf(list, "text/html");
}

Email2 *Email2::getPlainAlternative() const {
    ExtPtrArray list;
    alternatives(list);
    return list.elementAtT<Email2>(alternativeIndexOf(list, "text/plain"));
}

Email2 *Email2::getHtmlAlternative() const {
    ExtPtrArray list;
    alternatives(list);
    return list.elementAtT<Email2>(alternativeIndexOf(list, "text/html"));
}

// Tries three sources in turn: the first part of a report, whatever its type, then the message
// itself if it is text/plain, then the first text/plain alternative. On false, out is untouched.
bool Email2::getPlainTextBody(Email2 *root, StringBuffer &out) const {
    if (isMultipartReport()) {
        if (const Email2 *first = firstPart(this)) {
            first->getFirstBodyText(root, out);
            return true;
        }
    }
    if (!isMultipartAlternative() && m_contentType.equalsIgnoreCase("text/plain")) {
        getFirstBodyText(root, out);
        return true;
    }
    const Email2 *alt = getPlainAlternative();
    if (!alt)
        return false;
    alt->getFirstBodyText(root, out);
    return true;
}

bool Email2::getHtmlBody(Email2 *root, StringBuffer &out) const {
    if (!isMultipartAlternative() && m_contentType.equalsIgnoreCase("text/html")) {
        getFirstBodyText(root, out);
        return true;
    }
    const Email2 *alt = getHtmlAlternative();
    if (!alt)
        return false;
    alt->getFirstBodyText(root, out);
    return true;
}

// Follows first sub-parts only, down to an alternative or a leaf, so it is narrower than the
// alternatives list: in a mixed message of text/plain then text/html, getHtmlAlternative finds the
// HTML but this returns null for it.
Email2 *Email2::bodyPartOfType(const char *type) const {
    const Email2 *node = this;
    while (node->isMultipart() && !node->isMultipartAlternative() && firstPart(node))
        node = firstPart(node);
    if (node->isMultipartAlternative()) {
        ExtPtrArray list;
        collectAlternatives(node, node, list);
        return list.elementAtT<Email2>(alternativeIndexOf(list, type));
    }
    if (hasNoParts(node) && node->m_contentType.equalsIgnoreCase(type))
        return const_cast<Email2 *>(node);
    return nullptr;
}

bool Email2::hasHtmlBody() const {
    return bodyPartOfType("text/html") != nullptr;
}

Email2 *Email2::getPlainTextPart() const {
    return bodyPartOfType("text/plain");
}

Email2 *Email2::getHtmlPart() const {
    return bodyPartOfType("text/html");
}

// Without an HTML part it reports the charset that setHtmlCharset kept for later. out is
// overwritten in both cases, and the result tells whether it names a charset.
bool Email2::getHtmlCharset(Charset &out) const {
    if (const Email2 *html = getHtmlPart())
        out.copy(html->m_charset);
    else
        out.copy(m_pendingHtmlCharset);
    return out.getCodePage() != 0;
}

void Email2::getHtmlCharsetName(StringBuffer &out) const {
    Charset cs;
    getHtmlCharset(cs);
    out.append(cs.getName());
}

// False does not always mean nothing happened: without an HTML part the charset is remembered in
// m_pendingHtmlCharset. Only code page 0 is refused outright.
bool Email2::setHtmlCharset(const Charset &charset) {
    const int cp = charset.getCodePage();
    if (cp == 0)
        return false;
    Email2 *html = getHtmlPart();
    if (!html) {
        m_pendingHtmlCharset.copy(charset);
        return false;
    }
    // The markup's own declaration must follow the new label, so it is rewritten when the code
    // page changes, except for 1200 and 1201. The head is ensured first so the new declaration has
    // a place, and old ones are removed before it is added. The text stays UTF-8.
    if (html->m_charset.getCodePage() != cp && cp != 1200 && cp != 1201) {
        StringBuffer text;
        text.appendDb(html->m_body);
        HtmlHelp::ensureHtmlHeadBody(text);
        HtmlHelp::removeCharsetMeta(text);
        HtmlHelp::addCharsetMeta(text, charset.getName());
        html->m_body.clear();
        html->m_body.appendSb(text);
    }
    html->setCharset(charset);
    html->setEncodingForCodePage(cp);
    return true;
}

bool Email2::setHtmlCharsetByName(const char *name) {
    Charset cs;
    cs.setByName(name);
    return setHtmlCharset(cs);
}

// Falls back to the message's own charset when there is no plain-text part.
bool Email2::getPlainCharset(Charset &out) const {
    if (const Email2 *plain = getPlainTextPart())
        out.copy(plain->m_charset);
    else
        out.copy(m_charset);
    return out.getCodePage() != 0;
}

void Email2::getPlainCharsetName(StringBuffer &out) const {
    Charset cs;
    getPlainCharset(cs);
    out.append(cs.getName());
}

// Unlike setHtmlCharset, this remembers nothing when the part is missing.
bool Email2::setPlainCharset(const Charset &charset) {
    Email2 *plain = getPlainTextPart();
    if (!plain || charset.getCodePage() == 0)
        return false;
    plain->setCharset(charset);
    return true;
}

bool Email2::setPlainCharsetByName(const char *name) {
    Charset cs;
    cs.setByName(name);
    return setPlainCharset(cs);
}

// Fills in a missing message charset from its parts. HTML is asked before plain text, and a part
// without a charset is skipped.
void Email2::adoptAlternativeCharset() {
    if (m_charset.getCodePage() != 0)
        return;
    const Email2 *html = getHtmlAlternative();
    if (html && html->m_charset.getCodePage() != 0) {
        setCharset(html->m_charset);
        return;
    }
    const Email2 *plain = getPlainAlternative();
    if (plain && plain->m_charset.getCodePage() != 0)
        setCharset(plain->m_charset);
}

// Decodes the anchor tags of the HTML alternative and stores the result through setHtmlBodyUtf8,
// so it takes the same route as a newly set HTML body. Without an HTML alternative the message is
// left alone.
void Email2::unSpamify() {
    const Email2 *alt = getHtmlAlternative();
    if (!alt)
        return;
    Html html;
    html.setHtmlBytes(alt->m_body.getData2(), static_cast<int>(alt->m_body.getSize()));
    html.decodeAnchorTags();
    const StringBuffer text(html.getHtmlSb());
    setHtmlBodyUtf8(text.getString(), static_cast<uint32_t>(text.getSize()));
}

void Email2::extractHttpUrls(ExtPtrArray &list) {
    // A simple text message lists itself as its own alternative, so the comparison with this is
    // what stops endless recursion.
    for (Email2 *alt : {getPlainAlternative(), getHtmlAlternative()})
        if (alt && alt != this)
            alt->extractHttpUrls(list);
    StringBuffer text;
    getFirstBodyText(this, text);
    Html html;
    html.setHtml(text);
    // Runs before the URLs are gathered so that they are taken from the decoded markup.
    html.decodeAnchorTags();
    html.getHttpUrls(list);
}

} // namespace vantrel
