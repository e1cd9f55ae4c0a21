/*
 * Holds a decoded X.509 certificate together with its exact encoding, its SHA-1 and a map of
 * properties. create fills these once, and the accessors then read from the OpenSSL object, or
 * from the stored bytes where the original encoding matters. setProperty changes the map and
 * writes through to the owning store, undoing the change when the store refuses it. One property,
 * the key link, is a small binary record; linkedPrivateKey decodes it, fetches the key from the
 * named container and hands it to hasMatchingPrivateKey.
 */
#include "platform/certs/CertContext.h"

#include "platform/certs/CertHandles.h"
#include "platform/certs/CertStore.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "platform/crypto/SecureZero.h"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace vantrel::platform {

namespace {

// The last argument asks for the numeric form even when OpenSSL knows a name. OBJ_obj2txt returns
// the length the whole text needs, so a result of 256 or more means it was cut, and an empty
// string is returned instead of a shortened identifier.
std::string dotted(const ASN1_OBJECT *obj) {
    char buf[256];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : std::string();
}

} // namespace

std::vector<uint8_t> encodedName(const X509_NAME *name) {
    std::vector<uint8_t> out;
    const unsigned char *der = nullptr;
    size_t n = 0;
    // The returned pointer belongs to the name, so the bytes are copied and nothing is freed.
    if (name && X509_NAME_get0_der(const_cast<X509_NAME *>(name), &der, &n) == 1)
        out.assign(der, der + n);
    return out;
}

namespace {

// One DER header: the tag (single byte) and the content's extent. False for multi-byte tags,
// indefinite lengths and lengths past the end.
bool readHeader(const uint8_t *&p, const uint8_t *end, uint8_t &tag, size_t &length) {
    // On success p stands at the first content byte; on failure it may already have moved, so
    // callers must give up and not retry from it. Low five bits all set mark a tag that continues
    // in further bytes.
    if (end - p < 2 || (p[0] & 0x1F) == 0x1F)
        return false;
    tag = p[0];
    size_t n = p[1];
    p += 2;
    // Long form: the low seven bits count the length bytes that follow, highest first. 82 01 0A
    // means two bytes and a length of 266. A count of 0 is the indefinite form; the limit of 4
    // keeps the value within 32 bits.
    if (n & 0x80) {
        const size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes)
            return false;
        n = 0;
        for (size_t i = 0; i < bytes; ++i)
            n = n << 8 | *p++;
    }
    // Compares with the bytes remaining, since forming p + n first could step outside the buffer.
    if (static_cast<size_t>(end - p) < n)
        return false;
    length = n;
    return true;
}

// The serial number's content bytes as they stand in the encoding.
bool rawSerial(const std::vector<uint8_t> &der, std::vector<uint8_t> &out) {
    const uint8_t *p = der.data();
    const uint8_t *end = p + der.size();
    uint8_t tag = 0;
    size_t length = 0;
    if (!readHeader(p, end, tag, length) || tag != 0x30)
        return false;
    // The second SEQUENCE is the signed part inside the outer one; its content starts with the
    // optional version and then the serial number. From here on, end is narrowed to that part.
    if (!readHeader(p, end, tag, length) || tag != 0x30)
        return false;
    end = p + length;
    if (!readHeader(p, end, tag, length))
        return false;
    // The version is wrapped in tag A0 and is absent in version 1 certificates. For A0 03 02 01 02
    // the three content bytes are skipped and the next header must be the serial's INTEGER.
    if (tag == 0xA0) {
        p += length;
        if (!readHeader(p, end, tag, length))
            return false;
    }
    if (tag != 0x02 || length == 0)
        return false;
    out.assign(p, p + length);
    return true;
}

FileTime fileTimeOf(const ASN1_TIME *t) {
    struct tm parts {};
    // The null check matters because ASN1_TIME_to_tm takes a null time to mean the current moment,
    // which would turn a missing date into now.
    if (!t || ASN1_TIME_to_tm(t, &parts) != 1)
        return FileTime{};
    // Certificate times are in UTC, so timegm is needed; mktime would shift them by the local
    // zone.
    return fileTimeFromUnix(static_cast<int64_t>(timegm(&parts)), 0);
}

