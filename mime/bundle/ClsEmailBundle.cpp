/*
 * Holds an owned, ordered list of e-mails and searches, sorts, saves and loads it as XML. Callers
 * outside work with clones: AddEmail stores a copy and GetEmail hands one out, while appendEmail
 * and getEmailRef pass the stored pointers themselves. Saving writes the list last to first and
 * loading appends it in reverse, so the two orders have to change together. Loads come in through
 * appendEmail, which clears the bundle's log, and therefore log to a separate logger first.
 */
#include "include/mime/ClsEmailBundle.h"

#include "foundation/files/FileSys.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"
#include "mime/bundle/XmlToBundle.h"
#include "mime/email/Email2.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

constexpr const char kDeclaration[] = "<?xml version=\"1.0\" ?>\n";

// Copies by size, so bytes after an embedded null still count when sort keys are compared.
std::string textOf(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The e-mail's "mime_message" element: its XML form without the declaration in front.
void appendEmailElement(ClsEmail &email, StringBuffer &out) {
    FacadeContext ctx(email, "GetXml");
    StringBuffer xml;
    email.getEmail2()->getXml(xml, true, &email.getLog());
    const char *text = xml.getString();
    int start = 0;
    // The declaration may stand only once, at the front of a document, so each e-mail's own is cut
    // off. For a text that starts with <?xml version="1.0" ?> and a line feed, "?>" is at offset
    // 20, start becomes 22 and then 23 past the line feed. Without a closing "?>" start stays 0
    // and the whole text is kept.
    if (xml.beginsWith("<?xml")) {
        const char *end = std::strstr(text, "?>");
        if (end) {
            start = static_cast<int>(end - text) + 2;
            if (text[start] == '\r')
                ++start;
            if (text[start] == '\n')
                ++start;
        }
    }
    out.appendN(text + start, xml.getSize() - start);
}

template <class Get> std::string textKey(ClsEmail &email, Get get) {
    StringBuffer text;
    (email.*get)(text);
    return textOf(text);
}

// A stable sort by a key taken once per e-mail (strings compare their bytes as unsigned
// char); equal keys keep their order in both directions.
template <class Key> void sortByKey(ExtPtrArray &emails, bool ascending, Key key) {
    using Value = decltype(key(std::declval<ClsEmail &>()));
    const int n = emails.getSize();
    std::vector<std::pair<Value, void *>> keyed;
    keyed.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto *e = emails.elementAtT<ClsEmail>(i);
        // An empty slot gets the default key, an empty string or 0, so it sorts to the front when
        // ascending and still keeps its place in the array.
        keyed.emplace_back(e ? key(*e) : Value{}, e);
    }
    auto before = [ascending](const auto &a, const auto &b) {
        // Descending swaps the operands instead of negating the test, because a negated test would
        // call equal keys "before" each other, which stable_sort does not allow. Keys 1, 2, 1 come
        // out as 2, then the first 1, then the second.
        return ascending ? a.first < b.first : b.first < a.first;
    };
    std::stable_sort(keyed.begin(), keyed.end(), before);
    // Only the pointers are put back in a new order; no e-mail is copied or deleted, so references
    // from getEmailRef stay valid.
    void **slots = emails.getArray();
    for (int i = 0; i < n; ++i)
        slots[i] = keyed[static_cast<size_t>(i)].second;
}

// Runs a load whose appends clear this bundle's log (appendEmail does), then opens the
// member's context and passes the loader's entries into it.
template <class Load> bool loadInto(ClsEmailBundle &bundle, const char *context, Load load) {
    Logger loadLog;
    const bool ok = load(loadLog);
    FacadeContext ctx(bundle, context);
    // Passed on whether or not the load succeeded, so the reasons for a failure reach the bundle's
    // log too.
    loadLog.passOn(bundle.getLog());
    return ok;
}

} // namespace

ClsEmailBundle::~ClsEmailBundle() {
    for (int i = 0; i < m_emails.getSize(); ++i)
        delete m_emails.elementAtT<ClsEmail>(i);
    m_emails.removeAll();
}

// Stores the pointer itself, without a clone, and the destructor deletes it later. The e-mail must
// therefore come from new and have no other owner.
bool ClsEmailBundle::appendEmail(ClsEmail *email) {
    getLog().clearLog();
    if (!email)
        return false;
    m_emails.append(email);
    return true;
}

ClsEmail *ClsEmailBundle::getEmailRef(int index) const {
    return m_emails.elementAtT<ClsEmail>(index);
}

bool ClsEmailBundle::AddEmail(ClsEmail *email) {
    FacadeContext ctx(*this, "AddEmail");
    if (!email) {
        getLog().logError("No Email was provided");
        return false;
    }
    ClsEmail *copy = email->Clone();
    if (!copy) {
        getLog().logError("Failed to clone email");
        return false;
    }
    m_emails.append(copy);
    return true;
}

// The caller owns the returned clone. An index outside the list gives null without a log entry; a
// failed clone gives null with one.
ClsEmail *ClsEmailBundle::GetEmail(int index) {
    FacadeContext ctx(*this, "GetEmail");
    ClsEmail *email = getEmailRef(index);
    if (!email)
        return nullptr;
    ClsEmail *copy = email->Clone();
    if (!copy)
        getLog().logError("Failed to clone email");
    return copy;
}

