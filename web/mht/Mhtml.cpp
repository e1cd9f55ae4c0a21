// Web archives in MHTML form (RFC 2557): the page, its contexts and the assembled document.
#include "web/mht/Mhtml.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/time/DateParser.h"
#include "mime/message/MimeMessage2.h"
#include "platform/system/Uuid.h"
#include "web/mht/MhtText.h"

namespace vantrel {

using namespace mhttext;

namespace {

StringBuffer toSb(const std::string &text) {
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    return sb;
}

std::string fromSb(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string fromDb(const DataBuffer &db) {
    if (db.getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// Pairs of the case normalisation, applied in this order.
constexpr const char *kCaseFixes[][2] = {
    {"<BODY", "<body"},       {"<FRAME", "<frame"},     {"<TABLE", "<table"},
    {"<TD", "<td"},           {"<IFRAME", "<iframe"},   {"<NOSCRIPT", "<noscript"},
    {"<SCRIPT", "<script"},   {"</IFRAME", "</iframe"}, {"</NOSCRIPT", "</noscript"},
    {"</SCRIPT", "</script"}, {"</TITLE", "</title"},   {"<TITLE", "<title"},
    {"<INPUT", "<input"},     {"<IMG", "<img"},         {"<IMAGE", "<img"},
    {"<image", "<img"},       {"<LINK", "<link"},       {"BACKGROUND-IMAGE", "background-image"},
    {"<V:", "<v:"},
};

// Put in front of a page in the EML form when it does not begin with a doctype.
constexpr const char *kDoctype = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">";

// The directory part of a local path ("" when it has none).
std::string directoryOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == npos ? std::string() : path.substr(0, slash);
}

// Leading "file:///", "file://", "file:/" or "file:" removed (the first that matches).
std::string stripFileScheme(const std::string &url) {
    // Longest first: "file:" alone would match all four spellings and leave the slashes behind.
    for (const char *prefix : {"file:///", "file://", "file:/", "file:"})
        if (istarts(url, prefix))
            return url.substr(std::char_traits<char>::length(prefix));
    return url;
}

} // namespace

Mhtml::Mhtml() = default;
Mhtml::~Mhtml() = default;

void Mhtml::setProxy(const char *proxy) {
    m_proxy = proxy ? proxy : "";
    trim(m_proxy);
}

void Mhtml::setDebugHtmlBefore(const char *path) {
    m_debugBefore = path ? path : "";
}

void Mhtml::setDebugHtmlAfter(const char *path) {
    m_debugAfter = path ? path : "";
}

void Mhtml::setWebSiteLogin(const char *login, const char *password, bool ntlm) {
    m_login = login ? login : "";
    m_password = password ? password : "";
    m_ntlm = ntlm;
}

void Mhtml::addExternalStyleSheet(const char *url) {
    m_styleSheets.emplace_back(url ? url : "");
}

void Mhtml::addImageExclusion(const char *pattern) {
    m_exclusions.emplace_back(pattern ? pattern : "");
}

// A field needs both a name and a value; if either is null or empty the call has no effect.
void Mhtml::addCustomHeader(const char *name, const char *value) {
    if (!name || !*name || !value || !*value)
        return;
    m_customHeaders.addField(name, value);
}

void Mhtml::removeCustomHeader(const char *name) {
    if (name)
        m_customHeaders.removeField(name);
}

void Mhtml::clearCustomHeaders() {
    m_customHeaders.clear();
}

// The innermost page's context, created on demand so that callers need not check. The contexts
// live on the heap, so a reference stays valid when another is pushed, but not after popContext or
// resetContexts.
MhtmlContext &Mhtml::currentContext() {
    if (m_contexts.empty())
        m_contexts.push_back(std::make_unique<MhtmlContext>());
    return *m_contexts.back();
}

// Enters a nested page. The directory and the remote flag are inherited, while the base URL, root
// URL and list of content ids start afresh. The two source flags are stored in the new context, so
// each push needs a popContext to bring them back.
void Mhtml::pushContext() {
    auto context = std::make_unique<MhtmlContext>();
    context->savedTextSource = m_textSource;
    context->savedLocalSource = m_localSource;
    if (!m_contexts.empty()) {
        context->baseDir = m_contexts.back()->baseDir;
        context->remote = m_contexts.back()->remote;
    }
    m_contexts.push_back(std::move(context));
}

void Mhtml::popContext() {
    if (m_contexts.empty())
        return;
    // The saved flags must be read before pop_back, which destroys the context holding them.
    m_textSource = m_contexts.back()->savedTextSource;
    m_localSource = m_contexts.back()->savedLocalSource;
    m_contexts.pop_back();
}

void Mhtml::resetContexts() {
    m_contexts.clear();
    m_contexts.push_back(std::make_unique<MhtmlContext>());
}

// Clears what an earlier call left behind. The entry points run it before anything else, since it
// replaces the contexts and would wipe a base URL or login origin set earlier.
void Mhtml::startCall(bool textSource, bool localSource) {
    resetContexts();
    m_textSource = textSource;
    m_localSource = localSource;
    m_docCharset.clear();
    m_rootContentLocation.clear();
    m_loginOrigin.clear();
}

namespace {

// "scheme://host:port" of an http(s) URL; empty for anything else.
std::string originOf(const std::string &url) {
    if (!istarts(url, "http:") && !istarts(url, "https:"))
        return {};
    StringBuffer host, login, password, path, query, fragment;
    int32_t port = 80;
    VantrelUrl::crackUrl(url.c_str(), host, port, login, password, path, query, fragment);
    return std::string(istarts(url, "https:") ? "https://" : "http://") + host.getString() + ":" +
           std::to_string(port);
}

} // namespace

// Builds the document for a page on the network. Root and base URL are derived from the address
// before the download, and the page is requested without its fragment, which is meaningful only on
// the client side. When the download fails, `out` is left as it was.
bool Mhtml::mimeFromUrl(const char *url, StringBuffer &out, LogBase *logIn) {
    LogNull nullLog;
    LogBase &log = logIn ? *logIn : nullLog;
    startCall(false, false);
    const std::string page = url ? url : "";
    log.logData("url", page.c_str());
    m_rootContentLocation = page.substr(0, page.find('#')).substr(0, 999);
    currentContext().remote = true;
    m_loginOrigin = originOf(page);
    setRootAndBaseUrls(page, log);
    DataBuffer bytes;
    if (!downloadPage(page.substr(0, page.find('#')), bytes, log))
        return false;
    return buildMime(fromDb(bytes), out, log);
}

// Builds the document for a page on disk: load, bring UTF-16 to UTF-8, expand includes, then
// buildMime. The base URL given by the caller is used for links and, if it is a web address, for
// the login origin, since a path has none.
bool Mhtml::mimeFromFile(const char *pathIn, const char *baseUrl, StringBuffer &out,
                         LogBase *logIn) {
    LogNull nullLog;
    LogBase &log = logIn ? *logIn : nullLog;
    startCall(false, true);
    std::string path = pathIn ? pathIn : "";
    log.logData("filename", path.c_str());
    trim(path);
    // directoryOf looks only for forward slashes, so backslashes are turned before the directory
    // is taken.
    replaceAll(path, "\\", "/");
    currentContext().baseUrl = baseUrl ? baseUrl : "";
    const std::string base = baseUrl ? baseUrl : "";
    if (istarts(base, "http:") || istarts(base, "https:"))
        m_loginOrigin = originOf(base);
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(path.c_str(), &log))
        return false;
    std::string html = fromDb(bytes);
    const auto *b = reinterpret_cast<const unsigned char *>(html.data());
    // A UTF-16 byte order mark picks the code page: FE FF is big-endian (1201), FF FE
    // little-endian (1200). The two mark bytes are skipped and the rest becomes UTF-8 (65001). The
    // old charset declaration no longer fits the bytes and is replaced. A file holding just the
    // mark is not converted.
    if (html.size() > 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE))) {
        EncodingConvert conv;
        DataBuffer utf8;
        conv.EncConvert(b[0] == 0xFE ? 1201 : 1200, 65001, html.data() + 2,
                        static_cast<uint32_t>(html.size() - 2), utf8);
        StringBuffer sb;
        sb.appendDb(utf8);
        HtmlHelp::removeCharsetMeta(sb);
        HtmlHelp::addCharsetMeta(sb, "utf-8");
        html = fromSb(sb);
    }
    // Includes and local resources resolve against the file's directory.
    currentContext().baseDir = stripFileScheme(directoryOf(path));
    // Runs after the decoding, so includes are searched for in UTF-8 text, and before buildMime,
    // so included markup passes through the same steps as the page's own.
    processIncludes(html, currentContext().baseDir, 0, log);
    return buildMime(std::move(html), out, log);
}

