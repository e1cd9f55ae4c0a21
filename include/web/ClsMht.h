#pragma once
#include "foundation/core/ClsBase.h"
#include "web/mht/Mhtml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class ClsEmail;
class ClsMime;
class StringBuffer;
class XString;

// The facade of the public Mht class: the web-archive properties, copied into its engine
// before every call, the choice of the MHT or e-mail form and of a URL or a local file, and
// the delivery of the result as text, a file, a Zip entry, a MIME or an e-mail object. It also
// unpacks MHT documents. One thread at a time per object; objects are independent.
class ClsMht : public ClsBase {
public:
    ClsMht();
    ~ClsMht() override;

    int get_ConnectTimeout() const { return m_connectTimeout; }
    void put_ConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    int get_ReadTimeout() const { return m_readTimeout; }
    void put_ReadTimeout(int seconds) { m_readTimeout = seconds; }
    bool get_UseCids() const { return m_engine.getUseCids(); }
    void put_UseCids(bool on) { m_engine.setUseCids(on); }
    bool get_PreferMHTScripts() const { return m_preferMhtScripts; }
    void put_PreferMHTScripts(bool on) { m_preferMhtScripts = on; }
    bool get_NoScripts() const { return m_noScripts; }
    void put_NoScripts(bool on) { m_noScripts = on; }
    bool get_EmbedImages() const { return m_embedImages; }
    void put_EmbedImages(bool on) { m_embedImages = on; }
    bool get_NtlmAuth() const { return m_ntlm; }
    void put_NtlmAuth(bool on) { m_ntlm = on; }
    bool get_DebugTagCleaning() const { return m_debugTagCleaning; }
    void put_DebugTagCleaning(bool on) { m_debugTagCleaning = on; }
    // Trimmed when set.
    void get_WebSiteLoginX(XString &out);
    void put_WebSiteLoginX(XString &login);
    void get_WebSitePasswordX(XString &out);
    void put_WebSitePasswordX(XString &password);
    void get_DebugHtmlBeforeX(XString &out);
    void put_DebugHtmlBeforeX(XString &path);
    void get_DebugHtmlAfterX(XString &out);
    void put_DebugHtmlAfterX(XString &path);
    // Trimmed, then cut at the first "#" and at the first "?".
    void get_BaseUrlX(XString &out);
    void put_BaseUrlX(XString &url);
    // A host name, optionally ":" and a port.
    void get_ProxyX(XString &out);
    void put_ProxyX(XString &proxy);
    void get_VersionX(XString &out);

    void AddCustomHeader(XString &name, XString &value);
    void RemoveCustomHeader(XString &name);
    void ClearCustomHeaders();
    void AddExternalStyleSheetX(XString &url);
    void ExcludeImagesMatchingX(XString &pattern);
    // PreferMHTScripts and EmbedImages on, NoScripts off, both lists emptied.
    void RestoreDefaults();

    bool GetMHTX(XString &url, XString &out);
    bool GetEMLX(XString &url, XString &out);
    bool HtmlToMHTX(XString &html, XString &out);
    bool HtmlToEMLX(XString &html, XString &out);
    bool HtmlToMHTFileX(XString &html, XString &filename);
    bool HtmlToEMLFileX(XString &html, XString &filename);
    bool GetAndSaveMHTX(XString &url, XString &mhtFilename);
    bool GetAndSaveEMLX(XString &url, XString &emlFilename);
    bool GetAndZipMHTX(XString &url, XString &zipEntryFilename, XString &zipFilename);
    bool GetAndZipEMLX(XString &url, XString &zipEntryFilename, XString &zipFilename);
    // New objects the caller owns; null when the build fails.
    ClsMime *GetMimeX(XString &url);
    ClsEmail *GetEmailX(XString &url);
    ClsEmail *HtmlToEmail(XString &html);
    bool UnpackMHTX(XString &mhtFilename, XString &unpackDir, XString &htmlFilename,
                    XString &partsSubDir);
    bool UnpackMHTString(XString &mhtText, XString &unpackDir, XString &htmlFilename,
                         XString &partsSubDir);

private:
    enum class Form { Mht, Eml, Email };
    // Copies the properties into the engine for one call in `form`.
    void prepareEngine(Form form);
    // The page of a URL or local path as MIME text; `trimUrl` is off only for GetAndSaveEML.
    bool buildFromUrl(XString &url, Form form, bool trimUrl, StringBuffer &mime);
    // HTML text (UTF-8) converted to its META charset, or given a utf-8 META, then built.
    bool buildFromHtml(XString &html, Form form, StringBuffer &mime);
    bool zipMime(const StringBuffer &mime, XString &entryName, XString &zipFilename);
    // New objects loaded from the MIME text; null when it does not load.
    ClsMime *mimeObjectFrom(const StringBuffer &mime);
    ClsEmail *emailObjectFrom(const StringBuffer &mime);

    Mhtml m_engine;
    std::string m_proxy;
    bool m_preferMhtScripts = true;
    bool m_noScripts = false;
    std::vector<std::string> m_styleSheets;
    std::vector<std::string> m_exclusions;
    std::string m_baseUrl;
    std::string m_debugAfter;
    std::string m_debugBefore;
    std::string m_login;
    std::string m_password;
    bool m_ntlm = false;
    int m_readTimeout = 60;
    int m_connectTimeout = 30;
    bool m_embedImages = true;
    bool m_debugTagCleaning = false;
};

} // namespace vantrel
