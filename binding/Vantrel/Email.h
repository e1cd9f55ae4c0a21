#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Cert.h>
#include <Vantrel/Csp.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/SerializationInfo.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {
class ClsEmail;
}

namespace Vantrel {

class Mime;

/// One e-mail: compose it (recipients, plain and HTML bodies and alternatives in any charset,
/// attachments, related items for the HTML body, header fields, RFC 2047 encoded words), read
/// one given as MIME text (bodies, attachments, attached messages, dates), save its attachments
/// into a directory, zip or unzip them, and serialise it.
///
/// A new Email is a default message: MIME-Version, Date, Message-ID, a text/plain body,
/// X-Mailer and X-Priority. Texts are held in UTF-8 and get a charset when they need one: a
/// setter given non-ASCII text on an e-mail without a charset chooses one by the text's script.
/// Fields whose names start with "VTX-" are the library's own: GetMime shows them, a mail
/// sender leaves them out. Indexes start at 0.
///
/// Attachments are written only inside the directory given: each file is named by the cleaned
/// last component of the attachment's name, made without following a symlink, and appears
/// complete; a taken name gets a new one (OverwriteExisting off) or is replaced by a rename.
///
/// A member that fails returns false, null (a String or object) or an empty array; members
/// with a flag of their own to report failure say so. LastErrorText and the other LastError
/// members then say why. Objects returned are new and owned by the caller. Members of loading
/// and saving files and XML, the Mime forms, S/MIME, replacement patterns, copies and
/// transforms are not built yet: each returns its failure value and says so in LastErrorText.
class VANTREL_API Email {
public:
    /// A new default message.
    Email();
    /// An e-mail read from what GetObjectData stored (the MIME text under "mime"); a default
    /// message when that text does not read.
    explicit Email(const SerializationInfo &info);
    /// Frees the e-mail.
    ~Email();
    Email(const Email &) = delete;
    Email &operator=(const Email &) = delete;

    /// Stores the e-mail's MIME text (as GetMime gives it) under "mime".
    void GetObjectData(SerializationInfo &info);

    /// Adds a To recipient: the name and the address, trimmed; false for an empty address.
    bool AddTo(const String &friendlyName, const String &emailAddress);
    /// Adds a CC recipient as AddTo does.
    bool AddCC(const String &friendlyName, const String &emailAddress);
    /// Adds a BCC recipient, which no header field shows.
    bool AddBcc(const String &friendlyName, const String &emailAddress);
    /// Adds every address of a comma-separated list (RFC 2047 words decoded, addresses already
    /// there dropped); false when it holds none.
    bool AddMultipleTo(const String &commaSeparatedAddresses);
    /// AddMultipleTo for CC.
    bool AddMultipleCC(const String &commaSeparatedAddresses);
    /// AddMultipleTo for BCC.
    bool AddMultipleBcc(const String &commaSeparatedAddresses);
    /// Removes every To recipient and the To field.
    void ClearTo();
    /// Removes every CC recipient and the Cc field.
    void ClearCC();
    /// Removes every BCC recipient.
    void ClearBcc();
    /// The number of To recipients.
    int32_t get_NumTo();
    /// The number of CC recipients.
    int32_t get_NumCC();
    /// The number of BCC recipients.
    int32_t get_NumBcc();
    /// A To recipient as `"name" <address>` (the name decoded), or the bare address; null
    /// outside the list.
    String GetTo(int32_t index);
    /// A CC recipient as GetTo gives it.
    String GetCC(int32_t index);
    /// A BCC recipient as GetTo gives it.
    String GetBcc(int32_t index);
    /// The bare address of a To recipient; empty outside the list.
    String GetToAddr(int32_t index);
    /// The bare address of a CC recipient; empty outside the list.
    String GetCcAddr(int32_t index);
    /// The bare address of a BCC recipient; empty outside the list.
    String GetBccAddr(int32_t index);
    /// The decoded name of a To recipient; empty outside the list.
    String GetToName(int32_t index);
    /// The decoded name of a CC recipient; empty outside the list.
    String GetCcName(int32_t index);
    /// The decoded name of a BCC recipient; empty outside the list.
    String GetBccName(int32_t index);
    /// The sender as `"name" <address>`; setting it parses one address.
    /// @{
    String get_From();
    void put_From(const String &from);
    /// @}
    /// The sender's decoded display name.
    /// @{
    String get_FromName();
    void put_FromName(const String &name);
    /// @}
    /// The sender's bare address; an address without an at sign is ignored.
    /// @{
    String get_FromAddress();
    void put_FromAddress(const String &address);
    /// @}
    /// The Reply-To field.
    /// @{
    String get_ReplyTo();
    void put_ReplyTo(const String &replyTo);
    /// @}
    /// The return-path field (the bounce address); reading it replaces LastErrorText.
    /// @{
    String get_BounceAddress();
    void put_BounceAddress(const String &address);
    /// @}