// Builds the document from text in memory. With an empty base URL, resolveUrl leaves relative
// references as written, because there is nothing to resolve them against.
bool Mhtml::mimeFromHtml(const char *baseUrl, const StringBuffer &html, StringBuffer &out,
                         LogBase *logIn) {
    LogNull nullLog;
    LogBase &log = logIn ? *logIn : nullLog;
    startCall(true, false);
    const std::string base = baseUrl ? baseUrl : "";
    currentContext().baseUrl = base;
    if (istarts(base, "http:") || istarts(base, "https:")) {
        currentContext().remote = true;
        m_loginOrigin = originOf(base);
    }
    return buildMime(fromSb(html), out, log);
}

// Works out what references are resolved against: the root for those starting with "/", the base
// for the others. For host.example with the path /a/b.html?x=1 the root ends after the host name
// and the base after /a. The query is cut first, so that a slash or dot inside it does not count.
void Mhtml::setRootAndBaseUrls(const std::string &urlIn, LogBase &log) {
    std::string url = urlIn.substr(0, 999);
    url = url.substr(0, url.find('?'));
    url = url.substr(0, url.find('#'));
    if (!url.empty() && url.back() != '/') {
        const size_t slash = url.rfind('/');
        // A last segment without a dot is dropped, so the path /a/b becomes /a/ and the base ends
        // after /a.
        if (slash != npos && url.find('.', slash) == npos)
            url.erase(slash + 1);
    }
    // Root: up to the first "/" that is not one of a pair "//".
    std::string root = url;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '/')
            continue;
        // Steps over both slashes of the "//" after the scheme, so the search stops at the first
        // slash behind the host.
        if (i + 1 < url.size() && url[i + 1] == '/') {
            ++i;
            continue;
        }
        if (i > 0)
            root = url.substr(0, i);
        break;
    }
    size_t skip = 0;
    if (istarts(url, "http://"))
        skip = 7;
    else if (istarts(url, "https://"))
        skip = 8;
    // A last slash that belongs to the scheme is not the end of a directory; an address of just
    // scheme and host is its own base.
    const size_t last = url.rfind('/');
    std::string base = (last == npos || last < skip) ? url : url.substr(0, last);
    MhtmlContext &context = currentContext();
    context.rootUrl = root;
    context.baseUrl = base;
    log.logData("root_url", root.c_str());
    log.logData("base_url", base.c_str());
}

