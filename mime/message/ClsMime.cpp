// The Mime component: one part of a shared MIME part tree (RFC 2045, RFC 2046), its structure,
// header fields, properties and whole text.
#include "include/mime/ClsMime.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "mime/header/MimeField.h"
#include "mime/message/MimeMessage2.h"
#include "mime/message/SharedMime.h"
#include "platform/system/Uuid.h"

#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// Gives callers a handle on one part of a reference-counted MIME tree and forwards their reads,
// edits, loads and saves to that part. Several handles can share a tree, so each one holds a count
// on the tree and a liveness token for its part, and the methods check that token before they
// touch the part. Loads and conversions change the node in place, so the handle goes on pointing
// at it. Content from another handle travels as rendered text and is parsed again, so no node ends
// up in two trees.
constexpr const char *kStalePart = "This MIME part is no longer in its message";

// Case-insensitive search that goes by the buffer's size rather than by a terminating zero.
bool containsNoCase(const StringBuffer &text, const char *needle) {
    const size_t n = std::strlen(needle);
    const char *p = text.getString();
    const size_t size = static_cast<size_t>(text.getSize());
    // Written as i + n <= size because the values are unsigned: size - n would wrap round to a
    // huge number when the needle is longer than the text.
    for (size_t i = 0; i + n <= size; ++i)
        if (strnicmpNullSafe(p + i, needle, static_cast<int>(n)) == 0)
            return true;
    return false;
}

bool has8bitByte(const StringBuffer &text) {
    // Plain char may be signed, and then no byte would compare as 0x80 or more; the unsigned view
    // makes the test work on every platform.
    const auto *p = reinterpret_cast<const unsigned char *>(text.getString());
    for (int i = 0; i < text.getSize(); ++i)
        if (p[i] >= 0x80)
            return true;
    return false;
}

// Tells whether the text carries the markers that loadBytes puts in place of zero bytes. The
// sizeof less 1 leaves the marker's own terminating zero out of the search.
bool hasNulMarker(const StringBuffer &text) {
    return memmem(text.getString(), static_cast<size_t>(text.getSize()), MimeMessage2::kNulMarker,
                  sizeof(MimeMessage2::kNulMarker) - 1) != nullptr;
}

void setUtf8(XString &out, const StringBuffer &text) {
    out.setFromUtf8N(text.getString(), text.getSize());
}

// Takes the text by value, so the lower-casing touches a copy and not the caller's buffer.
void setLowerUtf8(XString &out, StringBuffer text) {
    text.toLowerCaseAscii();
    setUtf8(out, text);
}

// The argument's UTF-8 text, trimmed of white space.
StringBuffer trimmed(XString &text) {
    StringBuffer out(text.getUtf8Sb());
    out.trimWhitespace();
    return out;
}

// Compares the whole type without regard to case, so "Text/HTML" equals "text/html".
bool typeIs(const MimeMessage2 &part, const char *type) {
    return stricmpNullSafe(part.getContentType(), type) == 0;
}

// Callers include the slash in the prefix: "text/" matches "text/csv" but not a type such as
// "textual/x".
bool typeBegins(const MimeMessage2 &part, const char *prefix) {
    return strnicmpNullSafe(part.getContentType(), prefix, static_cast<int>(std::strlen(prefix))) ==
           0;
}

} // namespace

// Starts a new tree and views its root. The count taken here is the one the destructor gives back.
ClsMime::ClsMime() : m_shared(new SharedMime()) {
    m_shared->incRefCount();
    m_current = m_shared->getRoot();
    m_currentAlive = m_current->livenessToken();
}

// Views a part of an existing tree. The part must not be null and must belong to the given tree,
// since the count taken on that tree is what keeps the part's memory owned while this object
// lives.
ClsMime::ClsMime(SharedMime *shared, MimeMessage2 *part) : m_shared(shared), m_current(part) {
    m_shared->incRefCount();
    m_currentAlive = m_current->livenessToken();
}

ClsMime::~ClsMime() {
    m_signerCerts.removeAllObjects();
    m_encryptCerts.removeAllObjects();
    // The last holder's release destroys the tree.
    m_shared->decRefCount();
    delete m_verifyCert;
}

