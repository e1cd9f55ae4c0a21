#pragma once
#include "crypto/provider/CryptoSettings.h"
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/email/ExpressionTermSource.h"
#include "mime/header/MimeHeader.h"
#include "platform/time/SysTime.h"

#include <cstdint>
#include <string>

namespace vantrel {

class Certificate;
class LogBase;
class MimeMessage2;
class Rfc822Address;
class XString;

// The e-mail object. Every node of an e-mail is an Email2: a MIME node with header fields,
// the Content-Type, Content-Disposition, Content-Transfer-Encoding and Content-ID values cut
// into cached fields, a decoded body and owned sub-parts. The root node also carries the mail
// data: recipients, sender, date, origin, POP3 number and S/MIME settings and results.
//
// Text bodies are held in UTF-8 whatever charset the part declares; conversion, RFC 2047
// encoding, folding and transfer encoding happen when the e-mail is rendered. Rendering may
// settle transfer encodings and charsets of text parts, and never touches what lies under a
// multipart/signed node.
//
// Trees of any depth are walked, rendered and freed without recursion; null sub-part slots
// count as absent everywhere. One thread uses one e-mail at a time.
class Email2 : public VantrelObject, public ExpressionTermSource {
public:
    // Selects the constructor of a default message.
    struct DefaultMessage {};

    // Every field at its default, the date the current time; used when a message is built
    // from a MIME tree.
    Email2();
    // A default message: MIME-Version, Date, Message-ID, Content-Type text/plain,
    // Content-Transfer-Encoding 7bit, X-Mailer and X-Priority, in that order.
    explicit Email2(DefaultMessage);
    ~Email2() override;
    Email2(const Email2 &) = delete;
    Email2 &operator=(const Email2 &) = delete;

    // A new default message, or null when memory is exhausted.
    static Email2 *createDefault();

    // E-mail read from MIME (RFC 2045, RFC 2046). Each gives a new e-mail owned by the caller,
    // null only when memory is exhausted; a null log discards. With `unwrapSecurity` the S/MIME
    // layers are removed (MimeMessage2::unwrapSecurity) and the results kept in the e-mail;
    // with `useRegistryStore` the library's machine store "Software/Vantrel/SystemCertificates"
    // receives the verified signers. A signer whose certificate carries neither the From nor
    // the Sender address (RFC 8550 section 3) is logged as an error; the flags do not change.
    // Parsed (repair unless the text holds a NUL marker), normalised and converted.
    static Email2 *createFromMimeText(const StringBuffer &text, bool unwrapSecurity,
                                      bool useRegistryStore, LogBase *log);
    // The same from bytes, parsed with line-end repair.
    static Email2 *createFromMimeBytes(const void *bytes, uint32_t length, bool unwrapSecurity,
                                       bool useRegistryStore, LogBase *log);
    // A POP3 RETR or TOP response (RFC 1939): dot-stuffing undone up to the "." line, with
    // `dropFinalLineEnd` a final CR LF or LF removed, file names stripped of directories, no
    // normalisation. The library's own "VTX-" and "VTZ-" fields of the text are dropped.
    static Email2 *createFromPop3Text(const char *text, bool dropFinalLineEnd,
                                      bool useRegistryStore, bool unwrapSecurity, LogBase *log);
    // Converts a part tree and its sub-parts; unwrapping changes the tree, as do the attached
    // message, AppleDouble and X-UUencode steps. Null for a null tree.
    static Email2 *createFromMime(MimeMessage2 *tree, bool unwrapSecurity, bool useRegistryStore,
                                  LogBase *log);
    // The fix-ups of a freshly parsed tree: To and Cc fields merged, a message that is one
    // attachment made multipart/mixed, a plain and an HTML part of a mixed message grouped.
    static void normalizeMime(MimeMessage2 &tree);
    static void groupTextAlternatives(MimeMessage2 &tree);
    // The text before the first uuencoded block becomes the plain body, each block an
    // attachment (or the HTML body, for a name holding ".htm"); false without a block.
    static bool extractUuencodedFiles(const StringBuffer &text, Email2 &email);
    // Attached messages nested deeper than this are read as they stand.
    static constexpr int kMaxAttachedNesting = 50;
    // Whether the "VTX-FileDistList" field came with the MIME text the e-mail was read from;
    // the SMTP sender then does not follow it. setHeaderField of the field clears the note.
    bool getFileDistListFromText() const { return m_fileDistListFromText; }
    void setFileDistListFromText(bool fromText) { m_fileDistListFromText = fromText; }
    // The same note for the "VTX-Bcc" field: the mail manager adds blind copies from it only
    // when it was set through the API.
    bool getBccFieldFromText() const { return m_bccFieldFromText; }