// Makes a reference absolute using the current context, so the result depends on which page is
// being processed. Fragments and references that are already absolute come back unchanged.
std::string Mhtml::resolveUrl(const std::string &ref) {
    if (!ref.empty() && ref[0] == '#')
        return ref;
    MhtmlContext &context = currentContext();
    std::string base = context.baseUrl;
    if (!ref.empty() && ref[0] == '/' && !context.rootUrl.empty())
        base = context.rootUrl;
    // The tests for ":/" and ":\" also catch other schemes and drive letters, as in
    // "C:\pics\a.gif".
    if (istarts(ref, "http:") || istarts(ref, "https:") || istarts(ref, "file:") ||
        ref.find(":/") != npos || ref.find(":\\") != npos)
        return ref;
    if (m_textSource && base.empty())
        return ref;
    std::string out;
    if (ref.size() >= 2 && ref[0] == '/' && ref[1] == '/') {
        out = "http:" + ref;
    } else if (istarts(base, "http")) {
        // Joining treats the last segment of a base without a trailing slash as a file and drops
        // it. With the slash, base /a and reference x.gif give /a/x.gif. The base is not empty
        // here, since it starts with "http".
        if (base.back() != '/')
            base += '/';
        StringBuffer joined;
        if (VantrelUrl::combineUrl(toSb(base), toSb(ref), joined))
            out = fromSb(joined);
        else
            out = ref;
    } else {
        out = base;
        if (!out.empty() && out.back() != '/')
            out += '/';
        out += (!ref.empty() && ref[0] == '/') ? ref.substr(1) : ref;
    }
    // Cuts the query off an image address: "pic.gif?v=2" becomes "pic.gif", the 4 covering the dot
    // and the extension. This touches joined references only, as absolute ones have returned
    // above.
    for (const char *image : {".gif?", ".jpg?", ".png?"}) {
        const size_t at = ifind(out, image);
        if (at != npos) {
            out.erase(at + 4);
            break;
        }
    }
    return out;
}

