#pragma once
#include "foundation/charsets/Charset.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"
#include "web/httpclient/HttpConnPool.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

class DataBuffer;
class HttpControl;
class LogBase;
class MimeMessage2;

// One page being archived: the top page or a frame, iframe or other HTML resource of it.
class MhtmlContext : public VantrelObject {
public:
    // Absolute URL of a resource -> its Content-ID, in order of first reference.
    std::vector<std::pair<std::string, std::string>> refs;
    // Relative references of the page resolve against it (no trailing "/").
    std::string baseUrl;
    // Scheme and host of the page; references beginning with "/" resolve against it.
    std::string rootUrl;
    // Directory against which the page's local reads (includes, files, sub-pages) resolve;
    // empty: the process's current directory.
    std::string baseDir;
    // The page came from http(s) (or is text with an http(s) base): only http(s) resources
    // are fetched for it.
    bool remote = false;
    // The engine's source flags when this context was pushed, restored when it is popped.
    bool savedTextSource = false;
    bool savedLocalSource = false;
};

// The web-archive engine: turns one page (an http(s) URL, a local HTML file or HTML text with
// a base URL) into a multipart/related MIME document whose first part is the rewritten HTML
// and whose other parts are the images, style sheets, scripts and frames it references, in
// the MHT form or the e-mail form; and unpacks such a document into an HTML file and a
// directory of parts (RFC 2557).
//
// Nothing here changes the process's current directory: local paths resolve against base
// directories kept in the contexts, so engines may run on several threads at once (each
// engine on one thread at a time).
class Mhtml : public VantrelObject {
public:
    Mhtml();
    ~Mhtml() override;
    Mhtml(const Mhtml &) = delete;
    Mhtml &operator=(const Mhtml &) = delete;

    // Settings; the facade sets them before every call.
    void setProxy(const char *proxy);
    void setConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    void setReadTimeout(int seconds) { m_readTimeout = seconds; }
    void setDebugHtmlBefore(const char *path);
    void setDebugHtmlAfter(const char *path);
    void setDebugTagCleaning(bool on) { m_debugTagCleaning = on; }
    void setWebSiteLogin(const char *login, const char *password, bool ntlm);
    void setPreferMhtScripts(bool on) { m_preferMhtScripts = on; }
    void setNoScripts(bool on) { m_noScripts = on; }
    void setEmbedImages(bool on) { m_embedImages = on; }
    void setUseCids(bool on) { m_useCids = on; }
    bool getUseCids() const { return m_useCids; }
    void setMhtForm(bool on) { m_mhtForm = on; }
    void setUnsentHeader(bool on) { m_unsentHeader = on; }
    void setTo(const char *to) { m_to = to ? to : ""; }
    void setFrom(const char *from) { m_from = from ? from : ""; }
    void addExternalStyleSheet(const char *url);
    void addImageExclusion(const char *pattern);
    void clearExternalStyleSheets() { m_styleSheets.clear(); }
    void clearImageExclusions() { m_exclusions.clear(); }
    // Request header fields of every HTTP request (duplicates allowed, empty values ignored).
    void addCustomHeader(const char *name, const char *value);
    void removeCustomHeader(const char *name);
    void clearCustomHeaders();

    // The page of an http or https URL; the MIME text is appended to `out`.
    bool mimeFromUrl(const char *url, StringBuffer &out, LogBase *log);
    // The page of a local file; `baseUrl` resolves its relative references when not empty.
    bool mimeFromFile(const char *path, const char *baseUrl, StringBuffer &out, LogBase *log);
    // The page given as text.
    bool mimeFromHtml(const char *baseUrl, const StringBuffer &html, StringBuffer &out,
                      LogBase *log);

    // Unpacks an MHT document: the HTML goes to `htmlFilename` and the parts to `partsSubDir`,
    // both relative to `unpackDir` (made when missing). Nothing is written outside it.
    bool unpackMhtFile(const char *path, const char *unpackDir, const char *htmlFilename,
                       const char *partsSubDir, LogBase *log);
    bool unpackMhtText(const StringBuffer &text, const char *unpackDir, const char *htmlFilename,
                       const char *partsSubDir, LogBase *log);

    // Sub-pages and server-side includes nest at most this deep.
    static constexpr int kMaxNesting = 8;

    // Replaces every fetch (HTTP and file) with `fetcher`; for tests and fuzzing.
    using Fetcher = std::function<bool(const std::string &url, DataBuffer &out)>;
    void setFetcher(Fetcher fetcher) { m_fetcher = std::move(fetcher); }

    // The URL a reference of the current page stands for.
    std::string resolveUrl(const std::string &ref);
    // The Content-ID of a resource of the current page, made and registered when new.
    std::string getContentId(const std::string &url);
    void setRootAndBaseUrls(const std::string &url, LogBase &log);
    MhtmlContext &currentContext();

private:
    using Blocks = std::vector<std::string>;

