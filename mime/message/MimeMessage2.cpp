// MIME part trees (RFC 2045, RFC 2046): the node, its children, header access and searches.
#include "mime/message/MimeMessage2.h"
#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "mime/address/Rfc822Address.h"
#include "mime/header/EncodedWordMarker.h"
#include "mime/header/MimeField.h"
#include "platform/system/Uuid.h"

#include <cstring>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

struct ExtensionRow {
    const char *extension;
    const char *contentType;
};

// The lookup scans from the top, so if an extension occurred twice the earlier row would win.
const ExtensionRow kContentTypesByExtension[] = {
#include "mime/message/ContentTypesByExtension.inc"
};

// Compares the whole type without regard to case.
bool typeIs(const StringBuffer &type, const char *name) {
    return type.equalsIgnoreCase(name);
}

// A prefix such as "multipart" covers all its subtypes. The slash is not implied, so a caller that
// wants to stop at the type name must pass it, as in "text/".
bool typeBegins(const StringBuffer &type, const char *prefix) {
    return strnicmpNullSafe(type.getString(), prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// Whether `node` lies in the tree under `root` (root included).
bool inTree(const MimeMessage2 *root, const MimeMessage2 *node) {
    // An explicit stack replaces recursion, so the nesting depth of a message does not use up the
    // call stack.
    std::vector<const MimeMessage2 *> pending{root};
    while (!pending.empty()) {
        const MimeMessage2 *current = pending.back();
        pending.pop_back();
        if (current == node)
            return true;
        for (int i = 0; i < current->getNumParts(); ++i)
            if (const MimeMessage2 *child = current->getPart(i))
                pending.push_back(child);
    }
    return false;
}

// Calls `visit` for the node and every descendant, parents before children.
template <class Node, class Visit> void forEachNode(Node *root, Visit visit) {
    // Children are read after `visit` has run, and are pushed last to first so that the stack
    // returns them in order. For a root R with children A and B, the visits are R, A, everything
    // below A, then B.
    std::vector<Node *> pending{root};
    while (!pending.empty()) {
        Node *current = pending.back();
        pending.pop_back();
        visit(*current);
        for (int i = current->getNumParts() - 1; i >= 0; --i)
            if (Node *child = current->getPart(i))
                pending.push_back(child);
    }
}

// The answer of a multipart/alternative node: its first HTML child that is neither multipart
// nor an attachment.
MimeMessage2 *htmlAlternative(const MimeMessage2 &alternative) {
    for (int i = 0; i < alternative.getNumParts(); ++i) {
        MimeMessage2 *child = alternative.getPart(i);
        if (child && !child->isMultipart() && !child->isAttachment() &&
            stricmpNullSafe(child->getContentType(), "text/html") == 0)
            return child;
    }
    return nullptr;
}

} // namespace

MimeMessage2::MimeMessage2() = default;

MimeMessage2::~MimeMessage2() {
    // Objects that point at this node see it gone before its children go.
    m_liveness.reset();
    removeAllParts();
}

// The token is made on first demand. The node holds the owning pointer, so weak copies expire when
// the destructor resets it; they tell whether the node still exists and give no access to it.
std::weak_ptr<const void> MimeMessage2::livenessToken() {
    if (!m_liveness)
        m_liveness = std::make_shared<char>(0);
    return m_liveness;
}

// The result can be null even for an index inside the list, because takeFrom leaves empty slots
// behind, so callers check it.
MimeMessage2 *MimeMessage2::getPart(int index) const {
    return m_parts.elementAtT<MimeMessage2>(index);
}

// Looks for a real node rather than at the list size, since a list of empty slots has a size above
// zero but no children.
bool MimeMessage2::hasChildren() const {
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (getPart(i))
            return true;
    return false;
}

void MimeMessage2::removeAllParts() {
    // Children are detached from their own children before they are deleted, so no destructor
    // runs down the tree.
    std::vector<MimeMessage2 *> pending;
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (MimeMessage2 *child = getPart(i))
            pending.push_back(child);
    // This only forgets the pointers; the nodes themselves are deleted in the loop below.
    m_parts.removeAll();
    while (!pending.empty()) {
        MimeMessage2 *node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->m_parts.getSize(); ++i)
            if (MimeMessage2 *child = node->getPart(i))
                pending.push_back(child);
        node->m_parts.removeAll();
        delete node;
    }
}

