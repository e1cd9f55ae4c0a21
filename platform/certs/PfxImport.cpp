// RFC 7292 PKCS #12: the MAC, the authenticated safe and its bags, over OpenSSL's PKCS12.
#include "platform/certs/PfxImport.h"

#include "platform/certs/CertHandles.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/crypto/LegacyCrypto.h"
#include "platform/system/OsError.h"
#include "platform/crypto/SecureZero.h"
#include "platform/system/Uuid.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cctype>
#include <memory>

namespace vantrel::platform {

namespace {

struct Pkcs12Free {
    void operator()(PKCS12 *p) const { PKCS12_free(p); }
};
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Free>;

// The DER encoding of a private key, wiped when it goes.
struct KeyBytes {
    // Moving hands the buffer over and leaves the source empty, so no second copy of the key
    // remains when the vector of keys grows. The declared move constructor also rules out copying.
    std::vector<uint8_t> der;
    KeyBytes() = default;
    KeyBytes(KeyBytes &&) = default;
    ~KeyBytes() { secureWipeAndClear(der); }
};

// A null p8 counts as a failed encoding, and out is then left unchanged.
bool encodeKey(const PKCS8_PRIV_KEY_INFO *p8, KeyBytes &out) {
    unsigned char *der = nullptr;
    const int n = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : 0;
    if (n <= 0)
        return false;
    out.der.assign(der, der + n);
    // OpenSSL's buffer holds the plain key too, so it is cleared before it is freed.
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    return true;
}

// Safe contents nest (a safe-contents bag holds bags); deeper nesting is refused.
constexpr int kMaxBagDepth = 8;

Pkcs12Ptr decodePfx(const uint8_t *data, size_t count) {
    // The upper bound keeps the cast to long from overflowing where long has 32 bits.
    if (!data || count == 0 || count > static_cast<size_t>(INT32_MAX))
        return nullptr;
    const unsigned char *p = data;
    return Pkcs12Ptr(d2i_PKCS12(nullptr, &p, static_cast<long>(count)));
}

// The password form that opens the MAC: as given, or for an empty one also "absent".
bool macPassword(PKCS12 *p12, const std::string &password, const char *&pass, int &length) {
    // pass points into password's own buffer, so the string must outlive each use of pass.
    pass = password.c_str();
    length = static_cast<int>(password.size());
    // Without a MAC nothing has been tested yet; the password is proved only by decrypting the
    // bags, as walkPfx does.
    if (!PKCS12_mac_present(p12))
        return true;
    if (PKCS12_verify_mac(p12, pass, length) == 1)
        return true;
    // PKCS #12 key derivation treats an empty password, which still contributes a two-byte
    // terminator, differently from an absent one, so the two give different keys. The form that
    // verified is passed on, because the bags need the same one.
    if (password.empty() && PKCS12_verify_mac(p12, nullptr, 0) == 1) {
        pass = nullptr;
        return true;
    }
    return false;
}

// State carried through the recursive walk. The password is borrowed, while certs and keys own
// what they collect. Once failed is set it stays set and ends the loops at each level.
struct Walk {
    const char *pass;
    int passLength;
    std::vector<X509Ptr> certs;
    std::vector<KeyBytes> keys;
    bool failed = false;
};

void walkBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Walk &walk, int depth) {
    // The top level is depth 0, so depth 8 is still read and depth 9 fails the whole walk.
    if (depth > kMaxBagDepth) {
        walk.failed = true;
        return;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags) && !walk.failed; ++i) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag: {
            KeyBytes key;
            // The get0 call lends a structure that still belongs to the bag, so it is not freed
            // here, unlike the decrypted one in the next case.
            if (encodeKey(PKCS12_SAFEBAG_get0_p8inf(bag), key))
                walk.keys.push_back(std::move(key));
            else
                walk.failed = true;
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            PKCS8_PRIV_KEY_INFO *p8 = PKCS12_decrypt_skey(bag, walk.pass, walk.passLength);
            KeyBytes key;
            // A null p8 means the bag did not decrypt, which is how a wrong password shows up when
            // there is no MAC.
            if (p8 && encodeKey(p8, key))
                walk.keys.push_back(std::move(key));
            else
                walk.failed = true;
            PKCS8_PRIV_KEY_INFO_free(p8);
            break;
        }
        case NID_certBag:
            // A certificate bag of another type is passed over without failing the import.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                // The get1 call returns a certificate the caller owns, so it stays valid after the
                // bags are freed.
                if (X509 *x = PKCS12_SAFEBAG_get1_cert(bag))
                    walk.certs.emplace_back(x);
                else
                    walk.failed = true;
            }
            break;
        case NID_safeContentsBag:
            walkBags(PKCS12_SAFEBAG_get0_safes(bag), walk, depth + 1);
            break;
        default:
            // CRL and secret bags carry nothing a certificate store takes.
            break;
        }
    }
}