    // The X-Mailer text of new messages, process-wide; empty means no X-Mailer field. A null
    // text restores the built-in default.
    static void setDefaultMailer(const char *text);
    static std::string getDefaultMailer();
    static constexpr const char *kBuiltInMailer = "Vantrel";

    void minimizeMemory();
    void setDefaultXMailer();

    // Header fields; names are compared ignoring ASCII case, "first" is the first in order.
    bool getHeaderField(const char *name, StringBuffer &out) const;
    bool getHeaderFieldX(const char *name, XString &out) const;
    bool getSubject(StringBuffer &out) const { return getHeaderField("Subject", out); }
    bool getReplyTo(StringBuffer &out) const { return getHeaderField("Reply-To", out); }
    bool getXMailer(StringBuffer &out) const { return getHeaderField("X-Mailer", out); }
    bool getXUidl(StringBuffer &out) const { return getHeaderField("X-UIDL", out); }
    int getNumHeaderFields() const { return m_header.getNumFields(); }
    bool getHeaderNameAt(int index, StringBuffer &out) const;
    bool getHeaderValueAt(int index, StringBuffer &out) const;
    // All fields as MIME text in the part's charset.
    void getHeaderText(StringBuffer &out) const;
    const MimeHeader &getHeader() const { return m_header; }
    // Ignored for an empty name. CR and LF are removed from the value; the content fields,
    // Date, From and Reply-To go to their own setters; any other name replaces every field of
    // that name by one at the end (an empty value only removes).
    void setHeaderField(const char *name, const char *value);
    // Removes every field of the name and the cached values or recipients that it carries. A
    // multipart node with parts keeps a Content-Type of its type and boundary alone.
    void removeHeaderField(const char *name);

    // Content fields. Null texts count as empty.
    void setContentType(const char *contentType, const char *name, const char *protocol,
                        const char *micalg, const Charset &charset, const char *boundary,
                        const char *smimeType, const char *typeParam);
    // Content-Disposition = disposition, and `; filename="..."` when a filename is given.
    void setDisposition(const char *disposition, const char *filename);
    void setTransferEncoding(const char *encoding);
    void setContentId(const char *id);
    void getContentType(StringBuffer &out) const { out.appendSb(m_contentType); }
    const char *getContentType() const { return m_contentType.getString(); }
    void getContentTypeParams(StringBuffer &contentType, StringBuffer &name, StringBuffer &protocol,
                              StringBuffer &micalg, Charset &charset, StringBuffer &boundary,
                              StringBuffer &smimeType, StringBuffer &typeParam) const;
    void getDisposition(StringBuffer &out) const { out.appendSb(m_disposition); }
    void getTransferEncoding(StringBuffer &out) const { out.appendSb(m_transferEncoding); }
    void getContentId(StringBuffer &out) const { out.appendSb(m_contentId); }
    void getNameParam(StringBuffer &out) const { out.appendSb(m_name); }
    void getFilename(StringBuffer &out) const { out.appendSb(m_filename); }
    void getBoundary(StringBuffer &out) const { out.appendSb(m_boundary); }
    void getTypeParam(StringBuffer &out) const { out.appendSb(m_typeParam); }
    void getCharset(Charset &out) const { out.copy(m_charset); }
    const Charset &getCharset() const { return m_charset; }
    const char *getCharsetName() const { return m_charset.getName(); }
    // The part charset, else the header's detected code page, else none.
    void getEffectiveCharset(Charset &out) const;
    bool getFormatFlowed() const { return m_formatFlowed; }
    void setFormatFlowed(bool flag) { m_formatFlowed = flag; }
    // Re-forms Content-Type from the cached values.
    void rebuildContentType();
    void setContentTypeTypeParam(const char *type);
    void setCharset(const Charset &charset);
    void setCharsetByName(const char *name);
    // The charset the renderer falls back on for the header.
    void setFallbackCharsetName(const char *name) { m_fallbackCharsetName.setString(name); }
    const char *getFallbackCharsetName() const { return m_fallbackCharsetName.getString(); }

