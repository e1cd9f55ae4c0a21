#pragma once
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"

#include <memory>

namespace vantrel {

class Certificate;
class CertificateStore;
class LogBase;
struct MimeUnwrapWalk;
class TreeNode;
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
    // A new node parsed from this node's MIME text (NUL bytes carried as markers), with
    // line-end repair unless the text holds a marker. The caller owns it.
    MimeMessage2 *cloneViaMime(LogBase &log);
    // Clear, then multipart/mixed, related or alternative with a fresh boundary.
    void newMultipartMixed();
    void newMultipartRelated();
    void newMultipartAlternative();
    // Clear, then a message/rfc822 node holding the MIME text (its UTF-8 bytes) as its body.
    bool newMessageRfc822(XString &mimeText);
    // The same with the bytes of the text; `convert` brings 8-bit text to UTF-8 as setMimeBody
    // does, without it the bytes stay exactly as given.
    bool newMessageRfc822(const StringBuffer &mimeText, bool convert);
    // A token that expires when this node is destroyed, also as part of a tree: an object that
    // keeps a plain pointer to a node it does not own checks the token before each use. Made on
    // first demand.
    std::weak_ptr<const void> livenessToken();

    int getNumParts() const { return m_parts.getSize(); }
    // Whether any child slot holds a part (slots emptied by takeFrom do not).
    bool hasChildren() const;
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
    const StringBuffer &getRawText() const { return m_rawText; }
    void setPreambleFlag(bool flag) { m_preambleFlag = flag; }
    bool getPreambleFlag() const { return m_preambleFlag; }
    bool getFormatFlowed() const { return m_formatFlowed; }
    // The decoded body itself.
    DataBuffer &getBodyDb() { return m_body; }
    const DataBuffer &getBodyDb() const { return m_body; }
    const MimeHeader &getHeader() const { return m_header; }

    // Part bodies. A body is held decoded: without transfer encoding, and a converted text body
    // in UTF-8. Every setter replaces the whole body. MIME text carries a NUL byte as the
    // marker "{[0000]}".

    // Clears `out` and copies the body into it.
    void getBodyCopy(DataBuffer &out) const;
    void clearBody();
    // The text's bytes, converted to UTF-8 from the charset when it has a code page other
    // than UTF-8.
    void setBodyFromText(const StringBuffer &text, const Charset &charset);
    // The text with every NUL marker turned into a NUL byte.
    void setBodyFromEscaped(const char *text, uint32_t length);
    // Quoted-printable text, decoded and converted to UTF-8 by the charset. Returns true when
    // the text was read as windows-1252 instead: a body labelled iso-8859-1 that holds bytes
    // 0x82-0x9F (the caller relabels the part).
    bool setBodyFromQP(const void *bytes, uint32_t length, const Charset &charset);
    bool setBodyFromQP(const StringBuffer &text, const Charset &charset);
    // Base64 text, decoded and converted to UTF-8 by the charset. Bytes outside the base64
    // alphabet are skipped (RFC 2045 section 6.8) with a log entry.
    void setBodyFromBase64(const void *bytes, uint32_t length, const Charset &charset,
                           LogBase *log = nullptr);
    void setBodyFromBase64(const StringBuffer &text, const Charset &charset,
                           LogBase *log = nullptr);
    // A leaf body as it stood in MIME text (markers restored). With `convert`, 8-bit text is
    // brought to UTF-8 from the charset; text that is UTF-8 already (a 0xC2/0xC3 lead byte
    // before an 8-bit byte) is kept for the single-byte charsets. `site` only tells callers
    // apart.
    void setMimeBody(const void *bytes, uint32_t length, const Charset &charset, int site,
                     bool convert);
    // Decodes a leaf by its transfer encoding (null or unknown: none). A "binary" part other
    // than message/rfc822 is relabelled base64, so that it is written back safely. Returns
    // true when the quoted-printable text was read as windows-1252 (see setBodyFromQP).
    bool decodeLeafBody(const char *encoding, const void *bytes, uint32_t length,
                        const Charset &charset, bool convert, LogBase *log = nullptr);
    // Text in a named encoding: base64, quoted-printable, or anything else as plain text.
    // Returns the windows-1252 report of setBodyFromQP.
    bool setBodyFromEncoded(const char *encoding, const StringBuffer &text, const Charset &charset,
                            LogBase *log = nullptr);
    // For an X-UUencode part: the first uuencoded block of the body becomes the body, and the
    // part is relabelled base64. False when there is no block to decode.
    bool decodeUuencodedBody(LogBase *log = nullptr);
    // Append the body as it is written: a text body converted back to its charset, then
    // encoded by the part's transfer encoding (base64 in lines of 72, quoted-printable, or as
    // it is).
    void getEncodedBody(StringBuffer &out) const;
    void getEncodedBodyDb(DataBuffer &out) const;
    // The same through a scratch buffer that the caller keeps for the next body.
    void appendEncodedBody(DataBuffer &out, StringBuffer &scratch) const;
    // About how many bytes the node's header and encoded body take when written.
    uint64_t encodedSizeHint() const;
    // The same without charset conversion; a body with a NUL byte and no base64 or
    // quoted-printable encoding is written in base64 (the label is not changed here).
    void getEncodedBodyNoConvert(StringBuffer &out) const;
    // The body converted from UTF-8 to the code page (unless UTF-8), then encoded.
    void getBodyQP(StringBuffer &out, int codePage) const;
    void getBodyBase64(StringBuffer &out, int codePage) const;
    // Appends the body converted from UTF-8 to the code page (none for 0 and UTF-8).
    void getBodyInCodePage(DataBuffer &out, int codePage) const;
    // The marker that stands for one NUL byte in MIME text.
    static constexpr char kNulMarker[] = "{[0000]}";
    // Every NUL byte written as the marker, and one NUL byte appended at the end.
    static void escapeNulBytes(const DataBuffer &in, DataBuffer &out);
    // Appends the text with every marker that lies wholly within `length` as a NUL byte.
    static void decodeNulMarkers(const char *text, uint32_t length, DataBuffer &out);

