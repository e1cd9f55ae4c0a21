/*
 * Passes loading, saving and editing of embedded XMP documents on to m_container, handing over
 * paths and text as UTF-8; the calls that use the log open a FacadeContext first. Apart from the
 * container it keeps a table of namespace prefixes in two parallel lists, where entry i of
 * m_prefixes belongs to entry i of m_uris. Clear empties the container and leaves that table as it
 * is.
 */
#include "include/markup/ClsXmp.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "markup/xmp/XmpConstants.h"
#include "platform/system/Uuid.h"

namespace vantrel {

ClsXmp::ClsXmp() : m_prefixes(new ClsStringArray()), m_uris(new ClsStringArray()) {
    m_prefixes->put_Unique(true);
}

ClsXmp::~ClsXmp() = default;

// Opens no FacadeContext of its own: LoadAppFile and ReloadAppFile each open one under their own
// name and otherwise do the same work.
bool ClsXmp::loadFile(XString &path) {
    return m_container.loadAppFile(path.getUtf8(), getLog());
}

bool ClsXmp::LoadAppFile(XString &path) {
    FacadeContext ctx(*this, "LoadAppFile");
    return loadFile(path);
}

bool ClsXmp::ReloadAppFile(XString &path) {
    FacadeContext ctx(*this, "ReloadAppFile");
    return loadFile(path);
}

bool ClsXmp::LoadFromBuffer(DataBuffer &bytes, XString &kind) {
    FacadeContext ctx(*this, "LoadFromBuffer");
    return m_container.loadFromBuffer(bytes, kind.getUtf8(), getLog());
}

bool ClsXmp::SaveAppFile(XString &path) {
    FacadeContext ctx(*this, "SaveAppFile");
    return m_container.saveAppFile(path.getUtf8(), getLog());
}

bool ClsXmp::SaveToBuffer(DataBuffer &out) {
    FacadeContext ctx(*this, "SaveToBuffer");
    return m_container.saveToBuffer(out, getLog());
}

bool ClsXmp::ReplaceXml(int index, XString &xml) {
    FacadeContext ctx(*this, "ReplaceXml");
    return m_container.replaceXml(index, xml.getUtf8Sb(), getLog());
}

bool ClsXmp::GetEmbedded(int index, XString &out) {
    FacadeContext ctx(*this, "GetEmbedded");
    // Emptied first, so that a failed fetch does not leave the caller with earlier text.
    out.clear();
    StringBuffer document;
    if (!m_container.getEmbedded(index, document, getLog()))
        return false;
    return out.setFromUtf8N(document.getString(), document.getSize());
}

bool ClsXmp::RemoveEmbedded(int index) {
    return m_container.removeEmbedded(index);
}

bool ClsXmp::RemoveAllEmbedded() {
    m_container.removeAllEmbedded();
    return true;
}

void ClsXmp::Clear() {
    m_container.clear();
}

int ClsXmp::get_NumEmbedded() {
    return m_container.getNumEmbedded();
}

int ClsXmp::get_NumEmbeddedInFile() {
    return m_container.getNumEmbeddedInFile();
}

void ClsXmp::get_Version(XString &out) {
    out.setFromUtf8("1.0.0");
}

void ClsXmp::GenerateAboutUuid(XString &out) {
    // The 36 characters of a UUID's text and the closing NUL.
    char uuid[37];
    platform::newUuidText(uuid);
    out.setFromUtf8("uuid:");
    out.appendUtf8(uuid);
}

void ClsXmp::AddNsMapping(XString &prefix, XString &uri) {
    // Dropping an earlier entry first lets a repeated prefix take its new URI.
    RemoveNsMapping(prefix);
    m_prefixes->appendString(prefix.getUtf8());
    m_uris->appendString(uri.getUtf8());
}

void ClsXmp::RemoveNsMapping(XString &prefix) {
    const int at = m_prefixes->find(prefix.getUtf8(), 0);
    if (at < 0)
        return;
    // Both lists lose the same index; removing from one alone would pair every later prefix with
    // the wrong URI.
    m_prefixes->RemoveAt(at);
    m_uris->RemoveAt(at);
}

// Looks the prefix up among the built-in namespaces first, ignoring case, so a mapping added under
// a built-in prefix does not override it. The name is trimmed and loses a leading "xmlns:", so "
// xmlns:dc " is looked up as "dc". False, with `out` empty, when nothing is left or no table has
// the name.
bool ClsXmp::GetNamespaceURIX(XString &prefix, XString &out) {
    out.clear();
    StringBuffer name(prefix.getUtf8());
    name.trim();
    if (name.beginsWith("xmlns:"))
        name.removeChunk(0, 6);
    if (name.getSize() == 0)
        return false;
    for (const XmpPrefixNamespace &ns : kXmpBuiltInNamespaces) {
        if (name.equalsIgnoreCase(ns.prefix))
            return out.setFromUtf8(ns.uri);
    }
    const int at = m_prefixes->find(name.getString(), 0);
    if (at < 0)
        return false;
    const char *uri = m_uris->stringAt(at);
    return out.setFromUtf8(uri ? uri : "");
}

} // namespace vantrel
