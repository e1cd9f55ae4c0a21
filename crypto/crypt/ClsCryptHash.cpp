/*
 * Turns bytes or text into a digest, either by the object's hash setting or by a fixed algorithm.
 * The four Hash functions open a FacadeContext, convert text to bytes where needed and meet in
 * digestBySetting, which picks the algorithm; the ENC pair then encodes the result. The Calc
 * functions open no context of their own, and their byte versions also serve as branches of that
 * choice.
 */
#include "include/crypto/ClsCrypt.h"

#include "crypto/hashes/Haval.h"
#include "crypto/hashes/Sha2.h"
#include "crypto/provider/Hashing.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/text/XString.h"

namespace vantrel {

namespace {

// The digest by the hash setting (an unknown code becomes SHA-1); false when it failed.
bool digestBySetting(ClsCrypt &crypt, const DataBuffer &in, DataBuffer &out) {
    switch (crypt.hashAlgorithm()) {
    case ClsCrypt::kHashSha256:
        sha256Of(in, out);
        return true;
    case ClsCrypt::kHashSha384:
        sha384Of(in, out);
        return true;
    case ClsCrypt::kHashSha512:
        sha512Of(in, out);
        return true;
    case ClsCrypt::kHashMd2:
        return crypt.CalcMd2Hash(in, out);
    case ClsCrypt::kHashMd5:
        return crypt.CalcDigestMD5(in, out);
    case ClsCrypt::kHashHaval:
        // The key length setting doubles as the HAVAL output length: 200 gives a 192-bit digest,
        // and anything below 160 gives 128 bits.
        return havalOf(crypt.get_KeyLength(), in, out);
    case ClsCrypt::kHashSha1:
        break;
    default:
        // The fallback is written back to the object, so later reads of the setting see SHA-1 and
        // not the unknown code.
        crypt.setHashAlgorithmCode(ClsCrypt::kHashSha1);
        break;
    }
    return crypt.CalcSha1Hash(in, out);
}

// The encoded digest; the output stays empty when the digest failed.
bool digestEncoded(ClsCrypt &crypt, const DataBuffer &in, XString &out) {
    out.clear();
    DataBuffer digest;
    // The && keeps a failed digest from being encoded.
    return digestBySetting(crypt, in, digest) && crypt.encodeBySetting(digest, out);
}

} // namespace

bool ClsCrypt::HashBytes(const DataBuffer &in, DataBuffer &out) {
    FacadeContext ctx(*this, "HashBytes");
    return digestBySetting(*this, in, out);
}

bool ClsCrypt::HashX(XString &text, DataBuffer &out) {
    FacadeContext ctx(*this, "HashString");
    DataBuffer bytes;
    textToBytes(text, bytes);
    return digestBySetting(*this, bytes, out);
}

bool ClsCrypt::HashBytesENC(const DataBuffer &in, XString &out) {
    FacadeContext ctx(*this, "HashBytesENC");
    return digestEncoded(*this, in, out);
}

bool ClsCrypt::HashXENC(XString &text, XString &out) {
    FacadeContext ctx(*this, "HashStringENC");
    DataBuffer bytes;
    textToBytes(text, bytes);
    return digestEncoded(*this, bytes, out);
}

bool ClsCrypt::CalcSha1Hash(const DataBuffer &in, DataBuffer &out) {
    Hashing hashing;
    return hashing.sha1(in, out, getLog());
}

bool ClsCrypt::CalcMd2Hash(const DataBuffer &in, DataBuffer &out) {
    Hashing hashing;
    return hashing.md2(in, out, getLog());
}

bool ClsCrypt::CalcDigestMD5(const DataBuffer &in, DataBuffer &out) {
    unsigned char digest[16];
    DigestMD5().digestData(in, digest);
    // The digest is already complete in the local array, so clearing `out` here cannot disturb the
    // input even if both are the same buffer.
    out.clear();
    return out.append(digest, sizeof digest);
}

bool ClsCrypt::CalcSha1HashStrX(XString &text, DataBuffer &out) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    return CalcSha1Hash(bytes, out);
}

bool ClsCrypt::CalcMd2HashStrX(XString &text, DataBuffer &out) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    return CalcMd2Hash(bytes, out);
}

bool ClsCrypt::CalcDigestMD5StrX(XString &text, DataBuffer &out) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    return CalcDigestMD5(bytes, out);
}

} // namespace vantrel
