#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ClsBase.h"

namespace vantrel {

class ClsEmail;
class ClsStringArray;
class StringBuffer;
class XString;

// The facade of the public EmailBundle: an ordered list of e-mail facades that it owns.
// AddEmail and GetEmail copy, so the caller's e-mails and the bundle's never share one;
// appendEmail and getEmailRef hand e-mails over without copying, for the mail facades.
//
// The XML form lists the e-mails from the last to the first and loading appends them from
// the last to the first, so a saved bundle loads back in the order it was saved in.
class ClsEmailBundle : public ClsBase {
public:
    ClsEmailBundle() = default;
    ~ClsEmailBundle() override;

    int get_MessageCount() const { return m_emails.getSize(); }

    // Appends a copy (ClsEmail::Clone); the caller keeps its e-mail.
    bool AddEmail(ClsEmail *email);
    // A new facade holding a copy of the e-mail at the index; null outside the list.
    ClsEmail *GetEmail(int index);
    // Removes and deletes the first e-mail with the given one's X-UIDL, else the first with
    // its Message-ID (both compared byte for byte); false when neither matches.
    bool RemoveEmail(ClsEmail *email);
    // A new array with the non-empty X-UIDL values, in bundle order.
    ClsStringArray *GetUidls();

    // Stable sorts in place; the direction is per call. Subjects (raw), senders and first
    // recipients ("name" <address>, the name decoded) compare as unsigned bytes, dates by
    // their local time.
    void SortBySubject(bool ascending);
    void SortBySender(bool ascending);
    void SortByRecipient(bool ascending);
    void SortByDate(bool ascending);

    // "<email_bundle>", each e-mail's "mime_message" element from the last to the first,
    // "</email_bundle>", each followed by LF. Each e-mail's transfer encodings are normalised
    // in place first.
    bool GetXml(StringBuffer &out);
    void GetXmlX(XString &out);
    // The XML form after a declaration, written as the whole file.
    bool SaveXmlX(XString &path);
    // Appends the e-mails found in the XML text or file; false (the bundle unchanged) when it
    // does not read or parse.
    bool LoadXmlStringX(XString &xml);
    bool LoadXmlX(XString &path);

    // For the mail facades (no log context). appendEmail clears the log and takes ownership
    // of the e-mail without copying it; false for null.
    bool appendEmail(ClsEmail *email);
    // The e-mail at the index, still owned by the bundle; null outside the list.
    ClsEmail *getEmailRef(int index) const;

private:
    bool appendXml(StringBuffer &out);

    ExtPtrArray m_emails; // owned ClsEmail
};

} // namespace vantrel
