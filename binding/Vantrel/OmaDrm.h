#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsOmaDrm;
}

namespace Vantrel {

/// Reads and writes OMA DRM version 1 content files (DCF): one media object encrypted with
/// AES-128 in CBC mode (PKCS#7 padding), with its content type, content URI and textual
/// headers.
///
/// To make one: set Base64Key (16 bytes in base64), IV (16 bytes), ContentType, ContentUri
/// and Headers, load the plaintext with LoadUnencryptedData or LoadUnencryptedFile, and call
/// CreateDcfFile. To read one: LoadDcfFile or LoadDcfData, set Base64Key, and read
/// DecryptedData or call SaveDecrypted. A load that fails changes nothing but the parsed
/// header list, which it empties. The key is never logged.
class VANTREL_API OmaDrm {
public:
    /// Empty texts and buffers, version 0, no key.
    OmaDrm();
    /// Frees the object.
    ~OmaDrm();
    OmaDrm(const OmaDrm &) = delete;
    OmaDrm &operator=(const OmaDrm &) = delete;

    /// Loads a DCF file; false for a file that cannot be read or is not a complete DCF.
    bool LoadDcfFile(const String &path);
    /// Loads a DCF from bytes.
    bool LoadDcfData(const ByteArray &data);
    /// Writes the DCF (version 1). False for a content type or URI of more than 255 bytes, an
    /// IV that is not 16 bytes or a failed write; an existing file is then kept.
    bool CreateDcfFile(const String &path);
    /// Encrypts the bytes into EncryptedData; false when the key does not decode to 16 bytes
    /// or the IV is not 16 bytes.
    bool LoadUnencryptedData(const ByteArray &data);
    /// Encrypts the file's bytes into EncryptedData; false also when it cannot be read.
    bool LoadUnencryptedFile(const String &path);
    /// EncryptedData decrypted under the key and IV; empty when they are unusable or the
    /// padding does not check (a wrong key, as a rule).
    ByteArray get_DecryptedData();
    /// Writes the decrypted content to the file; false, with no file written, when it does
    /// not decrypt.
    bool SaveDecrypted(const String &path);
    /// The ciphertext, without the IV.
    ByteArray get_EncryptedData();
    /// The content key as base64 text.
    /// @{
    String get_Base64Key();
    void put_Base64Key(const String &key);
    /// @}
    /// The 16-byte initialisation vector.
    /// @{
    ByteArray get_IV();
    void put_IV(const ByteArray &iv);
    /// @}
    /// Decodes the text ("base64", "qp", "hex", "url" and their long forms) and appends the
    /// bytes to the IV; an unknown encoding empties the IV.
    void SetEncodedIV(const String &text, const String &encoding);
    /// The MIME type of the protected object.
    /// @{
    String get_ContentType();
    void put_ContentType(const String &contentType);
    /// @}
    /// The content URI (the content id).
    /// @{
    String get_ContentUri();
    void put_ContentUri(const String &contentUri);
    /// @}
    /// The textual headers ("Name: value" lines ending with CR LF); setting them also parses
    /// them for GetHeaderField.
    /// @{
    String get_Headers();
    void put_Headers(const String &headers);
    /// @}
    /// The value of the first header of the name (case ignored); empty when there is none.
    String GetHeaderField(const String &name);
    /// The version byte of the last file loaded.
    int32_t get_DrmContentVersion();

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
    // Wraps a native object, which this object then owns.
    VANTREL_LOCAL explicit OmaDrm(vantrel::ClsOmaDrm *native);
    VANTREL_LOCAL vantrel::ClsOmaDrm *native() const noexcept { return m_drm.get(); }

    FacadePtr<vantrel::ClsOmaDrm> m_drm;
};

} // namespace Vantrel