// Lowest byte first, whatever the host's byte order: 28 is stored as 1C 00 00 00.
void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Does no bounds check: the caller must make sure that at + 4 does not exceed the size, as
// decodeKeyProvInfo does by asking for 28 bytes first.
uint32_t getU32(const std::vector<uint8_t> &in, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | in[at + static_cast<size_t>(i)];
    return v;
}

// UTF-8 to UTF-16LE units with a zero unit at the end; bytes that are not UTF-8 become U+FFFD.
void appendUtf16(std::vector<uint8_t> &out, const std::string &text) {
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The defaults stand for a bad byte: one U+FFFD, and an advance of one byte so that
        // decoding picks up again at the next.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 || (c & 0xF0) == 0xE0 || (c & 0xF8) == 0xF0) {
            const size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            // Keeps the payload bits of the lead byte: the mask is 1F, 0F or 07 for sequences of
            // 2, 3 or 4 bytes. The length check comes before the loop so that the continuation
            // bytes can be read.
            uint32_t v = c & (0xFF >> (need + 1));
            bool ok = i + need <= text.size();
            for (size_t k = 1; ok && k < need; ++k) {
                const unsigned char d = static_cast<unsigned char>(text[i + k]);
                ok = (d & 0xC0) == 0x80;
                v = v << 6 | (d & 0x3F);
            }
            // Smallest value that needs this many bytes; anything lower is an overlong form. C0 80
            // decodes to 0, below 0x80, so each of its two bytes becomes U+FFFD.
            const uint32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
            if (ok && v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
                cp = v;
                n = need;
            }
        }
        i += n;
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    unit(0);
}

// The zero-terminated UTF-16LE text at `at` as UTF-8; false when it runs past the end.
bool readUtf16(const std::vector<uint8_t> &in, size_t at, std::string &out) {
    out.clear();
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    // Any byte offset will do, even an odd one, and a single byte left at the end is not read.
    // Text gathered before a missing terminator stays in out although the result is false.
    for (size_t i = at; i + 1 < in.size(); i += 2) {
        uint32_t u = in[i] | static_cast<uint32_t>(in[i + 1]) << 8;
        if (u == 0)
            return true;
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < in.size()) {
            const uint32_t low = in[i + 2] | static_cast<uint32_t>(in[i + 3]) << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins the pair back into one code point: D83D DE00 gives 0x1F600. The extra step
                // of 2 skips the low half; when the next unit is no low half, it is left to be
                // read by itself.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            u = 0xFFFD;
        }
        put(u);
    }
    return false;
}

// An empty result means the digest failed, and getProperty relies on that to report false.
std::vector<uint8_t> digestOf(const std::vector<uint8_t> &bytes, const EVP_MD *md) {
    std::vector<uint8_t> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, md, nullptr) != 1)
        out.clear();
    return out;
}

} // namespace

CertContext::CertContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defined here because the unique_ptr can delete Impl only where Impl is a complete type.
CertContext::~CertContext() = default;

