#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsBlackList;
}

namespace Vantrel {

class Email;
class StringArray;

/// A black list of internet domains that answers whether a text, an HTML body or an e-mail
/// mentions one of them.
///
/// Every URL, e-mail address or host name is reduced to its base domain first (the last two
/// labels, or three under a two-letter ending such as ".co.uk"; "www." goes; a dotted IPv4
/// address stays whole), so an entry also covers all its sub-domains. Entries are kept in the
/// order of a 28-bit CRC-32 hash of their text, which is the order of GetDomain.
///
/// The list is saved to and loaded from a bzip2-compressed file encrypted with AES-128-CBC
/// under a key derived from FilePassPhrase and a zero IV. The default pass phrase is built in,
/// so that encryption hides the list; it does not protect it.
class VANTREL_API BlackList {
public:
    /// An empty list; BanDotInfo and BanDotBiz off.
    BlackList();
    /// Frees the list.
    ~BlackList();
    BlackList(const BlackList &) = delete;
    BlackList &operator=(const BlackList &) = delete;

    /// Adds every white-space-separated word (URL, address or host); words of fewer than 5
    /// characters once reduced, and those listed already, are skipped. Always true.
    bool AddDomains(const String &domains);
    /// Removes every listed word of the text. Always true.
    bool RemoveDomains(const String &domains);
    /// Whether the URL, address or host reduces to a listed domain.
    bool IsBlackListed(const String &text);
    /// Whether a link of the HTML or text is black-listed (or ends in .info or .biz while
    /// BanDotInfo or BanDotBiz is set).
    bool ContainsBlackListedDomain(const String &html);
    /// The same test on the e-mail's HTML and plain-text bodies, its sender and its reply
    /// address; false for a null e-mail.
    bool IsEmailBlackListed(Email *email);
    /// Appends the distinct base domains of the text's links to the array (made Unique);
    /// false for a null array.
    bool ExtractDomains(const String &text, StringArray *domains);
    /// The same for the e-mail's bodies, sender and reply address; false for a null argument.
    bool ExtractEmailDomains(Email *email, StringArray *domains);
    /// Appends the first IPv4 address of each of the e-mail's domains that resolves; false for
    /// a null argument.
    bool ExtractEmailIpAddresses(Email *email, StringArray *addresses);
    /// The first IPv4 address of the host name; empty when it does not resolve.
    String DomainToIpAddress(const String &domain);
    /// The domain at the index (0 to Count - 1); empty outside that range.
    String GetDomain(int32_t index);
    /// The number of listed domains.
    int32_t get_Count();
    /// Whether every link to a ".info" host counts as black-listed.
    /// @{
    bool get_BanDotInfo();
    void put_BanDotInfo(bool ban);
    /// @}
    /// Whether every link to a ".biz" host counts as black-listed.
    /// @{
    bool get_BanDotBiz();
    void put_BanDotBiz(bool ban);
    /// @}
    /// The pass phrase of the saved file, from which its key is derived; "59736158206" until
    /// set. Write-only; it is never logged.
    void put_FilePassPhrase(const String &phrase);

    /// Replaces the list by the saved file's; false, with the list empty, for a file that
    /// cannot be read or is not a black-list file under the pass phrase.
    bool Load(const String &path);
    /// Saves the list (a temporary file renamed over the path, so a failure keeps an old file).
    bool Save(const String &path);
    /// Writes the domains, one per line with CR LF, in GetDomain's order.
    bool Export(const String &path);
    /// Writes a saved file (second path) of the listed domains and the words of a text file
    /// (first path); listed words are written again. The list does not change.
    bool Convert(const String &textPath, const String &blackListPath);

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
    VANTREL_LOCAL vantrel::ClsBlackList *native() const noexcept { return m_list.get(); }

    FacadePtr<vantrel::ClsBlackList> m_list;
};

} // namespace Vantrel
