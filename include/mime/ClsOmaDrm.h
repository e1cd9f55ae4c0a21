#pragma once
#include "foundation/core/ClsBase.h"
#include "mime/drm/OmaDrm.h"
#include "mime/header/MimeHeader.h"

#include <string>

namespace vantrel {

class DataBuffer;
class XString;

// The facade of the public OmaDrm class: one DCF container, the content key as base64 text
// (wiped when replaced and at the end, never logged) and the container's headers parsed as a
// header block. Content is encrypted and decrypted with AES-128-CBC through ClsCrypt; the key
// must decode to 16 bytes and the IV hold 16 bytes.
class ClsOmaDrm : public ClsBase {
public:
    ClsOmaDrm();
    ~ClsOmaDrm() override;

    bool LoadFile(XString &path);
    bool LoadData(const DataBuffer &data);
    bool CreateDcfFile(XString &path);
    // Encrypt the bytes (or the file's) into the encrypted data.
    bool EncryptData(const DataBuffer &plain);
    bool OmaEncryptFile(XString &path);
    // The decrypted content; false, with `out` empty and the reason logged, when the key or IV
    // is unusable or the padding is wrong.
    bool get_DecryptedData(DataBuffer &out);
    bool SaveDecrypted(XString &path);
    void get_EncryptedData(DataBuffer &out) const;
    void get_Base64Key(XString &out) const;
    void put_Base64Key(XString &key);
    void get_IV(DataBuffer &out) const;
    void set_IV(const DataBuffer &iv);
    void SetEncodedIV(XString &text, XString &encoding);
    void get_ContentType(XString &out) const;
    void set_ContentType(XString &text);
    void get_ContentUri(XString &out) const;
    void set_ContentUri(XString &text);
    void get_Headers(XString &out) const;
    void set_Headers(XString &text);
    void get_HeaderField(XString &name, XString &out) const;
    int get_Version() const { return m_drm.version; }

private:
    // The loaders' common end: the header list follows the result.
    bool afterLoad(bool ok);
    bool encryptCore(const DataBuffer &plain);
    bool decryptCore(DataBuffer &out);
    // Whether the key decodes to 16 bytes (into `key`) and the IV is 16 bytes; logs why not.
    bool cipherInputs(DataBuffer &key);

    OmaDrm m_drm;
    std::string m_base64Key;
    MimeHeader m_headers;
};

} // namespace vantrel
