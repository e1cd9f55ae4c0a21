#pragma once
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"

namespace vantrel {

class LogBase;
class XString;

// One node of a MIME part tree: a header, a decoded body and the child parts of multipart
// content. Beside the header the node keeps the Content-Type, Content-Disposition, Content-ID
// and Content-Transfer-Encoding values already cut into their parts; the header operations
// re-read them when one of those fields changes, and the content setters write both.
//
// A node owns its children. Trees are freed and walked without recursion; a null child slot
// (as takeFrom leaves them) counts as absent everywhere.
class MimeMessage2 : public VantrelObject {
public:
    MimeMessage2();
    ~MimeMessage2() override;
    MimeMessage2(const MimeMessage2 &) = delete;
    MimeMessage2 &operator=(const MimeMessage2 &) = delete;

    // Empties raw text, body, header, cached values and charset and deletes the children; the
    // preamble and format=flowed flags stay.
    void clear();
    // Clears this node and takes the other's cached values, charset and body, clones of its
    // header fields and its children; the other keeps its child count with every slot null.
    // Nothing happens when one node lies in the other's tree.
    void takeFrom(MimeMessage2 &other);
    // A copy made through MIME text; the MIME parser and writer are not part of this build
    // yet, so it logs the reason and returns null.
    MimeMessage2 *cloneViaMime(LogBase &log);
    // Clear, then multipart/mixed, related or alternative with a fresh boundary.
    void newMultipartMixed();
    void newMultipartRelated();
    void newMultipartAlternative();
    // A message/rfc822 node holding the MIME text as its body. The body operations that it
    // needs are not part of this build yet: it returns false and leaves the node as it was.
    bool newMessageRfc822(XString &mimeText);

    int getNumParts() const { return m_parts.getSize(); }
    MimeMessage2 *getPart(int index) const;
    // The add operations take ownership; a part whose tree holds this node is refused (false),
    // as it would make the tree a cycle.
    bool addPart(MimeMessage2 *part);
    bool insertPartFirst(MimeMessage2 *part);
    // Removes the child and hands it to the caller; null outside the range.
    MimeMessage2 *removePartAt(int index);
    void deletePartAt(int index);
    // The slot takes the new part when the index is below the count; the old child is neither
    // deleted nor returned (its caller holds it).
    bool replacePartAt(int index, MimeMessage2 *part);
    void removeAllParts();
    // For multipart/appledouble, removes the second child and hands it over; otherwise null.
    MimeMessage2 *detachAppleDoubleResource();

    void setRawText(const char *text);
    StringBuffer &getRawText() { return m_rawText; }
    void setPreambleFlag(bool flag) { m_preambleFlag = flag; }
    bool getPreambleFlag() const { return m_preambleFlag; }
    bool getFormatFlowed() const { return m_formatFlowed; }
    // The decoded body itself.
    DataBuffer &getBodyDb() { return m_body; }
    const MimeHeader &getHeader() const { return m_header; }

    // Header access. Names and values are trimmed; a non-empty value replaces every field of the
    // name, an empty one removes them. The cached values follow the content fields.
    void setHeaderField(const char *name, const char *value);
    // The same, appending; the flag only tells two call sites apart.
    void addHeaderField(const char *name, const char *value, bool flag);
    void mergeHeaderField(const char *name);
    void removeAllButContentFields();
    // Appends the first field's value with its encoded words decoded to UTF-8.
    void getHeaderFieldUtf8(const char *name, StringBuffer &out) const;
    // The header text in the node's charset.
    void getHeaderText(StringBuffer &out) const;
    int getNumHeaderFields() const { return m_header.getNumFields(); }
    bool getHeaderNameAt(int index, StringBuffer &out) const;
    bool getHeaderValueAt(int index, StringBuffer &out) const;
    void refreshContentType();
    void refreshDisposition();
    void refreshContentId();
    void refreshEncoding();
    void refreshAllCached();

    // Cached values; each getter appends to `out`.
    void getContentType(StringBuffer &out) const { out.appendSb(m_contentType); }
    const char *getContentType() const { return m_contentType.getString(); }
    void getEncoding(StringBuffer &out) const { out.appendSb(m_encoding); }
    const char *getEncoding() const { return m_encoding.getString(); }
    void getDisposition(StringBuffer &out) const { out.appendSb(m_disposition); }
    const char *getDisposition() const { return m_disposition.getString(); }
    void getName(StringBuffer &out) const { out.appendSb(m_name); }
    void getFilename(StringBuffer &out) const { out.appendSb(m_filename); }
    void getProtocol(StringBuffer &out) const { out.appendSb(m_protocol); }
    void getMicalg(StringBuffer &out) const { out.appendSb(m_micalg); }
    void getBoundary(StringBuffer &out) const { out.appendSb(m_boundary); }
    void getContentId(StringBuffer &out) const { out.appendSb(m_contentId); }
    void getSmimeType(StringBuffer &out) const { out.appendSb(m_smimeType); }
    void getTypeParam(StringBuffer &out) const { out.appendSb(m_typeParam); }
    const char *getCharsetName() const { return m_charset.getName(); }
    // Appends the charset name only for text and message content types.
    void getTextCharsetName(StringBuffer &out) const;

