/*
 * Loads, encrypts, decrypts and writes DCF content with AES-128-CBC. The content, IV and header
 * text live in m_drm, and m_headers holds the parsed form of that header text. Key and IV are
 * stored unchecked when set and are tested in cipherInputs, which both encryption and decryption
 * pass through first. Local copies of the decoded key are wiped before the cipher runs.
 */
#include "include/mime/ClsOmaDrm.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"
#include "platform/crypto/SecureZero.h"

namespace vantrel {

namespace {

// A ClsCrypt set to AES-128-CBC with the key and IV.
void configure(ClsCrypt &crypt, const DataBuffer &key, const DataBuffer &iv) {
    crypt.put_CryptAlgorithm("aes");
    crypt.put_KeyLength(128);
    crypt.put_CipherMode(0);
    crypt.put_IV(iv);
    crypt.put_SecretKey(key);
}

void wipe(DataBuffer &db) {
    if (db.getSize() > 0)
        platform::secureWipe(db.getData2(), db.getSize());
    db.clear();
}

} // namespace

ClsOmaDrm::ClsOmaDrm() = default;

ClsOmaDrm::~ClsOmaDrm() {
    platform::secureWipeAndClear(m_base64Key);
}

// Finishes both kinds of load. The parsed headers are cleared before the result is looked at, so
// after a failed load no field of an earlier file can be found.
bool ClsOmaDrm::afterLoad(bool ok) {
    m_headers.clear();
    if (!ok) {
        getLog().logError("The data is not a complete DCF file.");
        return false;
    }
    m_headers.loadMimeHeaderText(m_drm.headers.getString());
    return true;
}

bool ClsOmaDrm::LoadFile(XString &path) {
    FacadeContext ctx(*this, "LoadFile");
    return afterLoad(m_drm.loadFile(path.getUtf8()));
}

bool ClsOmaDrm::LoadData(const DataBuffer &data) {
    FacadeContext ctx(*this, "LoadData");
    return afterLoad(m_drm.loadData(data));
}

// Takes no plain text itself, so content must have been loaded or encrypted into m_drm before this
// call.
bool ClsOmaDrm::CreateDcfFile(XString &path) {
    FacadeContext ctx(*this, "CreateDcfFile");
    return m_drm.writeDcfFile(path.getUtf8(), getLog());
}

// Decodes the key into the caller's buffer and checks the key and IV sizes. On true the caller
// holds live key bytes and must wipe them; on false they are wiped already.
bool ClsOmaDrm::cipherInputs(DataBuffer &key) {
    ClsCrypt decoder;
    XString text, encoding;
    text.setFromUtf8(m_base64Key.c_str());
    encoding.setFromUtf8("base64");
    decoder.Decode(text, encoding, key);
    text.clear();
    // The size check also covers a failed decode, whose result is not looked at. Sixteen bytes are
    // 24 base64 characters, the last two being "==".
    if (key.getSize() != 16) {
        getLog().logError("The key must decode from base64 to 16 bytes.");
        wipe(key);
        return false;
    }
    if (m_drm.iv.getSize() != OmaDrm::kIvSize) {
        getLog().logError("The IV must be 16 bytes.");
        wipe(key);
        return false;
    }
    return true;
}

bool ClsOmaDrm::encryptCore(const DataBuffer &plain) {
    DataBuffer key;
    if (!cipherInputs(key))
        return false;
    ClsCrypt crypt;
    configure(crypt, key, m_drm.iv);
    // Wiped before encrypting, so the failing and the successful return both leave no key bytes in
    // this buffer.
    wipe(key);
    DataBuffer out;
    if (!crypt.Encrypt(plain, out)) {
        getLog().logError("Failed to encrypt the content.");
        return false;
    }
    // Reached only after Encrypt has succeeded, so a failure leaves the earlier encrypted content
    // in place.
    m_drm.encryptedData.takeBuffer(out);
    return true;
}

bool ClsOmaDrm::EncryptData(const DataBuffer &plain) {
    FacadeContext ctx(*this, "LoadUnencryptedData");
    return encryptCore(plain);
}

bool ClsOmaDrm::OmaEncryptFile(XString &path) {
    FacadeContext ctx(*this, "LoadUnencryptedFile");
    DataBuffer plain;
    if (!plain.loadFileUtf8(path.getUtf8(), nullptr))
        return false;
    return encryptCore(plain);
}

bool ClsOmaDrm::decryptCore(DataBuffer &out) {
    out.clear();
    DataBuffer key;
    if (!cipherInputs(key))
        return false;
    // CBC works on whole 16-byte blocks: 48 bytes pass, while 40 leave a remainder of 8 and are
    // refused before the cipher is set up. Empty data has remainder 0 and goes on to Decrypt.
    if (m_drm.encryptedData.getSize() % 16 != 0) {
        wipe(key);
        getLog().logError("The encrypted data is not a whole number of AES blocks.");
        return false;
    }
    ClsCrypt crypt;
    configure(crypt, key, m_drm.iv);
    wipe(key);
    if (!crypt.Decrypt(m_drm.encryptedData, out)) {
        // A failed decryption may have left some output, which must not reach the caller as
        // content.
        wipe(out);
        getLog().logError("The content does not decrypt: a wrong key or IV, or damaged data.");
        return false;
    }
    return true;
}

bool ClsOmaDrm::get_DecryptedData(DataBuffer &out) {
    FacadeContext ctx(*this, "DecryptedData");
    return decryptCore(out);
}

bool ClsOmaDrm::SaveDecrypted(XString &path) {
    FacadeContext ctx(*this, "SaveDecrypted");
    DataBuffer plain;
    if (!decryptCore(plain))
        return false;
    const bool ok = FileSys::writeFileUtf8(path.getUtf8(), plain.getData2(), plain.getSize(),
                                           &getLog());
    // The plain text is wiped whether or not the write succeeded, which is why the result is kept
    // in ok first.
    wipe(plain);
    return ok;
}

void ClsOmaDrm::get_EncryptedData(DataBuffer &out) const {
    out.clear();
    out.append(m_drm.encryptedData);
}

void ClsOmaDrm::get_Base64Key(XString &out) const {
    out.setFromUtf8(m_base64Key.c_str());
}

void ClsOmaDrm::put_Base64Key(XString &key) {
    // The old key is wiped before the assignment, which could otherwise leave its bytes behind in
    // released or partly overwritten memory. A malformed key is accepted here and shows up only
    // when encrypting or decrypting.
    platform::secureWipeAndClear(m_base64Key);
    m_base64Key = key.getUtf8();
}

void ClsOmaDrm::get_IV(DataBuffer &out) const {
    out.clear();
    out.append(m_drm.iv);
}

void ClsOmaDrm::set_IV(const DataBuffer &iv) {
    m_drm.iv.clear();
    m_drm.iv.append(iv);
}

void ClsOmaDrm::SetEncodedIV(XString &text, XString &encoding) {
    ClsCrypt decoder;
    DataBuffer bytes;
    // With an empty IV, cipherInputs refuses to encrypt or decrypt until another one is set.
    if (!decoder.Decode(text, encoding, bytes) && bytes.getSize() == 0) {
        m_drm.iv.clear();
        return;
    }
    m_drm.iv.append(bytes);
}

void ClsOmaDrm::get_ContentType(XString &out) const {
    out.setFromUtf8(m_drm.contentType.getString());
}

void ClsOmaDrm::set_ContentType(XString &text) {
    m_drm.contentType.setString(text.getUtf8());
}

void ClsOmaDrm::get_ContentUri(XString &out) const {
    out.setFromUtf8(m_drm.contentUri.getString());
}

void ClsOmaDrm::set_ContentUri(XString &text) {
    m_drm.contentUri.setString(text.getUtf8());
}

void ClsOmaDrm::get_Headers(XString &out) const {
    out.setFromUtf8(m_drm.headers.getString());
}

void ClsOmaDrm::set_Headers(XString &text) {
    m_drm.headers.setString(text.getUtf8());
    // The parsed fields are rebuilt with the text, because get_HeaderField reads m_headers while
    // get_Headers returns the raw text; otherwise the two would disagree.
    m_headers.clear();
    m_headers.loadMimeHeaderText(m_drm.headers.getString());
}

void ClsOmaDrm::get_HeaderField(XString &name, XString &out) const {
    StringBuffer value;
    m_headers.getField(name.getUtf8(), value);
    out.setFromUtf8(value.getString());
}

} // namespace vantrel