// Hands out one id per URL within a context, so a picture used five times on a page has a single
// id in all five places. URLs differing only in ASCII case share it. A new pair is added to the
// context's refs.
std::string Mhtml::getContentId(const std::string &url) {
    MhtmlContext &context = currentContext();
    for (const auto &pair : context.refs)
        if (iequals(pair.first, url))
            return pair.second;
    // 36 characters of UUID text and the terminator.
    char uuid[37];
    platform::newUuidText(uuid);
    std::string cid = std::string("VANTREL-CID-") + uuid;
    context.refs.emplace_back(url, cid);
    return cid;
}

// A copy for diagnosis, with CRLF line ends. Failing to write it leaves one info line in the log
// and does not stop the build.
void Mhtml::writeDebugFile(const std::string &path, const std::string &text, LogBase &log) {
    std::string crlf = text;
    StringBuffer sb = toSb(crlf);
    sb.toCRLF();
    if (!FileSys::writeFileUtf8(path.c_str(), sb.getString(), static_cast<uint64_t>(sb.getSize()),
                                nullptr))
        log.logInfo("Could not write the debug copy of the page.");
}

// Places a sub page's debug copy beside the main one: with m_debugAfter "out/after.html", prefix
// "p" and n 3 the path is "out/p3.html".
std::string Mhtml::subPageDebugPath(const char *prefix, int n) const {
    const std::string dir = directoryOf(m_debugAfter);
    std::string name = std::string(prefix) + std::to_string(n) + ".html";
    return dir.empty() ? name : dir + "/" + name;
}

// Common end of the three entry points: runs the page through processPage, which adds the parts to
// a multipart/related root, then sets the outer headers and appends the text to `out`. Whatever
// `out` held before stays in front.
bool Mhtml::buildMime(std::string html, StringBuffer &out, LogBase &log) {
    StringBuffer href;
    // A base address declared in the page overrides the one set by the caller, and a web address
    // also means that the page's references are no longer local. This has to be settled before
    // processPage resolves the first reference.
    if (HtmlHelp::getBaseHref(toSb(html), href)) {
        currentContext().baseUrl = fromSb(href);
        if (istarts(currentContext().baseUrl, "http"))
            m_localSource = false;
    }
    m_packaged.clear();
    m_subPageCounter = 0;
    if (!m_debugBefore.empty())
        writeDebugFile(m_debugBefore, html, log);
    MimeMessage2 root;
    root.newMultipartRelated();
    std::string unused;
    // The return value is only passed on: headers and text are produced in either case.
    const bool ok = processPage(html, unused, false, root, log);
    m_packaged.clear();
    root.setTypeParam("text/html");
    root.setHeaderField("MIME-Version", "1.0");
    if (!m_to.empty())
        root.setHeaderField("To", m_to.c_str());
    if (!m_from.empty())
        root.setHeaderField("From", m_from.c_str());
    if (m_unsentHeader)
        root.setHeaderField("X-Unsent", "1");
    StringBuffer date;
    DateParser::getCurrentDateTimeRfc822(date);
    root.setHeaderField("Date", date.getString());
    DataBuffer mime;
    root.getMimeDb(mime);
    out.appendDb(mime);
    resetContexts();
    return ok;
}

