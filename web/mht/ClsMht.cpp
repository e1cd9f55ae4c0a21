/*
 * Turns a URL, a local file or HTML text into an MHT or EML document and delivers it as a string,
 * a file, a Zip entry or an object, and unpacks archives again. The settings are held here as
 * plain strings and flags and reach the engine through prepareEngine, which buildFromUrl and
 * buildFromHtml call right before each build. The public methods differ mainly in the Form they
 * ask for and in what they do with the finished MIME text. Custom headers are the exception among
 * the settings: they go to the engine at once and are not kept here.
 */
#include "include/web/ClsMht.h"
#include "compress/zip/ZipDn.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsMime.h"
#include "include/compress/ClsZip2.h"
#include "mime/email/Email2.h"
#include "web/mht/MhtText.h"

#include <memory>

namespace vantrel {

using namespace mhttext;

namespace {

constexpr const char *kVersion = "5.0.0";

// Copies by length and not up to a terminator, so a NUL inside the text does not cut it short. The
// result is independent of the XString.
std::string utf8Of(XString &x) {
    const StringBuffer &sb = x.getUtf8Sb();
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

void setX(XString &out, const std::string &text) {
    out.setFromUtf8N(text.data(), static_cast<int>(text.size()));
}

void setX(XString &out, const StringBuffer &text) {
    out.setFromUtf8N(text.getString(), text.getSize());
}

} // namespace

ClsMht::ClsMht() = default;
ClsMht::~ClsMht() = default;

void ClsMht::get_WebSiteLoginX(XString &out) {
    setX(out, m_login);
}

// Blanks and line breaks at either end are dropped here and for the password. A value of nothing
// but blanks becomes empty, and prepareEngine hands over a login only when both parts are
// non-empty.
void ClsMht::put_WebSiteLoginX(XString &login) {
    m_login = utf8Of(login);
    trim(m_login);
}

void ClsMht::get_WebSitePasswordX(XString &out) {
    setX(out, m_password);
}

void ClsMht::put_WebSitePasswordX(XString &password) {
    m_password = utf8Of(password);
    trim(m_password);
}

void ClsMht::get_DebugHtmlBeforeX(XString &out) {
    setX(out, m_debugBefore);
}

void ClsMht::put_DebugHtmlBeforeX(XString &path) {
    m_debugBefore = utf8Of(path);
}

void ClsMht::get_DebugHtmlAfterX(XString &out) {
    setX(out, m_debugAfter);
}

void ClsMht::put_DebugHtmlAfterX(XString &path) {
    m_debugAfter = utf8Of(path);
}

void ClsMht::get_BaseUrlX(XString &out) {
    setX(out, m_baseUrl);
}

void ClsMht::put_BaseUrlX(XString &url) {
    std::string text = utf8Of(url);
    trim(text);
    // The fragment goes first, then the query: "dir/page.htm?x=1#top" becomes "dir/page.htm?x=1"
    // and then "dir/page.htm". When the character is not found, find returns npos and substr keeps
    // the whole text.
    text = text.substr(0, text.find('#'));
    text = text.substr(0, text.find('?'));
    m_baseUrl = text;
}

void ClsMht::get_ProxyX(XString &out) {
    setX(out, m_proxy);
}

void ClsMht::put_ProxyX(XString &proxy) {
    m_proxy = utf8Of(proxy);
}

void ClsMht::get_VersionX(XString &out) {
    out.setFromUtf8(kVersion);
}

// Takes effect in the engine immediately and lasts over later builds until it is removed or
// cleared; neither prepareEngine nor RestoreDefaults touches these headers.
void ClsMht::AddCustomHeader(XString &name, XString &value) {
    m_engine.addCustomHeader(name.getUtf8(), value.getUtf8());
}

void ClsMht::RemoveCustomHeader(XString &name) {
    m_engine.removeCustomHeader(name.getUtf8());
}

void ClsMht::ClearCustomHeaders() {
    m_engine.clearCustomHeaders();
}

// Collected here and passed to the engine at the next build. The list stays in force for further
// builds until RestoreDefaults empties it.
void ClsMht::AddExternalStyleSheetX(XString &url) {
    m_styleSheets.push_back(utf8Of(url));
}

void ClsMht::ExcludeImagesMatchingX(XString &pattern) {
    m_exclusions.push_back(utf8Of(pattern));
}

// Resets the script and image choices and both lists only. Login, proxy, base URL, timeouts, debug
// paths and custom headers keep their values.
void ClsMht::RestoreDefaults() {
    m_preferMhtScripts = true;
    m_embedImages = true;
    m_noScripts = false;
    m_styleSheets.clear();
    m_exclusions.clear();
}

// Copies the current settings into the engine, so a property changed between two calls counts from
// the next build on. It has to run before the engine's mimeFrom methods, which take no settings as
// arguments.
void ClsMht::prepareEngine(Form form) {
    m_engine.setConnectTimeout(m_connectTimeout);
    m_engine.setReadTimeout(m_readTimeout);
    m_engine.setProxy(m_proxy.c_str());
    if (!m_login.empty() && !m_password.empty())
        m_engine.setWebSiteLogin(m_login.c_str(), m_password.c_str(), m_ntlm);
    m_engine.setDebugHtmlBefore(m_debugBefore.c_str());
    m_engine.setDebugHtmlAfter(m_debugAfter.c_str());
    m_engine.setDebugTagCleaning(m_debugTagCleaning);
    // The engine outlives the call and its add methods append, so both lists are emptied before
    // refilling. Without that, a second build with one style sheet would hold it twice.
    m_engine.clearExternalStyleSheets();
    for (const std::string &url : m_styleSheets)
        m_engine.addExternalStyleSheet(url.c_str());
    m_engine.clearImageExclusions();
    for (const std::string &pattern : m_exclusions)
        m_engine.addImageExclusion(pattern.c_str());
    // Form::Mht alone selects the MHT form; Eml and Email share the other one. They differ in the
    // unsent mark, which goes only with Eml, so a document meant for an email object does not
    // carry it.
    m_engine.setMhtForm(form == Form::Mht);
    // Outside the MHT form the script preference is overruled, whatever the property says. The
    // engine then drops scripts when the page has a noscript alternative.
    m_engine.setPreferMhtScripts(form == Form::Mht ? m_preferMhtScripts : false);
    m_engine.setNoScripts(m_noScripts);
    m_engine.setUnsentHeader(form == Form::Eml);
    m_engine.setEmbedImages(m_embedImages);
}

// Chooses between download and local file by the start of the text. A downloaded page gets its
// base from its own URL, so m_baseUrl is passed on only for a file, which has no web address of
// its own.
bool ClsMht::buildFromUrl(XString &urlX, Form form, bool trimUrl, StringBuffer &mime) {
    LogBase &log = getLog();
    std::string url = utf8Of(urlX);
    // "file:///" followed by an absolute path keeps the path's leading "/".
    if (url.rfind("file:///", 0) == 0 || url.rfind("FILE:///", 0) == 0)
        url.erase(0, 7);
    if (trimUrl)
        trim(url);
    prepareEngine(form);
    // Text without an http or https start is taken as a file path, so a bare host name is looked
    // up on disk and not on the network.
    if (istarts(url, "http:") || istarts(url, "https:"))
        return m_engine.mimeFromUrl(url.c_str(), mime, &log);
    return m_engine.mimeFromFile(url.c_str(), m_baseUrl.c_str(), mime, &log);
}

// Brings the text and its charset declaration into agreement before the build. The input arrives
// as UTF-8, but the engine believes the declaration it finds in the page, so the bytes must match
// it.
bool ClsMht::buildFromHtml(XString &html, Form form, StringBuffer &mime) {
    StringBuffer text;
    text.append(utf8Of(html));
    if (text.containsSubstringNoCase("charset")) {
        StringBuffer charset;
        HtmlHelp::getCharset(text, charset);
        // Pages declaring one of these names keep their UTF-8 bytes; any other declared charset
        // has the text converted into it. A page declaring iso-8859-1, for example, has its
        // two-byte "é" turned into the single byte E9.
        if (charset.getSize() > 0 && !charset.equalsIgnoreCase("utf-8") &&
            !charset.equalsIgnoreCase("us-ascii") && !charset.equalsIgnoreCase("ascii") &&
            !charset.equalsIgnoreCase("unicode")) {
            EncodingConvert conv;
            DataBuffer converted;
            conv.convertByNames("utf-8", charset.getString(), text.getString(),
                                static_cast<uint32_t>(text.getSize()), converted);
            // When the conversion yields nothing, the UTF-8 text stays in place, so the page is
            // not replaced by an empty one.
            if (converted.getSize() > 0) {
                text.clear();
                text.appendDb(converted);
            }
        }
    } else {
        // With no mention of a charset the text is labelled as the UTF-8 it is. Otherwise the
        // engine would have to guess the charset from the bytes.
        HtmlHelp::removeCharsetMeta(text);
        HtmlHelp::addCharsetMeta(text, "utf-8");
    }
    prepareEngine(form);
    return m_engine.mimeFromHtml(m_baseUrl.c_str(), text, mime, &getLog());
}

bool ClsMht::GetMHTX(XString &url, XString &out) {
    FacadeContext ctx(*this, "GetMHT");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    const bool ok = buildFromUrl(url, Form::Mht, true, mime);
    // Runs on failure too, so `out` never keeps its earlier content: it is empty when the page
    // could not be loaded. The same holds for the other methods that return the document as a
    // string.
    setX(out, mime);
    return ok;
}

bool ClsMht::GetEMLX(XString &url, XString &out) {
    FacadeContext ctx(*this, "GetEML");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    const bool ok = buildFromUrl(url, Form::Eml, true, mime);
    setX(out, mime);
    return ok;
}

bool ClsMht::HtmlToMHTX(XString &html, XString &out) {
    FacadeContext ctx(*this, "HtmlToMHT");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    const bool ok = buildFromHtml(html, Form::Mht, mime);
    setX(out, mime);
    return ok;
}

bool ClsMht::HtmlToEMLX(XString &html, XString &out) {
    FacadeContext ctx(*this, "HtmlToEML");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    const bool ok = buildFromHtml(html, Form::Eml, mime);
    setX(out, mime);
    return ok;
}

// The file is written only after a successful conversion, because && stops at the first failure;
// an existing file then stays as it was. The size comes from the UTF-8 buffer, so it counts bytes
// and not characters.
bool ClsMht::HtmlToMHTFileX(XString &html, XString &filename) {
    XString mime;
    return HtmlToMHTX(html, mime) &&
           FileSys::writeFileUtf8(filename.getUtf8(), mime.getUtf8(),
                                  static_cast<uint64_t>(mime.getUtf8Sb().getSize()), &getLog());
}

bool ClsMht::HtmlToEMLFileX(XString &html, XString &filename) {
    XString mime;
    return HtmlToEMLX(html, mime) &&
           FileSys::writeFileUtf8(filename.getUtf8(), mime.getUtf8(),
                                  static_cast<uint64_t>(mime.getUtf8Sb().getSize()), &getLog());
}

bool ClsMht::GetAndSaveMHTX(XString &url, XString &mhtFilename) {
    FacadeContext ctx(*this, "GetAndSaveMHT");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    if (!buildFromUrl(url, Form::Mht, true, mime))
        return false;
    std::string name = utf8Of(mhtFilename);
    // Each "!" is taken out of the name, so "a!b.mht" is written as "ab.mht". GetAndSaveEMLX uses
    // its name unchanged.
    std::erase(name, '!');
    return FileSys::writeFileUtf8(name.c_str(), mime.getString(),
                                  static_cast<uint64_t>(mime.getSize()), &getLog());
}

bool ClsMht::GetAndSaveEMLX(XString &url, XString &emlFilename) {
    FacadeContext ctx(*this, "GetAndSaveEML");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    // The false leaves blanks around the URL or path in place, unlike the other callers of
    // buildFromUrl, which have them trimmed.
    if (!buildFromUrl(url, Form::Eml, false, mime))
        return false;
    return FileSys::writeFileUtf8(emlFilename.getUtf8(), mime.getString(),
                                  static_cast<uint64_t>(mime.getSize()), &getLog());
}

// Adds the document as one entry to a Zip file. The archive object writes to a log of its own, so
// each failure path copies that log into this object's before `zip` is destroyed; the details
// would be lost with it otherwise.
bool ClsMht::zipMime(const StringBuffer &mime, XString &entryName, XString &zipFilename) {
    LogBase &log = getLog();
    ZipDn zip;
    auto passOnZipLog = [&zip, &log]() {
        if (ClsZip2 *archive = zip.getZip())
            archive->getLog().passOn(log);
    };
    // Opening is tried first and a new archive is made only when that fails, so an existing Zip
    // file gains an entry and keeps its others.
    if (!zip.OpenZip(zipFilename) && !zip.NewZip(zipFilename)) {
        log.logError("Failed to open or create Zip file");
        log.logData("zip_filename", zipFilename.getUtf8());
        passOnZipLog();
        return false;
    }
    DataBuffer data;
    data.append(mime.getString(), static_cast<uint32_t>(mime.getSize()));
    // The returned entry object belongs to this function. Being declared after `zip`, it is
    // released before the archive it refers to.
    std::unique_ptr<ZipEntryDn> entry(zip.AppendData(entryName, data));
    if (!entry) {
        log.logError("Failed to append data to Zip");
        passOnZipLog();
        return false;
    }
    if (!zip.WriteZip(nullptr)) {
        passOnZipLog();
        return false;
    }
    return true;
}

bool ClsMht::GetAndZipMHTX(XString &url, XString &zipEntryFilename, XString &zipFilename) {
    FacadeContext ctx(*this, "GetAndZipMHT");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    return buildFromUrl(url, Form::Mht, true, mime) && zipMime(mime, zipEntryFilename, zipFilename);
}

bool ClsMht::GetAndZipEMLX(XString &url, XString &zipEntryFilename, XString &zipFilename) {
    FacadeContext ctx(*this, "GetAndZipEML");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    return buildFromUrl(url, Form::Email, true, mime) &&
           zipMime(mime, zipEntryFilename, zipFilename);
}

// The caller owns the returned object. Until the MIME text has loaded, the unique_ptr holds it, so
// a failed load frees it and gives null. emailObjectFrom works the same way.
ClsMime *ClsMht::mimeObjectFrom(const StringBuffer &mime) {
    auto object = std::make_unique<ClsMime>();
    if (!object->LoadMime(mime))
        return nullptr;
    return object.release();
}

ClsEmail *ClsMht::emailObjectFrom(const StringBuffer &mime) {
    auto object = std::make_unique<ClsEmail>();
    if (!object->SetFromMimeText(mime, true))
        return nullptr;
    return object.release();
}

ClsMime *ClsMht::GetMimeX(XString &url) {
    FacadeContext ctx(*this, "GetMime");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    if (!buildFromUrl(url, Form::Mht, true, mime))
        return nullptr;
    return mimeObjectFrom(mime);
}

ClsEmail *ClsMht::GetEmailX(XString &url) {
    FacadeContext ctx(*this, "GetEmail");
    StringBuffer mime;
    // Form::Email and not Form::Eml, so the resulting message carries no X-Unsent header.
    if (!buildFromUrl(url, Form::Email, true, mime))
        return nullptr;
    return emailObjectFrom(mime);
}

ClsEmail *ClsMht::HtmlToEmail(XString &html) {
    FacadeContext ctx(*this, "HtmlToEmail");
    getLog().logData("version", kVersion);
    StringBuffer mime;
    if (!buildFromHtml(html, Form::Email, mime))
        return nullptr;
    // Parses the MIME text directly into an Email2 and wraps it. Null therefore has two causes, a
    // failed build or a failed parse, and only the second logs this message.
    Email2 *email = Email2::createFromMimeText(mime, true, false, &getLog());
    if (!email) {
        getLog().logError("Failed to create email object from MIME string");
        return nullptr;
    }
    return new ClsEmail(email);
}

bool ClsMht::UnpackMHTX(XString &mhtFilename, XString &unpackDir, XString &htmlFilename,
                        XString &partsSubDir) {
    FacadeContext ctx(*this, "UnpackMHT");
    LogBase &log = getLog();
    if (utf8Of(mhtFilename).empty()) {
        log.logError("MHT filename parameter is empty.");
        return false;
    }
    if (utf8Of(htmlFilename).empty()) {
        log.logError("HTML filename parameter is empty.");
        return false;
    }
    // Only the two directories have defaults, "html_parts" and "."; the file names checked above
    // must be given.
    const std::string parts = utf8Of(partsSubDir).empty() ? "html_parts" : utf8Of(partsSubDir);
    const std::string dir = utf8Of(unpackDir).empty() ? "." : utf8Of(unpackDir);
    if (!m_engine.unpackMhtFile(mhtFilename.getUtf8(), dir.c_str(), htmlFilename.getUtf8(),
                                parts.c_str(), &log)) {
        log.logError("Unpack failed.");
        return false;
    }
    return true;
}

bool ClsMht::UnpackMHTString(XString &mhtText, XString &unpackDir, XString &htmlFilename,
                             XString &partsSubDir) {
    FacadeContext ctx(*this, "UnpackMHTString");
    LogBase &log = getLog();
    if (utf8Of(mhtText).empty()) {
        log.logError("MHT String is empty");
        return false;
    }
    if (utf8Of(htmlFilename).empty()) {
        log.logError("HTML filename parameter is empty.");
        return false;
    }
    const std::string parts = utf8Of(partsSubDir).empty() ? "html_parts" : utf8Of(partsSubDir);
    const std::string dir = utf8Of(unpackDir).empty() ? "." : utf8Of(unpackDir);
    StringBuffer text;
    // The engine works on a copy, so the caller's string is not the buffer it gets.
    text.appendSb(mhtText.getUtf8Sb());
    if (!m_engine.unpackMhtText(text, dir.c_str(), htmlFilename.getUtf8(), parts.c_str(), &log)) {
        log.logError("Unpack failed.");
        return false;
    }
    return true;
}

} // namespace vantrel