    bool isMultipart() const;
    bool isMultipartMixed() const;
    bool isMultipartAlternative() const;
    bool isMultipartRelated() const;
    bool isMultipartDigest() const;
    bool isMultipartReport() const;
    bool isMultipartSigned() const;
    bool isMessageRfc822() const;

    // Structure and body.
    int getNumParts() const { return m_parts.getSize(); }
    Email2 *getPart(int index) const;
    DataBuffer &getBodyDb() { return m_body; }
    const DataBuffer &getBodyDb() const { return m_body; }
    void getBodyData(DataBuffer &out) const { out.append(m_body); }
    void appendBody(const void *bytes, uint32_t length) { m_body.append(bytes, length); }
    void setBodySb(const StringBuffer &text);
    // The exact text of a node that lies under a multipart/signed node, as it was received:
    // when set, rendering writes these bytes for the node (header and body) unchanged.
    void setSignedText(const StringBuffer &text) { m_signedText.setSb(text); }
    const StringBuffer &getSignedText() const { return m_signedText; }

    // Mail data.
    void setOrigin(int32_t code) { m_origin = code; }
    int32_t getOrigin() const { return m_origin; }
    void setPopMsgNum(int32_t n) { m_popMsgNum = n; }
    int32_t getPopMsgNum() const { return m_popMsgNum; }
    // Parses the RFC 822 date into the date field (UTC) and sets "Date" to the text.
    void setDate(const char *text);
    void setDateNow();
    void getDateTime(platform::SystemTime &out) const { out = m_date; }
    bool getSendSigned() const { return m_sendSigned; }
    void setSendSigned(bool flag) { m_sendSigned = flag; }
    bool getSendEncrypted() const { return m_sendEncrypted; }
    void setSendEncrypted(bool flag) { m_sendEncrypted = flag; }
    bool getOverwriteExisting() const { return m_overwriteExisting; }
    void setOverwriteExisting(bool flag) { m_overwriteExisting = flag; }
    bool getSignaturesValid() const { return m_signaturesValid; }
    bool getDecrypted() const { return m_decrypted; }
    bool isReceivedSigned() const;
    bool isReceivedEncrypted() const;
    // The certificates that signed the received message and that it was encrypted for.
    ExtPtrArray &getSignerCerts() { return m_signerCerts; }
    ExtPtrArray &getEncryptCerts() { return m_encryptCerts; }
    // Deletes the certificates of both lists and moves the non-null ones of the given lists
    // in; the given lists end empty and the e-mail owns what they held.
    void setCerts(ExtPtrArray &signers, ExtPtrArray &encryptedFor);
    // Explicit certificates as one-line base64 of their DER encoding; empty means none. A text
    // other than the one held drops the certificate kept beside it.
    void setSigningCertText(const char *text);
    void setEncryptCertText(const char *text);
    const StringBuffer &getSigningCertText() const { return m_signingCertText; }
    const StringBuffer &getEncryptCertText() const { return m_encryptCertText; }
    // Keep the certificate's encoding as the text and a copy of the certificate itself
    // (Certificate::clone keeps the key link, which one rebuilt from the text lacks, so a
    // certificate with a private key can still sign); a null certificate clears both.
    void setSigningCertFrom(const Certificate *cert, LogBase &log);
    void setEncryptCertFrom(const Certificate *cert, LogBase &log);
    // A new certificate (owned by the caller): a copy of the kept one, else one read from the
    // text; null when the text is empty or holds no certificate (logged).
    Certificate *getSigningCert(LogBase &log) const;
    Certificate *getEncryptCert(LogBase &log) const;
    void setCryptoSettings(const CryptoSettings &settings) { m_cryptoSettings.copy(settings); }
    void getCryptoSettings(CryptoSettings &out) const { out.copy(m_cryptoSettings); }

    // Sizes and names.
    // Progress sizing: 60 bytes per header field plus the body sizes over the tree, plus 2000
    // when signing, then times 100 / 80 when encrypting; summed in 64 bits and clamped to the
    // 32-bit range.
    int32_t estimateSize() const;
    // The "VTZ-Size" value of a message fetched as header only; otherwise the body sizes and
    // the header texts (name + value + 4 per field) over the tree, clamped like estimateSize.
    int32_t getSize() const;
    // Appends "e_YYYYMMDD_hhmmss_TTTTTTNNN.eml" from the date, the tick count and a
    // process-wide counter 0..999; names made at the same time by several threads differ.
    void generateEmlFilename(StringBuffer &out) const;
    bool hasExecutableAttachment() const;