// Unpacks each part of the authenticated safe, plain or password-encrypted, and gives its bags to
// walkBags. Parts of another type are skipped. On false, walk may already hold some certificates
// and keys, which the callers drop.
bool walkPfx(PKCS12 *p12, Walk &walk) {
    STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
    if (!safes)
        return false;
    for (int i = 0; i < sk_PKCS7_num(safes) && !walk.failed; ++i) {
        PKCS7 *p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
        const int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(p7);
        else if (nid == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(p7, walk.pass, walk.passLength);
        else
            continue;
        if (!bags) {
            walk.failed = true;
            // Leaves by break rather than return so that safes is still freed below.
            break;
        }
        walkBags(bags, walk, 0);
        // The walk has kept its own key bytes and certificate references, so nothing in it points
        // into the bags.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return !walk.failed;
}

std::string newContainerName() {
    // Room for the 36 characters of a UUID and the terminator; with braces the name has 38
    // characters.
    char text[37];
    newUuidText(text);
    std::string name = "{";
    // The cast matters because toupper is undefined for negative char values.
    for (const char *p = text; *p; ++p)
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return name + "}";
}

// Undoes a partly finished import. Results of the deletions are not looked at, so the caller's
// original error is the one reported.
void removeContainers(bool machine, const std::vector<std::string> &names) {
    for (const std::string &name : names)
        keyContainerDelete(machine, name);
}

} // namespace

bool pfxVerifyPassword(const uint8_t *data, size_t count, const std::string &password) {
    // Declared first and so destroyed last: it spans both the MAC check and the decryption.
    LegacyCryptoScope scope;
    Pkcs12Ptr p12 = decodePfx(data, count);
    bool ok = false;
    if (p12) {
        const char *pass = nullptr;
        int length = 0;
        ok = macPassword(p12.get(), password, pass, length);
        // macPassword accepts any password when there is no MAC, so the bags have to be walked to
        // test it.
        if (ok && !PKCS12_mac_present(p12.get())) {
            Walk walk{pass, length, {}, {}, false};
            ok = walkPfx(p12.get(), walk);
        }
    }
    ERR_clear_error();
    return ok;
}

// Decoding comes first, then contexts, then containers, then the store. No container is created
// until the MAC and all bags have been read, and from then on each failure removes the containers
// made so far.
CertStorePtr pfxImportCertStore(const uint8_t *data, size_t count, const std::string &password,
                                uint32_t flags, std::vector<std::string> *containers) {
    if (flags & CRYPT_USER_PROTECTED) {
        setLastError(kNteBadFlags);
        return nullptr;
    }
    const bool machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
    // Lives outside the block below because its certificates and keys are used after the PKCS12
    // structure is gone.
    Walk walk{nullptr, 0, {}, {}, false};
    {
        LegacyCryptoScope scope;
        Pkcs12Ptr p12 = decodePfx(data, count);
        if (!p12) {
            ERR_clear_error();
            setLastError(kCryptEBadEncode);
            return nullptr;
        }
        const char *pass = nullptr;
        int length = 0;
        if (!macPassword(p12.get(), password, pass, length)) {
            ERR_clear_error();
            setLastError(kNteBadPassword);
            return nullptr;
        }
        walk.pass = pass;
        walk.passLength = length;
        const bool ok = walkPfx(p12.get(), walk);
        ERR_clear_error();
        if (!ok) {
            // Any failure of the walk is reported this way, including a malformed bag or nesting
            // that is too deep.
            setLastError(kNteBadPassword);
            return nullptr;
        }
    }

    CertStorePtr store = CertStore::openMemory();
    std::vector<CertPtr> contexts;
    for (const X509Ptr &x : walk.certs) {
        unsigned char *der = nullptr;
        const int n = i2d_X509(x.get(), &der);
        CertPtr c = n > 0 ? CertContext::create(der, static_cast<size_t>(n)) : nullptr;
        OPENSSL_free(der);
        if (!c) {
            setLastError(kCryptEBadEncode);
            return nullptr;
        }
        contexts.push_back(c);
    }

    std::vector<std::string> made;
    for (KeyBytes &bytes : walk.keys) {
        const unsigned char *p = bytes.der.data();
        // The key is parsed before its container is created, and is needed again to find the
        // matching certificates.
        EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.der.size())));
        ERR_clear_error();
        if (!key) {
            removeContainers(machine, made);
            setLastError(kCryptEBadEncode);
            return nullptr;
        }
        const std::string name = newContainerName();
        uint32_t rc = keyContainerCreate(machine, name);
        if (rc == kErrorSuccess) {
            // Recorded before the key is written, so a failed write removes this container too. A
            // failed create is not recorded, which leaves a container that was not made here
            // alone.
            made.push_back(name);
            rc = keyContainerWriteKey(machine, name, bytes.der);
        }
        if (rc != kErrorSuccess) {
            removeContainers(machine, made);
            setLastError(rc);
            return nullptr;
        }
        KeyProvInfo link;
        link.container = name;
        link.provider = kMsEnhancedProvider;
        // The flag tells readers of the link which key set holds the container; PersonalStore
        // picks the set from it.
        link.flags = machine ? CRYPT_MACHINE_KEYSET : 0;
        // There is no break: several certificates may share one key, and each gets the link. A key
        // that matches none keeps its container without a link.
        for (const CertPtr &c : contexts)
            if (X509_check_private_key(c->impl().x509.get(), key.get()) == 1)
                c->setKeyProvInfo(&link);
        ERR_clear_error();
    }

    // Done after the links are set, so the contexts handed to the store already carry them.
    for (const CertPtr &c : contexts) {
        if (uint32_t rc = store->addCertificate(*c, CERT_STORE_ADD_ALWAYS, nullptr)) {
            removeContainers(machine, made);
            setLastError(rc);
            return nullptr;
        }
    }
    // Written on success only; after a failure the caller's vector is unchanged.
    if (containers)
        *containers = made;
    return store;
}

} // namespace vantrel::platform