std::shared_ptr<CertContext> CertContext::create(const uint8_t *der, size_t count) {
    if (!der || count == 0) {
        setLastError(kCryptEAsn1Eod);
        return nullptr;
    }
    const unsigned char *p = der;
    X509 *x = d2i_X509(nullptr, &p, static_cast<long>(count));
    // Clears the thread's OpenSSL error queue so that a failed decode does not show up as the
    // error of some later, unrelated call.
    ERR_clear_error();
    if (!x) {
        // 0x30 is the SEQUENCE tag that starts a certificate. PEM text begins with 0x2D and so
        // reports a bad tag, while a broken body after the right tag reports corrupt data.
        setLastError(der[0] == 0x30 ? kCryptEAsn1Corrupt : kCryptEAsn1BadTag);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->x509.reset(x);
    // d2i_X509 moved p just past the certificate, so bytes following it in the input are left out
    // of both the stored encoding and the hash.
    impl->der.assign(der, p);
    impl->sha1 = digestOf(impl->der, EVP_sha1());
    return std::make_shared<CertContext>(std::move(impl));
}

std::shared_ptr<CertContext> CertContext::copy() const {
    X509Ptr x509 = shareX509(m_impl->x509.get());
    if (!x509)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->x509 = std::move(x509);
    impl->der = m_impl->der;
    impl->sha1 = m_impl->sha1;
    // store and fixed keep their defaults, so the copy accepts property changes even when the
    // source is fixed, and those changes are not persisted.
    impl->properties = m_impl->properties;
    return std::make_shared<CertContext>(std::move(impl));
}

const std::vector<uint8_t> &CertContext::encoded() const {
    return m_impl->der;
}

std::string CertContext::issuerName(uint32_t type) const {
    return nameToStr(X509_get_issuer_name(m_impl->x509.get()), type);
}

std::string CertContext::subjectName(uint32_t type) const {
    return nameToStr(X509_get_subject_name(m_impl->x509.get()), type);
}

std::vector<uint8_t> CertContext::issuerDer() const {
    return encodedName(X509_get_issuer_name(m_impl->x509.get()));
}

std::vector<uint8_t> CertContext::subjectDer() const {
    return encodedName(X509_get_subject_name(m_impl->x509.get()));
}

std::vector<uint8_t> CertContext::serialNumber() const {
    std::vector<uint8_t> out;
    if (rawSerial(m_impl->der, out))
        return out;
    // A BER encoding the walk above cannot follow: the minimal form of the same number.
    return integerContent(X509_get_serialNumber(m_impl->x509.get()));
}

// i2d_ASN1_INTEGER allocates the buffer because der starts null, so it must be freed here. Only
// the content after the header is kept: 128 encodes as 02 02 00 80 and yields 00 80. A null value
// or a failed encoding gives an empty result.
std::vector<uint8_t> integerContent(const ASN1_INTEGER *value) {
    std::vector<uint8_t> out;
    unsigned char *der = nullptr;
    int n = value ? i2d_ASN1_INTEGER(value, &der) : 0;
    if (n > 0) {
        const uint8_t *p = der;
        uint8_t tag = 0;
        size_t length = 0;
        if (readHeader(p, der + n, tag, length))
            out.assign(p, p + length);
    }
    OPENSSL_free(der);
    return out;
}

FileTime CertContext::notBefore() const {
    return fileTimeOf(X509_get0_notBefore(m_impl->x509.get()));
}

FileTime CertContext::notAfter() const {
    return fileTimeOf(X509_get0_notAfter(m_impl->x509.get()));
}

std::string CertContext::publicKeyAlgorithm() const {
    ASN1_OBJECT *alg = nullptr;
    X509_PUBKEY *key = X509_get_X509_PUBKEY(m_impl->x509.get());
    // Reads the identifier stored beside the key without loading the key itself. The returned
    // pointers belong to the certificate and must not be freed.
    if (!key || X509_PUBKEY_get0_param(&alg, nullptr, nullptr, nullptr, key) != 1 || !alg)
        return {};
    return dotted(alg);
}

// Lists the extensions in certificate order. One whose value fails to decode stays in the list
// with decoded false, and kinds not handled below keep decoded true with their value fields empty.
std::vector<CertExtension> CertContext::extensions() const {
    std::vector<CertExtension> out;
    X509 *x = m_impl->x509.get();
    const int count = X509_get_ext_count(x);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION *ext = X509_get_ext(x, i);
        CertExtension e;
        e.oid = dotted(X509_EXTENSION_get_object(ext));
        e.critical = X509_EXTENSION_get_critical(ext) != 0;
        const ASN1_OCTET_STRING *value = X509_EXTENSION_get_data(ext);
        const unsigned char *p = ASN1_STRING_get0_data(value);
        const long n = ASN1_STRING_length(value);
        if (e.oid == "2.5.29.15") {
            ASN1_BIT_STRING *bits = d2i_ASN1_BIT_STRING(nullptr, &p, n);
            e.decoded = bits != nullptr;
            if (bits) {
                const unsigned char *b = ASN1_STRING_get0_data(bits);
                // Bit 0 is the highest bit of the first byte, so an encoded 03 02 05 A0 yields the
                // single byte A0, meaning bits 0 and 2. The string may be empty, so readers must
                // check the size.
                e.keyUsage.assign(b, b + ASN1_STRING_length(bits));
            }
            ASN1_BIT_STRING_free(bits);
        } else if (e.oid == "2.5.29.17") {
            GENERAL_NAMES *names = d2i_GENERAL_NAMES(nullptr, &p, n);
            e.decoded = names != nullptr;
            for (int k = 0; names && k < sk_GENERAL_NAME_num(names); ++k) {
                const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, k);
                // Other kinds of name are skipped, so an extension holding just DNS names is
                // decoded yet has no rfc822Names.
                if (name->type != GEN_EMAIL)
                    continue;
                // The IA5 bytes, widened as Latin-1 when a byte is not ASCII.
                const unsigned char *s = ASN1_STRING_get0_data(name->d.rfc822Name);
                std::string text;
                for (int j = 0; j < ASN1_STRING_length(name->d.rfc822Name); ++j) {
                    if (s[j] < 0x80) {
                        text.push_back(static_cast<char>(s[j]));
                    } else {
                        // Two UTF-8 bytes cover the range 80 to FF: E9 becomes C3 A9.
                        text.push_back(static_cast<char>(0xC0 | s[j] >> 6));
                        text.push_back(static_cast<char>(0x80 | (s[j] & 0x3F)));
                    }
                }
                e.rfc822Names.push_back(text);
            }
            GENERAL_NAMES_free(names);
        } else if (e.oid == "2.5.29.37") {
            EXTENDED_KEY_USAGE *usage = d2i_EXTENDED_KEY_USAGE(nullptr, &p, n);
            e.decoded = usage != nullptr;
            for (int k = 0; usage && k < sk_ASN1_OBJECT_num(usage); ++k)
                e.purposes.push_back(dotted(sk_ASN1_OBJECT_value(usage, k)));
            EXTENDED_KEY_USAGE_free(usage);
        }
        out.push_back(std::move(e));
    }
    ERR_clear_error();
    return out;
}