    /// The first body text as stored; setting it sets the plain-text body.
    /// @{
    String get_Body();
    void put_Body(const String &body);
    /// @}
    /// Sets the HTML body (a plain body becomes its alternative).
    void SetHtmlBody(const String &html);
    /// Adds or replaces the HTML alternative; false when no part could be made.
    bool AddHtmlAlternativeBody(const String &body);
    /// Adds or replaces the plain-text alternative; false when no part could be made.
    bool AddPlainTextAlternativeBody(const String &body);
    /// The plain-text body with CR LF line ends; null when there is none.
    String GetPlainTextBody();
    /// The HTML body with CR LF line ends; null when there is none or it is empty.
    String GetHtmlBody();
    /// Whether the e-mail has a plain-text body.
    bool HasPlainTextBody();
    /// Whether the e-mail has an HTML body.
    bool HasHtmlBody();
    /// The number of text alternatives.
    int32_t get_NumAlternatives();
    /// An alternative's text with CR LF line ends; null outside the list.
    String GetAlternativeBody(int32_t index);
    /// An alternative's content type; null outside the list.
    String GetAlternativeContentType(int32_t index);
    /// The plain-text body in the charset (UTF-8 for an unknown name); empty when there is
    /// none.
    ByteArray GetMbPlainTextBody(const String &charset);
    /// The HTML body in the charset, its META charset naming it; empty when there is none or
    /// the charset is unknown.
    ByteArray GetMbHtmlBody(const String &charset);
    /// Sets the plain-text body from bytes in the charset.
    void SetMbPlainTextBody(const String &charset, const ByteArray &inData);
    /// Sets the HTML alternative from bytes in the charset.
    void SetMbHtmlBody(const String &charset, const ByteArray &inData);
    /// The e-mail's charset (reading takes an alternative's when it has none); setting it sets
    /// the HTML and plain parts' charsets too. The texts stay; the charset governs how they are
    /// written.
    /// @{
    String get_Charset();
    void put_Charset(const String &charset);
    /// @}
    /// Whether the e-mail is a multipart/report (a delivery report).
    bool IsMultipartReport();

    /// Attaches a file; returns the content type given to it, or null when it cannot be read.
    String AddFileAttachment(const String &fileName);
    /// Attaches a file with the content type given.
    bool AddFileAttachment2(const String &fileName, const String &contentType);
    /// Attaches bytes under a file name (the type follows from its extension).
    bool AddDataAttachment(const String &fileName, const ByteArray &content);
    /// Attaches bytes under a file name and content type.
    bool AddDataAttachment2(const String &fileName, const ByteArray &content,
                            const String &contentType);
    /// Attaches a text as UTF-8.
    bool AddStringAttachment(const String &fileName, const String &content);
    /// Attaches a text in the charset, after the byte-order mark of UTF-8 and UTF-16.
    bool AddStringAttachment2(const String &fileName, const String &content,
                              const String &charset);
    /// The number of attachments.
    int32_t get_NumAttachments();
    /// An attachment's file name (RFC 2047 words decoded); null outside the list.
    String GetAttachmentFilename(int32_t index);
    /// An attachment's content type; null outside the list.
    String GetAttachmentContentType(int32_t index);
    /// An attachment's Content-ID without angle brackets; null outside the list.
    String GetAttachmentContentID(int32_t index);
    /// An attachment's size in bytes; 0 outside the list.
    int32_t GetAttachmentSize(int32_t index);
    /// An attachment's bytes; empty outside the list.
    ByteArray GetAttachmentData(int32_t index);
    /// An attachment's bytes read in the charset; null outside the list, empty for an unknown
    /// charset.
    String GetAttachmentString(int32_t index, const String &charset);
    /// GetAttachmentString with a CR before every LF that has none.
    String GetAttachmentStringCrLf(int32_t index, const String &charset);
    /// A header field of an attachment; null when absent or empty.
    String GetAttachmentHeader(int32_t attachIndex, const String &fieldName);
    /// Sets a header field of an attachment; nothing when there is none at the index.
    void AddAttachmentHeader(int32_t index, const String &fieldName, const String &fieldValue);
    /// Renames an attachment.
    bool SetAttachmentFilename(int32_t index, const String &filename);
    /// Sets an attachment's charset (base64 for the East Asian and other base64 charsets).
    bool SetAttachmentCharset(int32_t index, const String &charset);
    /// Removes one attachment.
    bool DropSingleAttachment(int32_t index);
    /// Removes every attachment.
    void DropAttachments();
    /// Removes the directory parts of every attachment's name.
    void RemoveAttachmentPaths();
    /// Adds a file as a related item of the HTML body; returns its Content-ID (for "cid:"
    /// references), or null.
    String AddRelatedFile(const String &fileName);
    /// Adds bytes as a related item; returns its Content-ID, or null.
    String AddRelatedData(const String &fileName, const ByteArray &inData);
    /// The number of related items.
    int32_t get_NumRelatedItems();
    /// A related item's file name; null outside the list.
    String GetRelatedFilename(int32_t index);
    /// A related item's content type; null outside the list.
    String GetRelatedContentType(int32_t index);
    /// A related item's Content-ID without angle brackets; null outside the list.
    String GetRelatedContentID(int32_t index);
    /// A related item's bytes; empty outside the list.
    ByteArray GetRelatedData(int32_t index);
    /// A related item's bytes read in the charset; null outside the list.
    String GetRelatedString(int32_t index, const String &charset);
    /// GetRelatedString with a CR before every LF that has none.
    String GetRelatedStringCrLf(int32_t index, const String &charset);
    /// Removes one related item.
    void DropRelatedItem(int32_t index);
    /// Removes every related item (the HTML body stays).
    void DropRelatedItems();
    /// The number of attached messages (message/rfc822 parts).
    int32_t get_NumAttachedMessages();
    /// An attached message as a new e-mail; null outside the list.
    std::unique_ptr<Email> GetAttachedMessage(int32_t index);
    /// An attached message's file name; empty when there is none.
    String GetAttachedMessageFilename(int32_t index);
    /// The bytes of a file (the name trimmed); empty when it cannot be read.
    ByteArray GetFileContent(const String &filename);