// These are cached copies of values from the header, and type tests such as isMultipart read them
// instead of the header. Code that empties or replaces the header must therefore reset or refresh
// them too.
void MimeMessage2::resetCachedValues() {
    m_contentType.clear();
    m_disposition.clear();
    m_encoding.clear();
    m_name.clear();
    m_filename.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_charset.clear();
    m_boundary.clear();
    m_contentId.clear();
    m_smimeType.clear();
    m_typeParam.clear();
}

// Leaves an empty node without type, body or children. The object, its place in a parent and its
// liveness token remain, which lets detachedSignature reuse the node as a container.
void MimeMessage2::clear() {
    m_rawText.clear();
    m_body.clear();
    m_header.clear();
    resetCachedValues();
    removeAllParts();
}

void MimeMessage2::takeFrom(MimeMessage2 &other) {
    // Both directions matter. If `other` lay below this node, clear() would delete it before it
    // was read; if this node lay below `other`, it could become its own descendant. Passing the
    // node itself is refused by the same test.
    if (inTree(this, &other) || inTree(&other, this))
        return;
    clear();
    m_contentType.setSb(other.m_contentType);
    m_disposition.setSb(other.m_disposition);
    m_encoding.setSb(other.m_encoding);
    m_name.setSb(other.m_name);
    m_filename.setSb(other.m_filename);
    m_protocol.setSb(other.m_protocol);
    m_micalg.setSb(other.m_micalg);
    m_charset.copy(other.m_charset);
    m_boundary.setSb(other.m_boundary);
    m_contentId.setSb(other.m_contentId);
    m_smimeType.setSb(other.m_smimeType);
    m_typeParam.setSb(other.m_typeParam);
    m_body.copyFrom(other.m_body);
    m_header.copyFrom(other.m_header);
    for (int i = 0; i < other.m_parts.getSize(); ++i) {
        // Children change owner without being copied. The slot in `other` is nulled so that its
        // destructor does not delete a node that now belongs here; the list there keeps its
        // length.
        if (MimeMessage2 *child = other.getPart(i))
            m_parts.append(child);
        other.m_parts.getArray()[i] = nullptr;
    }
}

// The three newMultipart methods discard all the node held before setting the type.
// generateBoundary supplies the unique text, and the suffix keeps boundaries of the three kinds
// distinct from one another.
void MimeMessage2::newMultipartMixed() {
    clear();
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.MIX");
    setContentTypeParams("multipart/mixed", "", "", "", Charset(), boundary.getString(), "", "");
}

void MimeMessage2::newMultipartRelated() {
    clear();
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.REL");
    setContentTypeParams("multipart/related", "", "", "", Charset(), boundary.getString(), "", "");
}

void MimeMessage2::newMultipartAlternative() {
    clear();
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.ALT");
    setContentTypeParams("multipart/alternative", "", "", "", Charset(), boundary.getString(), "",
                         "");
}

// On success the node owns the part; on false the caller still does. The inTree test rejects this
// node itself and its ancestors, which would form a cycle that the tree walks never leave. The
// part must not have another parent, because a parent deletes its children.
bool MimeMessage2::addPart(MimeMessage2 *part) {
    if (!part || inTree(part, this))
        return false;
    m_parts.append(part);
    return true;
}

bool MimeMessage2::insertPartFirst(MimeMessage2 *part) {
    if (!part || inTree(part, this))
        return false;
    m_parts.insertAt(0, part);
    return true;
}

