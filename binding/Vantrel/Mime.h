#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsMime;
}

namespace Vantrel {

class Cert;
class Csp;

/// One part of a MIME message: load MIME text, bytes, files or XML, walk the tree part by
/// part, add, remove and rebuild parts, set header fields, properties and bodies, save the
/// text, XML and bodies, and sign, encrypt and unwrap S/MIME on any part in place.
///
/// A new Mime works on the root of a new, empty message. GetPart returns a Mime on a sub-part,
/// which the caller owns; all of them share the one message, which lives until the last of
/// them goes, in any order, and a change made through one shows in every other. When a part
/// leaves its message through another object (a load, RemovePart, a NewMultipart member,
/// signing, encrypting or unwrapping above it), the Mime on it answers as an empty part, its
/// changing members change nothing and return false, and each call logs "This MIME part is no
/// longer in its message". A member that fails returns false or null; LastErrorText and the
/// other LastError members then say why.
class VANTREL_API Mime {
public:
    /// A new, empty message.
    Mime();
    Mime(const Mime &) = delete;
    Mime &operator=(const Mime &) = delete;
    /// Frees this object; the message goes with the last object on it.
    ~Mime();

    /// The content type without parameters, in lower case; setting it keeps the parameters.
    /// @{
    String get_ContentType();
    void put_ContentType(const String &value);
    /// @}
    /// The Content-Transfer-Encoding, in lower case; setting it does not re-encode the body.
    /// @{
    String get_Encoding();
    void put_Encoding(const String &value);
    /// @}
    /// The disposition without parameters, in lower case; setting it empty removes the
    /// Content-Disposition field, otherwise the filename is kept.
    /// @{
    String get_Disposition();
    void put_Disposition(const String &value);
    /// @}
    /// The charset parameter, in lower case.
    /// @{
    String get_Charset();
    void put_Charset(const String &value);
    /// @}
    /// The protocol parameter, in lower case.
    /// @{
    String get_Protocol();
    void put_Protocol(const String &value);
    /// @}
    /// The micalg parameter, in lower case.
    /// @{
    String get_Micalg();
    void put_Micalg(const String &value);
    /// @}
    /// The boundary parameter as stored.
    /// @{
    String get_Boundary();
    void put_Boundary(const String &value);
    /// @}
    /// The name parameter as stored.
    /// @{
    String get_Name();
    void put_Name(const String &value);
    /// @}
    /// The filename of the Content-Disposition; a filename on a part without a disposition
    /// makes it an attachment.
    /// @{
    String get_Filename();
    void put_Filename(const String &value);
    /// @}
    /// The number of direct sub-parts.
    int32_t get_NumParts();
    /// The number of header fields.
    int32_t get_NumHeaderFields();
    /// Whether a multipart's text starts with "This is a multi-part message in MIME format."
    /// (this part only); true for a new part.
    /// @{
    bool get_UseMmDescription();
    void put_UseMmDescription(bool on);
    /// @}
    /// Whether UnwrapSecurity writes its result fields (X-NumPartsSigned, X-SignaturesValid,
    /// X-NumPartsEncrypted, X-Decrypted); true for a new object.
    /// @{
    bool get_UnwrapExtras();
    void put_UnwrapExtras(bool on);
    /// @}
    /// The number of certificates that signed this part (from UnwrapSecurity or the signing
    /// members).
    int32_t get_NumSignerCerts();
    /// The number of certificates this part was encrypted for or decrypted with.
    int32_t get_NumEncryptCerts();
    /// The component's version, "3.1.2".
    String get_Version();

    /// Whether the content type begins with "multipart".
    bool IsMultipart();
    /// Whether the content type is multipart/mixed.
    bool IsMultipartMixed();
    /// Whether the content type is multipart/alternative.
    bool IsMultipartAlternative();
    /// Whether the content type is multipart/related.
    bool IsMultipartRelated();
    /// Whether the content type is text/plain.
    bool IsPlainText();
    /// Whether the content type is text/html.
    bool IsHtml();
    /// Whether the content type is text/xml.
    bool IsXml();
    /// Whether the content type begins with "text/".
    bool IsText();
    /// Whether the content type begins with "application/".
    bool IsApplicationData();
    /// Whether the content type begins with "image/".
    bool IsImage();
    /// Whether the content type begins with "audio/".
    bool IsAudio();
    /// Whether the content type begins with "video/".
    bool IsVideo();
    /// Whether the disposition is "attachment".
    bool IsAttachment();
    /// Whether the part is S/MIME signed (multipart/signed or opaque signed-data).
    bool IsSigned();
    /// Whether the part is S/MIME enveloped data.
    bool IsEncrypted();
    /// Whether this part or one below it is signed.
    bool ContainsSignedParts();
    /// Whether this part or one below it is encrypted.
    bool ContainsEncryptedParts();

    /// A new Mime on the sub-part at the index (from 0), sharing this message; null when there
    /// is none.
    std::unique_ptr<Mime> GetPart(int32_t index);
    /// Removes the sub-part at the index with everything below it; an index out of range
    /// changes nothing.
    bool RemovePart(int32_t index);
    /// Adds a copy of the other object's part as the last sub-part; a part that is not
    /// multipart first becomes the first sub-part of a new multipart/mixed in its place.
    bool AppendPart(Mime *mime);
    /// Adds a part made from the file (type from the extension, the file name as filename) as
    /// the last sub-part, converting as AppendPart does.
    bool AppendPartFromFile(const String &filename);
    /// Clears the part and makes it an empty multipart/mixed with a new boundary.
    bool NewMultipartMixed();
    /// Clears the part and makes it an empty multipart/related with a new boundary.
    bool NewMultipartRelated();
    /// Clears the part and makes it an empty multipart/alternative with a new boundary.
    bool NewMultipartAlternative();
    /// Clears the part and makes it a message/rfc822 part holding the other object's MIME text.
    bool NewMessageRfc822(Mime *mimeObject);