// Picks a code page by trying conversions and taking the first that succeeds, so the order of
// attempts decides. It may also rewrite `text`, and the caller must then use the result together
// with the returned code page.
int Mhtml::guessCharset(std::string &text) {
    EncodingConvert conv;
    DataBuffer scratch;
    const auto length = static_cast<uint32_t>(text.size());
    if (conv.EncConvert(28591, 65001, text.data(), length, scratch)) {
        if (text.size() < 2)
            return 28591;
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const auto next = static_cast<unsigned char>(text[i + 1]);
            // C2 or C3 followed by a byte of 80 or above is how UTF-8 writes the characters U+0080
            // to U+00FF, so the text is probably UTF-8. If it fits a single-byte code page exactly
            // it is converted: C3 A9 becomes E9 and 28591 is returned. If neither page can hold
            // it, the text stays UTF-8. The first such pair settles the matter.
            if ((c == 0xC3 || c == 0xC2) && next >= 0x80) {
                for (int codePage : {28591, 1252}) {
                    DataBuffer converted;
                    if (conv.convertExactly(65001, codePage, text.data(), length, converted)) {
                        text = fromDb(converted);
                        return codePage;
                    }
                }
                return 65001;
            }
        }
        return 28591;
    }
    scratch.clear();
    if (conv.EncConvert(65001, 1200, text.data(), length, scratch))
        return 65001;
    for (int codePage : {28592, 932, 936, 949, 950, 28598, 28599, 28595, 28594, 1200}) {
        scratch.clear();
        if (conv.EncConvert(codePage, 65001, text.data(), length, scratch))
            return codePage;
    }
    return 65001;
}

