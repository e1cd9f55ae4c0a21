#pragma once
#include <Vantrel/Email.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/Mime.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsMht;
}

namespace Vantrel {

/// Archives a web page (an http or https URL, a local HTML file or HTML text) as one MHT
/// document (RFC 2557) or as a sendable e-mail, its images, style sheets, frames and scripts
/// carried as parts, and unpacks an MHT document into an HTML file and a folder of parts that
/// opens from disk.
///
/// The MHT form keeps scripts (unless NoScripts, or PreferMHTScripts is off and the page has a
/// noscript alternative) and makes frames and iframes parts; the e-mail form (the EML members)
/// removes scripts, iframes, comments and event attributes and puts a DOCTYPE first. Linked
/// screen style sheets are inlined, print sheets left out. A page from http(s) fetches only
/// http(s) resources: its file and drive-letter references stay as written. WebSiteLogin goes
/// only to the top page's scheme, host and port. An https page or resource cannot go through
/// Proxy ("Proxies for SSL are not yet supported."). Unpacking writes only inside the unpack
/// directory. A member that fails returns false, null or an empty text, and the error log
/// (LastErrorText and the other LastError members) says why. Objects are independent and may
/// be used on different threads at once, each by one thread at a time.
class VANTREL_API Mht {
public:
    /// A new object with the default settings.
    Mht();
    /// Frees the object.
    ~Mht();
    Mht(const Mht &) = delete;
    Mht &operator=(const Mht &) = delete;

    /// Connect time limit in seconds (default 30).
    /// @{
    int32_t get_ConnectTimeout();
    void put_ConnectTimeout(int32_t seconds);
    /// @}
    /// Read time limit in seconds (default 60).
    /// @{
    int32_t get_ReadTimeout();
    void put_ReadTimeout(int32_t seconds);
    /// @}
    /// References to parts are "cid:" URLs and parts carry Content-IDs (default true);
    /// otherwise references are absolute URLs matched by Content-Location.
    /// @{
    bool get_UseCids();
    void put_UseCids(bool on);
    /// @}
    /// Keep scripts in the MHT form even when the page has a noscript alternative (default true).
    /// @{
    bool get_PreferMHTScripts();
    void put_PreferMHTScripts(bool on);
    /// @}
    /// Always drop scripts (default false).
    /// @{
    bool get_NoScripts();
    void put_NoScripts(bool on);
    /// @}
    /// Images become parts (default true); otherwise their references become absolute URLs.
    /// @{
    bool get_EmbedImages();
    void put_EmbedImages(bool on);
    /// @}
    /// Log in with NTLM instead of Basic (default false).
    /// @{
    bool get_NtlmAuth();
    void put_NtlmAuth(bool on);
    /// @}
    /// Record the canonicalisation of every tag in the error log (default false).
    /// @{
    bool get_DebugTagCleaning();
    void put_DebugTagCleaning(bool on);
    /// @}
    /// User name for the web site's HTTP login, trimmed; used with WebSitePassword.
    /// @{
    String get_WebSiteLogin();
    void put_WebSiteLogin(const String &login);
    /// @}
    /// Password for the web site's HTTP login, trimmed.
    /// @{
    String get_WebSitePassword();
    void put_WebSitePassword(const String &password);
    /// @}
    /// File that receives the page text before it is processed (empty: none).
    /// @{
    String get_DebugHtmlBefore();
    void put_DebugHtmlBefore(const String &path);
    /// @}
    /// File that receives the processed page text; copies of sub-pages go beside it.
    /// @{
    String get_DebugHtmlAfter();
    void put_DebugHtmlAfter(const String &path);
    /// @}
    /// Base URL of local files and HTML text, trimmed and cut at "#" and "?".
    /// @{
    String get_BaseUrl();
    void put_BaseUrl(const String &url);
    /// @}
    /// HTTP proxy: a host name, optionally ":" and a port (80 when none).
    /// @{
    String get_Proxy();
    void put_Proxy(const String &proxy);
    /// @}
    /// The component's version, "5.0.0".
    String get_Version();

    /// Adds a header field to every HTTP request (an empty value is ignored).
    void AddCustomHeader(const String &name, const String &value);
    /// Removes every added header field of that name.
    void RemoveCustomHeader(const String &name);
    /// Removes every added header field.
    void ClearCustomHeaders();
    /// Adds a style sheet (URL or path) inserted before "</head>" of every page.
    void AddExternalStyleSheet(const String &url);
    /// Resources whose URL contains the text (case-sensitive) are not packaged.
    void ExcludeImagesMatching(const String &pattern);
    /// PreferMHTScripts and EmbedImages true, NoScripts false, no style sheets or exclusions.
    void RestoreDefaults();

    /// The MHT document of a page (URL, or local path, "file:///" allowed); empty on failure.
    String GetMHT(const String &url);
    /// The e-mail form of a page, with "X-Unsent: 1"; empty on failure.
    String GetEML(const String &url);
    /// The MHT document of HTML text (relative references against BaseUrl); null on failure.
    String HtmlToMHT(const String &htmlText);
    /// The e-mail form of HTML text; null on failure.
    String HtmlToEML(const String &htmlText);
    /// GetMHT written to a file ("!" removed from its name).
    bool GetAndSaveMHT(const String &url, const String &mhtFilename);
    /// GetEML written to a file (the URL is not trimmed).
    bool GetAndSaveEML(const String &url, const String &emlFilename);
    /// GetMHT stored as an entry of a Zip archive, which is made when it does not exist.
    bool GetAndZipMHT(const String &url, const String &zipEntryFilename, const String &zipFilename);
    /// The e-mail form (without "X-Unsent") stored as an entry of a Zip archive.
    bool GetAndZipEML(const String &url, const String &zipEntryFilename, const String &zipFilename);
    /// GetMHT's document as a new Mime object; null on failure.
    std::unique_ptr<Mime> GetMime(const String &url);
    /// The e-mail form of a page (without "X-Unsent") as a new Email object; null on failure.
    std::unique_ptr<Email> GetEmail(const String &url);
    /// Unpacks an MHT file: the HTML to htmlFilename and the parts to partsSubDir (empty:
    /// "html_parts"), both inside unpackDir (empty: the current directory; made when missing).
    bool UnpackMHT(const String &mhtFilename, const String &unpackDir, const String &htmlFilename,
                   const String &partsSubDir);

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
    // Wraps a native object, which this object then owns.
    VANTREL_LOCAL explicit Mht(vantrel::ClsMht *native);
    VANTREL_LOCAL vantrel::ClsMht *native() const noexcept { return m_mht.get(); }

    FacadePtr<vantrel::ClsMht> m_mht;
};

} // namespace Vantrel