    // The MIME parser (RFC 2045, RFC 2046). It never fails: text that makes no sense still
    // gives a node. A boundary delimiter counts only at the start of a line and may be followed
    // by blanks and tabs. Bare-LF and doubled-CR line ends are repaired when asked; the exact text
    // of both parts of an S/MIME multipart/signed is kept as their raw text. Multiparts nested
    // deeper than kMaxNesting stay leaves holding their text, with a log entry.
    static constexpr int kMaxNesting = 200;
    // Replaces the node's content by the parse of `length` bytes of text.
    void loadMime(const char *text, uint32_t length, bool repairLineEnds, LogBase *log);
    // loadMime with repair unless the text holds a NUL marker.
    void loadMimeSb(const StringBuffer &text, LogBase *log);
    // Bytes as MIME text, such as protected content: NUL bytes become markers, and text that
    // holds markers is parsed without repair.
    void loadMimeContent(const void *bytes, uint32_t length, LogBase *log);
    // Splits a multipart body into children or decodes a leaf body by the transfer encoding.
    void parseBody(const char *encoding, const StringBuffer &body, LogBase *log);
    // The one child of a multipart whose boundary never occurs: the header of the text and
    // the body "(multipart MIME message)".
    void loadPlaceholderPart(const char *text, LogBase *log);
    // The first CR LF CR LF, else LF LF, else CR CR of the text; null when there is none.
    static const char *findHeaderEnd(const char *text);

    // The MIME writer. Headers are written in each part's charset, bodies in it and in their
    // transfer encoding; the two children of an S/MIME multipart/signed whose first child holds
    // raw text are written from their raw text. Trees of any depth are written without
    // recursion.
    // Appends the whole MIME text of the node.
    void getMimeDb(DataBuffer &out) const;
    void getMime(StringBuffer &out) const;
    // Appends what follows the node's header and blank line.
    void getMimeBodyDb(DataBuffer &out) const;
    void getEntireBody(StringBuffer &out) const;

