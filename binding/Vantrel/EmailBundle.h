#pragma once
#include <Vantrel/Email.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsEmailBundle;
}

namespace Vantrel {

/// An ordered list of e-mails: add, find, remove and sort them, and save or load the whole
/// list as XML. The mail classes return the messages they fetch in one.
///
/// AddEmail and GetEmail copy, so an Email given to the bundle or taken from it can change
/// without changing the bundle. The sorts are stable and take their direction per call.
/// GetXml lists the e-mails from the last to the first and the loads append them from the last
/// to the first, so a saved bundle loads back in the order it was saved in. An e-mail loaded
/// from XML is read as it stands: S/MIME layers are not removed, and a "VTX-FileDistList"
/// field it carries shows in FileDistList but a mail sender does not follow it until it is set
/// again. A member that fails returns false or null; LastErrorText and the other LastError
/// members then say why.
class VANTREL_API EmailBundle {
public:
    /// An empty bundle.
    EmailBundle();
    EmailBundle(const EmailBundle &) = delete;
    EmailBundle &operator=(const EmailBundle &) = delete;
    /// Frees the bundle and its e-mails.
    ~EmailBundle();

    /// The number of e-mails.
    int32_t get_MessageCount();
    /// Appends a copy of the e-mail; false for null or when it cannot be copied.
    bool AddEmail(Email *email);
    /// A copy of the e-mail at the index (from 0); null outside the list.
    std::unique_ptr<Email> GetEmail(int32_t index);
    /// Removes the first e-mail with the given one's X-UIDL, else the first with its
    /// Message-ID; false when there is none or the e-mail has neither.
    bool RemoveEmail(Email *email);
    /// The non-empty X-UIDL values, in bundle order.
    std::unique_ptr<StringArray> GetUidls();
    /// Sorts by the Subject field as it is stored, comparing bytes (upper case first).
    void SortBySubject(bool ascending);
    /// Sorts by the sender, the quoted name (decoded) and the angle-bracketed address, comparing
    /// bytes.
    void SortBySender(bool ascending);
    /// Sorts by the first To recipient in the same form, comparing bytes.
    void SortByRecipient(bool ascending);
    /// Sorts by the date; descending puts the newest first.
    void SortByDate(bool ascending);
    /// The bundle as XML: "email_bundle" with each e-mail's "mime_message" element, the last
    /// e-mail first. Each e-mail's transfer encodings are chosen again first.
    String GetXml();
    /// Writes GetXml's text after an XML declaration as the whole file.
    bool SaveXml(const String &filename);
    /// Appends the e-mails of the XML text; false, the bundle unchanged, when it does not
    /// parse.
    bool LoadXmlString(const String &xmlStr);
    /// Appends the e-mails of the XML file, as LoadXmlString does.
    bool LoadXml(const String &filename);

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native object, which this object then owns; null makes a new empty bundle.
    VANTREL_LOCAL explicit EmailBundle(vantrel::ClsEmailBundle *native);
    VANTREL_LOCAL vantrel::ClsEmailBundle *native() const noexcept { return m_bundle.get(); }

    FacadePtr<vantrel::ClsEmailBundle> m_bundle;
};

} // namespace Vantrel
