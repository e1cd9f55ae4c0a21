#pragma once
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ClsBase.h"

#include <memory>

namespace vantrel {

class Certificate;
class ClsCert;
class ClsCSP;
class DataBuffer;
class MimeMessage2;
class SharedMime;
class StringBuffer;
class VT_Crypt;
class XString;

// The facade of the public Mime class: one part of a MIME part tree, its current part, loaded,
// built, read, changed, saved, signed, encrypted and unwrapped in place. The object that makes
// a tree works on its root; GetPart gives objects on parts below, which share the tree (a
// SharedMime) and keep it alive, whichever goes first.
//
// A part can leave its tree through another object of the same tree (a load, RemovePart, a new
// multipart, signing ...). The object on it is then stale: it answers as an empty part, its
// changing members change nothing and return false, and each of its calls on the part logs
// "This MIME part is no longer in its message". The members on the object's own settings and
// certificate lists work as before.
//
// The members ending in X take and give XString (the public class's strings). Members whose
// public counterpart opens a log context do so here; the others leave the log alone.
class ClsMime : public ClsBase {
public:
    // A facade on the root of a new, empty tree.
    ClsMime();
    ~ClsMime() override;

    // For other facades: LoadMime on text that is already UTF-8 bytes; the rendered MIME text
    // of the current part as bytes, without GetMime's ANSI rule (false, empty, for a stale
    // object); the current part (null for a stale object); and a new object on `part`, which
    // must lie in this object's tree (GetPart uses it).
    bool LoadMime(const StringBuffer &mime);
    bool getMimeSb(StringBuffer &out);
    MimeMessage2 *getCurrentPart();
    ClsMime *createPartView(MimeMessage2 *part);
    // Whether the current part is still in its tree.
    bool isLive() const;

    // "----=_NextPart_" and pieces of a fresh UUID: 41 characters.
    static void generateBoundary(StringBuffer &out);
    // Makes a part that is not multipart the first sub-part of a new multipart/mixed in its
    // place (its header fields go down with it).
    bool convertToMultipartMixed();
    // Fills `part` from the file: its type from the extension table, its transfer encoding and
    // charset from its bytes, its file name as filename (and name); false, with the part
    // untouched, when the file cannot be read.
    bool setPartFromFile(const char *utf8Path, MimeMessage2 &part, bool asAttachment);

    // Properties of the current part. The getters of the content type, encoding, disposition,
    // charset, protocol and micalg give them in lower case.
    void get_ContentTypeX(XString &out);
    void put_ContentTypeX(XString &value);
    void get_EncodingX(XString &out);
    void put_EncodingX(XString &value);
    void get_DispositionX(XString &out);
    void put_DispositionX(XString &value);
    void get_CharsetX(XString &out);
    void put_CharsetX(XString &value);
    void get_ProtocolX(XString &out);
    void put_ProtocolX(XString &value);
    void get_MicalgX(XString &out);
    void put_MicalgX(XString &value);
    void get_BoundaryX(XString &out);
    void put_BoundaryX(XString &value);
    void get_NameX(XString &out);
    void put_NameX(XString &value);
    void get_FilenameX(XString &out);
    void put_FilenameX(XString &value);
    int get_NumParts();
    int get_NumHeaderFields();
    bool get_UseMmDescription();
    void put_UseMmDescription(bool on);
    bool get_UnwrapExtras() const { return m_unwrapExtras; }
    void put_UnwrapExtras(bool on) { m_unwrapExtras = on; }
    int get_NumSignerCerts() const { return m_signerCerts.getSize(); }
    int get_NumEncryptCerts() const { return m_encryptCerts.getSize(); }
    void get_VersionX(XString &out);

    // Tests on the current part; content types compare without regard to ASCII case.
    bool IsMultipart();
    bool IsMultipartMixed();
    bool IsMultipartAlternative();
    bool IsMultipartRelated();
    bool IsPlainText();
    bool IsHtml();
    bool IsXml();
    bool IsText();
    bool IsApplicationData();
    bool IsImage();
    bool IsAudio();
    bool IsVideo();
    bool IsAttachment();
    bool IsSigned();
    bool IsEncrypted();
    bool ContainsSignedParts();
    bool ContainsEncryptedParts();

    // Structure. GetPart gives a new object on the sub-part (the caller owns it) or null.
    ClsMime *GetPart(int index);
    bool RemovePart(int index);
    // Adds a copy (through its MIME text) of the other object's current part as the last
    // sub-part, making this part multipart/mixed first when it is not multipart.
    bool AppendPart(ClsMime *other);
    bool AppendPartFromFileX(XString &path);
    bool NewMultipartMixed();
    bool NewMultipartRelated();
    bool NewMultipartAlternative();
    // This part becomes a message/rfc822 part holding the other part's MIME text as rendered.
    bool NewMessageRfc822(ClsMime *other);