    // The XML form: a "mime_message" element with a "header" element (one element per field)
    // and a "body" element (the encoded body text, or one "subpart" per child).
    // The declaration (UTF-8, the form the text is in) and getXmlBody.
    void getXml(StringBuffer &out, LogBase *log = nullptr);
    // The "mime_message" element; nothing for a leaf without header fields and body. A leaf whose
    // encoded body XML cannot carry (a character XML 1.0 does not allow, or "]]>") is relabelled
    // base64 first. Trees of any depth are written without recursion.
    void getXmlBody(StringBuffer &out, LogBase *log = nullptr);
    // The "header" element; returns the number of fields written. A field whose name is no
    // XML name is left out with a log entry.
    int getXmlHeader(StringBuffer &out, LogBase *log = nullptr) const;
    // Whether a body text goes into a CDATA section.
    static bool needsCdata(const char *text);
    // Parses the XML and appends a new node (owned by `out`) for every element with the tag
    // (null: "mime_message"); false when the XML does not parse.
    static bool loadAllFromXml(const StringBuffer &xml, const char *tag, ExtPtrArray &out,
                               bool preamble, LogBase *log);
    // The node of the root when its tag matches, else of the first element with the tag in
    // breadth-first order; null when there is none. The caller owns it.
    static MimeMessage2 *loadOneFromXml(const StringBuffer &xml, const char *tag, bool preamble,
                                        LogBase *log);
    // Appends a node for each element with the tag at or below `element`, not looking inside
    // a matching element.
    static void findAllInXml(const TreeNode *element, const char *tag, ExtPtrArray &out,
                             bool preamble, LogBase *log);
    // A new node from a "mime_message" element, or null without "header" and "body".
    // Elements nested deeper than kMaxNesting stay leaves, with a log entry.
    static MimeMessage2 *fromXmlNode(const TreeNode *element, bool preamble, LogBase *log);
    // The header text (LF line ends) of a "header" element.
    static void xmlHeaderToText(const TreeNode *header, StringBuffer &out);
    // One field line of the header text.
    static void xmlFieldToLine(const TreeNode *field, StringBuffer &out);
    static void xmlAddressFieldToLine(const TreeNode *field, StringBuffer &out);
    // The body text of a leaf "body" element, or the nodes of its "subpart" elements.
    static void xmlBodyToParts(const TreeNode *body, StringBuffer &text, ExtPtrArray &parts,
                               bool preamble, LogBase *log, int depth = 1);
    // Clears the node and builds it from a header text, a body text and ready children, which
    // move into the node (their slots become null).
    void loadFromHeaderAndBody(const char *headerText, const char *body, uint32_t bodyLength,
                               ExtPtrArray &parts, bool bodyIsUtf8, LogBase *log);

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
    // Appends a Content-Type parameter value in double quotes, as this writer puts boundary,
    // name, type and protocol. With `onlyWhenNeeded` an RFC 2045 token (no blank, control
    // byte, 8-bit byte or one of ()<>@,;:\"/[]?=) goes bare.
    static void appendQuotedParam(StringBuffer &out, const StringBuffer &value,
                                  bool onlyWhenNeeded = false);
    // The content type of a file extension (no dot), "application/octet-stream" when unknown.
    static const char *getContentTypeByExt(const char *extension);
    // Whether text in the code page is sent in base64 rather than quoted-printable.
    static bool isBase64CodePage(int codePage);
    // The transfer encoding that makes a leaf 7-bit, or null when it is 7-bit already: a leaf
    // marked 8bit or binary, or unmarked (or 7bit) with 8-bit bytes in its body, gets
    // quoted-printable when it is text (or untyped) in a charset not sent in base64, else
    // base64. A content of multipart/signed must be 7-bit (RFC 8551 section 3.1.3).
    static const char *sevenBitEncodingFor(const StringBuffer &transferEncoding,
                                           const StringBuffer &contentType, bool bodyIs7bit,
                                           int codePage);
    // Every leaf of this tree relabelled by sevenBitEncodingFor; an attached message/rfc822
    // cannot be re-encoded (RFC 2046 section 5.2.1) and stays as it is.
    void encode8bitLeaves();
    // Checks the detached signatures of every multipart/signed node. The signature check
    // itself is not part of this build yet, so a signed node fails with "Failed to verify
    // detached signature"; a tree without one answers false.
    bool verifyDetachedSignatures(LogBase *log);
    // S/MIME unwrapping: removes the detached signatures, opaque signatures and envelopes of
    // this part in place, each layer replaced by what it protects. A layer that fails stays.
    // The out values start false, true, true, 0, 0; `anySecurity` tells whether a layer was met,
    // `allSignaturesValid` whether every signature holds and its signer is trusted (and, with
    // an extended key usage, for e-mail protection), `allDecrypted` whether every envelope
    // opened; the counters count the layers met, failures included. Signer and recipient
    // certificates are appended to the lists (which own them); `signerCertStore` receives
    // each verified detached signer, `decryptStores` are searched for recipient keys, a copy
    // of `explicitCert` goes to every step. A signature that holds but is not trusted is
    // still unwrapped, its flag cleared. The children of multipart/mixed are not visited, and
    // an envelope is opened only as the whole message or the whole content of a layer
    // removed. Past kMaxNesting levels or kMaxUnwrapSteps steps the layers stay, logged, and
    // their flag is cleared. The log may be null.
    static constexpr int kMaxUnwrapSteps = 100;
    void unwrapSecurity(bool &anySecurity, bool &allSignaturesValid, bool &allDecrypted,
                        int &numSigned, int &numEncrypted, CertificateStore *signerCertStore,
                        ExtPtrArray *decryptStores, ExtPtrArray &signerCerts,
                        ExtPtrArray &decryptCerts, const Certificate *explicitCert, LogBase *log);
    // Appends the UTF-8 text of an RFC 2231 value. A value "charset'language'text" names its
    // charset (lower-cased into `charsetOut`) and its language, which is skipped; otherwise the
    // given charset applies (UTF-8 when null). %XX escapes are decoded; '+' stays a plus.
    static void decodeRfc2231(const char *value, const char *charsetName, StringBuffer &textOut,
                              StringBuffer &charsetOut);

private:
    // The walker and its three steps; the opaque and envelope steps answer whether their layer
    // came off (the detached one walks its content itself).
    void unwrapLayers(MimeUnwrapWalk &walk, int depth, bool wholeContent);
    void unwrapMultipartSigned(MimeUnwrapWalk &walk, int depth);
    bool unwrapSignedData(MimeUnwrapWalk &walk);
    bool unwrapEnvelopedData(MimeUnwrapWalk &walk);
    // Puts the content's children, body and header fields in this part's place and deletes it.
    void replaceByContent(MimeMessage2 *content);
    // Brings an 8-bit leaf body to UTF-8 from the charset (setMimeBody with `convert`).
    void convertLeafToUtf8(const Charset &charset);
    // Appends the body, a text body converted from UTF-8 into the part's charset.
    void textInCharset(DataBuffer &out) const;
    // `knownFree` holds what the text is known not to contain (bits of the parser), so that
    // nested parts need not scan for it again.
    void loadMimeAt(const char *text, size_t length, bool repairLineEnds, LogBase &log, int depth,
                    int knownFree);
    void parseBodyAt(const char *encoding, const char *body, size_t length, LogBase &log, int depth,
                     int knownFree);
    void splitMultipart(const char *body, size_t length, LogBase &log, int depth, int knownFree);
    void decodeLeafText(const char *encoding, const char *body, size_t length, LogBase &log);
    void loadPlaceholderText(const char *text, size_t length);
    // Appends the "mime_message" element of a leaf, relabelling the part base64 when XML
    // cannot carry its encoded body; false (nothing written) for a leaf without header fields
    // and body.
    bool appendLeafXml(StringBuffer &out, LogBase *log);
    static MimeMessage2 *fromXmlNodeAt(const TreeNode *element, bool preamble, LogBase &log,
                                       int depth);