// Looks for a match by UIDL first and turns to the Message-ID when the given e-mail has no UIDL or
// nothing in the bundle shares it. At most one e-mail is removed, the first match, even when
// duplicates follow.
bool ClsEmailBundle::RemoveEmail(ClsEmail *email) {
    FacadeContext ctx(*this, "RemoveEmail");
    if (!email) {
        getLog().logError("No Email was provided");
        return false;
    }
    auto removeAt = [this](int i) {
        // The removed e-mail is deleted here, so the loops return at once and do not touch it
        // again; pointers to it from getEmailRef are dead from now on.
        delete static_cast<ClsEmail *>(m_emails.removeAt(i));
        return true;
    };
    StringBuffer uidl;
    email->getUidl(uidl);
    if (uidl.getSize() > 0) {
        for (int i = 0; i < m_emails.getSize(); ++i)
            if (ClsEmail *e = getEmailRef(i); e && e->hasSameUidl(*email))
                return removeAt(i);
    }
    StringBuffer messageId;
    email->GetHeaderField("message-id", messageId);
    // Without this test an empty Message-ID would equal that of the first stored e-mail that has
    // none, and an unrelated message would be deleted.
    if (messageId.getSize() == 0)
        return false;
    StringBuffer other;
    for (int i = 0; i < m_emails.getSize(); ++i) {
        ClsEmail *e = getEmailRef(i);
        if (!e)
            continue;
        other.clear();
        e->GetHeaderField("message-id", other);
        if (other.equalsSb(messageId))
            return removeAt(i);
    }
    return false;
}

// E-mails without a UIDL are left out, so a position in the result need not be the e-mail's index
// in the bundle. The new array belongs to the caller.
ClsStringArray *ClsEmailBundle::GetUidls() {
    FacadeContext ctx(*this, "GetUidls");
    auto *uidls = new ClsStringArray();
    StringBuffer uidl;
    for (int i = 0; i < m_emails.getSize(); ++i) {
        ClsEmail *e = getEmailRef(i);
        if (!e)
            continue;
        uidl.clear();
        e->getUidl(uidl);
        if (uidl.getSize() > 0)
            uidls->appendString(uidl.getString());
    }
    return uidls;
}

// Compares bytes, with no regard to case or language: "Zoe" comes before "adam", as Z is 90 and a
// is 97.
void ClsEmailBundle::SortBySubject(bool ascending) {
    sortByKey(m_emails, ascending, [](ClsEmail &e) { return textKey(e, &ClsEmail::getSubject); });
}

void ClsEmailBundle::SortBySender(bool ascending) {
    sortByKey(m_emails, ascending, [](ClsEmail &e) { return textKey(e, &ClsEmail::getFrom); });
}

void ClsEmailBundle::SortByRecipient(bool ascending) {
    // Only the recipient at index 0 decides the order; further ones are not looked at.
    sortByKey(m_emails, ascending, [](ClsEmail &e) {
        StringBuffer to;
        e.GetTo(0, to);
        return textOf(to);
    });
}

void ClsEmailBundle::SortByDate(bool ascending) {
    sortByKey(m_emails, ascending, [](ClsEmail &e) {
        platform::SystemTime local;
        e.get_LocalDate(local);
        platform::FileTime ft;
        // The date becomes one 64-bit number that compares in time order. A date that does not
        // convert counts as 0 and so sorts as the earliest.
        return platform::systemTimeToFileTime(local, ft) ? ft.value() : uint64_t{0};
    });
}

bool ClsEmailBundle::appendXml(StringBuffer &out) {
    out.append("<email_bundle>\n");
    // A bundle of A, B, C is written as C, B, A, and xmlTreeToBundle, which also walks backwards,
    // restores A, B, C. Turning only one of the two loops round would reverse the bundle on each
    // save and load.
    for (int i = m_emails.getSize() - 1; i >= 0; --i)
        if (ClsEmail *e = getEmailRef(i))
            appendEmailElement(*e, out);
    out.append("</email_bundle>\n");
    return true;
}

bool ClsEmailBundle::GetXml(StringBuffer &out) {
    FacadeContext ctx(*this, "GetXml");
    return appendXml(out);
}

void ClsEmailBundle::GetXmlX(XString &out) {
    StringBuffer xml;
    GetXml(xml);
    out.setFromUtf8N(xml.getString(), xml.getSize());
}

bool ClsEmailBundle::SaveXmlX(XString &path) {
    FacadeContext ctx(*this, "SaveXmlBundle");
    StringBuffer xml;
    appendXml(xml);
    // appendXml leaves out the declaration, so it is written here as a first piece in front of the
    // bundle element.
    if (!FileSys::writeFile2Utf8(path.getUtf8(), kDeclaration, std::strlen(kDeclaration),
                                 xml.getString(), static_cast<uint64_t>(xml.getSize()),
                                 &getLog())) {
        getLog().logError("Failed to write XML file");
        getLog().logData("filename", path.getUtf8());
        return false;
    }
    return true;
}

bool ClsEmailBundle::LoadXmlStringX(XString &xml) {
    const StringBuffer &text = xml.getUtf8Sb();
    return loadInto(*this, "LoadXmlString",
                    [&](LogBase &log) { return xmlTreeToBundle(&text, this, &log); });
}

bool ClsEmailBundle::LoadXmlX(XString &path) {
    const char *utf8 = path.getUtf8();
    return loadInto(*this, "LoadXml",
                    [&](LogBase &log) { return xmlFileToBundle(utf8, this, &log); });
}

} // namespace vantrel
