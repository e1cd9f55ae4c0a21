#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ClsBase.h"

#include <cstdint>
#include <set>
#include <string>

namespace vantrel {

class ClsCert;
class ClsCSP;
class ClsMime;
class ClsStringArray;
class DataBuffer;
class Email2;
class LogBase;
class StringBuffer;
class StringPair;
class XString;
namespace platform {
struct SystemTime;
}

// The facade of the public Email class: one e-mail (Email2, always present) and the replacement
// patterns of the mail merge. Every member of Email calls one method here; a method that takes
// XString arguments ends in "X" and calls a method of the same name that takes UTF-8, which
// carries the log context. Charset names cross in the ANSI code page, every other text in UTF-8.
//
// A method that replaces the e-mail builds the new one first, so a failure leaves the e-mail,
// its settings and the patterns as they were. Files are written by full paths beneath their
// directory, never through a symlink, and the current directory never changes.
class ClsEmail : public ClsBase {
public:
    // A new default e-mail with origin 3 (made by the public Email class).
    ClsEmail();
    // Adopts the e-mail (its origin stays); null makes a new default one as ClsEmail() does.
    explicit ClsEmail(Email2 *email);
    ~ClsEmail() override;

    // The ceiling of the bytes UnzipAttachments expands in one call, whatever the archives'
    // records claim; 1 GiB unless set otherwise.
    static constexpr uint64_t kDefaultUnzipLimit = uint64_t{1} << 30;
    uint64_t getUnzipLimit() const { return m_unzipLimit; }
    void setUnzipLimit(uint64_t bytes) { m_unzipLimit = bytes; }

    // For the other facades (no log context unless named).
    // The e-mail, still owned here; a default one is made when there is none.
    Email2 *getEmail2();
    bool hasReplacePatterns() const { return m_replacePatterns.getSize() > 0; }
    // The copy the mail manager sends: each pattern logged here ("Replacing [p] with [r]"),
    // then a new e-mail (owned by the caller) with the patterns applied, or null.
    Email2 *cloneWithReplacements(LogBase &log);
    // The "X-UIDL" value appended.
    void getUidl(StringBuffer &out);
    // True when the other's X-UIDL is not empty and equals this one's byte for byte.
    bool hasSameUidl(ClsEmail &other);
    // From as "name" <address>, the name decoded.
    void getFrom(StringBuffer &out);
    // The raw Subject value appended.
    void getSubject(StringBuffer &out);

    // Recipients and sender. The adders trim both texts; To and Cc give the e-mail a charset
    // from a name that is not 7-bit when it has none.
    bool AddToX(XString &name, XString &address);
    bool AddCCX(XString &name, XString &address);
    bool AddBccX(XString &name, XString &address);
    bool AddTo(const char *name, const char *address);
    bool AddCC(const char *name, const char *address);
    bool AddBcc(const char *name, const char *address);
    bool AddMultipleToX(XString &addresses);
    bool AddMultipleCCX(XString &addresses);
    bool AddMultipleBccX(XString &addresses);
    bool AddMultipleTo(const char *addresses);
    bool AddMultipleCC(const char *addresses);
    bool AddMultipleBcc(const char *addresses);
    void ClearTo();
    void ClearCC();
    void ClearBcc();
    int get_NumTo();
    int get_NumCC();
    int get_NumBcc();
    // "name" <address> with the name decoded; false outside the list (no error entry).
    bool GetToX(int index, XString &out);
    bool GetCCX(int index, XString &out);
    bool GetBccX(int index, XString &out);
    bool GetTo(int index, StringBuffer &out);
    bool GetCC(int index, StringBuffer &out);
    bool GetBcc(int index, StringBuffer &out);
    // Empty outside the list.
    void GetToAddrX(int index, XString &out);
    void GetCcAddrX(int index, XString &out);
    void GetBccAddrX(int index, XString &out);
    void GetToNameX(int index, XString &out);
    void GetCcNameX(int index, XString &out);
    void GetBccNameX(int index, XString &out);
    void get_FromX(XString &out);
    void put_FromX(XString &text);
    void get_FromNameX(XString &out);
    void put_FromNameX(XString &name);
    void get_FromAddressX(XString &out);
    void put_FromAddressX(XString &address);
    void get_ReplyToX(XString &out);
    void put_ReplyToX(XString &text);
    // Read through GetHeaderField, so it clears the log.
    void get_BounceAddressX(XString &out);
    void put_BounceAddressX(XString &address);