    // Header fields. The setters refuse a name that cannot stand in a header line (empty after
    // trimming, or holding ':', a blank, CR, LF or another control byte).
    void GetHeaderFieldX(XString &name, XString &out);
    bool SetHeaderFieldX(XString &name, XString &value);
    bool AddHeaderFieldX(XString &name, XString &value);
    void GetHeaderFieldNameX(int index, XString &out);
    void GetHeaderFieldValueX(int index, XString &out);

    // Whole text and files. Each load clears the current part and fills it in place.
    bool LoadMimeX(XString &text);
    bool LoadMimeBinary(const DataBuffer &bytes);
    bool LoadMimeFileX(XString &path);
    bool LoadXmlX(XString &xml);
    bool LoadXmlFileX(XString &path);
    // The MIME text: read in the ANSI code page when it is 8-bit, says "8bit" and nowhere
    // "utf-8"; as UTF-8 otherwise.
    void GetMimeX(XString &out);
    void GetXmlX(XString &out);
    void GetEntireHeadX(XString &out);
    void GetEntireBodyX(XString &out);
    bool SaveMimeX(XString &path);
    bool SaveXmlX(XString &path);

    // Bodies.
    bool SetBodyFromPlainTextX(XString &text);
    bool SetBodyFromHtmlX(XString &text);
    bool SetBodyFromXmlX(XString &text);
    bool SetBodyFromEncodedX(XString &encoding, XString &text);
    bool SetBodyFromBinary(const DataBuffer &bytes);
    bool SetBodyFromFileX(XString &path);
    void GetBodyEncodedX(XString &out);
    void GetBodyDecodedX(XString &out);
    void GetBodyBinary(DataBuffer &out);
    bool SaveBodyX(XString &path);

    // S/MIME on the current part, in place. The certificate facades are only read.
    bool ConvertToSigned(ClsCert *cert);
    bool AddDetachedSignature(ClsCert *cert);
    bool AddDetachedSignature2(ClsCert *cert, bool transferHeaderFields);
    bool Encrypt(ClsCert *cert);
    bool UnwrapSecurity();
    bool SetCSP(ClsCSP *csp);
    void SetVerifyCert(ClsCert *cert);
    // A new certificate facade on a copy of the listed certificate, or null.
    ClsCert *GetSignerCert(int index);
    ClsCert *GetEncryptCert(int index);

private:
    // An object on a part of the tree, with one more reference on it.
    ClsMime(SharedMime *shared, MimeMessage2 *part);

    // The current part for a member that has opened its log context; null, logged, when it has
    // left its tree.
    MimeMessage2 *part();
    // The same for a member without a context: only a stale object's call clears the log and
    // opens a context named `member` for the entry.
    MimeMessage2 *quietPart(const char *member);
    // The other object's current part as MIME text; false, logged here, for a missing or stale
    // object.
    bool otherMime(ClsMime *other, StringBuffer &out);
    // Reads the file; false, logged, when that fails.
    bool readFile(XString &path, DataBuffer &out);
    void loadBytes(MimeMessage2 &target, const DataBuffer &bytes, bool repairWithoutNul);
    bool loadXmlText(const StringBuffer &xml);
    // A text body set from UTF-8 text with the content type, as the three text setters do.
    void setTextBody(MimeMessage2 &target, XString &text, const char *contentType);
    bool detachedSignature(ClsCert *cert, bool transferHeaderFields);
    // The certificate of the facade; null, logged ("NULL passed to " + member, or "Certificate
    // is empty."), when there is none.
    Certificate *certificateOf(ClsCert *cert, const char *member);
    // A message layer for one call, with the provider preferences when a provider is named.
    std::unique_ptr<VT_Crypt> messageLayer();
    // Appends a copy of the certificate to the list, emptying both lists first after an unwrap.
    void recordCertificate(ExtPtrArray &list, const Certificate &cert);
    ClsCert *certAt(const ExtPtrArray &list, int index, const char *sizeTag);

    bool m_unwrapExtras = true;
    bool m_unwrapped = false;
    ExtPtrArray m_signerCerts;  // owned Certificate
    ExtPtrArray m_encryptCerts; // owned Certificate
    SharedMime *m_shared = nullptr;
    MimeMessage2 *m_current = nullptr;
    // Expires when the current part is destroyed.
    std::weak_ptr<const void> m_currentAlive;
    CryptoSettings m_cryptoSettings;
    ClsCert *m_verifyCert = nullptr;
};

} // namespace vantrel