// Ownership passes to the caller, and nothing is deleted here; deletePartAt is the form that also
// frees the node.
MimeMessage2 *MimeMessage2::removePartAt(int index) {
    return static_cast<MimeMessage2 *>(m_parts.removeAt(index));
}

void MimeMessage2::deletePartAt(int index) {
    delete removePartAt(index);
}

// The index must name an existing slot, so this cannot append. A null part is accepted and leaves
// an empty slot.
bool MimeMessage2::replacePartAt(int index, MimeMessage2 *part) {
    if (index < 0 || index >= m_parts.getSize() || (part && inTree(part, this)))
        return false;
    m_parts.setAt(index, part);
    return true;
}

// Takes out the second child, at index 1, and hands it to the caller. For any other content type
// it returns null and changes nothing.
MimeMessage2 *MimeMessage2::detachAppleDoubleResource() {
    if (!typeIs(m_contentType, "multipart/appledouble"))
        return nullptr;
    return removePartAt(1);
}

// Null clears the text. checkSignedNode verifies a signature against this text and not against a
// new rendering, so it has to match the signed bytes.
void MimeMessage2::setRawText(const char *text) {
    m_rawText.setString(text ? text : "");
}

// Only these four fields have cached values, so a change to another field needs no refresh.
void MimeMessage2::refreshField(const char *name) {
    if (stricmpNullSafe(name, "content-type") == 0)
        refreshContentType();
    else if (stricmpNullSafe(name, "content-disposition") == 0)
        refreshDisposition();
    else if (stricmpNullSafe(name, "content-id") == 0)
        refreshContentId();
    else if (stricmpNullSafe(name, "content-transfer-encoding") == 0)
        refreshEncoding();
}

// A blank value removes the field, which getBccAddresses and UnwrapSecurity rely on. The refresh
// runs after a removal as well, or a deleted Content-Type would live on in the cached type.
void MimeMessage2::setHeaderField(const char *name, const char *value) {
    if (!name)
        return;
    StringBuffer n(name);
    n.trimWhitespace();
    StringBuffer v(value);
    v.trimWhitespace();
    if (v.getSize() > 0)
        m_header.replaceField(n.getString(), v.getString());
    else
        m_header.removeField(n.getString());
    refreshField(n.getString());
}

// Unlike setHeaderField, this does not replace a field of the same name. A blank value adds
// nothing and removes nothing.
void MimeMessage2::addHeaderField(const char *name, const char *value, bool) {
    if (!name)
        return;
    StringBuffer n(name);
    n.trimWhitespace();
    StringBuffer v(value);
    v.trimWhitespace();
    if (v.getSize() > 0 && m_header.addField(n.getString(), v.getString()))
        refreshField(n.getString());
}

void MimeMessage2::mergeHeaderField(const char *name) {
    m_header.mergeFields(name);
}

void MimeMessage2::removeAllButContentFields() {
    m_header.removeAllButContentFields();
    // Content-ID went with the others; the cache follows.
    refreshContentId();
}

void MimeMessage2::getHeaderFieldUtf8(const char *name, StringBuffer &out) const {
    m_header.getField(name, out);
    if (hasEncodedWordMarker(out, 'B'))
        ContentCoding::decodeEncodedWordsToUtf8(out);
    // Tests the text as the first pass left it, so a second decoding happens only if a Q marker
    // remains.
    if (hasEncodedWordMarker(out, 'Q'))
        ContentCoding::decodeEncodedWordsToUtf8(out);
}

void MimeMessage2::getHeaderText(StringBuffer &out) const {
    m_header.getMimeHeaderText(out, nullptr, m_charset);
}

bool MimeMessage2::getHeaderNameAt(int index, StringBuffer &out) const {
    return m_header.getNameAt(index, out);
}

bool MimeMessage2::getHeaderValueAt(int index, StringBuffer &out) const {
    return m_header.getValueAt(index, out);
}