    // Bodies and alternatives.
    void get_BodyX(XString &out);
    void put_BodyX(XString &text);
    void SetHtmlBody(XString &html);
    void SetHtmlBodyFromUtf8(const char *html);
    bool AddHtmlAltBodyX(XString &body);
    bool AddHtmlAlternativeBody(const char *body);
    bool AddPlainTextAltBodyX(XString &body);
    bool AddPlainTextAltBodyUtf8(const char *body);
    // The texts with CR LF line ends; false when there is none (an empty HTML body too).
    bool GetPlainTextBodyX(XString &out);
    bool GetPlainTextBodyUtf8(StringBuffer &out);
    bool GetHtmlBodyX(XString &out);
    bool GetHtmlBodyUtf8(StringBuffer &out);
    bool HasPlainTextBody();
    bool HasHtmlBody();
    bool IsMultipartReport();
    int get_NumAlternatives();
    bool GetAltBody(int index, XString &out);
    bool GetAltBodyUtf8(int index, StringBuffer &out);
    bool GetAlternativeContentTypeX(int index, XString &out);
    bool GetAlternativeContentType(int index, StringBuffer &out);
    // The bodies as bytes in the charset; `out` is cleared first.
    bool GetMbPlainTextBody(XString &charset, DataBuffer &out);
    bool GetMbHtmlBody(XString &charset, DataBuffer &out);
    void SetMbPlainTextBody(XString &charset, const DataBuffer &data);
    void SetMbHtmlBody(XString &charset, const DataBuffer &data);
    // Reading takes over the charset of an alternative when the e-mail has none.
    void get_CharsetX(XString &out);
    void put_Charset(XString &name);

    // Attachments, related items and attached messages. Index errors are logged.
    bool AddFileAttachmentX(XString &path, XString &outContentType);
    bool AddFileAttachment2(XString &path, XString &contentType);
    bool AddDataAttachmentX(XString &name, const DataBuffer &content);
    bool AddDataAttachment2(XString &name, const DataBuffer &content, XString &contentType);
    bool AddStringAttachmentX(XString &name, XString &content);
    bool AddStringAttachmentX2(XString &name, XString &content, XString &charset);
    int get_NumAttachments();
    bool GetAttachmentFilenameX(int index, XString &out);
    bool GetAttachmentContentTypeX(int index, XString &out);
    bool GetAttachmentContentIdX(int index, XString &out);
    // 0 outside the list.
    int GetAttachmentSize(int index);
    bool GetAttachmentData(int index, DataBuffer &out);
    bool GetAttachmentStringX(int index, XString &charset, XString &out);
    bool GetAttachmentStringCrLfX(int index, XString &charset, XString &out);
    bool GetAttachmentHeaderX(int index, XString &fieldName, XString &out);
    void AddAttachmentHeaderX(int index, XString &fieldName, XString &fieldValue);
    bool SetAttachmentFilenameX(int index, XString &filename);
    bool SetAttachmentCharset(int index, XString &charset);
    bool DropSingleAttachment(int index);
    void DropAttachments();
    void RemoveAttachmentPaths();
    // The new part's Content-ID without "<" and ">".
    bool AddRelatedContentX(XString &path, XString &outContentId);
    bool AddRelatedDataX(XString &name, const DataBuffer &data, XString &outContentId);
    int get_NumRelatedItems();
    bool GetRelatedFilenameX(int index, XString &out);
    bool GetRelatedContentTypeX(int index, XString &out);
    bool GetRelatedContentIdX(int index, XString &out);
    bool GetRelatedData(int index, DataBuffer &out);
    bool GetRelatedStringX(int index, XString &charset, XString &out);
    bool GetRelatedStringCrLfX(int index, XString &charset, XString &out);
    void DropRelatedItem(int index);
    void DropRelatedItems();
    int get_NumAttachedMessages();
    // A new facade owning the attached message read as an e-mail, or null.
    ClsEmail *GetAttachedMessage(int index);
    bool GetAttachedMessageFilenameX(int index, XString &out);
    bool GetFileContentX(XString &path, DataBuffer &out);

