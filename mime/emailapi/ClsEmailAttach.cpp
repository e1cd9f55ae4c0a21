// The Email facade: attachments, related items (RFC 2387) and attached messages in memory.
#include "include/mime/ClsEmail.h"

#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"
#include "platform/system/OsError.h"

#include <memory>
#include <new>

namespace vantrel {

namespace {

// Null is treated as empty text, so callers can use the result without a test of their own.
StringBuffer trimmed(const char *text) {
    StringBuffer sb(text ? text : "");
    sb.trimWhitespace();
    return sb;
}

// A Content-ID value trimmed, one leading "<" and one trailing ">" removed.
void bareContentId(const Email2 &part, XString &out) {
    StringBuffer id;
    part.getContentId(id);
    // Trimming comes first so that the brackets are the outermost characters: " <a@b> " gives
    // "a@b". One bracket goes from each end, so "<<a>>" gives "<a>".
    id.trimWhitespace();
    if (id.charAt(0) == '<')
        id.removeChunk(0, 1);
    if (id.lastChar() == '>')
        id.shorten(1);
    out.setFromUtf8(id.getString());
}

// A new related part's identifier as an HTML body's "cid:" reference names it.
void idWithoutBrackets(const Email2 &part, XString &out) {
    StringBuffer id;
    part.getContentId(id);
    // Unlike bareContentId, this removes the brackets wherever they stand and does not trim.
    id.removeCharOccurances('<');
    id.removeCharOccurances('>');
    out.setFromUtf8(id.getString());
}

// The e-mail object reads the file silently: the reason comes from the system's error of that
// read.
void logFileFailure(LogBase &log, const char *path) {
    // The error code is fetched before anything is logged, because a later system call made while
    // logging could overwrite it.
    const uint32_t error = platform::getLastError();
    log.logError("Failed to add file attachment");
    log.logData("filename", path);
    log.logData("osErrorInfo", platform::errorText(error).c_str());
}

} // namespace

// No content type is passed in; the one the e-mail object reports back in type becomes the output.
// On failure outContentType keeps its old value.
bool ClsEmail::AddFileAttachmentX(XString &path, XString &outContentType) {
    FacadeContext ctx(*this, "AddFileAttachment");
    StringBuffer type;
    if (!getEmail2()->addFileAttachment(path.getUtf8(), nullptr, type, getLog())) {
        logFileFailure(getLog(), path.getUtf8());
        return false;
    }
    outContentType.setFromUtf8(type.getString());
    return true;
}

// The caller's content type is trimmed and handed on. The type reported back is needed for the
// call but not returned.
bool ClsEmail::AddFileAttachment2(XString &path, XString &contentType) {
    FacadeContext ctx(*this, "AddFileAttachment");
    StringBuffer type;
    const StringBuffer given = trimmed(contentType.getUtf8());
    if (!getEmail2()->addFileAttachment(path.getUtf8(), given.getString(), type, getLog())) {
        logFileFailure(getLog(), path.getUtf8());
        return false;
    }
    return true;
}

bool ClsEmail::AddDataAttachmentX(XString &name, const DataBuffer &content) {
    FacadeContext ctx(*this, "AddDataAttachment");
    StringBuffer type;
    // The name is trimmed here, while AddDataAttachment2 passes name and content type on exactly
    // as given.
    const StringBuffer n = trimmed(name.getUtf8());
    if (!getEmail2()->addDataAttachment(n.getString(), nullptr, content.getData2(),
                                        content.getSize(), type)) {
        getLog().logError("Failed to add data attachment");
        return false;
    }
    return true;
}

bool ClsEmail::AddDataAttachment2(XString &name, const DataBuffer &content, XString &contentType) {
    FacadeContext ctx(*this, "AddDataAttachment2");
    StringBuffer type;
    if (!getEmail2()->addDataAttachment(name.getUtf8(), contentType.getUtf8(), content.getData2(),
                                        content.getSize(), type)) {
        getLog().logError("Failed to add data attachment");
        return false;
    }
    return true;
}

bool ClsEmail::AddStringAttachmentX(XString &name, XString &content) {
    FacadeContext ctx(*this, "AddStringAttachment");
    StringBuffer type;
    const StringBuffer n = trimmed(name.getUtf8());
    // The text is attached as its UTF-8 bytes, so the length is the UTF-8 size and not a count of
    // characters: "é" counts as 2.
    if (!getEmail2()->addDataAttachment(n.getString(), nullptr, content.getUtf8(),
                                        static_cast<uint32_t>(content.getSizeUtf8()), type)) {
        getLog().logError("Failed to add data attachment");
        return false;
    }
    return true;
}

// Stores the text in the named charset instead of UTF-8. The attachment's bytes and size therefore
// come from the converted buffer, not from content.
bool ClsEmail::AddStringAttachmentX2(XString &name, XString &content, XString &charset) {
    FacadeContext ctx(*this, "AddStringAttachment2");
    const StringBuffer n = trimmed(name.getUtf8());
    const StringBuffer cs = trimmed(charset.getAnsi());
    Charset target;
    target.setByName(cs.getString());
    DataBuffer bytes;
    content.getConvertedWithPreamble(target, bytes);
    StringBuffer type;
    if (!getEmail2()->addDataAttachment(n.getString(), nullptr, bytes.getData2(), bytes.getSize(),
                                        type)) {
        getLog().logError("Failed to add data attachment");
        return false;
    }
    return true;
}

int ClsEmail::get_NumAttachments() {
    return getEmail2()->getNumAttachments();
}

// Shows the pattern of the indexed getters: attachmentAt logs a bad index, the method returns
// false, and out is left as it was.
bool ClsEmail::GetAttachmentFilenameX(int index, XString &out) {
    FacadeContext ctx(*this, "GetAttachmentFilename");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    StringBuffer name;
    part->getAttachmentFilename(name);
    out.setFromUtf8(name.getString());
    return true;
}

bool ClsEmail::GetAttachmentContentTypeX(int index, XString &out) {
    FacadeContext ctx(*this, "GetAttachmentContentType");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    out.setFromUtf8(part->getContentType());
    return true;
}

bool ClsEmail::GetAttachmentContentIdX(int index, XString &out) {
    FacadeContext ctx(*this, "GetAttachmentContentID");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    bareContentId(*part, out);
    return true;
}

// A bad index gives 0, the same result as an empty attachment; the logged index error tells the
// two apart.
int ClsEmail::GetAttachmentSize(int index) {
    FacadeContext ctx(*this, "GetAttachmentSize");
    Email2 *part = attachmentAt(index);
    if (!part)
        return 0;
    // The size comes from the first body buffer the part reports; when it reports none, the part's
    // own body buffer is measured.
    const DataBuffer *body = part->getFirstBodyDb();
    return body ? static_cast<int>(body->getSize()) : static_cast<int>(part->getBodyDb().getSize());
}

bool ClsEmail::GetAttachmentData(int index, DataBuffer &out) {
    FacadeContext ctx(*this, "GetAttachmentData");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    part->getBodyData(out);
    return true;
}

// Common path of the four string getters for attachments and related items. It opens no log
// context of its own, because GetRelatedData or GetAttachmentData opens one and logs a bad index
// there. On such a failure out is not changed.
bool ClsEmail::partString(bool related, int index, XString &charset, bool crlf, XString &out) {
    DataBuffer bytes;
    const bool ok = related ? GetRelatedData(index, bytes) : GetAttachmentData(index, bytes);
    if (!ok)
        return false;
    DataBuffer utf8;
    // The bytes are read in the caller's charset and converted to code page 65001, which is UTF-8,
    // the form the line-end step and setFromUtf8 work on.
    EncodingConvert().convertFromName(charset.getAnsi(), 65001, bytes.getData2(), bytes.getSize(),
                                      utf8);
    StringBuffer text;
    text.appendDb(utf8);
    if (crlf) {
        // A CR goes before every LF that has none; CR LF pairs and lone CRs stay.
        StringBuffer lines;
        const char *p = text.getString();
        for (int i = 0; i < text.getSize(); ++i) {
            // The test looks at the source text, not at the output, so an added CR does not affect
            // the next character: "a\nb\r\nc" becomes "a\r\nb\r\nc", and "\n\n" becomes
            // "\r\n\r\n". The i == 0 case keeps the look-back inside the text.
            if (p[i] == '\n' && (i == 0 || p[i - 1] != '\r'))
                lines.appendChar('\r');
            lines.appendChar(p[i]);
        }
        text.setSb(lines);
    }
    out.setFromUtf8(text.getString());
    return true;
}

bool ClsEmail::GetAttachmentStringX(int index, XString &charset, XString &out) {
    return partString(false, index, charset, false, out);
}

bool ClsEmail::GetAttachmentStringCrLfX(int index, XString &charset, XString &out) {
    return partString(false, index, charset, true, out);
}

// The index is tested before the field name, so with both wrong the index error is the one logged.
bool ClsEmail::GetAttachmentHeaderX(int index, XString &fieldName, XString &out) {
    FacadeContext ctx(*this, "GetAttachmentHeader");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    const char *name = fieldName.getUtf8();
    if (!*name) {
        getLog().logError("Field name is empty");
        return false;
    }
    StringBuffer value;
    part->getHeaderField(name, value);
    out.setFromUtf8(value.getString());
    // A field that is absent and one that is empty both return false, with out set to the empty
    // value. Only an earlier return, for a bad index or an empty name, leaves out unchanged.
    return value.getSize() > 0;
}

// The index goes straight to the e-mail object, without attachmentAt. This method logs no index
// error and, being void, gives the caller no sign of one.
void ClsEmail::AddAttachmentHeaderX(int index, XString &fieldName, XString &fieldValue) {
    FacadeContext ctx(*this, "AddAttachmentHeader");
    getEmail2()->setAttachmentHeaderField(index, fieldName.getUtf8(), fieldValue.getUtf8());
}

bool ClsEmail::SetAttachmentFilenameX(int index, XString &filename) {
    FacadeContext ctx(*this, "SetAttachmentFilename");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    // The trimmed name is both logged and set, so the log shows what the part was given.
    const StringBuffer name = trimmed(filename.getUtf8());
    getLog().logData("filename", name.getString());
    part->setAttachmentFilename(name.getString());
    return true;
}

bool ClsEmail::SetAttachmentCharset(int index, XString &charset) {
    FacadeContext ctx(*this, "SetAttachmentCharset");
    Email2 *part = attachmentAt(index);
    if (!part)
        return false;
    // The charset must be set first, because the code page tested next is read back from the part
    // and not from the caller's name.
    part->setCharsetByName(charset.getAnsi());
    // For code pages that isBase64CodePage accepts, the transfer encoding becomes base64; for
    // others it stays as it was.
    if (Email2::isBase64CodePage(part->getCharset().getCodePage()))
        part->setTransferEncoding("base64");
    return true;
}

// The e-mail object itself judges the index, through the result of dropAttachment. After a success
// the attachments may be numbered differently, so indexes obtained earlier should be looked up
// again.
bool ClsEmail::DropSingleAttachment(int index) {
    FacadeContext ctx(*this, "DropSingleAttachment");
    Email2 &email = *getEmail2();
    if (email.dropAttachment(index))
        return true;
    // Here the values come before the error text.
    logIndexError("attachment", "num_attachments", index, email.getNumAttachments(), true);
    return false;
}

void ClsEmail::DropAttachments() {
    FacadeContext ctx(*this, "DropAttachments");
    getEmail2()->dropAttachments();
}

void ClsEmail::RemoveAttachmentPaths() {
    getEmail2()->removeAttachmentPaths();
}

// Builds the part from the file, reports its identifier, then adds it to the e-mail. If the file
// cannot be turned into a part, the e-mail and outContentId are not changed.
bool ClsEmail::AddRelatedContentX(XString &path, XString &outContentId) {
    FacadeContext ctx(*this, "AddRelatedFile");
    const StringBuffer p = trimmed(path.getUtf8());
    Email2 *part = Email2::createRelatedFromFile(p.getString(), nullptr, getLog());
    if (!part) {
        getLog().logError("Failed to add related file");
        return false;
    }
    // The identifier is read before the part is handed over; after addRelatedItem this method
    // neither uses nor frees the part. An identifier "<a@b>" is returned as "a@b", for use as
    // "cid:a@b".
    idWithoutBrackets(*part, outContentId);
    getEmail2()->addRelatedItem(part);
    return true;
}

// Same steps as AddRelatedContentX, but the bytes come from memory, and name is passed to the new
// part rather than opened as a file.
bool ClsEmail::AddRelatedDataX(XString &name, const DataBuffer &data, XString &outContentId) {
    FacadeContext ctx(*this, "AddRelatedData");
    const StringBuffer n = trimmed(name.getUtf8());
    Email2 *part =
        Email2::createRelatedFromData(n.getString(), nullptr, data.getData2(), data.getSize());
    if (!part) {
        getLog().logError("Failed to add related content");
        return false;
    }
    idWithoutBrackets(*part, outContentId);
    getEmail2()->addRelatedItem(part);
    return true;
}

int ClsEmail::get_NumRelatedItems() {
    return getEmail2()->getNumRelatedItems();
}

// Related items are counted and indexed apart from attachments, so an index is valid for one list
// only; the name is read with the same call for both.
bool ClsEmail::GetRelatedFilenameX(int index, XString &out) {
    FacadeContext ctx(*this, "GetRelatedFilename");
    Email2 *part = relatedItemAt(index);
    if (!part)
        return false;
    StringBuffer name;
    part->getAttachmentFilename(name);
    out.setFromUtf8(name.getString());
    return true;
}

bool ClsEmail::GetRelatedContentTypeX(int index, XString &out) {
    FacadeContext ctx(*this, "GetRelatedContentType");
    Email2 *part = relatedItemAt(index);
    if (!part)
        return false;
    out.setFromUtf8(part->getContentType());
    return true;
}

bool ClsEmail::GetRelatedContentIdX(int index, XString &out) {
    FacadeContext ctx(*this, "GetRelatedContentID");
    Email2 *part = relatedItemAt(index);
    if (!part)
        return false;
    bareContentId(*part, out);
    return true;
}

// Also the source of bytes for the related string getters, which rely on its log context and its
// index error.
bool ClsEmail::GetRelatedData(int index, DataBuffer &out) {
    FacadeContext ctx(*this, "GetRelatedData");
    Email2 *part = relatedItemAt(index);
    if (!part)
        return false;
    part->getBodyData(out);
    return true;
}

bool ClsEmail::GetRelatedStringX(int index, XString &charset, XString &out) {
    return partString(true, index, charset, false, out);
}

bool ClsEmail::GetRelatedStringCrLfX(int index, XString &charset, XString &out) {
    return partString(true, index, charset, true, out);
}

// Returns nothing and logs nothing here, so a caller who must know whether an item went has to
// compare get_NumRelatedItems before and after.
void ClsEmail::DropRelatedItem(int index) {
    getEmail2()->dropRelatedItem(index);
}

void ClsEmail::DropRelatedItems() {
    getEmail2()->dropRelatedItems();
}

int ClsEmail::get_NumAttachedMessages() {
    return getEmail2()->getNumAttachedMessages();
}

// Returns a new facade that the caller owns, or null. The facade owns the message in turn and
// deletes it in its destructor.
ClsEmail *ClsEmail::GetAttachedMessage(int index) {
    FacadeContext ctx(*this, "GetAttachedMessage");
    Email2 &email = *getEmail2();
    std::unique_ptr<Email2> message(email.getAttachedMessage(index, getLog()));
    if (!message) {
        logIndexError("attached message", "num_attached_msgs", index,
                      email.getNumAttachedMessages());
        return nullptr;
    }
    // The unique_ptr keeps the message until the facade exists. If the allocation gives null,
    // release is skipped and the message is freed on return; without the release after a success
    // it would be deleted twice.
    auto *facade = new (std::nothrow) ClsEmail(message.get());
    if (facade)
        message.release();
    return facade;
}

bool ClsEmail::GetAttachedMessageFilenameX(int index, XString &out) {
    FacadeContext ctx(*this, "GetAttachedMessageFilename");
    // Cleared up front, so a failure leaves an empty name rather than the caller's old text,
    // unlike GetAttachmentFilenameX.
    out.clear();
    Email2 &email = *getEmail2();
    StringBuffer name;
    if (!email.getAttachedMessageFilename(index, name)) {
        logIndexError("attached message", "num_attached_msgs", index,
                      email.getNumAttachedMessages());
        return false;
    }
    out.setFromUtf8(name.getString());
    return true;
}

// Works on the file system alone and does not touch the e-mail. The path is trimmed first, the log
// is passed along for the loader to use, and the loader's result is returned as it is.
bool ClsEmail::GetFileContentX(XString &path, DataBuffer &out) {
    FacadeContext ctx(*this, "GetFileContent");
    const StringBuffer p = trimmed(path.getUtf8());
    return out.loadFileUtf8(p.getString(), &getLog());
}

} // namespace vantrel