    /// Writes one attachment into the directory (made when missing; empty: the current one).
    /// The name is cleaned ('|' to '_'; '<', '>', '*', '?', '"' removed; ':' kept only after a
    /// drive letter; control bytes to '_') and cut to its last component, which the
    /// attachment's name becomes; a name that leaves nothing (also "." and "..") fails. The
    /// log is not cleared first.
    bool SaveAttachedFile(int32_t index, const String &directory);
    /// Writes every attachment as SaveAttachedFile does; true only when all were written. Two
    /// attachments of one name both survive.
    bool SaveAllAttachments(const String &directory);
    /// Writes one related item into the directory.
    bool SaveRelatedItem(int32_t index, const String &directory);
    /// Whether saving replaces a file of the same name (true); when false a new name (the stem,
    /// "_", four characters, the extension) is taken and becomes the part's name. Loading
    /// another e-mail sets it back to true.
    /// @{
    bool get_OverwriteExisting();
    void put_OverwriteExisting(bool overwrite);
    /// @}
    /// Replaces all attachments by one Zip archive attachment ("attach.zip" for an empty
    /// name) with their data deflated; a name that is not a safe path enters as its cleaned
    /// last component. A failure changes nothing.
    bool ZipAttachments(const String &zipFilename);
    /// Replaces every .zip attachment by the files it holds (their last name components). An
    /// archive that does not open, fails a check or would pass 1 GiB expanded in one call
    /// stays, and the result is false.
    bool UnzipAttachments();

    /// Sets a header field, replacing every field of the name (CR and LF leave the value); a
    /// name holding ':', a blank or a control byte is refused.
    void AddHeaderField(const String &fieldName, const String &fieldValue);
    /// The first field of the name (surrounding blanks ignored); null when absent or empty.
    String GetHeaderField(const String &fieldName);
    /// Removes every field of the name; the Content-Type of a multipart e-mail keeps its type
    /// and boundary.
    void RemoveHeaderField(const String &fieldName);
    /// The number of header fields.
    int32_t NumHeaderFields();
    /// The name of the field at the index; empty outside the header.
    String GetHeaderFieldName(int32_t index);
    /// The value of the field at the index; empty outside the header.
    String GetHeaderFieldValue(int32_t index);
    /// A field's value in the charset (UTF-8 when empty); empty when absent.
    ByteArray GetMbHeaderField(const String &fieldName, const String &charset);
    /// The header as MIME text.
    String get_Header();
    /// The Subject field.
    /// @{
    String get_Subject();
    void put_Subject(const String &subject);
    /// @}
    /// The X-Mailer field.
    /// @{
    String get_Mailer();
    void put_Mailer(const String &mailer);
    /// @}
    /// The X-UIDL field (a POP3 message's unique id).
    String get_Uidl();
    /// The e-mail's date in UTC.
    DateTime get_EmailDate();
    /// The e-mail's date in the local time zone, by the offset in force at that date.
    DateTime get_LocalDate();
    /// The e-mail's size in bytes.
    int32_t get_Size();
    /// Whether a return receipt is asked for ("VTX-ReturnReceipt" or a
    /// Disposition-Notification-To field).
    /// @{
    bool get_ReturnReceipt();
    void put_ReturnReceipt(bool on);
    /// @}
    /// The file of recipient addresses a mail sender sends to ("VTX-FileDistList"); one read
    /// with the MIME text is shown but not followed until it is set.
    /// @{
    String get_FileDistList();
    void put_FileDistList(const String &path);
    /// @}
    /// A file name for the e-mail: "e_" with its date, a tick count and a counter, ".eml".
    String GenerateFilename();
    /// The text as one RFC 2047 Q word in the charset.
    String QEncodeString(const String &str, const String &charset);
    /// The text as one RFC 2047 B word in the charset.
    String BEncodeString(const String &str, const String &charset);
    /// Bytes already in the charset as one Q word.
    String QEncodeBytes(const ByteArray &inData, const String &charset);
    /// Bytes already in the charset as one B word.
    String BEncodeBytes(const ByteArray &inData, const String &charset);