    // Attachment files and archives.
    bool SaveAttachedFileX(int index, XString &directory);
    // Opens its context without clearing the log.
    bool SaveAttachedFile(int index, const char *directory);
    bool SaveAllAttachmentsX(XString &directory);
    bool SaveAllAttachments(const char *directory);
    bool SaveRelatedItem(int index, XString &directory);
    bool SaveRelatedItemUtf8(int index, const char *directory);
    bool get_OverwriteExisting();
    void put_OverwriteExisting(bool on);
    bool ZipAttachments(XString &zipFilename);
    bool ZipAttachmentsUtf8(const char *zipFilename);
    bool UnzipAttachments();

    // Header fields and encoded words.
    void AddHeaderFieldX(XString &name, XString &value);
    void AddHeaderField(const char *name, const char *value);
    bool GetHeaderFieldX(XString &name, XString &out);
    // The first field's value appended; true only when it is not empty.
    bool GetHeaderField(const char *name, StringBuffer &out);
    void RemoveHeaderField(const char *name);
    int NumHeaderFields();
    bool GetHeaderFieldNameX(int index, XString &out);
    bool GetHeaderFieldValueX(int index, XString &out);
    bool GetMbHeaderFieldX(XString &name, XString &charset, DataBuffer &out);
    void get_RawHeaderX(XString &out);
    void get_SubjectX(XString &out);
    void put_SubjectX(XString &text);
    void get_MailerX(XString &out);
    void put_MailerX(XString &text);
    void get_UidlX(XString &out);
    // The e-mail's date in UTC, and in the local zone by the offset in force at that date.
    void get_EmailDate(platform::SystemTime &out);
    void get_LocalDate(platform::SystemTime &out);
    int get_Size();
    bool get_ReturnReceipt();
    void put_ReturnReceipt(bool on);
    void get_FileDistListX(XString &out);
    void put_FileDistListX(XString &text);
    void GenerateFilenameX(XString &out);
    bool QEncodeStringX(XString &text, XString &charset, XString &out);
    bool BEncodeStringX(XString &text, XString &charset, XString &out);
    bool QEncodeBytesX(const DataBuffer &data, XString &charset, XString &out);
    bool BEncodeBytesX(const DataBuffer &data, XString &charset, XString &out);
    // For the public Imap class.
    bool HasHeaderField(const char *name);
    int GetHeaderFieldInt(const char *name);
    int GetImapAttachSize(int index);
    bool GetImapAttachFilenameX(int index, XString &out);

    // Loading and saving. The loads of files and XML neither clear the log nor open a context,
    // so their entries follow those of the previous call. Every load keeps S/MIME results and
    // notes a "VTX-FileDistList" it read (see Email2::getFileDistListFromText).
    bool SetFromMimeTextX(XString &mimeText, bool unwrapSecurity);
    bool SetFromMimeText(const StringBuffer &mimeText, bool unwrapSecurity);
    // UTF-8 when the text is 7-bit, else its bytes read in the ANSI code page.
    void GetMimeX(XString &out);
    bool GetMime(StringBuffer &out);
    bool LoadEmlX(XString &path);
    bool LoadXmlX(XString &path);
    bool LoadXmlStringX(XString &xml);
    // Reads a copy of the object's current part (its MIME text when that fails); the object
    // is left as it was.
    bool SetFromMimeObject(ClsMime *mime);
    // A new facade (the caller owns it) loaded with the text GetMime gives.
    ClsMime *GetMimeObject();
    // A new array of new facades (the caller owns both) and their count; null with 0.
    ClsMime **Decompose(int &count);
    void GetXmlX(XString &out);
    bool GetXml(StringBuffer &out);
    // Writes the text as rendered, 8-bit parts unchanged, then removes "X-Unsent" from the
    // e-mail.
    bool SaveEmlX(XString &path);
    bool SaveEml(const char *path);
    // The XML form with LF line ends.
    bool SaveXmlX(XString &path);
    bool SaveXml(const char *path);
    // The HTML view written to the file, or, for an empty name, to a new file in the temporary
    // directory ("tmpMht_XXXX.mht", mode 0600, made exclusively); `outPath` gets the path
    // written, empty on failure.
    bool CreateTempMhtX(XString &inPath, XString &outPath);
    bool CreateTempMht(const char *inPath, StringBuffer &outPath);

