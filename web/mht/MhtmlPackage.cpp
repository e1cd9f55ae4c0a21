// Fetching the resources of a web archive over HTTP (RFC 9110) or from local files, and
// turning each into one part of the multipart/related document (RFC 2557).
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/mht/MhtText.h"
#include "web/mht/Mhtml.h"

namespace vantrel {

using namespace mhttext;

namespace {

// The colon is part of the test, so a relative name such as "httpdocs/a.png" counts as local.
bool isHttpUrl(const std::string &url) {
    return istarts(url, "http:") || istarts(url, "https:");
}

// Builds the string that fillControl compares with m_loginOrigin. Scheme and port are part of it,
// so http and https on one host are different origins; the path, query and any login inside the
// URL are not. The port is written even when the URL names none, and stays 80 unless crackUrl
// changes it.
std::string originOfUrl(const std::string &url) {
    StringBuffer host, login, password, path, query, fragment;
    int32_t port = 80;
    VantrelUrl::crackUrl(url.c_str(), host, port, login, password, path, query, fragment);
    return std::string(istarts(url, "https:") ? "https://" : "http://") + host.getString() + ":" +
           std::to_string(port);
}

std::string textOf(const DataBuffer &bytes) {
    // An empty buffer returns before its data pointer is used. Otherwise the length is passed
    // along, so zero bytes in the content survive.
    if (bytes.getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(bytes.getData2()), bytes.getSize());
}

// The four first-byte signatures that name an image type.
const char *imageTypeOf(const DataBuffer &bytes) {
    // The comparison below reads four bytes, so shorter content must leave here.
    if (bytes.getSize() < 4)
        return nullptr;
    const unsigned char *b = bytes.getData2();
    struct Signature {
        unsigned char bytes[4];
        const char *type;
    };
    static const Signature signatures[] = {{{0x47, 0x49, 0x46, 0x38}, "image/gif"},
                                           {{0xFF, 0xD8, 0xFF, 0xE0}, "image/jpeg"},
                                           {{0x89, 0x50, 0x4E, 0x47}, "image/png"},
                                           {{0x42, 0x4D, 0x50, 0x28}, "image/bmp"}};
    for (const Signature &s : signatures)
        if (std::equal(s.bytes, s.bytes + 4, b))
            return s.type;
    // Null is no error: packageResources then takes the type from the URL's extension.
    return nullptr;
}

} // namespace

void Mhtml::fillControl(const std::string &url, HttpControl &control) const {
    control.connectTimeout = m_connectTimeout;
    control.readTimeout = m_readTimeout;
    control.cachePolicy.fetchFromCache = 0;
    control.cachePolicy.updateCache = 0;
    control.extraHeaders.copyFrom(m_customHeaders);
    // The web-site login goes only to the top page's origin.
    if (!m_login.empty() && !m_password.empty() && !m_loginOrigin.empty() &&
        originOfUrl(url) == m_loginOrigin) {
        // Login and password must both be set; with either one empty the request goes out without
        // credentials.
        control.login.setString(m_login.c_str());
        control.password.setString(m_password.c_str());
        control.ntlmAuth = m_ntlm ? 1 : 0;
    }
    control.followRedirects = 1;
    control.cookieDir.setString("memory");
    control.sendCookies = 1;
    control.saveCookies = 1;
    control.mimicFireFox = 1;
    control.mimicIE = 0;
    if (!m_proxy.empty()) {
        // "box:3128" gives host "box" and port 3128. "box" alone has no colon, so substr takes the
        // whole string and the port becomes 80; a port that atoi reads as zero or less also
        // becomes 80.
        const size_t colon = m_proxy.find(':');
        control.proxyDomain.setString(m_proxy.substr(0, colon).c_str());
        int port = 0;
        if (colon != npos)
            port = std::atoi(m_proxy.c_str() + colon + 1);
        control.proxyPort = port > 0 ? port : 80;
    }
}

// Succeeds only when the transfer worked and the final status is 2xx, so the body of an error page
// never becomes archive content.
bool Mhtml::httpGet(const std::string &url, DataBuffer &bytes, bool isPage, LogBase &log) {
    HttpControl control;
    fillControl(url, control);
    HttpResult result;
    const bool ok = m_pool.getUrl(url.c_str(), control, bytes, result, log);
    const int status = result.responseHeader.getStatusCode();
    log.logDataInt("HttpResponseCode", status);
    if (!ok || status < 200 || status > 299)
        return false;
    // Relative references of a redirected page must resolve against the address that finally
    // answered. A redirected image or style sheet must not move the base of the page that uses it,
    // hence the isPage test.
    if (isPage && result.wasRedirected) {
        log.logInfo("Resetting root and base URLs because of redirection.");
        setRootAndBaseUrls(std::string(result.finalRedirectUrl.getString(),
                                       static_cast<size_t>(result.finalRedirectUrl.getSize())),
                           log);
    }
    return true;
}

bool Mhtml::downloadPage(const std::string &url, DataBuffer &bytes, LogBase &log) {
    if (m_fetcher)
        return m_fetcher(url, bytes);
    if (!httpGet(url, bytes, true, log))
        return false;
    // A page that starts with a zero byte loses everything before its first "<". The text is
    // copied out before clear() because the kept tail comes from the same buffer. Without any "<"
    // the page ends up empty, yet the call still succeeds.
    if (bytes.getSize() > 0 && bytes.getData2()[0] == 0) {
        const std::string text = textOf(bytes);
        const size_t lt = text.find('<');
        bytes.clear();
        if (lt != npos)
            bytes.append(text.data() + lt, static_cast<uint32_t>(text.size() - lt));
    }
    return true;
}

bool Mhtml::downloadResource(const std::string &urlIn, DataBuffer &bytes, LogBase &log) {
    std::string url = urlIn;
    for (int i = 0; i < 1000; ++i) {
        StringBuffer path;
        VantrelUrl::getPathFromUrl(url.c_str(), path);
        if (!path.beginsWith("/../") || !replaceFirst(url, "/../", "/"))
            break;
    }
    replaceAll(url, " ", "%20");
    return httpGet(url, bytes, false, log);
}

std::string Mhtml::localPath(const std::string &url) const {
    std::string path = url;
    // Longest prefix first: "file:" matches every form, and tried first it would leave the slashes
    // in the path.
    for (const char *prefix : {"file:///", "file://", "file:/", "file:"})
        if (istarts(path, prefix))
            path.erase(0, std::char_traits<char>::length(prefix));
    StringBuffer decoded;
    decoded.append(path);
    VantrelUrl::urlDecodeInPlace(decoded);
    path.assign(decoded.getString(), static_cast<size_t>(decoded.getSize()));
    replaceAll(path, "&amp;", "&");
    // One operand is a temporary, so the conditional yields a copy of the string, which the const
    // reference keeps alive to the end of the method.
    const std::string &dir = m_contexts.empty() ? std::string() : m_contexts.back()->baseDir;
    if (!path.empty() && path[0] != '/' && !dir.empty())
        path = dir + "/" + path;
    return path;
}

bool Mhtml::fetchResource(const std::string &url, DataBuffer &bytes, LogBase &log) {
    if (!isHttpUrl(url) && currentContext().remote) {
        // A remote page must not pull local files into the archive.
        log.logInfo("A local reference of a remote page is left as written.");
        log.logData("reference", url.c_str());
        return false;
    }
    // Asked only after the remote-page check, so a replacement fetcher is held to the same rule.
    // The opposite direction is allowed: a local page may fetch http resources.
    if (m_fetcher)
        return m_fetcher(url, bytes);
    if (isHttpUrl(url))
        return downloadResource(url, bytes, log);
    return bytes.loadFileUtf8(localPath(url).c_str(), &log);
}

bool Mhtml::isHtmlPageUrl(const std::string &url) {
    static const char *const kPages[] = {".htm", ".asp", ".cfm", ".jsp", ".php"};
    auto holdsPage = [](std::string_view text) {
        for (const char *ext : kPages)
            if (icontains(text, ext))
                return true;
        return false;
    };
    if (!holdsPage(url))
        return false;
    // A local reference has no host part that could match by accident, so the first test settles
    // it.
    if (!istarts(url, "http"))
        return true;
    const size_t scheme = url.find("//");
    const size_t slash = url.find('/', scheme == npos ? 0 : scheme + 2);
    if (slash == npos)
        return true;
    return holdsPage(std::string_view(url).substr(slash));
}

// Patterns are plain, case-sensitive substrings without wildcards. Empty ones are skipped because
// they would match every URL.
bool Mhtml::isExcludedUrl(const std::string &url) const {
    for (const std::string &pattern : m_exclusions)
        if (!pattern.empty() && url.find(pattern) != npos)
            return true;
    return false;
}

bool Mhtml::packageResources(std::string &pageText, MimeMessage2 &root, LogBase &log) {
    const bool hasFrameset = icontains(pageText, "<frameset");
    bool changed = false;
    // The context is looked up anew each turn, and URL and Content-ID are copied, because
    // processSubPage pushes and pops contexts inside the loop. The size is reread too, so
    // references added meanwhile are also visited.
    for (size_t index = 0; index < currentContext().refs.size(); ++index) {
        const std::string url = currentContext().refs[index].first;
        const std::string cid = currentContext().refs[index].second;
        const auto done = m_packaged.find(url);
        if (done != m_packaged.end()) {
            // Packaged for another page under its own Content-ID: refer to that part.
            if (m_useCids && done->second != cid &&
                replaceAll(pageText, "cid:" + cid, "cid:" + done->second) > 0) {
                m_unembedded.erase("cid:" + cid);
                changed = true;
            }
            continue;
        }
        LogContextExitor context(log, "external_content");
        log.logData("contentLocation", url.c_str());
        log.logData("contentCID", cid.c_str());
        // Framesets and HTML pages are exempt from this check. A skipped URL is not entered in
        // m_packaged, so another page that does refer to it can still package it.
        if (m_useCids && pageText.find(cid) == npos && !hasFrameset && !isHtmlPageUrl(url)) {
            log.logInfo("Skipping content because it is not referenced in the HTML.");
            continue;
        }
        if (isExcludedUrl(url)) {
            log.logInfo("Skipping because explicitly excluded.");
            continue;
        }
        DataBuffer bytes;
        // One failed resource does not fail the archive. Its m_unembedded entry stays, so an image
        // reference can turn back into its URL.
        if (!fetchResource(url, bytes, log)) {
            log.logError("Failed to download or include external content.");
            continue;
        }
        m_unembedded.erase("cid:" + cid);
        // Registered before the sub-page is processed, which stops cycles: if frame A contains
        // frame B and B refers back to A, B finds A here and points at its part instead of
        // fetching it again.
        m_packaged.emplace(url, cid);

        // Content type: the first bytes, else the URL's extension.
        bool included = true;
        const char *imageType = imageTypeOf(bytes);
        std::string type;
        if (imageType) {
            type = imageType;
        } else if (url.find('.') == npos) {
            type = "application/octet-stream";
        } else {
            const std::string ext = lowered(url.substr(url.rfind('.') + 1));
            if (!ext.empty() && ext.back() == '/') {
                type = "text/html";
            } else {
                StringBuffer byExt;
                Email2::getContentTypeByExt(ext.c_str(), byExt);
                type.assign(byExt.getString(), static_cast<size_t>(byExt.getSize()));
                if (type.empty())
                    type = istarts(url, "http") ? "text/html" : "application/octet-stream";
            }
            if (type == "application/x-javascript") {
                type = "application/octet-stream";
                if (!scriptsRetained()) {
                    log.logInfo("Not including because this is a script.");
                    included = false;
                }
            }
        }
        if (!included)
            continue;
        auto part = std::make_unique<MimeMessage2>();
        part->setContentType(type.c_str());

        // File name: the last segment, without the query, ';' and '='.
        const size_t slash = url.rfind('/');
        std::string name = slash == npos ? url : url.substr(slash + 1);
        const size_t query = url.rfind('?');
        if (query != npos && (slash == npos || query > slash))
            name =
                url.substr(slash == npos ? 0 : slash + 1, query - (slash == npos ? 0 : slash + 1));
        // Both characters are separators in MIME header parameters.
        std::erase(name, ';');
        std::erase(name, '=');
        // Skips the six characters of "image/", so "logo" with type image/png becomes "logo.png".
        if (imageType && name.find('.') == npos)
            name += "." + std::string(imageType + 6);
        part->setName(name.c_str());

        // Transfer encoding; an HTML resource becomes a sub-page.
        const size_t dot = url.rfind('.');
        const std::string ext = dot == npos ? std::string() : url.substr(dot);
        const char *encoding = "base64";
        bool subPage = false;
        if (dot == npos) {
            encoding = "base64";
        } else if (iequals(ext, ".js")) {
            encoding = "quoted-printable";
        } else if (iequals(ext, ".css")) {
            encoding = "quoted-printable";
            part->setCharsetByName("iso-8859-1");
        } else if (imageType) {
            // Tested before the HTML extensions, so an image delivered by an ".aspx" address is
            // not parsed as a page.
            encoding = "base64";
        } else if (istarts(ext, ".ht") || istarts(ext, ".as") || istarts(ext, ".cf") ||
                   iequals(type, "text/html")) {
            encoding = "quoted-printable";
            StringBuffer meta;
            StringBuffer text;
            text.appendDb(bytes);
            HtmlHelp::getCharset(text, meta);
            if (meta.getSize() > 0)
                part->setCharsetByName(meta.getString());
            subPage = true;
        }
        part->setEncoding(encoding);
        // The header needs angle brackets, while "cid:" references use the bare form; an ID that
        // already has them is kept as it is.
        if (m_useCids)
            part->setHeaderField("Content-ID",
                                 (cid.rfind('<', 0) == 0 ? cid : "<" + cid + ">").c_str());
        part->setHeaderField("Content-Location", url.c_str());
        if (subPage) {
            std::string text = textOf(bytes);
            std::string subOut;
            // Leaving here destroys the unfinished part, which is still owned by the unique_ptr.
            if (!processSubPage(url, text, root, subOut, log))
                continue;
            StringBuffer sb;
            sb.appendN(subOut.data(), static_cast<int>(subOut.size()));
            part->setBodyFromText(sb, m_docCharset);
        } else {
            part->setMimeBody(bytes.getData2(), bytes.getSize(), Charset(), 0, false);
        }
        // Repeated after the body is set, so the encoding chosen above holds whatever the body
        // setters did to it.
        part->setEncoding(encoding);
        log.logInfo("Successfully added content");
        log.logData("content_type", type.c_str());
        root.addPart(part.release());
    }
    return changed;
}

bool Mhtml::processSubPage(const std::string &url, std::string &text, MimeMessage2 &root,
                           std::string &subOut, LogBase &log) {
    // With the top page holding one context, eight nested sub-pages make nine, and the next one is
    // refused.
    if (static_cast<int>(m_contexts.size()) > kMaxNesting) {
        log.logError("Sub-pages nest too deep; this one is left out.");
        return false;
    }
    // Kept in a local because nested sub-pages advance the counter; the before and after debug
    // files of one page must share a number.
    const int n = ++m_subPageCounter;
    if (!m_debugAfter.empty())
        writeDebugFile(subPageDebugPath("beforeFrame_", n), text, log);
    const bool remote = isHttpUrl(url);
    pushContext();
    MhtmlContext &context = currentContext();
    context.remote = remote;
    if (!remote) {
        std::string path = localPath(url);
        // Backslashes are unified first so that rfind finds the directory: "/site/sub/frame.html"
        // gives baseDir "/site/sub". A path without a slash keeps the directory the context
        // already has.
        replaceAll(path, "\\", "/");
        const size_t slash = path.rfind('/');
        context.baseDir = slash == npos ? context.baseDir : path.substr(0, slash);
    }
    setRootAndBaseUrls(url, log);
    // Set only after pushContext has saved the caller's values, which popContext restores.
    m_textSource = false;
    m_localSource = !istarts(url, "http");
    processPage(text, subOut, true, root, log);
    if (!m_debugAfter.empty())
        writeDebugFile(subPageDebugPath("afterFrame_", n), subOut, log);
    // Ends the life of `context`. It must run before returning, since packageResources goes on
    // with the parent page's references.
    popContext();
    return true;
}

} // namespace vantrel
