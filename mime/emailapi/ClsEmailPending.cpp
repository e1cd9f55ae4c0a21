// The Email facade's members that are not built yet: loading and saving files and XML, the Mime
// object forms, the S/MIME settings and results, the replacement patterns, copies and
// transforms. Each gives its failure value and says so in the log.
#include "include/ClsEmail.h"

#include "foundation/text/XString.h"

namespace vantrel {

// Answers e-mail calls that have no working body: each method hands a name to notBuilt and returns
// at once, without reading its inputs. Methods with a bool result pass on what notBuilt returns,
// and those with an object result return null. Text and count outputs are emptied first, so a
// caller does not go on reading a value left from an earlier call. The methods share no data and
// need no order of calls.
bool ClsEmail::LoadEmlX(XString &) {
    return notBuilt("LoadEml");
}

bool ClsEmail::LoadXmlX(XString &) {
    return notBuilt("LoadXml");
}

// The name handed to notBuilt is SetFromXmlText, not the method's own, so that is the one to look
// for when tracing a call.
bool ClsEmail::LoadXmlStringX(XString &) {
    return notBuilt("SetFromXmlText");
}

bool ClsEmail::SetFromMimeObject(ClsMime *) {
    return notBuilt("SetFromMimeObject");
}

ClsMime *ClsEmail::GetMimeObject() {
    notBuilt("GetMimeObject");
    return nullptr;
}

ClsMime **ClsEmail::Decompose(int &count) {
    // With the count at zero, a caller's loop over the parts runs no times and does not touch the
    // null array.
    count = 0;
    notBuilt("Decompose");
    return nullptr;
}

void ClsEmail::GetXmlX(XString &out) {
    out.clear();
    notBuilt("GetXml");
}

bool ClsEmail::SaveEmlX(XString &) {
    return notBuilt("SaveEml");
}

bool ClsEmail::SaveXmlX(XString &) {
    return notBuilt("SaveXml");
}

bool ClsEmail::CreateTempMhtX(XString &, XString &outPath) {
    outPath.clear();
    return notBuilt("CreateTempMht");
}

bool ClsEmail::get_SendSigned() {
    return notBuilt("SendSigned");
}

// The value is dropped, so a later get_SendSigned does not reflect it.
void ClsEmail::put_SendSigned(bool) {
    notBuilt("SendSigned");
}

bool ClsEmail::get_SendEncrypted() {
    return notBuilt("SendEncrypted");
}

void ClsEmail::put_SendEncrypted(bool) {
    notBuilt("SendEncrypted");
}

bool ClsEmail::SetSigningCert(ClsCert *) {
    return notBuilt("SetSigningCert");
}

bool ClsEmail::SetEncryptCert(ClsCert *) {
    return notBuilt("SetEncryptCert");
}

ClsCert *ClsEmail::GetSigningCert() {
    notBuilt("GetSigningCert");
    return nullptr;
}

ClsCert *ClsEmail::GetEncryptCert() {
    notBuilt("GetEncryptCert");
    return nullptr;
}

bool ClsEmail::SetCSP(ClsCSP *) {
    return notBuilt("SetCSP");
}

bool ClsEmail::get_ReceivedSigned() {
    return notBuilt("ReceivedSigned");
}

bool ClsEmail::get_ReceivedEncrypted() {
    return notBuilt("ReceivedEncrypted");
}

// The result comes from notBuilt and not from a check, so it tells nothing about the signatures
// themselves.
bool ClsEmail::get_SignaturesValid() {
    return notBuilt("SignaturesValid");
}

bool ClsEmail::get_Decrypted() {
    return notBuilt("Decrypted");
}

void ClsEmail::get_SignedByX(XString &out) {
    out.clear();
    notBuilt("SignedBy");
}

void ClsEmail::get_EncryptedByX(XString &out) {
    out.clear();
    notBuilt("EncryptedBy");
}

ClsCert *ClsEmail::GetSignedByCert() {
    notBuilt("GetSignedByCert");
    return nullptr;
}

ClsCert *ClsEmail::GetEncryptedByCert() {
    notBuilt("GetEncryptedByCert");
    return nullptr;
}

bool ClsEmail::SetReplacePatternX(XString &, XString &) {
    return notBuilt("SetReplacePattern");
}

bool ClsEmail::GetReplacePatternX(int, XString &out) {
    out.clear();
    return notBuilt("GetReplacePattern");
}

bool ClsEmail::GetReplaceStringX(int, XString &out) {
    out.clear();
    return notBuilt("GetReplaceString");
}

bool ClsEmail::GetReplaceString2X(XString &, XString &out) {
    out.clear();
    return notBuilt("GetReplaceString2");
}

ClsEmail *ClsEmail::Clone() {
    notBuilt("Clone");
    return nullptr;
}

ClsEmail *ClsEmail::CreateReply() {
    notBuilt("CreateReply");
    return nullptr;
}

ClsEmail *ClsEmail::CreateForward() {
    notBuilt("CreateForward");
    return nullptr;
}

bool ClsEmail::AesEncryptX(XString &) {
    return notBuilt("AesEncrypt");
}

bool ClsEmail::AesDecryptX(XString &) {
    return notBuilt("AesDecrypt");
}

void ClsEmail::UnSpamify() {
    notBuilt("UnSpamify");
}

// Reported under the name GetLinkedDomains. The result is null, not an empty array, so callers
// must test it before use.
ClsStringArray *ClsEmail::ExtractBaseUrls() {
    notBuilt("GetLinkedDomains");
    return nullptr;
}

} // namespace vantrel