// Rewrites one page in a fixed order of passes. Styles and scripts are lifted out first, so that
// the tag passes do not alter look-alike markup inside them, and are put back just before the body
// is set. The main page becomes a part of `root`; a sub page is returned in `out` for its parent
// instead. Resources of both go into the same `root`.
bool Mhtml::processPage(std::string &html, std::string &out, bool isSubPage, MimeMessage2 &root,
                        LogBase &log) {
    if (!m_mhtForm)
        replaceAll(html, "\r", " ");
    trim(html);
    // Some later steps compare case-sensitively, such as the insertion behind the closing title
    // tag, and depend on these lower-case spellings.
    for (const auto &fix : kCaseFixes)
        replaceAll(html, fix[0], fix[1]);
    // Scripts go when that was asked for, or when they are not preferred and the page brings a
    // noscript text to take their place.
    m_dropScripts = m_noScripts || (!m_preferMhtScripts && icontains(html, "<noscript>"));
    if (!m_mhtForm && html.compare(0, 9, "<!DOCTYPE") != 0)
        html.insert(0, kDoctype);

    insertExternalStyleSheets(html, log);
    Blocks styles;
    extractStyles(html, styles, log);
    // Script sources must be handled while the script tags are still in the text; extractScripts
    // takes them out next.
    if (scriptsRetained())
        processSrcTags(html, "<script", true, log);
    Blocks scripts;
    extractScripts(html, scripts);
    if (!m_mhtForm) {
        // An "<iframe" or "<!--" without its end takes the rest of the text with it.
        for (const char *open : {"<iframe", "<!--"}) {
            const bool comment = open[1] == '!';
            const char *close = comment ? "-->" : "</iframe>";
            std::string kept;
            size_t done = 0;
            // `kept` collects the text between the matches and `done` marks how far the input is
            // used up. Since scripts and styles are out already, comment marks inside them do not
            // count.
            for (size_t at = ifind(html, open); at != npos; at = ifind(html, open, done)) {
                kept.append(html, done, at - done);
                const size_t end = ifind(html, close, at + std::char_traits<char>::length(open));
                if (end == npos) {
                    done = html.size();
                    break;
                }
                const size_t after = end + std::char_traits<char>::length(close);
                // Conditional comments are copied whole; other comments and iframes are left out.
                if (comment && html.compare(at, 7, "<!--[if") == 0)
                    kept.append(html, at, after - at);
                done = after;
            }
            kept.append(html, done < html.size() ? done : html.size(), npos);
            html.swap(kept);
        }
    }
    // Only the tags go. The text between them stays and so becomes visible, which is what a page
    // without its scripts should show.
    if (!m_mhtForm || m_dropScripts)
        for (const char *tag : {"<NOSCRIPT>", "<noscript>", "</NOSCRIPT>", "</noscript>"})
            replaceAll(html, tag, "");

    StringBuffer metaCharset;
    HtmlHelp::getCharset(toSb(html), metaCharset);
    MimeMessage2 *pagePart = nullptr;
    if (!isSubPage) {
        pagePart = new MimeMessage2();
        pagePart->setContentType("text/html");
        // The first page settles the charset for the whole document: the declared one if its name
        // is known, otherwise the guess. Since guessCharset may convert `html`, this comes before
        // the later passes and the body.
        if (m_docCharset.getCodePage() == 0) {
            if (metaCharset.getSize() > 0)
                m_docCharset.setByName(metaCharset.getString());
            if (m_docCharset.getCodePage() == 0)
                m_docCharset.setByCodePage(guessCharset(html));
        }
        pagePart->setCharset(m_docCharset);
    }
    // States the charset inside the page as well. It goes behind the first closing title tag, so a
    // page without a title has it in the part's header only.
    if (metaCharset.getSize() == 0)
        replaceFirst(html, "</title>",
                     std::string("</title><META http-equiv=\"Content-Type\" "
                                 "content=\"text/html;charset=") +
                         (m_docCharset.getName() ? m_docCharset.getName() : "") + "\">");

    processFrames(html, "<frame ", log);
    // In the other form the iframes have been removed above.
    if (m_mhtForm)
        processFrames(html, "<iframe ", log);
    processImages(html, "<img", log);
    processImages(html, "<v:", log);
    processSrcTags(html, "<input", false, log);
    absolutizeLinks(html, "<area", "HREF", log);
    // A blank, CR, LF or tab must follow the "a", so that longer tag names such as "abbr" or
    // "area" are not taken for links. That needs four passes.
    absolutizeLinks(html, "<a ", "HREF", log);
    absolutizeLinks(html, "<a\r", "HREF", log);
    absolutizeLinks(html, "<a\n", "HREF", log);
    absolutizeLinks(html, "<a\t", "HREF", log);
    absolutizeLinks(html, "<embed", "SRC", log);
    absolutizeLinks(html, "<form", "ACTION", log);
    if (scriptsRetained())
        processMouseOverImages(html);
    processLinkTags(html, log);
    // Event attributes would call scripts that are no longer in the page.
    if (!scriptsRetained())
        removeEventAttributes(html);
    for (const char *prefix : {"<body", "<table", "<td"})
        processBackgroundAttributes(html, prefix, log);
    restoreScripts(html, scripts);
    // Each block takes the first placeholder still left, so the list must be in the order of the
    // placeholders in the text.
    for (const std::string &block : styles)
        replaceFirst(html, "<vantrel_style>", block);

    if (pagePart) {
        if (!m_debugAfter.empty())
            writeDebugFile(m_debugAfter, html, log);
        pagePart->setBodyFromText(toSb(html), m_docCharset);
        // Multi-byte text would be mostly escapes in quoted-printable, so it goes as base64.
        pagePart->setEncoding(m_docCharset.isMultiByte() ? "base64" : "quoted-printable");
        if (!m_rootContentLocation.empty())
            pagePart->setHeaderField("Content-Location", m_rootContentLocation.c_str());
        // Added before the resources, because the first part of multipart/related is taken as the
        // root document. The part must stay in `root`, as its body may be set again below.
        root.addPart(pagePart);
    }
    bool changed = packageResources(html, root, log);
    if (pagePart) {
        // The replacement is the left-hand work of |=, which does not short-circuit, so each pair
        // is applied even after one has changed the text. The body set earlier is then stale and
        // is written again.
        for (const auto &entry : m_unembedded)
            changed |= replaceAll(html, entry.first, entry.second) > 0;
        if (changed) {
            pagePart->setBodyFromText(toSb(html), m_docCharset);
            pagePart->setEncoding(m_docCharset.isMultiByte() ? "base64" : "quoted-printable");
        }
    } else {
        out = html;
    }
    return true;
}

} // namespace vantrel
