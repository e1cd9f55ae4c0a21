// Style sheets of a web archive (CSS 2.1 @import and url()): linked and added sheets inlined
// as STYLE blocks, imports replaced by their text, background images registered as parts.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "web/mht/MhtText.h"
#include "web/mht/Mhtml.h"

namespace vantrel {

using namespace mhttext;

namespace {

// Stand for property names already handled while a CSS text is scanned.
constexpr const char *kImageMarker = "ab8s9asdfsld";
// Neither marker contains "background", so a property that has been marked is not found by the
// next search.
constexpr const char *kBackgroundMarker = "ufr8fk37djf7ff";
// Each pass handles one declaration, so this is also the most that one call of
// rewriteCssBackgrounds changes.
constexpr int kMaxBackgrounds = 100;

bool isCssSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// A reference in a sheet is relative to that sheet. While m_styleBase is set it takes precedence,
// even over m_localSource; when it is empty the page rules apply. A reference that can't be
// combined is returned as written.
std::string Mhtml::resolveCssRef(const std::string &ref) {
    if (!m_styleBase.empty()) {
        StringBuffer base, relative, out;
        base.append(m_styleBase);
        relative.append(ref);
        if (VantrelUrl::combineUrl(base, relative, out))
            return std::string(out.getString(), static_cast<size_t>(out.getSize()));
        return ref;
    }
    return m_localSource ? ref : resolveUrl(ref);
}

void Mhtml::insertExternalStyleSheets(std::string &html, LogBase &log) {
    if (m_styleSheets.empty())
        return;
    // Brings the upper-case end tag to the spelling that the insertion below looks for.
    replaceFirst(html, "</HEAD>", "</head>");
    for (const std::string &url : m_styleSheets) {
        std::string block;
        // The end tag is written back behind the block, so the next sheet lands after this one and
        // the sheets keep their list order, which decides between equal CSS rules. A sheet that
        // can't be loaded is skipped.
        if (loadStyleSheet(url, block, log))
            replaceFirst(html, "</head>", block + "\n</head>");
    }
}

// Fetches a sheet and appends it to out as a STYLE block; on failure out is unchanged. m_styleBase
// holds the sheet's URL during the work and is cleared on both ways out, so that the page's own
// styles are not resolved against it.
bool Mhtml::loadStyleSheet(const std::string &url, std::string &out, LogBase &log) {
    m_styleBase = (istarts(url, "http:") || istarts(url, "https:")) ? url : std::string();
    DataBuffer bytes;
    if (!fetchResource(url, bytes, log)) {
        m_styleBase.clear();
        return false;
    }
    std::string css;
    if (bytes.getSize() > 0)
        css.assign(reinterpret_cast<const char *>(bytes.getData2()), bytes.getSize());
    Blocks blocks;
    // A fetched sheet may itself contain STYLE elements. They are taken out and written ahead of
    // the rest, because they can't be nested in the block built below.
    extractStyles(css, blocks, log);
    replaceAll(css, "<vantrel_style>", "");
    rewriteCssBackgrounds(css);
    for (const std::string &block : blocks)
        out += block;
    out += "\n<STYLE TYPE=\"text/css\">\n<!--\n";
    out += css;
    out += "\n-->\n</STYLE>\n";
    m_styleBase.clear();
    return true;
}

// Moves complete STYLE elements into styles, in page order, and leaves a marker for each. The
// blocks are rewritten on the way, relative to m_styleBase if it is set.
void Mhtml::extractStyles(std::string &text, Blocks &styles, LogBase &log) {
    std::string out;
    size_t done = 0;
    bool any = false;
    for (size_t at = ifind(text, "<style"); at != npos; at = ifind(text, "<style", done)) {
        any = true;
        out.append(text, done, at - done);
        const size_t close = ifind(text, "</style>", at);
        if (close == npos) {
            // Without an end tag only the opening tag is passed over; the text behind it stays in
            // the page and is not rewritten as CSS.
            const size_t gt = text.find('>', at);
            const size_t stop = gt == npos ? text.size() : gt + 1;
            out.append(text, at, stop - at);
            done = stop;
        } else {
            std::string block = text.substr(at, close + 8 - at);
            // Imports come first so that backgrounds in text fetched from a local path, which are
            // not yet rewritten, are covered by the next step.
            inlineCssImports(block, log);
            rewriteCssBackgrounds(block);
            styles.push_back(std::move(block));
            out += "<vantrel_style>";
            done = close + 8;
        }
        if (done >= text.size())
            break;
    }
    if (!any)
        return;
    out.append(text, done < text.size() ? done : text.size(), npos);
    text.swap(out);
}

// Replaces @import rules with the text of the sheets they name. A rule without a closing delimiter
// or semicolon ends the work, and the rest stays as written.
void Mhtml::inlineCssImports(std::string &css, LogBase &log) {
    size_t from = 0;
    for (size_t at = ifind(css, "@import", from); at != npos; at = ifind(css, "@import", from)) {
        size_t i = at + 7;
        while (i < css.size() && isCssSpace(css[i]))
            ++i;
        if (i >= css.size())
            return;
        const bool urlForm = istarts(std::string_view(css).substr(i), "url(");
        if (urlForm)
            i += 4;
        // The end character depends on the form. In url("a.css") it starts as ')' and the quote
        // changes it to '"', so the name read is a.css; an unquoted name without url( runs to the
        // semicolon.
        char endChar = urlForm ? ')' : ';';
        if (i < css.size() && css[i] == '"') {
            endChar = '"';
            ++i;
        }
        if (i < css.size() && css[i] == '\'') {
            if (endChar != '"')
                endChar = '\'';
            ++i;
        }
        const size_t urlEnd = css.find(endChar, i);
        if (urlEnd == npos)
            return;
        // Searched from the end of the name, so a semicolon inside a quoted URL doesn't end the
        // rule.
        const size_t semicolon = css.find(';', urlEnd);
        if (semicolon == npos)
            return;
        const std::string url = resolveCssRef(css.substr(i, urlEnd - i));
        DataBuffer bytes;
        if (!fetchResource(url, bytes, log)) {
            // A rule whose sheet can't be fetched stays in place, and the search moves past it.
            from = semicolon + 1;
            continue;
        }
        std::string text;
        if (bytes.getSize() > 0)
            text.assign(reinterpret_cast<const char *>(bytes.getData2()), bytes.getSize());
        // The backgrounds of a fetched sheet are relative to the sheet, not to the page that
        // imports it: they are resolved before its text joins the page's.
        if (istarts(url, "http:") || istarts(url, "https:")) {
            // resolveCssRef takes its base from m_styleBase, so the importer's value is put back
            // for the imports still to come.
            const std::string importer = m_styleBase;
            m_styleBase = url;
            rewriteCssBackgrounds(text);
            m_styleBase = importer;
        }
        text += '\n';
        css.replace(at, semicolon + 1 - at, text);
        // Imports inside the imported text stay as written: the search goes on after it.
        from = at + text.size();
    }
}

void Mhtml::rewriteCssBackgrounds(std::string &css) {
    for (int i = 0; i < kMaxBackgrounds && rewriteOneCssBackground(css); ++i) {
    }
    // The names come back in lower case whatever their first spelling, which is harmless as CSS
    // property names ignore case.
    replaceAll(css, kImageMarker, "background-image");
    replaceAll(css, kBackgroundMarker, "background");
}

// Handles one declaration. True means that one was marked and the caller should try again; false
// ends the scan.
bool Mhtml::rewriteOneCssBackground(std::string &css) {
    // The longer name is looked for first, since "background" would also match its beginning.
    size_t at = ifind(css, "background-image");
    size_t nameLength = 16;
    const char *marker = kImageMarker;
    if (at == npos) {
        at = ifind(css, "background");
        nameLength = 10;
        marker = kBackgroundMarker;
        if (at == npos || (at + 10 < css.size() && css[at + 10] == '-'))
            return false;
    }
    size_t i = at + nameLength;
    while (i < css.size() && isCssSpace(css[i]))
        ++i;
    if (i >= css.size() || css[i] != ':')
        return false;
    ++i;
    while (i < css.size() && isCssSpace(css[i]))
        ++i;
    if (!istarts(std::string_view(css).substr(i), "url("))
        return false;
    i += 4;
    const size_t close = css.find(')', i);
    if (close == npos)
        return false;
    std::string urlText = css.substr(i, close - i);
    replaceAll(urlText, "\"", "");
    // Marked before the tests below, so an empty or "cid:" reference also counts as handled and is
    // not found again.
    css.replace(at, nameLength, marker);
    // A reference that is already a part's Content-ID (a sheet whose blocks were rewritten
    // once) stays as it is.
    if (urlText.empty() || istarts(urlText, "cid:"))
        return true;
    const std::string url = resolveCssRef(urlText);
    const std::string replacement = m_embedImages ? refValue(url) : url;
    replaceFirst(css, urlText, replacement);
    return true;
}

// Puts linked style sheets into the page in place of their LINK tags, which keeps their position
// among the other styles. The HREF of other links is made absolute.
void Mhtml::processLinkTags(std::string &html, LogBase &log) {
    size_t at = ifind(html, "<link");
    if (at == npos)
        return;
    std::string out;
    size_t done = 0;
    while (at != npos) {
        out.append(html, done, at - done);
        size_t end = tagEnd(html, at + 5);
        if (end == npos)
            end = html.size();
        const std::string captured = html.substr(at, end - at);
        done = end;
        at = done < html.size() ? ifind(html, "<link", done) : npos;
        std::string tag = canonicalTag(captured, log);
        // These two steps undo doubled quotes with a backslash: HREF="\"a.css\"" becomes
        // HREF="a.css".
        replaceAll(tag, "\"\\\"", "\"");
        replaceAll(tag, "\\\"\"", "\"");
        std::string kind = attribute(tag, "TYPE");
        // REL is consulted only when TYPE is absent.
        if (kind.empty())
            kind = attribute(tag, "REL");
        std::string href = attribute(tag, "HREF");
        if (iequals(kind, "text/css") || iequals(kind, "stylesheet")) {
            if (href.empty()) {
                log.logError("Cannot find href in link tag");
                log.logData("link_tag", tag.c_str());
                out += captured;
                continue;
            }
            std::string media = attribute(tag, "MEDIA");
            trim(media);
            media = lowered(media);
            // A sheet whose MEDIA lacks "screen", such as "print", is dropped with its tag; one
            // without MEDIA is kept.
            if (!media.empty() && media.find("screen") == npos)
                continue;
            const std::string url = m_localSource ? href : resolveUrl(href);
            std::string block;
            if (loadStyleSheet(url, block, log)) {
                LogContextExitor context(log, "external_content");
                log.logData("contentLocation", url.c_str());
                log.logInfo("Successfully added content");
                out += block;
            } else {
                log.logError("Failed to download style sheet");
                log.logData("style_sheet_url", url.c_str());
                // The original tag stays, so the page still refers to the sheet that could not be
                // fetched.
                out += captured;
            }
            continue;
        }
        if (href.empty()) {
            out += captured;
            continue;
        }
        if (href == "#")
            href.clear();
        setTagAttributeValue(tag, "HREF", resolveUrl(href));
        out += tag;
    }
    out.append(html, done, npos);
    html.swap(out);
}

} // namespace vantrel