void MimeMessage2::refreshAllCached() {
    refreshContentType();
    refreshDisposition();
    refreshContentId();
    refreshEncoding();
}

// Appends to `out`, and leaves it untouched for types such as image/png, where a charset has no
// meaning.
void MimeMessage2::getTextCharsetName(StringBuffer &out) const {
    if (typeBegins(m_contentType, "text") || typeBegins(m_contentType, "message"))
        out.append(m_charset.getName());
}

bool MimeMessage2::isMultipart() const {
    return typeBegins(m_contentType, "multipart");
}

bool MimeMessage2::isMultipartMixed() const {
    return typeIs(m_contentType, "multipart/mixed");
}

bool MimeMessage2::isMultipartRelated() const {
    return typeIs(m_contentType, "multipart/related");
}

bool MimeMessage2::isMultipartAlternative() const {
    return typeIs(m_contentType, "multipart/alternative");
}

bool MimeMessage2::isMultipartVoiceMessage() const {
    return typeIs(m_contentType, "multipart/voice-message");
}

// Any protocol other than PGP's counts, and so does a missing one, so a multipart/signed node
// without that parameter still reaches the signature check.
bool MimeMessage2::isMultipartSigned() const {
    // The cached protocol, which also reads the RFC 2231 form "protocol*=".
    return typeIs(m_contentType, "multipart/signed") &&
           !m_protocol.equalsIgnoreCase("application/pgp-signature");
}

namespace {

bool isPkcs7Mime(const StringBuffer &type) {
    return typeIs(type, "application/pkcs7-mime") || typeIs(type, "application/x-pkcs7-mime");
}

// GroupWise labels its opaque signed data as enveloped: its DER has 0x32 as third byte.
bool looksLikeGroupWiseSigned(const DataBuffer &body, const MimeHeader &header) {
    // The size is tested first, so byteAt is not reached on a body that is too short.
    if (body.getSize() < 4 || body.byteAt(2) != 0x32)
        return false;
    // The byte alone could turn up in other data, so the node's own X-Mailer must name GroupWise
    // as well.
    StringBuffer mailer;
    header.getField("X-Mailer", mailer);
    return mailer.containsSubstringNoCase("GroupWise");
}

} // namespace

// Together with isOpaqueSigned this splits the pkcs7-mime nodes in two without overlap:
// "signed-data" or the GroupWise form is signed, and everything else, a missing smime-type
// included, is enveloped.
bool MimeMessage2::isEnvelopedData() const {
    return isPkcs7Mime(m_contentType) && !m_smimeType.equalsIgnoreCase("signed-data") &&
           !looksLikeGroupWiseSigned(m_body, m_header);
}

bool MimeMessage2::isOpaqueSigned() const {
    return isPkcs7Mime(m_contentType) && (looksLikeGroupWiseSigned(m_body, m_header) ||
                                          m_smimeType.equalsIgnoreCase("signed-data"));
}

bool MimeMessage2::isAttachment() const {
    return m_disposition.equalsIgnoreCase("attachment");
}

bool MimeMessage2::isSignaturePart() const {
    return typeIs(m_contentType, "application/x-pkcs7-signature") ||
           typeIs(m_contentType, "application/pkcs7-signature");
}

// Tests this node as well as its descendants. The walk does not stop at a hit; `found` merely
// spares the remaining nodes the test.
bool MimeMessage2::containsEnveloped() const {
    bool found = false;
    forEachNode(this, [&](const MimeMessage2 &node) { found = found || node.isEnvelopedData(); });
    return found;
}

bool MimeMessage2::containsSigned() const {
    bool found = false;
    forEachNode(this, [&](const MimeMessage2 &node) {
        found = found || node.isMultipartSigned() || node.isOpaqueSigned();
    });
    return found;
}

