#include "include/ClsCrypt.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"

namespace vantrel {

namespace {

bool notBuilt(ClsCrypt &crypt, const char *method) {
    FacadeContext ctx(crypt, method);
    crypt.getLog().logError("not built yet");
    return false;
}

} // namespace

bool ClsCrypt::HashBytes(const DataBuffer &, DataBuffer &) {
    return notBuilt(*this, "HashBytes");
}
bool ClsCrypt::HashX(XString &, DataBuffer &) {
    return notBuilt(*this, "HashString");
}
bool ClsCrypt::HashBytesENC(const DataBuffer &, XString &) {
    return notBuilt(*this, "HashBytesENC");
}
bool ClsCrypt::HashXENC(XString &, XString &) {
    return notBuilt(*this, "HashStringENC");
}
bool ClsCrypt::CalcSha1Hash(const DataBuffer &, DataBuffer &) {
    return notBuilt(*this, "CalcSha1Hash");
}
bool ClsCrypt::CalcMd2Hash(const DataBuffer &, DataBuffer &) {
    return notBuilt(*this, "CalcMd2Hash");
}
bool ClsCrypt::CalcDigestMD5(const DataBuffer &, DataBuffer &) {
    return notBuilt(*this, "CalcDigestMD5");
}
bool ClsCrypt::CalcSha1HashStrX(XString &, DataBuffer &) {
    return notBuilt(*this, "CalcSha1HashStr");
}
bool ClsCrypt::CalcMd2HashStrX(XString &, DataBuffer &) {
    return notBuilt(*this, "CalcMd2HashStr");
}
bool ClsCrypt::CalcDigestMD5StrX(XString &, DataBuffer &) {
    return notBuilt(*this, "CalcDigestMD5Str");
}

bool ClsCrypt::CreateSignature(const DataBuffer &, DataBuffer &) {
    return notBuilt(*this, "CreateSignature");
}
bool ClsCrypt::CreateSignatureFromStr(XString &, DataBuffer &) {
    return notBuilt(*this, "CreateSignature");
}
DataBuffer *ClsCrypt::SignBytes(const DataBuffer &) {
    notBuilt(*this, "CreateSignature");
    return new DataBuffer();
}
DataBuffer *ClsCrypt::SignX(XString &) {
    notBuilt(*this, "CreateSignature");
    return new DataBuffer();
}
bool ClsCrypt::SignBytesENC(const DataBuffer &, XString &) {
    return notBuilt(*this, "CreateSignature");
}
bool ClsCrypt::SignXENC(XString &, XString &) {
    return notBuilt(*this, "CreateSignature");
}
bool ClsCrypt::VerifySignature(const DataBuffer &, const DataBuffer &) {
    return notBuilt(*this, "VerifySignature");
}
bool ClsCrypt::VerifyBytes(const DataBuffer &, const DataBuffer &) {
    return notBuilt(*this, "VerifySignature");
}
bool ClsCrypt::VerifyX(XString &, const DataBuffer &) {
    return notBuilt(*this, "VerifySignature");
}
bool ClsCrypt::VerifySignatureStr(XString &, const DataBuffer &) {
    return notBuilt(*this, "VerifySignature");
}
bool ClsCrypt::VerifyBytesENC(const DataBuffer &, XString &) {
    return notBuilt(*this, "VerifySignature");
}
bool ClsCrypt::VerifyXENC(XString &, XString &) {
    return notBuilt(*this, "VerifySignature");
}

bool ClsCrypt::Encode(const DataBuffer &, XString &, XString &out) {
    out.clear();
    getLog().logError("not built yet");
    return false;
}
bool ClsCrypt::Decode(XString &, XString &, DataBuffer &out) {
    out.clear();
    getLog().logError("not built yet");
    return false;
}
bool ClsCrypt::Base64EncodeX(const DataBuffer &, XString &) {
    return notBuilt(*this, "EncodeBase64");
}
bool ClsCrypt::Base64EncodeStrX(XString &, XString &) {
    return notBuilt(*this, "EncodeBase64Str");
}
bool ClsCrypt::Base64DecodeX(XString &, DataBuffer &) {
    return notBuilt(*this, "DecodeBase64");
}
bool ClsCrypt::QuotedPrintableEncodeX(const DataBuffer &, XString &) {
    return notBuilt(*this, "EncodeQuotedPrintable");
}
bool ClsCrypt::QuotedPrintableEncodeStrX(XString &, XString &) {
    return notBuilt(*this, "EncodeQuotedPrintableStr");
}
bool ClsCrypt::QuotedPrintableDecodeX(XString &, DataBuffer &) {
    return notBuilt(*this, "DecodeQuotedPrintable");
}

bool ClsCrypt::encodeBySetting(const DataBuffer &, XString &out) {
    out.clear();
    getLog().logError("not built yet");
    return false;
}
bool ClsCrypt::decodeBySetting(XString &, DataBuffer &) {
    getLog().logError("not built yet");
    return false;
}

} // namespace vantrel