    // S/MIME settings and results.
    bool get_SendSigned();
    void put_SendSigned(bool on);
    bool get_SendEncrypted();
    void put_SendEncrypted(bool on);
    bool SetSigningCert(ClsCert *cert);
    bool SetEncryptCert(ClsCert *cert);
    ClsCert *GetSigningCert();
    ClsCert *GetEncryptCert();
    bool SetCSP(ClsCSP *csp);
    bool get_ReceivedSigned();
    bool get_ReceivedEncrypted();
    bool get_SignaturesValid();
    bool get_Decrypted();
    void get_SignedByX(XString &out);
    void get_EncryptedByX(XString &out);
    ClsCert *GetSignedByCert();
    ClsCert *GetEncryptedByCert();

    // Replacement patterns, copies and transforms.
    bool SetReplacePatternX(XString &pattern, XString &replacement);
    bool SetReplacePattern(const char *pattern, const char *replacement);
    bool GetReplacePatternX(int index, XString &out);
    bool GetReplaceStringX(int index, XString &out);
    bool GetReplaceString2X(XString &pattern, XString &out);
    int get_NumReplacePatterns() { return m_replacePatterns.getSize(); }
    ClsEmail *Clone();
    ClsEmail *CreateReply();
    ClsEmail *CreateForward();
    bool AesEncryptX(XString &password);
    // False, every body unchanged, when one does not decrypt (a wrong password).
    bool AesDecryptX(XString &password);
    void UnSpamify();
    // A new list (the caller owns it) of the scheme and host of each linked URL, once each.
    ClsStringArray *ExtractBaseUrls();

private:
    // Gives `target` a charset chosen by the Unicode blocks of the UTF-8 text when it has
    // none and the text is not 7-bit.
    static void adoptCharset(Email2 &target, const char *utf8);
    // The attachment, related item or attached message at the index; null with the index
    // error logged.
    Email2 *attachmentAt(int index);
    Email2 *relatedItemAt(int index);
    void logIndexError(const char *what, const char *countName, int index, int count,
                       bool valuesFirst = false);
    // The body of the part at the index converted from the charset; `crlf` adds CR before
    // bare LF.
    bool partString(bool related, int index, XString &charset, bool crlf, XString &out);
    // Writes one attachment; `written` holds the names this SaveAllAttachments call wrote.
    bool saveAttachment(int index, const char *directory, std::set<std::string> *written);
    // Replaces the e-mail by one that was built (null fails and keeps the old one).
    void install(Email2 *email);
    // The loads without a log context of their own.
    bool loadMimeText(const StringBuffer &mimeText, bool unwrapSecurity);
    bool loadXmlText(const StringBuffer &xml);
    // The MIME text GetMime gives, without its context.
    void renderMime(StringBuffer &out);
    StringPair *patternAt(int index) const;
    // The index of the pattern (exact bytes), or -1.
    int findPattern(const char *pattern) const;
    ClsEmail *replyOrForward(const char *context, bool reply);

    Email2 *m_email = nullptr;
    ExtPtrArray m_replacePatterns; // owned StringPair
    uint64_t m_unzipLimit = kDefaultUnzipLimit;
};

} // namespace vantrel