    /// The first field of the name (any case), encoded words decoded; empty when absent.
    String GetHeaderField(const String &name);
    /// Replaces every field of the name; an empty value removes them. False for a name that
    /// cannot stand in a header (empty, or with ':', a blank or a control character).
    bool SetHeaderField(const String &name, const String &value);
    /// Appends one more field of the name; an empty value adds nothing. False for a name as
    /// SetHeaderField refuses.
    bool AddHeaderField(const String &name, const String &value);
    /// The name of the field at the index in header order; empty when out of range.
    String GetHeaderFieldName(int32_t index);
    /// The value of the field at the index in header order; empty when out of range.
    String GetHeaderFieldValue(int32_t index);

    /// Clears the part and parses the MIME text into it.
    bool LoadMime(const String &mimeMsg);
    /// Clears the part and parses the bytes into it; NUL bytes are kept.
    bool LoadMimeBinary(const ByteArray &binData);
    /// LoadMimeBinary of the file's bytes; false, the part unchanged, when it cannot be read.
    bool LoadMimeFile(const String &fileName);
    /// Replaces the part's content by the MIME tree of the XML form; false, the part unchanged,
    /// when the text holds none.
    bool LoadXml(const String &xml);
    /// LoadXml of the file's text; false, the part unchanged, when it cannot be read.
    bool LoadXmlFile(const String &fileName);
    /// The part's MIME text; 8-bit text that says "8bit" and nowhere "utf-8" is read in the
    /// ANSI code page.
    String GetMime();
    /// The XML form of the part, with its declaration.
    String GetXml();
    /// The part's header text.
    String GetEntireHead();
    /// The MIME text after the header: an encoded body or the delimited sub-parts.
    String GetEntireBody();
    /// Writes the MIME text to the file (NUL bytes as they were loaded).
    bool SaveMime(const String &filename);
    /// Writes the XML form to the file.
    bool SaveXml(const String &filename);

    /// The body becomes the text, the content type text/plain (parameters kept); 8-bit text is
    /// sent quoted-printable (or base64) and labelled utf-8 when the part has no charset.
    bool SetBodyFromPlainText(const String &str);
    /// The body becomes the HTML text, the content type text/html; 8-bit text on a part without
    /// charset takes the charset the page declares when it can hold the text, else utf-8.
    bool SetBodyFromHtml(const String &str);
    /// The body becomes the text, the content type text/xml, as SetBodyFromPlainText.
    bool SetBodyFromXml(const String &str);
    /// The body becomes the text decoded by the named transfer encoding, which the part takes;
    /// a part without content type gets application/octet-stream (base64) or text/plain.
    bool SetBodyFromEncoded(const String &encoding, const String &str);
    /// The body becomes the bytes, sent in base64.
    bool SetBodyFromBinary(const ByteArray &binData);
    /// The part becomes the file, as AppendPartFromFile builds it (not as an attachment unless
    /// it is no text); false, the part unchanged, when the file cannot be read.
    bool SetBodyFromFile(const String &fileName);
    /// The body in its transfer encoding.
    String GetBodyEncoded();
    /// The body as text (a NUL of a text body reads as a blank).
    String GetBodyDecoded();
    /// The body's bytes.
    ByteArray GetBodyBinary();
    /// Writes the body to the file, a text body in its charset.
    bool SaveBody(const String &filename);

    /// The part becomes an opaque signed-data attachment (smime.p7m) of its MIME text, signed
    /// with the certificate's private key.
    bool ConvertToSigned(Cert *cert);
    /// The part becomes multipart/signed: its 7-bit MIME text and a detached signature
    /// (smime.p7s); micalg names the digest used.
    bool AddDetachedSignature(Cert *cert);
    /// AddDetachedSignature; with transferHeaderFields true the header fields other than the
    /// content fields move to the outer part.
    bool AddDetachedSignature2(Cert *cert, bool transferHeaderFields);
    /// The part becomes enveloped data (smime.p7m) of its MIME text for the certificate.
    bool Encrypt(Cert *cert);
    /// Removes the S/MIME layers of the part in place; false when a signature was not valid
    /// and trusted or a layer stayed encrypted. With UnwrapExtras the result fields that the
    /// message carried are removed and the verdict is written.
    bool UnwrapSecurity();
    /// Takes the provider and the hash and encryption algorithms of the Csp for the S/MIME
    /// members; false for null.
    bool SetCSP(Csp *csp);
    /// A copy of the certificate becomes the one UnwrapSecurity hands to every signature check;
    /// a Cert without a certificate clears it, null changes nothing.
    void SetVerifyCert(Cert *cert);
    /// A copy of the signer certificate at the index (from 0); null when out of range.
    std::unique_ptr<Cert> GetSignerCert(int32_t index);
    /// A copy of the encryption certificate at the index (from 0); null when out of range.
    std::unique_ptr<Cert> GetEncryptCert(int32_t index);

    /// The error log of the last member that keeps one, as text with CR LF line ends.
    String get_LastErrorText();
    /// The error log as XML with CR LF line ends.
    String get_LastErrorXml();
    /// The error log as HTML with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native object, which this object then owns; with null it holds none, and every
    // member returns its failure value (false, null, 0 or empty).
    VANTREL_LOCAL explicit Mime(vantrel::ClsMime *native);
    VANTREL_LOCAL vantrel::ClsMime *native() const noexcept { return m_mime.get(); }

    FacadePtr<vantrel::ClsMime> m_mime;
};

} // namespace Vantrel
