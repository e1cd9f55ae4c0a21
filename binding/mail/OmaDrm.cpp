/*
 * Drives one native ClsOmaDrm object, which the key, IV and content setters share with the load,
 * create and save calls. Arguments are converted to XString or DataBuffer, and text and byte
 * results are read back from a local out buffer. Input bytes that do not fit into a DataBuffer end
 * the call before the native object is touched. m_drm is used without a null test throughout, so
 * it must be set by the time a method runs.
 */
#include <Vantrel/OmaDrm.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsOmaDrm.h"

namespace Vantrel {

namespace {

// Takes the XString by reference so that call sites need not form the pointer XToString expects.
String stringOf(vantrel::XString &x) {
    return VtMarshal::XToString(&x);
}

} // namespace

OmaDrm::OmaDrm() : m_drm(new vantrel::ClsOmaDrm()) {}

OmaDrm::OmaDrm(vantrel::ClsOmaDrm *native) : m_drm(native) {}

OmaDrm::~OmaDrm() = default;

void OmaDrm::Dispose() {}

bool OmaDrm::LoadDcfFile(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_drm->LoadFile(x);
}

bool OmaDrm::LoadDcfData(const ByteArray &data) {
    vantrel::DataBuffer db;
    return VtMarshal::AppendToDb(data, db) && m_drm->LoadData(db);
}

bool OmaDrm::CreateDcfFile(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_drm->CreateDcfFile(x);
}

bool OmaDrm::LoadUnencryptedData(const ByteArray &data) {
    vantrel::DataBuffer db;
    // The native step behind this loader is EncryptData, so the returned bool is the outcome of
    // that call, or false if the bytes could not be buffered.
    return VtMarshal::AppendToDb(data, db) && m_drm->EncryptData(db);
}

bool OmaDrm::LoadUnencryptedFile(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    // As in LoadUnencryptedData, the native call is the encrypting one.
    return m_drm->OmaEncryptFile(x);
}

ByteArray OmaDrm::get_DecryptedData() {
    vantrel::DataBuffer out;
    // On failure, whatever is already in out is dropped and the caller gets an empty array.
    if (!m_drm->get_DecryptedData(out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool OmaDrm::SaveDecrypted(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    return m_drm->SaveDecrypted(x);
}

ByteArray OmaDrm::get_EncryptedData() {
    vantrel::DataBuffer out;
    m_drm->get_EncryptedData(out);
    return VtMarshal::DbToByteArray(out);
}

String OmaDrm::get_Base64Key() {
    vantrel::XString out;
    m_drm->get_Base64Key(out);
    return stringOf(out);
}

void OmaDrm::put_Base64Key(const String &key) {
    vantrel::XString x = VtMarshal::ToX(key);
    m_drm->put_Base64Key(x);
}

ByteArray OmaDrm::get_IV() {
    vantrel::DataBuffer out;
    m_drm->get_IV(out);
    return VtMarshal::DbToByteArray(out);
}

void OmaDrm::put_IV(const ByteArray &iv) {
    vantrel::DataBuffer db;
    // If the bytes cannot be buffered, set_IV is not called and the earlier IV stays in force; the
    // void return gives the caller no sign of it.
    if (VtMarshal::AppendToDb(iv, db))
        m_drm->set_IV(db);
}

void OmaDrm::SetEncodedIV(const String &text, const String &encoding) {
    vantrel::XString t = VtMarshal::ToX(text);
    vantrel::XString e = VtMarshal::ToX(encoding);
    m_drm->SetEncodedIV(t, e);
}

String OmaDrm::get_ContentType() {
    vantrel::XString out;
    m_drm->get_ContentType(out);
    return stringOf(out);
}

void OmaDrm::put_ContentType(const String &contentType) {
    vantrel::XString x = VtMarshal::ToX(contentType);
    m_drm->set_ContentType(x);
}

String OmaDrm::get_ContentUri() {
    vantrel::XString out;
    m_drm->get_ContentUri(out);
    return stringOf(out);
}

void OmaDrm::put_ContentUri(const String &contentUri) {
    vantrel::XString x = VtMarshal::ToX(contentUri);
    m_drm->set_ContentUri(x);
}

String OmaDrm::get_Headers() {
    vantrel::XString out;
    m_drm->get_Headers(out);
    return stringOf(out);
}

void OmaDrm::put_Headers(const String &headers) {
    vantrel::XString x = VtMarshal::ToX(headers);
    m_drm->set_Headers(x);
}

String OmaDrm::GetHeaderField(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    vantrel::XString out;
    // x carries the name in and out carries the value back; both are XStrings, so their order
    // matters.
    m_drm->get_HeaderField(x, out);
    return stringOf(out);
}

int32_t OmaDrm::get_DrmContentVersion() {
    return m_drm->get_Version();
}

String OmaDrm::get_LastErrorText() {
    return lastErrorText(*m_drm);
}

String OmaDrm::get_LastErrorXml() {
    return lastErrorXml(*m_drm);
}

String OmaDrm::get_LastErrorHtml() {
    return lastErrorHtml(*m_drm);
}

bool OmaDrm::SaveLastError(const String &path) {
    return saveLastError(*m_drm, path);
}

} // namespace Vantrel