// The token expires with the part. Another object on the same tree can remove the part at a time
// this one knows nothing of, so m_current must not be dereferenced before this test.
bool ClsMime::isLive() const {
    return !m_currentAlive.expired();
}

// For members that have already opened a FacadeContext: the error for a stale part is logged
// inside the caller's context. The result is null in that case, and callers must stop there.
MimeMessage2 *ClsMime::part() {
    if (isLive())
        return m_current;
    getLog().logError(kStalePart);
    return nullptr;
}

// For properties and small members that open no context of their own. A context named after the
// member is opened only when there is an error to log, so reading a live part leaves the log
// alone.
MimeMessage2 *ClsMime::quietPart(const char *member) {
    if (isLive())
        return m_current;
    FacadeContext ctx(*this, member);
    getLog().logError(kStalePart);
    return nullptr;
}

// Like part(), but a stale part gives null without a log entry.
MimeMessage2 *ClsMime::getCurrentPart() {
    return isLive() ? m_current : nullptr;
}

// The new object belongs to the caller and takes its own count on the tree, so it stays usable
// after this object is gone. A null part gives null.
ClsMime *ClsMime::createPartView(MimeMessage2 *part) {
    return part ? new ClsMime(m_shared, part) : nullptr;
}

bool ClsMime::getMimeSb(StringBuffer &out) {
    if (!isLive())
        return false;
    m_current->getMime(out);
    return true;
}

// Renders the other object's part into `out`. Errors go to this object's log, because the call was
// made on this object. `other` may be this object itself, as the text is a separate buffer.
bool ClsMime::otherMime(ClsMime *other, StringBuffer &out) {
    LogBase &log = getLog();
    if (!other) {
        log.logError("NULL argument");
        return false;
    }
    if (!other->getMimeSb(out)) {
        log.logError("The MIME part given is no longer in its message");
        return false;
    }
    return true;
}

// Builds a boundary from 23 hex digits of a fresh UUID, skipping its dashes. For
// 01234567-89ab-cdef-0123-456789abcdef the result is "----=_NextPart_012_3456_89abcdef.456789ab",
// 41 characters and so below the limit of 70 for a boundary. The "=_" cannot occur in
// quoted-printable text, nor "_" in base64, so bodies in those encodings cannot contain the
// boundary.
void ClsMime::generateBoundary(StringBuffer &out) {
    char u[37];
    platform::newUuidText(u);
    out.append("----=_NextPart_");
    out.appendN(u, 3);
    out.appendChar('_');
    out.appendN(u + 3, 4);
    out.appendChar('_');
    out.appendN(u + 9, 4);
    out.appendN(u + 14, 4);
    out.appendChar('.');
    out.appendN(u + 24, 8);
}

// Moves the part's present content one level down: the part is rendered, the text is parsed into a
// new child, and the part itself becomes multipart/mixed around that child. The node keeps its
// place in the tree, so this object's pointer still holds.
bool ClsMime::convertToMultipartMixed() {
    MimeMessage2 *current = part();
    if (!current)
        return false;
    StringBuffer text;
    // Must come before newMultipartMixed, which replaces the content being saved here.
    current->getMime(text);
    auto *content = new MimeMessage2();
    content->loadMimeSb(text, &getLog());
    current->newMultipartMixed();
    current->addPart(content);
    return true;
}

// Properties.

#define MIME_TEXT_GETTER(Property, getter, lower)                                                  \
    void ClsMime::get_##Property##X(XString &out) {                                                \
        out.clear();                                                                               \
        MimeMessage2 *current = quietPart(#Property);                                              \
        if (!current)                                                                              \
            return;                                                                                \
        StringBuffer value;                                                                        \
        current->getter(value);                                                                    \
        if (lower)                                                                                 \
            value.toLowerCaseAscii();                                                              \
        setUtf8(out, value);                                                                       \
    }