std::vector<uint8_t> CertContext::sha1() const {
    return m_impl->sha1;
}

// A stored value wins over a computed hash, even if it is empty, and then the result is true. For
// the computed hashes an empty value means failure.
bool CertContext::getProperty(uint32_t id, std::vector<uint8_t> &out) const {
    out.clear();
    auto it = m_impl->properties.find(id);
    if (it != m_impl->properties.end()) {
        out = it->second;
        return true;
    }
    if (id == CERT_SHA1_HASH_PROP_ID)
        out = sha1();
    else if (id == CERT_MD5_HASH_PROP_ID)
        out = digestOf(m_impl->der, EVP_md5());
    else
        setLastError(kCryptENotFound);
    return !out.empty();
}

// Returns the error code and does not set the last error itself. Without a living store the change
// is made in memory alone.
uint32_t CertContext::setProperty(uint32_t id, const std::vector<uint8_t> *value) {
    if (id == 0)
        return kErrorInvalidParameter;
    // Locking once keeps the store alive from the read-only check through persist.
    std::shared_ptr<CertStore> owner = m_impl->store.lock();
    if (m_impl->fixed || (owner && owner->isReadOnly()))
        return kErrorAccessDenied;
    // persist receives this context with the change already made, so the old map is saved first
    // and put back when writing fails; memory and store then do not drift apart.
    auto previous = m_impl->properties;
    if (value)
        m_impl->properties[id] = *value;
    else
        m_impl->properties.erase(id);
    if (owner) {
        uint32_t rc = owner->persist(*this);
        if (rc != kErrorSuccess) {
            m_impl->properties = std::move(previous);
            return rc;
        }
    }
    return kErrorSuccess;
}

// Refers to the live map: a later setProperty shows through it and may invalidate iterators held
// on it.
const std::map<uint32_t, std::vector<uint8_t>> &CertContext::properties() const {
    return m_impl->properties;
}

// Looks in the map directly, so unlike getProperty it leaves the last error alone when there is no
// link. On false, out is unchanged.
bool CertContext::keyProvInfo(KeyProvInfo &out) const {
    auto it = m_impl->properties.find(CERT_KEY_PROV_INFO_PROP_ID);
    return it != m_impl->properties.end() && decodeKeyProvInfo(it->second, out);
}

uint32_t CertContext::setKeyProvInfo(const KeyProvInfo *info) {
    if (!info)
        return setProperty(CERT_KEY_PROV_INFO_PROP_ID, nullptr);
    std::vector<uint8_t> bytes = encodeKeyProvInfo(*info);
    return setProperty(CERT_KEY_PROV_INFO_PROP_ID, &bytes);
}

