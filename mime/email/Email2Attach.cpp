// E-mail attachments, attached messages and related items (RFC 2046 section 5.1.3, RFC 2387,
// RFC 2183), the part builders and the content types of file extensions.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "mime/email/Email2.h"
#include "mime/email/EmailTreeWalk.h"
#include "mime/header/EncodedWordMarker.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace vantrel {

namespace {

// The extension is held without its dot, because contentTypeForName looks up the text after the
// last dot.
struct ExtensionRow {
    const char *extension;
    const char *contentType;
};

// The table is searched from the top and the first match wins, so a second row for the same
// extension would have no effect.
const ExtensionRow kContentTypes[] = {
#include "mime/email/Email2ContentTypes.inc"
};

bool startsWithNoCase(const char *text, const char *prefix) {
    return strnicmpNullSafe(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool equalsNoCase(const StringBuffer &text, const char *value) {
    return text.equalsIgnoreCase(value);
}

// Slots may be null, so the first part is not necessarily the one in slot 0.
Email2 *firstPart(const Email2 *node) {
    for (int i = 0; i < node->getNumParts(); ++i)
        if (Email2 *part = node->getPart(i))
            return part;
    return nullptr;
}

// The text after the last '/', else after the last '\', else the whole text.
const char *lastPathComponent(const char *path) {
    // A slash takes precedence even when a backslash follows it: "a/b\c" gives "b\c". The result
    // points into path, so it is valid only as long as path is, and it is empty when path ends in
    // the separator.
    if (const char *slash = std::strrchr(path, '/'))
        return slash + 1;
    if (const char *backslash = std::strrchr(path, '\\'))
        return backslash + 1;
    return path;
}

// A type given by the caller wins, but one made of blanks counts as none. Then the extension
// decides, so "photo.old.PNG" is looked up as "png", and a name without a known extension falls
// back to application/octet-stream.
void contentTypeForName(const char *name, const char *given, StringBuffer &out) {
    out.setString(given ? given : "");
    out.trim();
    if (out.getSize() > 0)
        return;
    if (const char *dot = std::strrchr(name, '.')) {
        StringBuffer ext(dot + 1);
        ext.toLowerCaseAscii();
        Email2::getContentTypeByExt(ext.getString(), out);
    }
    if (out.getSize() == 0)
        out.setString("application/octet-stream");
}

} // namespace

// Appends to out and writes nothing for an unknown extension. The caller recognises that case by
// out still being empty.
void Email2::getContentTypeByExt(const char *extension, StringBuffer &out) {
    if (!extension)
        return;
    for (const ExtensionRow &row : kContentTypes) {
        if (stricmpNullSafe(row.extension, extension) == 0) {
            out.append(row.contentType);
            return;
        }
    }
}

bool Email2::isAttachment(const Email2 *node, bool inlineMedia) {
    const char *type = node->getContentType();
    // Enclosed messages are counted by attachedMessages instead. The exception is one sent with
    // attachment disposition and a file name ending in .mht, which is treated as a file.
    if (node->isMessageRfc822()) {
        StringBuffer lower(node->m_filename);
        lower.toLowerCaseAscii();
        return equalsNoCase(node->m_disposition, "attachment") && lower.endsWith(".mht");
    }
    if (equalsNoCase(node->m_disposition, "attachment") ||
        node->m_contentType.equalsIgnoreCase("application/pdf"))
        return true;
    // Without an inline disposition a part needs a name together with base64 encoding, or one of
    // the two listed types. Beyond this point the disposition is known to be inline.
    if (!equalsNoCase(node->m_disposition, "inline"))
        return (node->m_name.getSize() > 0 && equalsNoCase(node->m_transferEncoding, "base64")) ||
               node->m_contentType.equalsIgnoreCase("application/edifact") ||
               node->m_contentType.equalsIgnoreCase("application/smil");
    if (node->isMultipart())
        return false;
    if (node->m_filename.getSize() > 0)
        return true;
    // Inline media without a file name counts only if the caller asks for it. The callers do so
    // inside multipart/mixed, where such a part stands by itself.
    if (inlineMedia &&
        (startsWithNoCase(type, "image/") || startsWithNoCase(type, "application/") ||
         startsWithNoCase(type, "audio/") || startsWithNoCase(type, "video/")))
        return true;
    return startsWithNoCase(type, "image/") && node->m_contentType.containsSubstringNoCase("-tiff");
}

// Narrower than isAttachment: neither the PDF type nor an inline file name is enough here. An
// inline part with a file name counts only if it also has a name and base64 encoding.
bool Email2::isAttachmentPart(const Email2 *node) {
    if (node->isMessageRfc822()) {
        StringBuffer lower(node->m_filename);
        lower.toLowerCaseAscii();
        return equalsNoCase(node->m_disposition, "attachment") && lower.endsWith(".mht");
    }
    return equalsNoCase(node->m_disposition, "attachment") ||
           (node->m_name.getSize() > 0 && equalsNoCase(node->m_transferEncoding, "base64")) ||
           node->m_contentType.equalsIgnoreCase("application/edifact") ||
           node->m_contentType.equalsIgnoreCase("application/smil");
}

// Items of a related node are normally shown by its root document, an embedded image for example,
// so a name or media type proves nothing here. Only PDF or an explicit attachment disposition
// counts.
bool Email2::isAttachmentInRelated(const Email2 *node) {
    if (node->isMessageRfc822())
        return false;
    return node->m_contentType.equalsIgnoreCase("application/pdf") ||
           equalsNoCase(node->m_disposition, "attachment");
}

// With stop at -1 this gathers all attachments into list; with an index it walks the same way,
// detaches that one and returns true. The list holds plain pointers: gathered parts still belong
// to the tree, and only a detached one passes to the caller.
bool Email2::collectAttachments(Email2 *node, bool inlineMedia, ExtPtrArray &list, int stop) {
    // The node itself can be the single attachment, as in a message whose whole body is a file. It
    // has no parent here to be taken from, so it can be counted but not dropped.
    if (isAttachment(node, inlineMedia) && !node->isMultipart()) {
        if (stop != -1)
            return false;
        list.append(node);
        return true;
    }
    // A found attachment is taken out of its parent when it is the one at the stop index.
    auto found = [&](Email2 *parent, int index, Email2 *part) {
        // The list size is the index the next find will get. With stop at 2, two finds are
        // recorded first; the third meets size 2, leaves its parent and lands at position 2, where
        // dropAttachment picks it up.
        if (stop >= 0 && list.getSize() == stop) {
            parent->m_parts.removeAt(index);
            list.append(part);
            return true;
        }
        list.append(part);
        return false;
    };
    // An own stack replaces recursion. Each entry remembers the next slot to visit, so after a
    // sub-part is done its parent continues where it stopped, and the finds come in document
    // order.
    struct Item {
        Email2 *node;
        int next;
    };
    std::vector<Item> stack{{node, 0}};
    while (!stack.empty()) {
        Item &item = stack.back();
        Email2 *n = item.node;
        if (item.next >= n->m_parts.getSize()) {
            stack.pop_back();
            continue;
        }
        // The slot number is advanced and copied before anything is pushed. A push may move the
        // vector's storage, after which the reference item is no longer valid, so only n and index
        // are used further down.
        const int index = item.next++;
        Email2 *part = n->getPart(index);
        if (!part)
            continue;
        const bool attachment = (n->isMultipartMixed() && isAttachment(part, true)) ||
                                (n->isMultipartRelated() && isAttachmentInRelated(part));
        if (attachment) {
            if (found(n, index, part))
                return true;
            continue;
        }
        // Mixed nodes are searched through their related, mixed and alternative sub-parts, and
        // alternative nodes through all of theirs. Sub-parts of a related node are tested but not
        // entered.
        const bool search =
            (n->isMultipartMixed() && (part->isMultipartRelated() || part->isMultipartMixed() ||
                                       part->isMultipartAlternative())) ||
            n->isMultipartAlternative();
        if (!search)
            continue;
        // The searched sub-part may be an attachment itself; it counts at its place, so that
        // the indexes of a gathering and of a drop agree.
        if (isAttachment(part, n->isMultipartMixed()) && !part->isMultipart()) {
            if (found(n, index, part))
                return true;
            continue;
        }
        stack.push_back({part, 0});
    }
    return stop == -1 ? false : list.getSize() == stop + 1;
}

// The tree is walked anew for each call. An index is therefore only good until parts are added or
// dropped; after a drop the later attachments move down by one.
int Email2::getNumAttachments() {
    ExtPtrArray list;
    collectAttachments(this, isMultipartMixed(), list, -1);
    return list.getSize();
}

Email2 *Email2::getAttachment(int index) {
    ExtPtrArray list;
    collectAttachments(this, isMultipartMixed(), list, -1);
    return list.elementAtT<Email2>(index);
}

bool Email2::dropAttachment(int index) {
    if (index < 0)
        return false;
    ExtPtrArray list;
    if (!collectAttachments(this, isMultipartMixed(), list, index))
        return false;
    // The part has already been detached from its parent, so nothing else refers to it and it has
    // to be freed here.
    delete list.elementAtT<Email2>(index);
    return true;
}

void Email2::dropAttachments() {
    std::vector<Email2 *> stack{this};
    while (!stack.empty()) {
        Email2 *node = stack.back();
        stack.pop_back();
        // Runs from the last slot down, since removeAt moves the later parts forward and an
        // ascending loop would step over the one after each removal.
        for (int i = node->m_parts.getSize() - 1; i >= 0; --i) {
            Email2 *part = node->getPart(i);
            if (!part)
                continue;
            if ((node->isMultipartMixed() && isAttachment(part, true)) ||
                (node->isMultipartRelated() && isAttachmentInRelated(part))) {
                node->m_parts.removeAt(i);
                delete part;
            }
        }
        // Sub-parts are pushed only after the deletions in this node, so the stack cannot hold a
        // pointer to a part that was just freed.
        for (int i = node->m_parts.getSize() - 1; i >= 0; --i) {
            Email2 *part = node->getPart(i);
            if (part && (part->isMultipartRelated() || part->isMultipartMixed()))
                stack.push_back(part);
        }
    }
}

bool Email2::setAttachmentHeaderField(int index, const char *name, const char *value) {
    Email2 *part = getAttachment(index);
    if (!part)
        return false;
    part->setHeaderField(name, value);
    return true;
}

void Email2::getAttachmentFilename(StringBuffer &out) const {
    out.clear();
    if (m_filename.getSize() > 0) {
        out.setSb(m_filename);
    } else if (m_name.getSize() > 0) {
        out.setSb(m_name);
    } else {
        // The location serves as a name only if it has a dot, which suggests a file rather than a
        // bare identifier. The fixed name at the end means that the result is not left empty for
        // lack of a name.
        StringBuffer location;
        if (m_header.getField("content-location", location) && location.containsChar('.'))
            out.setSb(location);
        else
            out.setString("attachedFile.dat");
    }
    if (hasEncodedWordMarker(out))
        ContentCoding::decodeEncodedWordsToUtf8(out);
}

void Email2::setAttachmentFilename(const char *name) {
    // The name is copied first because it may point into one of this part's own strings, which the
    // setters below can rewrite. setContentType takes the full set of parameters, so the present
    // ones are handed back to it to survive the change.
    const StringBuffer copy(name ? name : "");
    setContentType(m_contentType.getString(), copy.getString(), m_protocol.getString(),
                   m_micalg.getString(), m_charset, m_boundary.getString(), m_smimeType.getString(),
                   m_typeParam.getString());
    // A part without disposition (a related item) gets none: a Content-Disposition field that
    // starts with its parameter is no field a reader understands.
    if (m_disposition.getSize() > 0) {
        const StringBuffer disposition(m_disposition);
        setDisposition(disposition.getString(), copy.getString());
    }
}

void Email2::removeAttachmentPaths() {
    forEachEmailNode(this, [](Email2 &node) {
        // Parts without any name are left alone. For them getAttachmentFilename would supply its
        // fixed default, and a plain text body would suddenly carry a file name.
        if (node.m_filename.getSize() == 0 && node.m_name.getSize() == 0)
            return;
        StringBuffer name;
        node.getAttachmentFilename(name);
        node.setAttachmentFilename(lastPathComponent(name.getString()));
    });
}

namespace {

// The index is a slot in the parent's part list and holds only until that list changes, so a
// gathered list serves for one removal at most.
struct AttachedMessage {
    Email2 *parent; // null for a node that is itself message/rfc822
    int index;
    Email2 *part;
};

// The message/rfc822 sub-parts of multipart/mixed and multipart/report nodes in document
// order; other multipart sub-parts are searched.
std::vector<AttachedMessage> attachedMessages(Email2 *top) {
    std::vector<AttachedMessage> found;
    if (top->isMessageRfc822()) {
        found.push_back({nullptr, 0, top});
        return found;
    }
    struct Item {
        Email2 *node;
        int next;
    };
    std::vector<Item> stack{{top, 0}};
    while (!stack.empty()) {
        Item &item = stack.back();
        Email2 *n = item.node;
        if (item.next >= n->getNumParts()) {
            stack.pop_back();
            continue;
        }
        const int index = item.next++;
        Email2 *part = n->getPart(index);
        if (!part)
            continue;
        // A message that is found is not entered, so messages enclosed in it are not counted. The
        // numbering covers only those that belong directly to this mail.
        if ((n->isMultipartMixed() || n->isMultipartReport()) && part->isMessageRfc822())
            found.push_back({n, index, part});
        else if (part->isMultipart())
            stack.push_back({part, 0});
    }
    return found;
}

} // namespace

int Email2::getNumAttachedMessages() const {
    return static_cast<int>(attachedMessages(const_cast<Email2 *>(this)).size());
}

bool Email2::getAttachedMessageFilename(int index, StringBuffer &out) const {
    const auto found = attachedMessages(const_cast<Email2 *>(this));
    if (index < 0 || index >= static_cast<int>(found.size()))
        return false;
    found[static_cast<size_t>(index)].part->getFilename(out);
    return true;
}

bool Email2::dropAttachedMessage(int index) {
    const auto found = attachedMessages(this);
    if (index < 0 || index >= static_cast<int>(found.size()))
        return false;
    const AttachedMessage &m = found[static_cast<size_t>(index)];
    // A node that is itself the message has no parent to be removed from, so it cannot be dropped
    // through itself.
    if (!m.parent)
        return false;
    m.parent->m_parts.removeAt(m.index);
    delete m.part;
    return true;
}

void Email2::dropAttachedMessages() {
    // Index 0 is used each time because every call gathers the list afresh and the next message
    // has moved to the front. The loop ends when none is left, or at once if this node is the
    // message itself.
    while (dropAttachedMessage(0)) {
    }
}

Email2 *Email2::getAttachedMessage(int index, LogBase &log) {
    const auto found = attachedMessages(this);
    if (index < 0 || index >= static_cast<int>(found.size()))
        return nullptr;
    const AttachedMessage &m = found[static_cast<size_t>(index)];
    // A node that is itself message/rfc822 is read as it stands; an attached one is unwrapped.
    return readAttachedMessage(m.part->m_body, m.parent != nullptr, log);
}

Email2 *Email2::findRelatedPart() {
    Email2 *found = nullptr;
    // The walk has no early exit, so the test on found keeps the first related node visited and
    // ignores the later ones.
    forEachEmailNode(this, [&](Email2 &node) {
        if (!found && node.isMultipartRelated())
            found = &node;
    });
    return found;
}

namespace {

int countParts(const Email2 *node) {
    int count = 0;
    for (int i = 0; i < node->getNumParts(); ++i)
        if (node->getPart(i))
            ++count;
    return count;
}

// The slot of the n-th non-null sub-part, or -1.
int slotOfPart(const Email2 *node, int n) {
    // The counter falls only at filled slots, because the test for null comes first. For the slots
    // A, null, B and n = 1, A lowers n to 0, the null is passed over and B matches, giving slot 2.
    for (int i = 0; i < node->getNumParts(); ++i)
        if (node->getPart(i) && n-- == 0)
            return i;
    return -1;
}

} // namespace

int Email2::getNumRelatedItems() {
    const Email2 *related = findRelatedPart();
    // The first part of a related node is the document that the others belong to, not an item. It
    // is subtracted, and max keeps a node without parts from giving -1.
    return related ? std::max(countParts(related) - 1, 0) : 0;
}

Email2 *Email2::getRelatedItem(int index) {
    const Email2 *related = findRelatedPart();
    if (!related || index < 0)
        return nullptr;
    // Item 0 is the second filled slot, as the root document comes before it.
    return related->getPart(slotOfPart(related, index + 1));
}

namespace {

// Descends through first sub-parts to a multipart/related node; null when there is none.
Email2 *relatedByFirstParts(Email2 *node) {
    while (node && !node->isMultipartRelated())
        node = firstPart(node);
    return node;
}

} // namespace

bool Email2::dropRelatedItem(int index) {
    Email2 *related = relatedByFirstParts(this);
    if (!related || index < 0)
        return false;
    const int slot = slotOfPart(related, index + 1);
    if (slot < 0)
        return false;
    delete static_cast<Email2 *>(related->m_parts.removeAt(slot));
    return true;
}

void Email2::dropRelatedItems() {
    Email2 *related = relatedByFirstParts(this);
    if (!related)
        return;
    // The root document is the first filled slot, not always slot 0. Going downwards, removals
    // above keep do not shift it, and once it has been passed its changed position no longer
    // matters.
    const int keep = slotOfPart(related, 0);
    for (int i = related->m_parts.getSize() - 1; i >= 0; --i) {
        if (i == keep)
            continue;
        delete static_cast<Email2 *>(related->m_parts.removeAt(i));
    }
}

// Takes over part in each case: it ends up in the tree, or is deleted when no container can be
// made. The caller must not free it.
void Email2::addRelatedItem(Email2 *part) {
    if (!part)
        return;
    if (Email2 *related = findRelatedPart()) {
        related->m_parts.append(part);
        return;
    }
    // Without a mixed node the whole present content becomes the root document of a new related
    // node, and the item follows it.
    if (!isMultipartMixed()) {
        wrapInRelated();
        m_parts.append(part);
        return;
    }
    Email2 *container = createMultipartRelated();
    if (!container) {
        delete part;
        return;
    }
    container->removeContainerFields();
    // In a mixed node the body has to be found first: an alternative part if there is one, else
    // the first part that is not multipart. From text and PDF this makes a related node with text
    // and the new item, followed by the PDF.
    int take = -1;
    for (int i = 0; i < m_parts.getSize() && take < 0; ++i)
        if (Email2 *p = getPart(i); p && p->isMultipartAlternative())
            take = i;
    for (int i = 0; i < m_parts.getSize() && take < 0; ++i)
        if (Email2 *p = getPart(i); p && !p->isMultipart())
            take = i;
    if (take >= 0)
        container->m_parts.append(m_parts.removeAt(take));
    container->m_parts.append(part);
    // The container goes to the front even if the body came from a later slot, so that it is
    // displayed before the attachments.
    m_parts.insertAt(0, container);
}

namespace {

// The shared start of every part builder: content type, name and transfer encoding.
Email2 *newPartFor(Email2 *part, const char *pathOrName, const char *contentType) {
    // A null part is passed through, so the builders need just one check for failure after this
    // call. Only the last path component becomes the name, which keeps the sender's directories
    // out of the mail.
    if (!part)
        return nullptr;
    StringBuffer type;
    contentTypeForName(pathOrName, contentType, type);
    part->setContentType(type.getString(), lastPathComponent(pathOrName), "", "", Charset(), "", "",
                         "");
    part->setTransferEncoding(startsWithNoCase(type.getString(), "text") ? "quoted-printable"
                                                                         : "base64");
    return part;
}

// An enclosed message is never base64 or quoted-printable (RFC 2046 section 5.2.1): readers
// would parse the encoded text as the message.
void settleMessageEncoding(Email2 *part) {
    // Has to run once the body is in place, since the bytes decide between 7bit and 8bit, and
    // after newPartFor, whose choice of base64 it overrides.
    if (part && part->isMessageRfc822())
        part->setTransferEncoding(part->getBodyDb().is7bit() ? "7bit" : "8bit");
}

bool loadFile(const char *path, DataBuffer &out) {
    return out.loadFileUtf8(path, nullptr);
}

} // namespace

Email2 *Email2::createFileAttachment(const char *path, const char *contentType, LogBase &) {
    if (!path || !*path)
        return nullptr;
    DataBuffer data;
    // The file is read before the part is created, so a file that cannot be loaded leaves nothing
    // to free. The null result becomes false in addAttachmentPart.
    if (!loadFile(path, data))
        return nullptr;
    Email2 *part = newPartFor(createStrippedDefault(), path, contentType);
    if (!part)
        return nullptr;
    part->setDisposition("attachment", lastPathComponent(path));
    part->m_body.takeBuffer(data);
    settleMessageEncoding(part);
    return part;
}

Email2 *Email2::createDataAttachment(const char *name, const char *contentType, const void *bytes,
                                     uint32_t length) {
    if (!name || !*name)
        name = "attach.dat";
    Email2 *part = newPartFor(createStrippedDefault(), name, contentType);
    if (!part)
        return nullptr;
    part->setDisposition("attachment", lastPathComponent(name));
    if (bytes)
        part->m_body.append(bytes, length);
    settleMessageEncoding(part);
    return part;
}

Email2 *Email2::createRelatedFromFile(const char *path, const char *contentType, LogBase &log) {
    DataBuffer data;
    if (!path || !loadFile(path, data)) {
        log.logData("filename", path ? path : "");
        log.logError("File does not exist, or cannot open file.");
        return nullptr;
    }
    Email2 *part = newPartFor(createStrippedDefault(), path, contentType);
    if (!part)
        return nullptr;
    // The content ID is what the root document uses to refer to this item, by a cid reference for
    // instance.
    part->generateContentId();
    part->m_body.takeBuffer(data);
    return part;
}

Email2 *Email2::createInlineRelatedFromFile(const char *path, const char *name, LogBase &log) {
    DataBuffer data;
    if (!path || !loadFile(path, data)) {
        log.logData("filename", path ? path : "");
        log.logError("File does not exist, or cannot open file.");
        return nullptr;
    }
    Email2 *part = newPartFor(createStrippedDefault(), path, nullptr);
    if (!part)
        return nullptr;
    // The content type was found from the path, but the name shown to the reader is the given one,
    // which may differ from that of the file on disk.
    const StringBuffer given(name ? name : "");
    part->setAttachmentFilename(given.getString());
    part->setDisposition("inline", given.getString());
    part->generateContentId();
    part->m_body.takeBuffer(data);
    return part;
}

Email2 *Email2::createRelatedFromData(const char *name, const char *contentType, const void *bytes,
                                      uint32_t length) {
    if (!name || !*name)
        return nullptr;
    Email2 *part = newPartFor(createStrippedDefault(), name, contentType);
    if (!part)
        return nullptr;
    part->generateContentId();
    if (bytes)
        part->m_body.append(bytes, length);
    return part;
}

Email2 *Email2::createInlineRelatedFromData(const char *name, const void *bytes, uint32_t length) {
    if (!name || !*name)
        return nullptr;
    Email2 *part = newPartFor(createStrippedDefault(), name, nullptr);
    if (!part)
        return nullptr;
    part->generateContentId();
    part->setDisposition("inline", name);
    if (bytes)
        part->m_body.append(bytes, length);
    return part;
}

Email2 *Email2::createContainer(const char *contentType, const char *suffix) {
    // Built on the full default message so that it can stand at the top of a mail. Code that nests
    // a container calls removeContainerFields on it first.
    Email2 *part = createDefault();
    if (!part)
        return nullptr;
    part->setDefaultXMailer();
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append(suffix);
    part->setContentType(contentType, "", "", "", Charset(), boundary.getString(), "", "");
    return part;
}

Email2 *Email2::createMultipartMixed() {
    return createContainer("multipart/mixed", "_.MIX");
}

Email2 *Email2::createMultipartDigest() {
    return createContainer("multipart/digest", "");
}

Email2 *Email2::createMultipartRelated() {
    return createContainer("multipart/related", "_.REL");
}

void Email2::wrapInMixed() {
    // In a related node only the root document is wrapped. The node stays related and its items
    // keep their places.
    Email2 *target = this;
    if (isMultipartRelated() && firstPart(this))
        target = firstPart(this);
    // moveContentInto writes the content fields, as they stand in a stripped default message.
    auto *inner = new (std::nothrow) Email2();
    if (!inner)
        return;
    // The content has to move out before the new type is set, or inner would take over
    // multipart/mixed in place of the former type.
    target->moveContentInto(*inner);
    target->m_parts.append(inner);
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.MIX");
    target->setContentType("multipart/mixed", "", "", "", Charset(), boundary.getString(), "", "");
}

void Email2::wrapInRelated() {
    // The former type is saved before the content moves away. It becomes the type parameter of
    // multipart/related, which tells readers the type of the root part.
    const StringBuffer former(m_contentType);
    auto *inner = new (std::nothrow) Email2();
    if (!inner)
        return;
    moveContentInto(*inner);
    m_parts.append(inner);
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.REL");
    setContentType("multipart/related", "", "", "", Charset(), boundary.getString(), "",
                   former.getString());
}

void Email2::wrapRelatedInMixed() {
    if (!isMultipartRelated())
        return;
    Email2 *container = createMultipartRelated();
    if (!container)
        return;
    container->removeContainerFields();
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (Email2 *part = getPart(i))
            container->m_parts.append(part);
    // The parts now belong to the container, so the pointers are only forgotten here; deleting the
    // objects would leave the container with freed parts.
    m_parts.removeAll();
    // The container keeps the type of the related whole.
    if (m_typeParam.getSize() > 0)
        container->setContentTypeTypeParam(m_typeParam.getString());
    StringBuffer boundary;
    generateBoundary(boundary);
    boundary.append("_.MIX");
    // Must come before addAttachmentPart. That method would still see a related node otherwise and
    // call this one again without end. It also clears the type parameter, which is why the
    // container received it earlier.
    setContentType("multipart/mixed", "", "", "", Charset(), boundary.getString(), "", "");
    StringBuffer ignored;
    addAttachmentPart(container, ignored);
}

// On success the message owns the part. A null part gives false, so the result of a builder can be
// passed in directly without a check.
bool Email2::addAttachmentPart(Email2 *part, StringBuffer &outContentType) {
    if (!part)
        return false;
    // A mixed node is needed to hold attachments. A related node moves into it as a whole, so that
    // its items stay with their root document; other content becomes the first part.
    if (!isMultipartMixed()) {
        if (isMultipartRelated())
            wrapRelatedInMixed();
        else
            wrapInMixed();
    }
    // Tells the caller which type was used in the end, which matters when none was given and it
    // was found from the extension. It is appended to what outContentType already holds.
    outContentType.appendSb(part->m_contentType);
    m_parts.append(part);
    return true;
}

bool Email2::addFileAttachment(const char *path, const char *contentType,
                               StringBuffer &outContentType, LogBase &log) {
    return addAttachmentPart(createFileAttachment(path, contentType, log), outContentType);
}

bool Email2::addDataAttachment(const char *name, const char *contentType, const void *bytes,
                               uint32_t length, StringBuffer &outContentType) {
    return addAttachmentPart(createDataAttachment(name, contentType, bytes, length),
                             outContentType);
}

} // namespace vantrel