    void storeContentTypeParams(const char *contentType, const char *name, const char *protocol,
                                const char *micalg, const Charset &charset, const char *boundary,
                                const char *smimeType, const char *typeParam);
    void buildContentType(bool asciiDefault);
    void resetCachedValues();
    void refreshField(const char *name);

    // The texts start in blocks of this size instead of the usual 200 bytes: most of them stay
    // empty or short, and a message of many parts holds a dozen of them per part.
    static constexpr int kTextStep = 16;

    StringBuffer m_rawText{kTextStep};
    DataBuffer m_body;
    MimeHeader m_header;
    bool m_preambleFlag = true;
    ExtPtrArray m_parts; // owned MimeMessage2
    StringBuffer m_contentType{kTextStep};
    StringBuffer m_disposition{kTextStep};
    StringBuffer m_encoding{kTextStep};
    StringBuffer m_name{kTextStep};
    StringBuffer m_filename{kTextStep};
    StringBuffer m_protocol{kTextStep};
    StringBuffer m_micalg{kTextStep};
    Charset m_charset;
    StringBuffer m_boundary{kTextStep};
    StringBuffer m_contentId{kTextStep};
    StringBuffer m_smimeType{kTextStep};
    StringBuffer m_typeParam{kTextStep};
    bool m_formatFlowed = false;
    // Expires with the node (livenessToken); null until a token is asked for.
    std::shared_ptr<const void> m_liveness;
};

} // namespace vantrel