// These are the same four names for which refreshField keeps cached values.
bool MimeMessage2::isContentFieldName(const char *name) {
    return stricmpNullSafe(name, "content-type") == 0 || stricmpNullSafe(name, "content-id") == 0 ||
           stricmpNullSafe(name, "content-transfer-encoding") == 0 ||
           stricmpNullSafe(name, "content-disposition") == 0;
}

// The starting node is not tested itself, so calling this on a multipart/related looks for another
// one below it.
MimeMessage2 *MimeMessage2::findMultipartRelated() const {
    // Depth first in child order, descending only into multipart children.
    std::vector<std::pair<const MimeMessage2 *, int>> stack{{this, 0}};
    while (!stack.empty()) {
        auto &[node, next] = stack.back();
        if (next >= node->getNumParts()) {
            stack.pop_back();
            continue;
        }
        // The child index is advanced through the reference into the stack before emplace_back
        // runs, since that call may move the storage and leave the reference dangling.
        MimeMessage2 *child = node->getPart(next++);
        if (!child)
            continue;
        if (typeIs(child->m_contentType, "multipart/related"))
            return child;
        if (child->isMultipart())
            stack.emplace_back(child, 0);
    }
    return nullptr;
}

// Works level by level. The children are scanned in order for HTML, and if none is found the
// search goes down into the first multipart child; its multipart siblings are not entered. For a
// mixed part holding a related part and a PDF, the related part is searched next.
MimeMessage2 *MimeMessage2::findHtmlPart() const {
    const MimeMessage2 *node = this;
    while (true) {
        // A node that is itself an alternative settles the answer, even when that is null. An
        // alternative met as a child and lacking HTML lets the scan go on.
        if (node->isMultipartAlternative())
            return htmlAlternative(*node);
        const MimeMessage2 *multipartChild = nullptr;
        for (int i = 0; i < node->getNumParts(); ++i) {
            MimeMessage2 *child = node->getPart(i);
            if (!child)
                continue;
            if (child->isMultipartAlternative()) {
                if (MimeMessage2 *found = htmlAlternative(*child))
                    return found;
            } else if (child->m_contentType.containsSubstringNoCase("text/html")) {
                return child;
            }
            if (!multipartChild && child->isMultipart())
                multipartChild = child;
        }
        if (!multipartChild)
            break;
        node = multipartChild;
    }
    // Covers a message without sub-parts whose own body is the HTML. The cast is needed because
    // the walk holds const pointers while the result is mutable.
    return typeIs(node->m_contentType, "text/html") ? const_cast<MimeMessage2 *>(node) : nullptr;
}

// Follows first children only, so it finds less than findHtmlPart: for a mixed part with a PDF
// first and HTML second it returns false. The body bytes are appended to `out` as stored, without
// charset conversion.
bool MimeMessage2::getHtmlBody(DataBuffer &out) const {
    const MimeMessage2 *node = this;
    while (!node->isMultipartAlternative() && node->getPart(0))
        node = node->getPart(0);
    if (!node->isMultipartAlternative()) {
        if (!typeIs(node->m_contentType, "text/html"))
            return false;
        out.append(node->m_body);
        return true;
    }
    const MimeMessage2 *html = htmlAlternative(*node);
    if (!html)
        return false;
    out.append(html->m_body);
    return true;
}

namespace {

// A missing or empty field adds nothing to the list.
void appendAddresses(const MimeMessage2 &node, const char *field, ExtPtrArray &out) {
    StringBuffer value;
    node.getHeaderFieldUtf8(field, value);
    if (value.getSize() > 0)
        Rfc822Address::parseAddressList(value.getString(), out, false);
}

} // namespace

void MimeMessage2::getToAddresses(ExtPtrArray &out) const {
    appendAddresses(*this, "To", out);
}

void MimeMessage2::getCcAddresses(ExtPtrArray &out) const {
    appendAddresses(*this, "Cc", out);
}