    // Content setters: each stores the cached values and writes the Content-Type field (folded
    // again when the header is written). Null texts count as empty. A text type without charset
    // is written with charset="us-ascii" (the cached charset stays empty), except by the Raw form.
    void setContentTypeParams(const char *contentType, const char *name, const char *protocol,
                              const char *micalg, const Charset &charset, const char *boundary,
                              const char *smimeType, const char *typeParam);
    void setContentTypeParamsRaw(const char *contentType, const char *name, const char *protocol,
                                 const char *micalg, const Charset &charset, const char *boundary,
                                 const char *smimeType, const char *typeParam);
    void setContentType(const char *contentType);
    void setContentTypeWithParam(const char *contentType, const Charset &charset);
    void setCharset(const Charset &charset);
    void setCharsetByName(const char *name);
    void setBoundary(const char *boundary);
    void setName(const char *name);
    void setProtocol(const char *protocol);
    void setMicalg(const char *micalg);
    void setSmimeType(const char *smimeType);
    void setTypeParam(const char *typeParam);
    void setFormatFlowed(bool flag);
    // Caches the name and writes Content-Transfer-Encoding; the body is not re-encoded.
    void setEncoding(const char *encoding);
    // Writes Content-Disposition (the file name in quotes); both empty removes it.
    void setDispositionAndFilename(const char *disposition, const char *filename);
    void setDisposition(const char *disposition);
    // A file name on a part without disposition makes it an attachment.
    void setFilename(const char *filename);

    // Type tests on the cached content type, ASCII case ignored.
    bool isMultipart() const;
    bool isMultipartMixed() const;
    bool isMultipartRelated() const;
    bool isMultipartAlternative() const;
    bool isMultipartVoiceMessage() const;
    // multipart/signed with a protocol other than application/pgp-signature (none counts as
    // S/MIME).
    bool isMultipartSigned() const;
    bool isEnvelopedData() const;
    bool isOpaqueSigned() const;
    bool isAttachment() const;
    bool isSignaturePart() const;
    bool containsEnveloped() const;
    bool containsSigned() const;
    static bool isContentFieldName(const char *name);

    // The first multipart/related descendant, searching only inside multipart children.
    MimeMessage2 *findMultipartRelated() const;
    // The HTML part a reader would show.
    MimeMessage2 *findHtmlPart() const;
    // Appends the body of the HTML alternative; false when there is none.
    bool getHtmlBody(DataBuffer &out) const;
    // Append the addresses of To, Cc or Bcc (the list owns them); the Bcc form then removes the
    // Bcc field.
    void getToAddresses(ExtPtrArray &out) const;
    void getCcAddresses(ExtPtrArray &out) const;
    void getBccAddresses(ExtPtrArray &out);
    // File names and names of this node and its descendants lose their directories.
    void stripPathsFromNames();
    // Appends "----=_vantrel_" and pieces of a fresh UUID: 40 characters.
    static void generateBoundary(StringBuffer &out);
    // The content type of a file extension (no dot), "application/octet-stream" when unknown.
    static const char *getContentTypeByExt(const char *extension);
    // Checks the detached signatures of every multipart/signed node. The signature check
    // itself is not part of this build yet, so a signed node fails with "Failed to verify
    // detached signature"; a tree without one answers false.
    bool verifyDetachedSignatures(LogBase *log);
    // Appends the UTF-8 text of an RFC 2231 value. A value "charset'language'text" names its
    // charset (lower-cased into `charsetOut`) and its language, which is skipped; otherwise the
    // given charset applies (UTF-8 when null). %XX escapes are decoded; '+' stays a plus.
    static void decodeRfc2231(const char *value, const char *charsetName, StringBuffer &textOut,
                              StringBuffer &charsetOut);

private:
    void storeContentTypeParams(const char *contentType, const char *name, const char *protocol,
                                const char *micalg, const Charset &charset, const char *boundary,
                                const char *smimeType, const char *typeParam);
    void buildContentType(bool asciiDefault);
    void resetCachedValues();
    void refreshField(const char *name);

    StringBuffer m_rawText;
    DataBuffer m_body;
    MimeHeader m_header;
    bool m_preambleFlag = true;
    ExtPtrArray m_parts; // owned MimeMessage2
    StringBuffer m_contentType;
    StringBuffer m_disposition;
    StringBuffer m_encoding;
    StringBuffer m_name;
    StringBuffer m_filename;
    StringBuffer m_protocol;
    StringBuffer m_micalg;
    Charset m_charset;
    StringBuffer m_boundary;
    StringBuffer m_contentId;
    StringBuffer m_smimeType;
    StringBuffer m_typeParam;
    bool m_formatFlowed = false;
};

} // namespace vantrel