// The last argument asks for lower case. Types, encodings and the like compare without regard to
// case and are given in one form; boundary, name and file name keep their case, since a boundary
// must match its delimiter lines exactly.
MIME_TEXT_GETTER(ContentType, getContentType, true)
MIME_TEXT_GETTER(Encoding, getEncoding, true)
MIME_TEXT_GETTER(Disposition, getDisposition, true)
MIME_TEXT_GETTER(Protocol, getProtocol, true)
MIME_TEXT_GETTER(Micalg, getMicalg, true)
MIME_TEXT_GETTER(Boundary, getBoundary, false)
MIME_TEXT_GETTER(Name, getName, false)
MIME_TEXT_GETTER(Filename, getFilename, false)

#undef MIME_TEXT_GETTER

void ClsMime::get_CharsetX(XString &out) {
    // Cleared before the liveness check, so a stale part yields an empty string and not the
    // caller's old text.
    out.clear();
    if (MimeMessage2 *current = quietPart("Charset"))
        setLowerUtf8(out, StringBuffer(current->getCharsetName()));
}

// Hands the value on as given. Only the setters for encoding, disposition and file name trim white
// space first.
void ClsMime::put_ContentTypeX(XString &value) {
    if (MimeMessage2 *current = quietPart("ContentType"))
        current->setContentType(value.getUtf8());
}

void ClsMime::put_EncodingX(XString &value) {
    if (MimeMessage2 *current = quietPart("Encoding"))
        current->setEncoding(trimmed(value).getString());
}

void ClsMime::put_DispositionX(XString &value) {
    if (MimeMessage2 *current = quietPart("Disposition"))
        current->setDisposition(trimmed(value).getString());
}

void ClsMime::put_CharsetX(XString &value) {
    if (MimeMessage2 *current = quietPart("Charset"))
        current->setCharsetByName(value.getUtf8());
}

void ClsMime::put_ProtocolX(XString &value) {
    if (MimeMessage2 *current = quietPart("Protocol"))
        current->setProtocol(value.getUtf8());
}

void ClsMime::put_MicalgX(XString &value) {
    if (MimeMessage2 *current = quietPart("Micalg"))
        current->setMicalg(value.getUtf8());
}

void ClsMime::put_BoundaryX(XString &value) {
    if (MimeMessage2 *current = quietPart("Boundary"))
        current->setBoundary(value.getUtf8());
}

void ClsMime::put_NameX(XString &value) {
    if (MimeMessage2 *current = quietPart("Name"))
        current->setName(value.getUtf8());
}

void ClsMime::put_FilenameX(XString &value) {
    if (MimeMessage2 *current = quietPart("Filename"))
        current->setFilename(trimmed(value).getString());
}

// A stale part counts as having no parts, so a loop over the children simply does not run.
int ClsMime::get_NumParts() {
    MimeMessage2 *current = quietPart("NumParts");
    return current ? current->getNumParts() : 0;
}

int ClsMime::get_NumHeaderFields() {
    MimeMessage2 *current = quietPart("NumHeaderFields");
    return current ? current->getNumHeaderFields() : 0;
}

// The flag is kept on the part, not on this object, so other objects viewing the same part see the
// same value. loadXmlText also passes it on when it builds a tree from XML.
bool ClsMime::get_UseMmDescription() {
    MimeMessage2 *current = quietPart("UseMmDescription");
    return current ? current->getPreambleFlag() : false;
}

void ClsMime::put_UseMmDescription(bool on) {
    if (MimeMessage2 *current = quietPart("UseMmDescription"))
        current->setPreambleFlag(on);
}

void ClsMime::get_VersionX(XString &out) {
    out.setFromUtf8("3.1.2");
}

// Tests.

