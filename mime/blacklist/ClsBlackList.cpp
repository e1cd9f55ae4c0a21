/*
 * A thin public layer over one BlackList2: it turns XString arguments into UTF-8, passes the log
 * to the file operations, and copies results into the caller's objects. Domain extraction goes
 * through a temporary ExtPtrArray, which appendAll empties into a ClsStringArray. Address
 * extraction builds on the same step and then resolves each domain.
 */
#include "include/mime/ClsBlackList.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"

namespace vantrel {

namespace {

// The extraction allocates each StringBuffer for the array, so the array is emptied with
// removeAllObjects once the strings are passed on.
void appendAll(ExtPtrArray &list, ClsStringArray &out) {
    for (int i = 0; i < list.getSize(); ++i) {
        if (const StringBuffer *sb = list.elementAtT<StringBuffer>(i))
            out.appendString(sb->getString());
    }
    list.removeAllObjects();
}

} // namespace

ClsBlackList::ClsBlackList() = default;

ClsBlackList::~ClsBlackList() = default;

// Returns true even when words were skipped as too short or already listed.
bool ClsBlackList::AddDomainsX(XString &domains) {
    m_list.addDomains(domains.getUtf8());
    return true;
}

bool ClsBlackList::RemoveDomainsX(XString &domains) {
    m_list.removeDomains(domains.getUtf8());
    return true;
}

bool ClsBlackList::IsBlackListedX(XString &text) {
    return m_list.isBlackListed(text.getUtf8());
}

bool ClsBlackList::ContainsBlackListedDomainX(XString &html) {
    FacadeContext ctx(*this, "ContainsBlackListed");
    return m_list.containsBlackListedInText(html.getUtf8Sb());
}

bool ClsBlackList::ContainsBlackListedDomain(ClsEmail &email) {
    return m_list.containsBlackListedInEmail(*email.getEmail2());
}

bool ClsBlackList::ExtractDomainsX(XString &text, ClsStringArray &out) {
    FacadeContext ctx(*this, "ExtractDomains");
    // The extraction compares only with its own new list, so this setting is what keeps out
    // domains the caller's array already holds. It remains set on that array afterwards.
    out.put_Unique(true);
    ExtPtrArray list;
    BlackList2::extractDomainsFromText(text.getUtf8Sb(), list);
    appendAll(list, out);
    return true;
}

void ClsBlackList::extractEmailDomains(ClsEmail &email, ClsStringArray &out) {
    out.put_Unique(true);
    ExtPtrArray list;
    BlackList2::extractDomainsFromEmail(*email.getEmail2(), list);
    appendAll(list, out);
}

bool ClsBlackList::ExtractDomains(ClsEmail &email, ClsStringArray &out) {
    FacadeContext ctx(*this, "ExtractDomains");
    extractEmailDomains(email, out);
    return true;
}

bool ClsBlackList::ExtractIpAddresses(ClsEmail &email, ClsStringArray &out) {
    ClsStringArray domains;
    {
        // The inner scope ends the logging context before the name lookups start.
        FacadeContext ctx(*this, "ExtractDomains");
        extractEmailDomains(email, domains);
    }
    StringBuffer address;
    XString domain;
    for (int i = 0; i < domains.get_Count(); ++i) {
        if (!domains.GetStringX(i, domain))
            continue;
        // Domains that do not resolve are passed over and the result is still true. Uniqueness is
        // not switched on for this array, so two domains on one host can give the same address
        // twice.
        if (BlackList2::getIpAddress(domain.getUtf8(), address))
            out.appendString(address.getString());
    }
    return true;
}

void ClsBlackList::GetIpAddressX(XString &domain, XString &out) {
    StringBuffer address;
    // On failure the address is empty, and so is the caller's string.
    BlackList2::getIpAddress(domain.getUtf8(), address);
    out.setFromUtf8(address.getString());
}

void ClsBlackList::GetDomainX(int index, XString &out) {
    StringBuffer domain;
    // An index out of range likewise gives an empty string, as getDomainAt clears its output
    // first.
    m_list.getDomainAt(index, domain);
    out.setFromUtf8(domain.getString());
}

void ClsBlackList::put_FilePassPhrase(XString &phrase) {
    m_list.setFilePassPhrase(phrase.getUtf8());
}

// On false the previous list is gone, since loading starts by clearing it.
bool ClsBlackList::Load(XString &path) {
    FacadeContext ctx(*this, "Load");
    return m_list.load(path.getUtf8(), getLog());
}

bool ClsBlackList::Save(XString &path) {
    FacadeContext ctx(*this, "Save");
    return m_list.save(path.getUtf8(), getLog());
}

bool ClsBlackList::ExportTextFileX(XString &path) {
    FacadeContext ctx(*this, "Export");
    return m_list.exportTextFile(path.getUtf8(), getLog());
}

// Writes a new list file from the text file and the current list. The list in memory stays
// unchanged until the new file is loaded.
bool ClsBlackList::ImportTextFileX(XString &textPath, XString &filePath) {
    FacadeContext ctx(*this, "Convert");
    return m_list.convert(textPath.getUtf8(), filePath.getUtf8(), getLog());
}

} // namespace vantrel