// Follows the link in three steps: read the container's PKCS#8 bytes, take the algorithm from
// them, then decode with a decoder for that algorithm. The caller owns the returned key.
EvpPkeyPtr linkedPrivateKey(const CertContext &cert) {
    KeyProvInfo link;
    if (!cert.keyProvInfo(link) || link.container.empty())
        return nullptr;
    std::vector<uint8_t> pkcs8;
    const bool machine = (link.flags & CRYPT_MACHINE_KEYSET) != 0;
    if (keyContainerReadKey(machine, link.container, pkcs8) != kErrorSuccess || pkcs8.empty())
        return nullptr;
    // A decoder for exactly this structure and key type: the generic one tries every format.
    const unsigned char *p = pkcs8.data();
    PKCS8_PRIV_KEY_INFO *info =
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
    const ASN1_OBJECT *algorithm = nullptr;
    const char *keyType = nullptr;
    if (info && PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info) == 1)
        keyType = OBJ_nid2sn(OBJ_obj2nid(algorithm));
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY *decoded = nullptr;
    OSSL_DECODER_CTX *decoder =
        keyType ? OSSL_DECODER_CTX_new_for_pkey(&decoded, "DER", "PrivateKeyInfo", keyType,
                                                EVP_PKEY_KEYPAIR, nullptr, nullptr)
                : nullptr;
    // A fresh pointer is needed because the first parse advanced p past the structure.
    const unsigned char *in = pkcs8.data();
    size_t left = pkcs8.size();
    if (decoder)
        OSSL_DECODER_from_data(decoder, &in, &left);
    OSSL_DECODER_CTX_free(decoder);
    EvpPkeyPtr key(decoded);
    // The buffer holds the private key in the clear. Once it has been read, the steps above run
    // through to this point without returning; an early exit added between them would skip the
    // wipe.
    secureWipeAndClear(pkcs8);
    ERR_clear_error();
    return key;
}

bool CertContext::hasMatchingPrivateKey() const {
    EvpPkeyPtr key = linkedPrivateKey(*this);
    // Compares the public half of the key with the certificate's public key. A mismatch queues an
    // OpenSSL error, which is why the queue is cleared afterwards.
    const bool match = key && X509_check_private_key(m_impl->x509.get(), key.get()) == 1;
    ERR_clear_error();
    return match;
}

std::shared_ptr<CertStore> CertContext::store() const {
    return m_impl->store.lock();
}

std::vector<uint8_t> encodeKeyProvInfo(const KeyProvInfo &info) {
    std::vector<uint8_t> names;
    appendUtf16(names, info.container);
    // Offsets count from the start of the record, whose header is seven fields of 4 bytes, 28 in
    // all. This must be taken between the two appends: container "AB" fills 6 bytes with its
    // terminator, so the provider starts at 34.
    const uint32_t providerAt = static_cast<uint32_t>(28 + names.size());
    appendUtf16(names, info.provider);
    std::vector<uint8_t> out;
    putU32(out, 28);
    putU32(out, providerAt);
    putU32(out, info.provType);
    putU32(out, info.flags);
    // Parameter count and offset: no parameters are written.
    putU32(out, 0);
    putU32(out, 0);
    putU32(out, info.keySpec);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

// Accepts names at any offset within the record, in either order, and takes an offset of 0 as an
// empty name. The parameter fields at 16 and 20 are ignored.
bool decodeKeyProvInfo(const std::vector<uint8_t> &bytes, KeyProvInfo &out) {
    if (bytes.size() < 28)
        return false;
    const uint32_t containerAt = getU32(bytes, 0);
    const uint32_t providerAt = getU32(bytes, 4);
    KeyProvInfo info;
    info.provType = getU32(bytes, 8);
    info.flags = getU32(bytes, 12);
    info.keySpec = getU32(bytes, 24);
    if (containerAt &&
        (containerAt >= bytes.size() || !readUtf16(bytes, containerAt, info.container)))
        return false;
    if (providerAt && (providerAt >= bytes.size() || !readUtf16(bytes, providerAt, info.provider)))
        return false;
    // Assigned only after both names have been read, so a failed decode leaves the caller's value
    // as it was.
    out = std::move(info);
    return true;
}

} // namespace vantrel::platform
