// RFC 8551 section 3.5.3 micalg names, read from RFC 5652 SignedData (DER).
#include "mime/message/SmimeMicalg.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// One DER element: its tag, and where its contents lie.
struct Element {
    // `content` points into the caller's DER bytes and is no copy, so an element is valid only as
    // long as they are. `length` leaves out the tag and length bytes.
    unsigned char tag = 0;
    const unsigned char *content = nullptr;
    size_t length = 0;
};

// Reads the element at `p` (no further than `end`) and moves `p` past it. Only definite
// lengths of up to four bytes are read: DER has no other kind.
bool readElement(const unsigned char *&p, const unsigned char *end, Element &out) {
    if (end - p < 2)
        return false;
    out.tag = *p++;
    size_t length = *p++;
    // With the top bit set, the low seven bits say how many length bytes follow, highest first: 82
    // 01 00 means two bytes and a length of 256. A count of 0 would be the indefinite form, which
    // is refused.
    if (length & 0x80) {
        const size_t bytes = length & 0x7F;
        if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes)
            return false;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = length << 8 | *p++;
    }
    // The length is compared with the bytes that remain instead of being added to the pointer, so
    // a huge value cannot wrap past the end.
    if (static_cast<size_t>(end - p) < length)
        return false;
    out.content = p;
    out.length = length;
    p += length;
    return true;
}

// The lengths are compared first, so memcmp never reads beyond the element's contents.
bool isOid(const Element &e, const unsigned char *oid, size_t length) {
    return e.tag == 0x06 && e.length == length && std::memcmp(e.content, oid, length) == 0;
}

const char *micalgName(const Element &oid) {
    struct Row {
        // Shorter identifiers are filled up with zeros, so `length` decides how many bytes count.
        unsigned char bytes[9];
        size_t length;
        const char *name;
    };
    static const Row rows[] = {
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 8, "md5"},
        {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, "sha-1"},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9, "sha-224"},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, "sha-256"},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, "sha-384"},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, "sha-512"},
    };
    for (const Row &r : rows)
        if (isOid(oid, r.bytes, r.length))
            return r.name;
    return nullptr;
}

} // namespace

// Descends from the outer sequence to the digest algorithm set. At each level `p` and `end` are
// narrowed to the contents of the element just read, so an inner element cannot reach beyond its
// parent.
bool micalgOfSignature(const unsigned char *der, uint32_t length, StringBuffer &out) {
    out.clear();
    if (!der)
        return false;
    // ContentInfo ::= SEQUENCE { contentType OID (signedData), content [0] EXPLICIT SignedData }
    static const unsigned char kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                0x0D, 0x01, 0x07, 0x02};
    const unsigned char *p = der;
    Element info, type, explicitContent, signedData, version, digests;
    if (!readElement(p, der + length, info) || info.tag != 0x30)
        return false;
    p = info.content;
    const unsigned char *end = info.content + info.length;
    if (!readElement(p, end, type) || !isOid(type, kSignedData, sizeof kSignedData) ||
        !readElement(p, end, explicitContent) || explicitContent.tag != 0xA0)
        return false;
    // SignedData ::= SEQUENCE { version INTEGER, digestAlgorithms SET OF AlgorithmIdentifier, ... }
    p = explicitContent.content;
    end = p + explicitContent.length;
    if (!readElement(p, end, signedData) || signedData.tag != 0x30)
        return false;
    p = signedData.content;
    end = p + signedData.length;
    if (!readElement(p, end, version) || version.tag != 0x02 || !readElement(p, end, digests) ||
        digests.tag != 0x31)
        return false;
    // Names are gathered aside, so a failure halfway through the set leaves `out` empty.
    std::string names;
    p = digests.content;
    end = p + digests.length;
    while (p < end) {
        Element algorithm, oid;
        if (!readElement(p, end, algorithm) || algorithm.tag != 0x30)
            return false;
        const unsigned char *q = algorithm.content;
        // Only the identifier is read; algorithm parameters behind it are ignored.
        if (!readElement(q, algorithm.content + algorithm.length, oid))
            return false;
        const char *name = micalgName(oid);
        if (!name)
            return false;
        // Names keep the order of the set, and a repeated one is not merged: SHA-256 followed by
        // SHA-1 gives "sha-256,sha-1".
        if (!names.empty())
            names += ',';
        names += name;
    }
    if (names.empty())
        return false;
    out.append(names.c_str());
    return true;
}

} // namespace vantrel