    // "body" gives the first body text, any other name the first field of that name.
    void getTermValue(const char *name, StringBuffer &out) override;

    // Rendering (RFC 2045, RFC 2046).

    // Appends the MIME text of this node and its descendants. `root` is the top of the tree
    // (its charset governs the header encoding); fields whose names start with `skipPrefix`
    // are left out (with "VTX-" also those starting with "VTZ-"); `reencode8bit` turns 8bit
    // leaves into quoted-printable or base64. The log may be null.
    void getMime(Email2 *root, StringBuffer &out, const char *skipPrefix, LogBase *log, int depth,
                 bool reencode8bit);
    // Appends the body of a leaf in its charset and transfer encoding.
    void getEncodedBody(StringBuffer &out) const;
    // Replaces `out` by a new 40-character boundary.
    static void generateBoundary(StringBuffer &out);
    void generateMessageId();
    void generateContentId();
    // Whether text in the code page is sent in base64 rather than quoted-printable.
    static bool isBase64CodePage(int codePage);
    // 7bit for us-ascii, base64 for the base64 code pages, else quoted-printable.
    void setEncodingForCodePage(int codePage);
    // Chooses transfer encodings for text parts after a load.
    void fixTransferEncodings(LogBase *log);
    // The "mime_message" XML form of the whole message (the MIME text read back as a part
    // tree), the BCC addresses in a "Bcc" field; `fix` runs fixTransferEncodings first.
    void getXml(StringBuffer &out, bool fix, LogBase *log);

    // Recipients and senders.
    int getNumTo() const { return m_to.getSize(); }
    int getNumCc() const { return m_cc.getSize(); }
    int getNumBcc() const { return m_bcc.getSize(); }
    // The full form ("\"name\" <address>" or the address), the same with the name decoded,
    // the name as stored, the decoded name and the bare address of a recipient; false when
    // the index is out of range.
    bool getToFull(int index, StringBuffer &out) const;
    bool getToFullDecoded(int index, StringBuffer &out) const;
    bool getToName(int index, StringBuffer &out) const;
    bool getToNameDecoded(int index, StringBuffer &out) const;
    bool getToAddr(int index, StringBuffer &out) const;
    bool getCcFull(int index, StringBuffer &out) const;
    bool getCcFullDecoded(int index, StringBuffer &out) const;
    bool getCcName(int index, StringBuffer &out) const;
    bool getCcNameDecoded(int index, StringBuffer &out) const;
    bool getCcAddr(int index, StringBuffer &out) const;
    bool getBccFull(int index, StringBuffer &out) const;
    bool getBccFullDecoded(int index, StringBuffer &out) const;
    bool getBccName(int index, StringBuffer &out) const;
    bool getBccNameDecoded(int index, StringBuffer &out) const;
    bool getBccAddr(int index, StringBuffer &out) const;
    void getFromFull(StringBuffer &out) const;
    void getFromFullDecoded(StringBuffer &out) const;
    void getFromName(StringBuffer &out) const;
    void getFromNameDecoded(StringBuffer &out) const;
    void getFromAddress(StringBuffer &out) const;
    bool hasFrom() const { return m_from != nullptr; }
    // The full forms (decoded with the flag) joined by ", ".
    void getToList(StringBuffer &out, bool decoded) const;
    void getCcList(StringBuffer &out, bool decoded) const;
    // The bare BCC addresses joined by ",".
    void getBccList(StringBuffer &out) const;
    // Each recipient through formatAddressForHeader, joined by ",\r\n ".
    void getToHeaderValue(StringBuffer &out) const;
    void getCcHeaderValue(StringBuffer &out) const;
    // False, and nothing added, for an empty address or one holding a control byte. The To
    // and Cc forms rebuild their header field.
    bool addTo(const char *name, const char *address);
    bool addCc(const char *name, const char *address);
    bool addBcc(const char *name, const char *address);
    // Parses a comma-separated list into the recipients, dropping addresses already there
    // (ignoring case) and addresses holding control bytes; returns the number of addresses
    // parsed, dropped duplicates included. The log may be null.
    int addMultipleTo(const char *text, LogBase *log);
    int addMultipleCc(const char *text, LogBase *log);
    int addMultipleBcc(const char *text, LogBase *log);
    void clearTo();
    void clearCc();
    void clearBcc();
    void copyRecipientsFrom(const Email2 &other);
    // Parses one address; nothing changes when that fails or it holds a control byte. The
    // display name is stored as a UTF-8 encoded word; "return-path" is added when absent.
    void setFrom(const char *text);
    void setFromName(const char *name);
    void setFromAddress(const char *address);
    void setReplyTo(const char *text);
    // The envelope sender for SMTP MAIL FROM.
    void getBounceAddress(StringBuffer &out) const;

