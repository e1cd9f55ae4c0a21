/*
 * Conversions and shared property code for Crypt and Crypt2, which pass in their own native
 * object. Nothing is stored here between calls.
 */
#include "binding/crypto/CryptShared.h"

#include "crypto/certs/SecretText.h"
#include "include/crypto/ClsCrypt.h"

namespace Vantrel::cryptshared {

ByteArray adoptBytes(vantrel::DataBuffer *result) {
    // Ownership is taken before anything else, so the buffer is freed even if the copy below
    // throws.
    std::unique_ptr<vantrel::DataBuffer> owned(result);
    if (!owned)
        return ByteArray();
    return VtMarshal::DbToByteArray(*owned);
}

vantrel::DataBuffer toDb(const ByteArray &data) {
    vantrel::DataBuffer db;
    VtMarshal::AppendToDb(data, db);
    return db;
}

String getCharset(vantrel::ClsCrypt &crypt) {
    return textOf([&](vantrel::XString &o) { crypt.get_Charset(o); });
}

void putCharset(vantrel::ClsCrypt &crypt, const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    crypt.put_Charset(x);
}

ByteArray getIV(vantrel::ClsCrypt &crypt) {
    vantrel::DataBuffer out;
    crypt.get_IV(out);
    return VtMarshal::DbToByteArray(out);
}

void putIV(vantrel::ClsCrypt &crypt, const ByteArray &iv) {
    vantrel::DataBuffer db = toDb(iv);
    crypt.put_IV(db);
    // The wipe must follow put_IV; done earlier, it would erase the bytes before they were read.
    vantrel::wipeData(db);
}

ByteArray getSecretKey(vantrel::ClsCrypt &crypt) {
    vantrel::DataBuffer out;
    crypt.get_SecretKey(out);
    // The public array is filled before the buffer is wiped. The wipe clears the temporary, while
    // the returned array still holds the key and is the caller's to look after.
    ByteArray key = VtMarshal::DbToByteArray(out);
    vantrel::wipeData(out);
    return key;
}

void putSecretKey(vantrel::ClsCrypt &crypt, const ByteArray &key) {
    vantrel::DataBuffer db = toDb(key);
    crypt.put_SecretKey(db);
    vantrel::wipeData(db);
}

String getVersion(vantrel::ClsCrypt &crypt) {
    return textOf([&](vantrel::XString &o) { crypt.get_VersionX(o); });
}

} // namespace Vantrel::cryptshared