    /// Replaces the e-mail by one read from MIME text (S/MIME layers removed); a failure (an
    /// empty text) keeps the e-mail and its settings.
    bool SetFromMimeText(const String &mimeText);
    /// Not built yet: false.
    bool LoadEml(const String &mimeFilename);
    /// Not built yet: false.
    bool LoadXml(const String &xmlFilename);
    /// Not built yet: false.
    bool SetFromXmlText(const String &xmlStr);
    /// The e-mail as MIME text, "VTX-" fields included and 8-bit parts encoded (text that is
    /// still 8-bit keeps one character per byte, in the ANSI code page).
    String GetMime();
    /// Not built yet: empty.
    String GetXml();
    /// Not built yet: false.
    bool SaveEml(const String &filename);
    /// Not built yet: false.
    bool SaveXml(const String &filename);
    /// Not built yet: null.
    std::unique_ptr<Mime> GetMimeObject();
    /// Not built yet: false.
    bool SetFromMimeObject(Mime *mime);
    /// Not built yet: empty.
    std::vector<std::unique_ptr<Mime>> Decompose();
    /// Not built yet: empty.
    String CreateTempMht(const String &inFilename);

    /// Not built yet: false.
    /// @{
    bool get_SendSigned();
    void put_SendSigned(bool on);
    /// @}
    /// Not built yet: false.
    /// @{
    bool get_SendEncrypted();
    void put_SendEncrypted(bool on);
    /// @}
    /// Not built yet: false.
    bool SetSigningCert(Cert *cert);
    /// Not built yet: null.
    std::unique_ptr<Cert> GetSigningCert();
    /// Not built yet: false.
    bool SetEncryptCert(Cert *cert);
    /// Not built yet: null.
    std::unique_ptr<Cert> GetEncryptCert();
    /// Not built yet: false.
    bool SetCSP(Csp *csp);
    /// Not built yet: false.
    bool get_ReceivedSigned();
    /// Not built yet: false.
    bool get_ReceivedEncrypted();
    /// Not built yet: false.
    bool get_SignaturesValid();
    /// Not built yet: false.
    bool get_Decrypted();
    /// Not built yet: empty.
    String get_SignedBy();
    /// Not built yet: empty.
    String get_EncryptedBy();
    /// Not built yet: null.
    std::unique_ptr<Cert> GetSignedByCert();
    /// Not built yet: null.
    std::unique_ptr<Cert> GetEncryptedByCert();

    /// Not built yet: false.
    bool SetReplacePattern(const String &pattern, const String &replaceString);
    /// Not built yet: null.
    String GetReplacePattern(int32_t index);
    /// Not built yet: null.
    String GetReplaceString(int32_t index);
    /// Not built yet: null.
    String GetReplaceString2(const String &pattern);
    /// The number of replacement patterns (0 for a new e-mail).
    int32_t get_NumReplacePatterns();
    /// Not built yet: null.
    std::unique_ptr<Email> Clone();
    /// Not built yet: null.
    std::unique_ptr<Email> CreateReply();
    /// Not built yet: null.
    std::unique_ptr<Email> CreateForward();
    /// Not built yet: false.
    bool AesEncrypt(const String &password);
    /// Not built yet: false.
    bool AesDecrypt(const String &password);
    /// Not built yet: does nothing.
    void UnSpamify();
    /// Not built yet: null.
    std::unique_ptr<StringArray> GetLinkedDomains();

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native object, which this object then owns; null makes a new default message.
    VANTREL_LOCAL explicit Email(vantrel::ClsEmail *native);
    VANTREL_LOCAL vantrel::ClsEmail *native() const noexcept { return m_email.get(); }

    FacadePtr<vantrel::ClsEmail> m_email;
};

} // namespace Vantrel