    // RFC 2047 encoded words. The byte forms take bytes already in the named charset.
    static void encodeWordB(const void *bytes, uint32_t length, const char *charset,
                            StringBuffer &out);
    static void encodeWordQ(const void *bytes, uint32_t length, const char *charset,
                            StringBuffer &out);
    // B for the East Asian, Thai, Turkish and Arabic charsets, Q otherwise.
    static void encodeWord(const void *bytes, uint32_t length, const char *charset,
                           StringBuffer &out);
    // The UTF-8 text as encoded words in the part's charset (UTF-8 when the part has none or
    // it cannot hold the text): B or Q by the code page; text already holding words is kept.
    void encodePhrase(const char *text, StringBuffer &out) const;
    // Pieces of at most 40 characters, broken after the last blank, each one encoded word,
    // joined by "\r\n ".
    void encodeFoldedQ(const char *text, StringBuffer &out) const;
    void encodeFoldedB(const char *text, StringBuffer &out) const;
    // A display name and address text with the name through encodePhrase.
    void encodeAddressPhrase(const char *text, StringBuffer &out) const;
    void formatAddressForHeader(const Rfc822Address &address, StringBuffer &out) const;

    // Bodies and alternatives. Text is given and returned in UTF-8.
    // The text goes to the part that holds the body (the first leaf of another multipart, such
    // as a report, which then gets a charset and a transfer encoding for 8-bit text).
    void setBodyUtf8(const void *bytes, uint32_t length, bool isHtml);
    void setHtmlBodyUtf8(const void *bytes, uint32_t length);
    void setBodyInCharset(const Charset &charset, const void *bytes, uint32_t length, bool isHtml);
    void setPlainTextAlternative(const void *bytes, uint32_t length);
    static Email2 *createPlainTextPart(const void *bytes, uint32_t length);
    static Email2 *createHtmlPart(const void *bytes, uint32_t length, const Charset &charset);
    static Email2 *createMultipartAlternative();
    // Adds or replaces a text alternative; takes ownership of the part.
    void setAlternative(Email2 *part);
    void wrapInAlternative();
    void getFirstBodyText(Email2 *root, StringBuffer &out) const;
    DataBuffer *getFirstBodyDb();
    void getBodyInCodePage(Email2 *root, int codePage, DataBuffer &out) const;
    bool getPlainTextBody(Email2 *root, StringBuffer &out) const;
    bool getHtmlBody(Email2 *root, StringBuffer &out) const;
    bool hasHtmlBody() const;
    Email2 *getPlainTextPart() const;
    Email2 *getHtmlPart() const;
    int getNumAlternatives() const;
    bool getAlternativeBody(Email2 *root, int index, StringBuffer &out, LogBase *log) const;
    bool getAlternativeBodyInCodePage(Email2 *root, int index, DataBuffer &out, int codePage,
                                      LogBase *log) const;
    bool getAlternativeContentType(int index, StringBuffer &out) const;
    int getPlainAlternativeIndex() const;
    int getHtmlAlternativeIndex() const;
    Email2 *getPlainAlternative() const;
    Email2 *getHtmlAlternative() const;
    bool getHtmlCharset(Charset &out) const;
    void getHtmlCharsetName(StringBuffer &out) const;
    bool setHtmlCharset(const Charset &charset);
    bool setHtmlCharsetByName(const char *name);
    bool getPlainCharset(Charset &out) const;
    void getPlainCharsetName(StringBuffer &out) const;
    bool setPlainCharset(const Charset &charset);
    bool setPlainCharsetByName(const char *name);
    void adoptAlternativeCharset();
    // Removes markup declarations from the HTML alternative and decodes the escapes inside
    // its anchor tags.
    void unSpamify();
    // Appends the "http://" and "https://" URLs of the text bodies (new StringBuffers that
    // `list` owns).
    void extractHttpUrls(ExtPtrArray &list);