#define MIME_TEST(Member, test)                                                                    \
    bool ClsMime::Member() {                                                                       \
        MimeMessage2 *current = quietPart(#Member);                                                \
        return current && (test);                                                                  \
    }

// Each test expression uses `current`, and the macro evaluates it only after the null check, so a
// stale part answers false.
MIME_TEST(IsMultipart, current->isMultipart())
MIME_TEST(IsMultipartMixed, typeIs(*current, "multipart/mixed"))
MIME_TEST(IsMultipartAlternative, typeIs(*current, "multipart/alternative"))
MIME_TEST(IsMultipartRelated, typeIs(*current, "multipart/related"))
MIME_TEST(IsPlainText, typeIs(*current, "text/plain"))
MIME_TEST(IsHtml, typeIs(*current, "text/html"))
MIME_TEST(IsXml, typeIs(*current, "text/xml"))
MIME_TEST(IsText, typeBegins(*current, "text/"))
MIME_TEST(IsApplicationData, typeBegins(*current, "application/"))
MIME_TEST(IsImage, typeBegins(*current, "image/"))
MIME_TEST(IsAudio, typeBegins(*current, "audio/"))
MIME_TEST(IsVideo, typeBegins(*current, "video/"))
MIME_TEST(IsAttachment, current->isAttachment())
MIME_TEST(IsSigned, current->isMultipartSigned() || current->isOpaqueSigned())
MIME_TEST(IsEncrypted, current->isEnvelopedData())
MIME_TEST(ContainsSignedParts, current->containsSigned())
MIME_TEST(ContainsEncryptedParts, current->containsEnveloped())

#undef MIME_TEST

// Structure.

ClsMime *ClsMime::GetPart(int index) {
    FacadeContext ctx(*this, "GetPart");
    MimeMessage2 *current = part();
    if (!current)
        return nullptr;
    // An index without a part gives null here, which is reported together with the number of
    // parts.
    MimeMessage2 *child = current->getPart(index);
    if (!child) {
        LogBase &log = getLog();
        log.logError("Failed to get MIME message part");
        log.logDataInt("num_parts", current->getNumParts());
        log.logDataInt("requested_part_index", index);
        return nullptr;
    }
    return createPartView(child);
}

bool ClsMime::RemovePart(int index) {
    MimeMessage2 *current = quietPart("RemovePart");
    if (!current)
        return false;
    current->deletePartAt(index);
    return true;
}

bool ClsMime::AppendPart(ClsMime *other) {
    FacadeContext ctx(*this, "AppendPart");
    // Checked first, because the rest of the method uses m_current directly.
    if (!part())
        return false;
    // The copy is the other part as it stands when the call is made: taken before this part is
    // converted, so that appending a part to itself adds its old content once more.
    StringBuffer text;
    if (!otherMime(other, text))
        return false;
    // Only a multipart can hold children. A text/plain part is first turned into multipart/mixed
    // with its old content as part 0, and the copy then becomes part 1; a part that is already
    // multipart just gains one more child.
    if (!m_current->isMultipart() && !convertToMultipartMixed())
        return false;
    auto *copy = new MimeMessage2();
    copy->loadMimeSb(text, &getLog());
    m_current->addPart(copy);
    return true;
}

bool ClsMime::AppendPartFromFileX(XString &path) {
    FacadeContext ctx(*this, "AppendPartFromFile");
    if (!part())
        return false;
    if (!m_current->isMultipart() && !convertToMultipartMixed())
        return false;
    // Held by unique_ptr so that a file that cannot be read frees the new part; release() hands it
    // to the tree once it is complete.
    auto file = std::make_unique<MimeMessage2>();
    // The last argument makes the part an attachment: it gets a disposition and the path's last
    // component as file name even when the type is a text type.
    if (!setPartFromFile(path.getUtf8(), *file, true))
        return false;
    m_current->addPart(file.release());
    return true;
}

bool ClsMime::NewMultipartMixed() {
    FacadeContext ctx(*this, "NewMultipartMixed");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    current->newMultipartMixed();
    return true;
}

bool ClsMime::NewMultipartRelated() {
    FacadeContext ctx(*this, "NewMultipartRelated");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    current->newMultipartRelated();
    return true;
}

bool ClsMime::NewMultipartAlternative() {
    FacadeContext ctx(*this, "NewMultipartAlternative");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    current->newMultipartAlternative();
    return true;
}

bool ClsMime::NewMessageRfc822(ClsMime *other) {
    FacadeContext ctx(*this, "NewMessageRfc822");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    // The other part's rendered bytes as they are: a detour through a string in the ANSI code
    // page would change its 8-bit bytes.
    StringBuffer text;
    // The text is complete before this part changes, so a part can be wrapped in a message made
    // from itself.
    if (!otherMime(other, text))
        return false;
    return current->newMessageRfc822(text, false);
}

// Header fields.

void ClsMime::GetHeaderFieldX(XString &name, XString &out) {
    FacadeContext ctx(*this, "GetHeaderField");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    StringBuffer value;
    current->getHeaderFieldUtf8(name.getUtf8(), value);
    setUtf8(out, value);
}

namespace {

// A name that cannot stand in a header line is refused, so that no text of the caller's
// starts a field of its own or breaks the header.
bool acceptableName(const StringBuffer &name, LogBase &log) {
    if (MimeField::isValidName(name.getString()))
        return true;
    log.logError("Invalid header field name");
    log.logData("name", name.getString());
    return false;
}

} // namespace

bool ClsMime::SetHeaderFieldX(XString &name, XString &value) {
    FacadeContext ctx(*this, "SetHeaderField");
    MimeMessage2 *current = part();
    // Trimmed before the check, so " Subject " is accepted and stored as "Subject".
    const StringBuffer n = trimmed(name);
    // A stale part ends the call before the name is looked at, so only one of the two errors is
    // logged.
    if (!current || !acceptableName(n, getLog()))
        return false;
    current->setHeaderField(n.getString(), value.getUtf8());
    return true;
}

bool ClsMime::AddHeaderFieldX(XString &name, XString &value) {
    FacadeContext ctx(*this, "AddHeaderField");
    MimeMessage2 *current = part();
    const StringBuffer n = trimmed(name);
    if (!current || !acceptableName(n, getLog()))
        return false;
    current->addHeaderField(n.getString(), value.getUtf8(), false);
    return true;
}

void ClsMime::GetHeaderFieldNameX(int index, XString &out) {
    out.clear();
    MimeMessage2 *current = quietPart("GetHeaderFieldName");
    StringBuffer value;
    // An index without a field leaves `out` empty and logs nothing, so a caller can probe past the
    // end.
    if (current && current->getHeaderNameAt(index, value))
        setUtf8(out, value);
}

void ClsMime::GetHeaderFieldValueX(int index, XString &out) {
    out.clear();
    MimeMessage2 *current = quietPart("GetHeaderFieldValue");
    StringBuffer value;
    if (current && current->getHeaderValueAt(index, value))
        setUtf8(out, value);
}

// Whole text and files.

bool ClsMime::LoadMime(const StringBuffer &mime) {
    MimeMessage2 *current = part();
    if (!current)
        return false;
    // The old content goes first, but the node stays, so this object and others viewing the part
    // see the newly loaded message.
    current->clear();
    current->loadMimeSb(mime, &getLog());
    return true;
}

bool ClsMime::LoadMimeX(XString &text) {
    FacadeContext ctx(*this, "LoadMime");
    return LoadMime(text.getUtf8Sb());
}

// Replaces the target's content by the parsed bytes. `repairWithoutNul` reaches the parser only
// for input free of zero bytes; input with zero bytes is loaded with that option off.
void ClsMime::loadBytes(MimeMessage2 &target, const DataBuffer &bytes, bool repairWithoutNul) {
    target.clear();
    if (bytes.containsChar(0)) {
        // NUL bytes travel as markers in the zero-terminated text; the escaped form ends in one
        // NUL of its own, which is not text.
        DataBuffer escaped;
        MimeMessage2::escapeNulBytes(bytes, escaped);
        // For the three bytes 'A', 0, 'B' the escaped form is 'A', the marker, 'B' and a closing
        // zero; the size less 1 keeps that closing zero out of the message.
        target.loadMime(reinterpret_cast<const char *>(escaped.getData2()), escaped.getSize() - 1,
                        false, &getLog());
        return;
    }
    target.loadMime(reinterpret_cast<const char *>(bytes.getData2()), bytes.getSize(),
                    repairWithoutNul, &getLog());
}

bool ClsMime::LoadMimeBinary(const DataBuffer &bytes) {
    MimeMessage2 *current = quietPart("LoadMimeBinary");
    if (!current)
        return false;
    loadBytes(*current, bytes, false);
    return true;
}

bool ClsMime::readFile(XString &path, DataBuffer &out) {
    return FileSys::readFileX(path, out, &getLog());
}

bool ClsMime::LoadMimeFileX(XString &path) {
    FacadeContext ctx(*this, "LoadMimeFile");
    MimeMessage2 *current = part();
    DataBuffer bytes;
    // The file is read in full before loadBytes clears the part, so a failed read leaves the
    // message as it was.
    if (!current || !readFile(path, bytes))
        return false;
    loadBytes(*current, bytes, true);
    return true;
}

// Needs a context opened by the caller, since part() logs into it.
bool ClsMime::loadXmlText(const StringBuffer &xml) {
    MimeMessage2 *current = part();
    if (!current)
        return false;
    // The tree is built apart from the current part, so XML that cannot be turned into a message
    // changes nothing.
    std::unique_ptr<MimeMessage2> tree(
        MimeMessage2::loadOneFromXml(xml, "mime_message", current->getPreambleFlag(), &getLog()));
    if (!tree) {
        getLog().logError("Failed to create MIME from XML");
        return false;
    }
    // Moves the content into the existing node instead of swapping the node, which keeps this
    // object's pointer and token good; what is left of the temporary tree is freed on return.
    current->takeFrom(*tree);
    return true;
}

bool ClsMime::LoadXmlX(XString &xml) {
    FacadeContext ctx(*this, "LoadXml");
    return loadXmlText(xml.getUtf8Sb());
}

bool ClsMime::LoadXmlFileX(XString &path) {
    FacadeContext ctx(*this, "LoadXmlFile");
    DataBuffer bytes;
    // Liveness is tested before the file is read, so no read is made for a part that could not
    // take the result.
    if (!part() || !readFile(path, bytes))
        return false;
    StringBuffer text;
    text.appendDb(bytes);
    return loadXmlText(text);
}

void ClsMime::GetMimeX(XString &out) {
    FacadeContext ctx(*this, "GetMime");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    StringBuffer text;
    current->getMime(text);
    // Chooses how the bytes become characters. Text with 8-bit bytes that mentions "8bit" and
    // nowhere "utf-8" is read in the ANSI code page: a lone byte 0xE9 from an iso-8859-1 body is
    // not valid UTF-8 but is a letter in a Western code page. The search covers bodies as well as
    // headers, so "utf-8" anywhere in the message keeps the UTF-8 reading. Pure ASCII text stops
    // at the first test.
    if (has8bitByte(text) && containsNoCase(text, "8bit") && !containsNoCase(text, "utf-8"))
        out.setFromAnsiN(text.getString(), text.getSize());
    else
        setUtf8(out, text);
}

void ClsMime::GetXmlX(XString &out) {
    FacadeContext ctx(*this, "GetXml");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    StringBuffer xml;
    current->getXml(xml, &getLog());
    setUtf8(out, xml);
}

void ClsMime::GetEntireHeadX(XString &out) {
    FacadeContext ctx(*this, "GetEntireHead");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    StringBuffer head;
    current->getHeaderText(head);
    setUtf8(out, head);
}

void ClsMime::GetEntireBodyX(XString &out) {
    out.clear();
    MimeMessage2 *current = quietPart("GetEntireBody");
    if (!current)
        return;
    StringBuffer body;
    current->getEntireBody(body);
    setUtf8(out, body);
}

bool ClsMime::SaveMimeX(XString &path) {
    FacadeContext ctx(*this, "SaveMime");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    StringBuffer text;
    current->getMime(text);
    // Text without markers is written byte for byte, with no conversion of its 8-bit bytes.
    if (!hasNulMarker(text))
        return FileSys::writeFileUtf8(path.getUtf8(), text.getString(),
                                      static_cast<uint64_t>(text.getSize()), &getLog());
    DataBuffer bytes;
    // Turns the markers back into zero bytes, the reverse of what loadBytes does, so a message
    // loaded with zero bytes is saved with them and not with the markers.
    MimeMessage2::decodeNulMarkers(text.getString(), static_cast<uint32_t>(text.getSize()), bytes);
    return FileSys::writeFileFromDb(path.getUtf8(), bytes, &getLog());
}

bool ClsMime::SaveXmlX(XString &path) {
    FacadeContext ctx(*this, "SaveXml");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    StringBuffer xml;
    current->getXml(xml, &getLog());
    return FileSys::writeFileUtf8(path.getUtf8(), xml.getString(),
                                  static_cast<uint64_t>(xml.getSize()), &getLog());
}

} // namespace vantrel