// Reading has a side effect: the Bcc field is removed afterwards, so a later rendering does not
// disclose those recipients. The addresses must be kept from this call, as the next one finds no
// field.
void MimeMessage2::getBccAddresses(ExtPtrArray &out) {
    appendAddresses(*this, "Bcc", out);
    setHeaderField("Bcc", "");
}

// Goes through the whole tree. Nodes without a name or filename are passed over, so that none is
// given an empty one.
void MimeMessage2::stripPathsFromNames() {
    StringBuffer text;
    forEachNode(this, [&](MimeMessage2 &node) {
        if (node.m_filename.getSize() > 0) {
            text.setSb(node.m_filename);
            text.stripDirectory();
            node.setFilename(text.getString());
        }
        if (node.m_name.getSize() > 0) {
            text.setSb(node.m_name);
            text.stripDirectory();
            node.setName(text.getString());
        }
    });
}

// Appends to `out`, so callers pass an empty buffer and add any suffix afterwards. The UUID text
// is 36 characters and a NUL, and the offsets step over its dashes:
// 01234567-89ab-cdef-0123-456789abcdef gives 012_3456_89abcdef.456789ab after the prefix. The "=_"
// in the prefix cannot occur in quoted-printable or base64 text, so such a body cannot contain the
// boundary.
void MimeMessage2::generateBoundary(StringBuffer &out) {
    char uuid[37];
    platform::newUuidText(uuid);
    out.append("----=_vantrel_");
    out.appendN(uuid, 3);
    out.appendChar('_');
    out.appendN(uuid + 3, 4);
    out.appendChar('_');
    out.appendN(uuid + 9, 4);
    out.appendN(uuid + 14, 4);
    out.appendChar('.');
    out.appendN(uuid + 24, 8);
}

// A null or unknown extension gives the generic binary type, so the result is never null for
// those.
const char *MimeMessage2::getContentTypeByExt(const char *extension) {
    for (const ExtensionRow &row : kContentTypesByExtension)
        if (extension && stricmpNullSafe(row.extension, extension) == 0)
            return row.contentType;
    return "application/octet-stream";
}

// Decides between the two encodings for 8-bit text: 932 falls in the range 901 to 999 and gives
// true, 65001 is above 50000 and gives true, while 1252 matches nothing and gives false.
bool MimeMessage2::isBase64CodePage(int codePage) {
    if (codePage >= 50000 || codePage == 874 || (codePage >= 901 && codePage <= 999) ||
        (codePage >= 20833 && codePage < 22000))
        return true;
    for (int cp : {1200, 1201, 1361, 10001, 10002, 10003, 10021})
        if (codePage == cp)
            return true;
    return false;
}

// Null means that the encoding can stay. A part marked "8bit" or "binary" is always given a new
// one, even if its body is 7-bit; one marked "7bit" or not at all only if the body has 8-bit
// bytes; base64 and quoted-printable are left alone.
const char *MimeMessage2::sevenBitEncodingFor(const StringBuffer &transferEncoding,
                                              const StringBuffer &contentType, bool bodyIs7bit,
                                              int codePage) {
    const bool marked8bit = transferEncoding.equalsIgnoreCase("8bit") ||
                            transferEncoding.equalsIgnoreCase("binary");
    const bool unmarked =
        transferEncoding.getSize() == 0 || transferEncoding.equalsIgnoreCase("7bit");
    if (!marked8bit && !(unmarked && !bodyIs7bit))
        return nullptr;
    // An empty content type counts as text, the MIME default. With code page 1252, text/html gets
    // quoted-printable; with 932 it gets base64, as image/png does with either.
    const bool text = typeBegins(contentType, "text/") || contentType.getSize() == 0;
    return text && !isBase64CodePage(codePage) ? "quoted-printable" : "base64";
}