    // Attachments, attached messages and related items.
    // Appends the content type of the extension (no dot, any case); nothing when unknown.
    static void getContentTypeByExt(const char *extension, StringBuffer &out);
    static bool isAttachment(const Email2 *node, bool inlineMedia);
    static bool isAttachmentPart(const Email2 *node);
    static bool isAttachmentInRelated(const Email2 *node);
    // Appends the attachments found from the node; with a stop index the attachment at that
    // index is detached from its parent instead (see the source).
    static bool collectAttachments(Email2 *node, bool inlineMedia, ExtPtrArray &list, int stop);
    int getNumAttachments();
    Email2 *getAttachment(int index);
    bool dropAttachment(int index);
    void dropAttachments();
    bool setAttachmentHeaderField(int index, const char *name, const char *value);
    void getAttachmentFilename(StringBuffer &out) const;
    void setAttachmentFilename(const char *name);
    void removeAttachmentPaths();
    int getNumAttachedMessages() const;
    bool getAttachedMessageFilename(int index, StringBuffer &out) const;
    bool dropAttachedMessage(int index);
    void dropAttachedMessages();
    // A new e-mail read from the attached message at the index, S/MIME unwrapped (not for a
    // node that is itself message/rfc822), its "VTX-" and "VTZ-" fields dropped; null when
    // there is none at the index.
    Email2 *getAttachedMessage(int index, LogBase &log);
    Email2 *findRelatedPart();
    int getNumRelatedItems();
    Email2 *getRelatedItem(int index);
    bool dropRelatedItem(int index);
    void dropRelatedItems();
    // Takes ownership of the part.
    void addRelatedItem(Email2 *part);
    // Part builders: new parts owned by the caller, or null.
    static Email2 *createFileAttachment(const char *path, const char *contentType, LogBase &log);
    static Email2 *createDataAttachment(const char *name, const char *contentType,
                                        const void *bytes, uint32_t length);
    static Email2 *createRelatedFromFile(const char *path, const char *contentType, LogBase &log);
    static Email2 *createInlineRelatedFromFile(const char *path, const char *name, LogBase &log);
    static Email2 *createRelatedFromData(const char *name, const char *contentType,
                                         const void *bytes, uint32_t length);
    static Email2 *createInlineRelatedFromData(const char *name, const void *bytes,
                                               uint32_t length);
    static Email2 *createMultipartMixed();
    static Email2 *createMultipartDigest();
    static Email2 *createMultipartRelated();
    void wrapInMixed();
    void wrapInRelated();
    void wrapRelatedInMixed();
    // Takes ownership of the part; false for null.
    bool addAttachmentPart(Email2 *part, StringBuffer &outContentType);
    bool addFileAttachment(const char *path, const char *contentType, StringBuffer &outContentType,
                           LogBase &log);
    bool addDataAttachment(const char *name, const char *contentType, const void *bytes,
                           uint32_t length, StringBuffer &outContentType);

    // Copies, replies and transforms.

    // A deep copy through the MIME text (rendered, then read without unwrapping) with this
    // e-mail's send flags, received-security results and certificates, certificate settings,
    // BCC recipients, provider settings and fallback charset; origin 0 and POP3 number -1.
    // Null when the text does not read back.
    Email2 *clone(LogBase *log);
    // The copy the mail manager sends: rendered and read back, the BCC recipients, send flags,
    // provider settings and certificate settings taken over, then the replacement patterns
    // applied (see applyReplacements). No received-security results or certificate lists.
    Email2 *cloneWithReplacements(const ExtPtrArray &patterns, LogBase *log);
    // Appends (new StringBuffers that `list` owns) the MIME text of every leaf, the leaves of
    // attached messages in their place.
    void decompose(ExtPtrArray &list);
    // A clone without attachments whose plain text (escaped) becomes an HTML body; null when
    // the clone fails.
    Email2 *createHtmlView(LogBase *log);
    // The header fields, content values, From address, recipients, date, POP3 number and
    // origin of the other e-mail replace this one's (field order and texts kept).
    void copyHeaderFrom(const Email2 &other);
    // Deletes the recipients and From; adds the other's fields this header lacks (but the
    // content fields, Received and Message-ID); takes its From, recipients and date.
    void copyAddressingFrom(const Email2 &other);
    // Sets on this e-mail every field of `header` that is not a standard one (see the source)
    // and not empty, then removes every moved name from `header`.
    void moveCustomHeaderFields(MimeHeader &header);
    // For each node of the tree and each pair (StringPair: text to find, replacement) in
    // order: text bodies, the Subject, the From address and the recipients (display names
    // decoded) have every occurrence replaced, exact case; To and Cc are rebuilt.
    void applyReplacements(const ExtPtrArray &patterns);
    // Turn this e-mail (a copy) into a reply or forward: "RE: " or "FW: " before the subject,
    // the quote block before the first plain body, the old sender the only To recipient of a
    // reply, and the message-level fields made anew.
    void makeReply();
    void makeForward();
    // Every non-empty body becomes the base64 text (CR LF lines) of its AES-128 password form
    // (EasyCrypt, algorithm 1), with the transfer encoding kept in "x-original-encoding" and
    // base64 set. False, nothing changed, for a null password.
    bool aesEncryptBodies(const char *password);
    // The inverse. Every body is decrypted before any is replaced: when one does not decode or
    // decrypt (a wrong password spoils the pad), nothing changes and the result is false.
    bool aesDecryptBodies(const char *password, LogBase *log);