    // Call setup and the document.
    void startCall(bool textSource, bool localSource);
    bool buildMime(std::string html, StringBuffer &out, LogBase &log);
    bool processPage(std::string &html, std::string &out, bool isSubPage, MimeMessage2 &root,
                     LogBase &log);
    int guessCharset(std::string &text);
    void pushContext();
    void popContext();
    void resetContexts();
    void writeDebugFile(const std::string &path, const std::string &text, LogBase &log);
    std::string subPageDebugPath(const char *prefix, int n) const;

    // Fetching and packaging.
    bool fetchResource(const std::string &url, DataBuffer &bytes, LogBase &log);
    bool downloadResource(const std::string &url, DataBuffer &bytes, LogBase &log);
    bool downloadPage(const std::string &url, DataBuffer &bytes, LogBase &log);
    bool httpGet(const std::string &url, DataBuffer &bytes, bool isPage, LogBase &log);
    void fillControl(const std::string &url, HttpControl &control) const;
    std::string localPath(const std::string &url) const;
    static bool isHtmlPageUrl(const std::string &url);
    bool isExcludedUrl(const std::string &url) const;
    // Packages the current page's resources; a resource already packaged for another page
    // has its references in `pageText` pointed at that part. True when `pageText` changed.
    bool packageResources(std::string &pageText, MimeMessage2 &root, LogBase &log);
    bool processSubPage(const std::string &url, std::string &text, MimeMessage2 &root,
                        std::string &subOut, LogBase &log);

    // HTML passes.
    std::string canonicalTag(const std::string &captured, LogBase &log) const;
    std::string resolveRef(const std::string &ref);
    std::string refValue(const std::string &url);
    void processSrcTags(std::string &html, const char *prefix, bool scriptsOnly, LogBase &log);
    void extractScripts(std::string &html, Blocks &scripts);
    void restoreScripts(std::string &html, Blocks &scripts);
    void processFrames(std::string &html, const char *prefix, LogBase &log);
    void processImages(std::string &html, const char *prefix, LogBase &log);
    void absolutizeLinks(std::string &html, const char *prefix, const char *attribute,
                         LogBase &log);
    void processMouseOverImages(std::string &html);
    void processBackgroundAttributes(std::string &html, const char *prefix, LogBase &log);
    // Deletes event-handler attributes (onclick= ...) where they stand as attribute names
    // inside tags; text between tags and quoted values are left alone.
    static void removeEventAttributes(std::string &html);
    bool processIncludes(std::string &text, const std::string &baseDir, int depth, LogBase &log);
    bool scriptsRetained() const { return m_mhtForm && !m_dropScripts; }

    // Style sheets.
    void insertExternalStyleSheets(std::string &html, LogBase &log);
    void extractStyles(std::string &text, Blocks &styles, LogBase &log);
    bool loadStyleSheet(const std::string &url, std::string &out, LogBase &log);
    void inlineCssImports(std::string &css, LogBase &log);
    void rewriteCssBackgrounds(std::string &css);
    bool rewriteOneCssBackground(std::string &css);
    void processLinkTags(std::string &html, LogBase &log);
    std::string resolveCssRef(const std::string &ref);

    std::string m_proxy;
    std::string m_debugBefore;
    std::string m_debugAfter;
    int m_readTimeout = 60;
    int m_connectTimeout = 30;
    bool m_debugTagCleaning = false;
    bool m_unsentHeader = false;
    std::string m_to;
    std::string m_from;
    MimeHeader m_customHeaders;
    std::vector<std::string> m_styleSheets;
    std::vector<std::string> m_exclusions;
    bool m_preferMhtScripts = true;
    bool m_mhtForm = true;
    bool m_dropScripts = false;
    bool m_noScripts = false;
    int m_subPageCounter = 0;
    std::string m_rootContentLocation;
    std::string m_login;
    std::string m_password;
    bool m_ntlm = false;
    // Scheme, host and port of the top page: the only origin that receives the web-site login.
    std::string m_loginOrigin;
    bool m_embedImages = true;
    bool m_useCids = true;
    bool m_localSource = false;
    bool m_textSource = false;
    Charset m_docCharset;
    // URL -> Content-ID of every resource packaged during the call.
    std::map<std::string, std::string> m_packaged;
    std::vector<std::unique_ptr<MhtmlContext>> m_contexts;
    HttpConnPool m_pool;
    std::string m_styleBase;
    // "cid:" + Content-ID -> absolute URL of every image reference given a Content-ID; the
    // entries of packaged images go, the rest turn back into URLs at the end of a page.
    std::map<std::string, std::string> m_unembedded;
    Fetcher m_fetcher;
};

} // namespace vantrel