// Multipart and message/rfc822 nodes are passed over because MIME does not allow base64 or
// quoted-printable on them; the children in the tree are visited in their own right.
void MimeMessage2::encode8bitLeaves() {
    forEachNode(this, [](MimeMessage2 &node) {
        if (node.hasChildren() || node.isMultipart() || typeIs(node.m_contentType, "message/rfc822"))
            return;
        if (const char *encoding = sevenBitEncodingFor(node.m_encoding, node.m_contentType,
                                                       node.m_body.is7bit(),
                                                       node.m_charset.getCodePage()))
            node.setEncoding(encoding);
    });
}

namespace {

// Checks one node for verifyDetachedSignatures: false when a signed node fails; a verified
// signed node adds one to `verified`.
bool checkSignedNode(const MimeMessage2 &node, int &verified, LogBase &log) {
    // An unsigned node is logged but is no failure, because the walk also brings plain leaves and
    // the signature parts here. It does not add to `verified` either.
    if (!node.isMultipartSigned()) {
        log.logError("Cannot verify detached signature, message not signed");
        log.logData("content-type", node.getContentType());
        return true;
    }
    if (node.getNumParts() != 2) {
        log.logError("Cannot verify detached signature - message must have 2 subparts");
        return false;
    }
    const MimeMessage2 *content = node.getPart(0);
    const MimeMessage2 *signature = node.getPart(1);
    if (!content || !signature) {
        log.logError("Cannot verify detached signature -- message must have 2 subparts");
        return false;
    }
    // Accepts the two children in either order. Only the local pointers are swapped, not the parts
    // in the tree.
    if (content->isSignaturePart())
        std::swap(content, signature);
    if (!signature->isSignaturePart()) {
        log.logError("Cannot verify detached signature, 2nd subpart is not a signature");
        log.logData("content-type", signature->getContentType());
        return false;
    }
    // The signed bytes are the content part exactly as it was received, with the NUL bytes
    // kept as markers in the text turned back into NUL.
    const StringBuffer &raw = content->getRawText();
    DataBuffer data;
    MimeMessage2::decodeNulMarkers(raw.getString(), static_cast<uint32_t>(raw.getSize()), data);
    VT_Crypt crypt;
    Certificate *signer = nullptr;
    const bool ok = crypt.verifyDetachedSignature(signature->getBodyDb(), data.getData2(),
                                                  data.getSize(), nullptr, &signer, &log);
    if (!ok)
        log.logError("Failed to verify detached signature");
    // The signer may be present whether or not the check succeeded, so it is logged and deleted
    // independently of `ok`.
    if (signer) {
        StringBuffer name;
        signer->getIssuerName(name);
        log.logData("signature_cert_issuer", name.getString());
        name.clear();
        signer->getSubjectName(name);
        log.logData("signature_cert_subject", name.getString());
        delete signer;
    }
    if (ok)
        ++verified;
    return ok;
}

} // namespace

// Succeeds only if no signed node fails and at least one verifies. For a multipart/signed with a
// text and a signature, both leaves are passed over, the root verifies, the count is 1 and the
// result is true; a plain text message ends with 0 and gives false.
bool MimeMessage2::verifyDetachedSignatures(LogBase *log) {
    LogNull none;
    LogBase &out = log ? *log : none;
    int verified = 0;
    // Children first, in order; the first failure ends the check.
    std::vector<std::pair<const MimeMessage2 *, int>> stack{{this, 0}};
    while (!stack.empty()) {
        auto &[node, next] = stack.back();
        if (next < node->getNumParts()) {
            if (const MimeMessage2 *child = node->getPart(next++))
                stack.emplace_back(child, 0);
            continue;
        }
        // The pointer is copied first, because pop_back destroys the entry that `node` refers to.
        const MimeMessage2 *done = node;
        stack.pop_back();
        if (!checkSignedNode(*done, verified, out))
            return false;
    }
    // A tree without a signed node is not a verified one.
    return verified > 0;
}

} // namespace vantrel