    // S/MIME wrapping (RFC 8551). Each gives a new e-mail owned by the caller, or null with the
    // reason logged (a null log discards). The signed or encrypted content is the MIME text of
    // this e-mail without its "VTX-" and "VTZ-" fields; the new e-mail keeps them outside. A
    // certificate comes from the explicit certificate text (a kept copy when there is one;
    // used, with a warning, even when it is not valid now), else from the standard search
    // stores by address, where it must be valid now. The results carry the certificate
    // settings and no send flags.
    //
    // Opaque signed-data ("smime.p7m", smime-type signed-data), signed for the From address.
    Email2 *createSignedEmail(bool includeCertChain, LogBase *log);
    // Enveloped-data ("smime.p7m"). The explicit certificate alone; else every To and Cc
    // recipient, who must each have a certificate, and the sender when there is one for the
    // From address. A Bcc address gives the copy meant for that one blind-copy recipient: it
    // is encrypted for that address too, which no other envelope names.
    Email2 *createEncryptedEmail(LogBase *log, const char *bccAddress = nullptr);
    // multipart/signed (RFC 8551 section 3.5.3) for the From address: the content part, with
    // 8-bit leaves made quoted-printable or base64 first and the signed bytes kept as its
    // signed text, then the detached signature ("smime.p7s"); micalg names the digest used.
    // This e-mail's own custom fields move to the new one's header.
    Email2 *createDetachedSignedEmail(bool includeCertChain, LogBase *log);

private:
    // Reading from MIME: `attachedDepth` counts the attached messages being normalised.
    static Email2 *createFromMimeAt(MimeMessage2 *tree, bool unwrapSecurity, bool useRegistryStore,
                                    LogBase &log, int attachedDepth);
    static Email2 *createFromBytesAt(const void *bytes, uint32_t length, bool unwrap, LogBase &log,
                                     int attachedDepth);
    // A freshly parsed tree normalised and converted, the "VTX-FileDistList" noted.
    static Email2 *readParsed(MimeMessage2 &tree, bool unwrapSecurity, bool useRegistryStore,
                              LogBase &log);
    static Email2 *noteDistList(Email2 *email);
    // One node without its sub-parts (the steps that need the whole tree aside).
    static Email2 *convertNode(MimeMessage2 &node, LogBase &log, int attachedDepth);
    void unwrapInto(MimeMessage2 &tree, bool useRegistryStore, LogBase &log);
    void checkSignerAddresses(LogBase &log) const;
    void dropLibraryFields();
    static Email2 *readAttachedMessage(const DataBuffer &body, bool unwrap, LogBase &log);
    // A default message without the message-level fields: Content-Type text/plain and
    // Content-Transfer-Encoding 7bit.
    static Email2 *createStrippedDefault();
    static Email2 *createContainer(const char *contentType, const char *suffix);
    void removeMessageLevelFields();
    void removeContainerFields();
    void resetContentFields();
    static void generateId(const char *prefix, StringBuffer &out);
    // Moves the content fields, charset, format-flowed flag, body and sub-parts into `to`.
    void moveContentInto(Email2 &to);
    // Forgets the signed bytes kept over the tree, once a change to the tree must show.
    void dropSignedTexts();
    void makeReplyOrForward(const char *prefix, bool reply);
    // The rendered and re-read copy that clone and cloneWithReplacements start from, with the
    // send flags, provider settings, certificate settings and recipient-file note.
    Email2 *renderedCopy(LogBase *log);
    // The S/MIME forms: the result around the PKCS#7 bytes, its fallback charset, and the
    // settings it carries from this e-mail.
    Email2 *createPkcs7Email(const DataBuffer &der, const char *smimeType) const;
    void chooseFallbackCharset(Email2 &result) const;
    void copySecuritySettingsTo(Email2 &to) const;
    // Leaves holding 8-bit bytes get quoted-printable (text) or base64 (RFC 8551 3.1.3).
    void encode8bitLeaves();

    // Rendering of one node: the header charset, the fix-ups and the body bytes.
    // The fix-ups of the tree that rendering makes before it writes.
    void prepareForRendering(Email2 *root, int depth, bool reencode8bit, LogBase &log);
    void headerCharset(Email2 *root, int depth, Charset &out);
    void applyLatin1Rule(const Charset &headerCharset);
    // Whether a leaf's body goes out converted from UTF-8 into the part's charset.
    bool convertsBody() const;
    // The body converted into the part's charset; for a body the charset cannot hold,
    // `cannotHold` is set (HTML then carries numeric references).
    void bodyInCharset(DataBuffer &out, bool &cannotHold, bool rewriteMeta) const;
    void encodeBodyBytes(const DataBuffer &bytes, StringBuffer &out) const;

    // Recipients.
    bool addRecipient(ExtPtrArray &list, const char *field, const char *name, const char *address);
    // Without `dropDuplicates` every address parsed is kept, as a received message lists them.
    int addMultiple(ExtPtrArray &list, const char *field, const char *text,
                    bool dropDuplicates = true);
    void rebuildRecipientField(const ExtPtrArray &list, const char *field);
    void headerValueOf(const ExtPtrArray &list, StringBuffer &out) const;
    // The charset name and code page encodePhrase and the folded encoders use for the text.
    void wordCharsetFor(const char *text, StringBuffer &name, int &codePage) const;
    void encodeFolded(const char *text, bool base64, StringBuffer &out) const;

    // Bodies.
    void chooseBodyCharset(const void *bytes, uint32_t length);
    static void collectAlternatives(const Email2 *node, const Email2 *root, ExtPtrArray &list);
    void alternatives(ExtPtrArray &list) const;
    // The node whose body is the first body text; `yieldsNothing` for a media leaf.
    Email2 *firstLeafForBody(bool &yieldsNothing) const;
    // The node holding the body by type, as getPlainTextPart and getHtmlPart find it.
    Email2 *bodyPartOfType(const char *type) const;

    DataBuffer m_body;
    MimeHeader m_header;
    ExtPtrArray m_parts; // owned Email2
    bool m_overwriteExisting = true;
    ExtPtrArray m_to;  // owned Rfc822Address
    ExtPtrArray m_cc;  // owned Rfc822Address
    ExtPtrArray m_bcc; // owned Rfc822Address
    StringBuffer m_pendingFromName;
    Rfc822Address *m_from = nullptr;
    platform::SystemTime m_date;
    StringBuffer m_contentType;
    StringBuffer m_disposition;
    StringBuffer m_transferEncoding;
    StringBuffer m_contentId;
    StringBuffer m_name;
    StringBuffer m_protocol;
    StringBuffer m_micalg;
    Charset m_charset;
    StringBuffer m_boundary;
    StringBuffer m_smimeType;
    StringBuffer m_filename;
    StringBuffer m_typeParam;
    bool m_formatFlowed = false;
    StringBuffer m_fallbackCharsetName;
    int32_t m_origin = 0;
    int32_t m_popMsgNum = -1;
    CryptoSettings m_cryptoSettings;
    bool m_signaturesValid = false;
    bool m_decrypted = false;
    int32_t m_numSignedParts = 0;
    int32_t m_numEncryptedParts = 0;
    ExtPtrArray m_signerCerts;  // owned
    ExtPtrArray m_encryptCerts; // owned
    bool m_sendSigned = false;
    bool m_sendEncrypted = false;
    StringBuffer m_signingCertText;
    StringBuffer m_encryptCertText;
    Certificate *m_signingCert = nullptr; // owned; the certificate of m_signingCertText
    Certificate *m_encryptCert = nullptr; // owned; the certificate of m_encryptCertText
    Charset m_pendingHtmlCharset;
    StringBuffer m_signedText;
    bool m_fileDistListFromText = false;
    bool m_bccFieldFromText = false;
};

} // namespace vantrel
