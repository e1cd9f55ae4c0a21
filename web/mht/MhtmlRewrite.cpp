// The HTML passes of a web archive: scripts, frames, images, links, event attributes,
// backgrounds and server-side includes, each rewriting one kind of tag in the page text.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "web/mht/MhtText.h"
#include "web/mht/Mhtml.h"

namespace vantrel {

using namespace mhttext;

namespace {

// Runs `onTag` (captured tag text, result) on every tag that starts with `prefix` (ASCII case
// ignored); everything else is copied. A tag without its '>' runs to the end of the text.
template <class OnTag>
void tagPass(std::string &html, std::string_view prefix, bool closingQuoteEnds, OnTag onTag) {
    // With no match the text is left as it is and nothing is allocated.
    size_t at = ifind(html, prefix);
    if (at == npos)
        return;
    std::string out;
    // The extra eighth leaves room for rewritten tags, which usually grow when a relative
    // reference becomes an absolute one.
    out.reserve(html.size() + html.size() / 8);
    size_t done = 0;
    while (at != npos) {
        out.append(html, done, at - done);
        size_t end = tagEnd(html, at + prefix.size(), closingQuoteEnds);
        if (end == npos)
            end = html.size();
        // What the callback appends decides the fate of the tag: the captured text keeps it, a
        // rebuilt tag replaces it, and appending nothing deletes it.
        onTag(html.substr(at, end - at), out);
        done = end;
        // The search goes on in the source text behind the tag just handled, so whatever the
        // callback wrote is not scanned again.
        at = done < html.size() ? ifind(html, prefix, done) : npos;
    }
    out.append(html, done, npos);
    html.swap(out);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ASCII letters whatever the locale. removeAttribute uses this to tell an opening tag from a
// closing tag, a comment or a stray '<', which it copies as plain text.
bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Deletes the attribute `name` wherever it stands as an attribute name inside a tag, with its
// "=" and value. A tag starts at '<' followed by a letter and ends at its first unquoted '>'.
void removeAttribute(std::string &html, std::string_view name) {
    std::string out;
    out.reserve(html.size());
    size_t i = 0;
    const size_t n = html.size();
    while (i < n) {
        // After a tag, i stands on its '>', which is copied here together with the text up to the
        // next '<'.
        const size_t lt = html.find('<', i);
        // A '<' that is the last character opens no tag, and the letter test below needs one more
        // character to look at.
        if (lt == npos || lt + 1 >= n) {
            out.append(html, i, npos);
            break;
        }
        out.append(html, i, lt + 1 - i);
        i = lt + 1;
        if (!isLetter(html[i]))
            continue;
        // Inside a tag: copy quoted runs, look for the name after white space.
        while (i < n && html[i] != '>') {
            const char c = html[i];
            if (c == '"' || c == '\'') {
                // A quoted run is copied whole, so neither a '>' nor an event name inside a value
                // is taken for markup. A quote that is never closed carries the rest of the text
                // with it.
                const size_t close = html.find(c, i + 1);
                const size_t stop = close == npos ? n : close + 1;
                out.append(html, i, stop - i);
                i = stop;
                continue;
            }
            // This looks at the output rather than the input: after a removal the output still
            // ends with the white space or quote that stood before the deleted name, so an
            // attribute following directly is recognised too.
            const char before = out.empty() ? '\0' : out.back();
            const bool namePosition = isSpace(before) || before == '"' || before == '\'';
            if (namePosition && iequals(std::string_view(html).substr(i, name.size()), name)) {
                size_t after = i + name.size();
                const char next = after < n ? html[after] : '>';
                // The name has to end here. This keeps "onSelect" from matching the start of
                // "onSelectStart", whichever of the two is removed first.
                if (next == '=' || next == '>' || next == '/' || isSpace(next)) {
                    size_t k = after;
                    while (k < n && isSpace(html[k]))
                        ++k;
                    // Without a '=' the attribute has no value: after still points right behind
                    // the name, and the white space skipped by k stays in the text.
                    if (k < n && html[k] == '=') {
                        size_t v = k + 1;
                        while (v < n && isSpace(html[v]))
                            ++v;
                        if (v < n && (html[v] == '"' || html[v] == '\'')) {
                            // The value ends at the same kind of quote that opened it, so
                            // onclick="f('x')" goes as one piece. If that quote is never closed,
                            // the rest of the text is removed.
                            const size_t close = html.find(html[v], v + 1);
                            after = close == npos ? n : close + 1;
                        } else if (v == k + 1) {
                            while (v < n && html[v] != '>' && !isSpace(html[v]))
                                ++v;
                            // The white space before the name is already in the output, so the one
                            // after an unquoted value is dropped with it: "<p onclick=f() id=x>"
                            // becomes "<p id=x>".
                            after = (v < n && isSpace(html[v])) ? v + 1 : v;
                        }
                    }
                    i = after;
                    continue;
                }
            }
            out.push_back(c);
            ++i;
        }
    }
    html.swap(out);
}

// Spelling and order are free, since removeAttribute ignores case and matches whole names. These
// names are looked for on every call.
constexpr const char *kEventNames[] = {"onselectionchange",
                                       "onLoad",
                                       "onMouseOut",
                                       "onMouseOver",
                                       "onSelectStart",
                                       "onSelect",
                                       "onMoveEnd",
                                       "onMoveStart",
                                       "onMove",
                                       "onChange",
                                       "onClick",
                                       "onDblClick",
                                       "onMouseDown",
                                       "onMouseMove",
                                       "onMouseEnter",
                                       "onMouseLeave",
                                       "onResizeEnd",
                                       "onResizeStart",
                                       "onResize",
                                       "onAbort",
                                       "onDrop",
                                       "onfinish",
                                       "onstop",
                                       "onstart",
                                       "onscroll",
                                       "onpaste",
                                       "onhelp",
                                       "onBlur",
                                       "onDragDrop",
                                       "onErrorUpdate",
                                       "onError",
                                       "onFocusIn",
                                       "onFocusOut",
                                       "onFocus",
                                       "onKeyDown",
                                       "onKeyPress",
                                       "onKeyUp",
                                       "onReset",
                                       "onSubmit",
                                       "onUnload"};
// Every name here must begin with "onbefore": removeEventAttributes skips the whole list when that
// prefix is not in the page.
constexpr const char *kBeforeNames[] = {
    "onbeforeactivate",   "onbeforecopy",      "onbeforecut",
    "onbeforedeactivate", "onbeforeeditfocus", "onbeforepaste",
    "onbeforeprint",      "onbeforeunload",    "onbeforeupdate"};
constexpr const char *kMoreNames[] = {
    "onactivate",       "onafterprint",      "onafterupdate", "onbounce", "oncellchange",
    "oncontextmenu",    "oncontrolselect",   "oncopy",        "oncut",    "ondataavailable",
    "ondatasetchanged", "ondatasetcomplete", "ondeactivate"};
// Every name here must begin with "ondrag", which is the test that guards this list. "onDragDrop"
// is in the first list and does not depend on it.
constexpr const char *kDragNames[] = {"ondragend",  "ondragenter", "ondragleave",
                                      "ondragover", "ondragstart", "ondrag"};
constexpr const char *kLastNames[] = {"onfilterchange",   "onlayoutcomplete",   "onlosecapture",
                                      "onpropertychange", "onreadystatechange", "onrowenter",
                                      "onrowexit",        "onrowsdelete",       "onrowsinserted",
                                      "onmouseup",        "onmousewheel"};

} // namespace

// Returns a cleaned copy and leaves the captured text alone, so the passes can read attributes
// from the copy and still write the original back when they change nothing. m_debugTagCleaning
// selects the variant that also gets the log.
std::string Mhtml::canonicalTag(const std::string &captured, LogBase &log) const {
    if (m_debugTagCleaning) {
        StringBuffer out;
        HtmlHelp::cleanHtmlTag(captured.c_str(), out, &log);
        return std::string(out.getString(), static_cast<size_t>(out.getSize()));
    }
    std::string out;
    HtmlHelp::cleanHtmlTag(captured.data(), captured.size(), out);
    return out;
}

// With a local source the reference stays as written; otherwise resolveUrl turns it into the URL
// to use.
std::string Mhtml::resolveRef(const std::string &ref) {
    return m_localSource ? ref : resolveUrl(ref);
}

// Gives the text to write into an attribute for a resource: its "cid:" form when m_useCids is set,
// otherwise the URL itself. getContentId is called in both cases, before the setting is looked at.
std::string Mhtml::refValue(const std::string &url) {
    const std::string cid = getContentId(url);
    if (!m_useCids)
        return url;
    // Turned back into the URL at the end of the page unless the resource is packaged.
    m_unembedded.emplace("cid:" + cid, url);
    return "cid:" + cid;
}

// Rewrites SRC in tags starting with prefix. Tags that don't qualify are written back exactly as
// captured, not in their cleaned form.
void Mhtml::processSrcTags(std::string &html, const char *prefix, bool scriptsOnly, LogBase &log) {
    tagPass(html, prefix, false, [&](const std::string &captured, std::string &out) {
        std::string tag = canonicalTag(captured, log);
        std::string src = attribute(tag, "SRC");
        if (src.empty()) {
            out += captured;
            return;
        }
        // A lone "#" is resolved as an empty reference.
        const std::string url = resolveRef(src == "#" ? std::string() : src);
        if (scriptsOnly) {
            bool named = false;
            // The extension may stand anywhere in the resolved URL, so "lib.js?v=2" counts. ".htm"
            // also covers ".html", and ".asp" covers ".aspx".
            for (const char *ext : {".js", ".cfm", ".htm", ".vbs", ".asp"})
                named |= icontains(url, ext);
            if (!named) {
                out += captured;
                return;
            }
        }
        setTagAttributeValue(tag, "SRC", refValue(url));
        out += tag;
    });
}

// Takes script elements out so that the other passes don't see their text. When scripts are
// retained, each complete block is appended to scripts in page order and a marker holds its place;
// otherwise the blocks are dropped and no marker is written.
void Mhtml::extractScripts(std::string &html, Blocks &scripts) {
    const bool remove = !scriptsRetained();
    std::string out;
    size_t done = 0;
    for (size_t at = ifind(html, "<script"); at != npos; at = ifind(html, "<script", done)) {
        out.append(html, done, at - done);
        const size_t close = ifind(html, "</script>", at);
        if (close != npos) {
            if (!remove) {
                scripts.push_back(html.substr(at, close + 9 - at));
                out += "<vantrel_script>";
            }
            // The 9 is the length of "</script>".
            done = close + 9;
            continue;
        }
        const size_t gt = html.find('>', at);
        if (remove) {
            // A script without an end tag has no certain extent. The cut runs through the next
            // "-->" if there is one, else through the '>' of the opening tag, else to the end of
            // the text.
            const size_t comment = html.find("-->", at);
            done = comment != npos ? comment + 3 : (gt != npos ? gt + 1 : html.size());
        } else {
            // A retained script without an end tag gets no marker. Its opening tag is copied and
            // the search resumes behind it, so the loop moves on.
            const size_t stop = gt != npos ? gt + 1 : html.size();
            out.append(html, at, stop - at);
            done = stop;
        }
        if (done >= html.size())
            break;
    }
    // Each round of the loop moves done forward, so zero means that no script was found and the
    // text can stay as it is.
    if (done == 0 && out.empty())
        return;
    out.append(html, done < html.size() ? done : html.size(), npos);
    html.swap(out);
}

// Undoes extractScripts by position: the first marker still in the page gets the next block.
// Passes run in between must therefore keep the markers and their order, and scriptsRetained()
// must give the same answer in both calls.
void Mhtml::restoreScripts(std::string &html, Blocks &scripts) {
    if (scriptsRetained()) {
        for (const std::string &block : scripts)
            replaceFirst(html, "<vantrel_script>", block);
    } else {
        replaceAll(html, "<vantrel_script>", "");
    }
    // Emptied because extractScripts appends; old blocks would otherwise be matched with the
    // markers of the next text.
    scripts.clear();
}

// Makes frame sources absolute. Unlike processSrcTags it writes the URL and not a "cid:"
// reference, even when m_useCids is set.
void Mhtml::processFrames(std::string &html, const char *prefix, LogBase &log) {
    tagPass(html, prefix, false, [&](const std::string &captured, std::string &out) {
        std::string tag = canonicalTag(captured, log);
        const std::string src = attribute(tag, "SRC");
        if (src.empty()) {
            // A frame without SRC survives only when m_mhtForm is set; otherwise nothing is
            // appended and the tag disappears.
            if (m_mhtForm)
                out += captured;
            return;
        }
        const std::string url = resolveRef(src);
        // The result is dropped on purpose: the call is made for its effect, as the tag keeps the
        // URL.
        getContentId(url);
        setTagAttributeValue(tag, "SRC", url);
        out += tag;
    });
}

// Works like processFrames, including the removal of tags without SRC outside m_mhtForm, but the
// new value depends on m_embedImages and m_useCids.
void Mhtml::processImages(std::string &html, const char *prefix, LogBase &log) {
    tagPass(html, prefix, true, [&](const std::string &captured, std::string &out) {
        std::string tag = canonicalTag(captured, log);
        const std::string src = attribute(tag, "SRC");
        if (src.empty()) {
            if (m_mhtForm)
                out += captured;
            return;
        }
        const std::string url = resolveRef(src);
        std::string value = url;
        if (m_embedImages) {
            const std::string cid = getContentId(url);
            // Recorded whether or not m_useCids is set, while refValue records the pair only when
            // the "cid:" form is really written.
            m_unembedded.emplace("cid:" + cid, url);
            if (m_useCids)
                value = "cid:" + cid;
        }
        setTagAttributeValue(tag, "SRC", value);
        out += tag;
    });
}

// Makes the attribute called name absolute in tags starting with prefix. It has its own loop
// instead of tagPass because of the length limit on a tag.
void Mhtml::absolutizeLinks(std::string &html, const char *prefix, const char *name, LogBase &log) {
    const size_t prefixLength = std::char_traits<char>::length(prefix);
    size_t at = ifind(html, prefix);
    if (at == npos)
        return;
    std::string out;
    size_t done = 0;
    while (at != npos) {
        out.append(html, done, at - done);
        size_t end = tagEnd(html, at + prefixLength);
        // When no end is found, or the tag would exceed 900 characters, the first '>' is taken
        // instead. With at = 100 and end = 1200 the length is 1100, so the tag is cut there and
        // the text behind it is searched again for links.
        if (end == npos || end - at > 900) {
            const size_t gt = html.find('>', at + prefixLength);
            end = gt == npos ? html.size() : gt + 1;
        }
        const std::string captured = html.substr(at, end - at);
        // done and at move on before any of the continue statements below; otherwise the loop
        // would meet the same tag again.
        done = end;
        at = done < html.size() ? ifind(html, prefix, done) : npos;
        std::string tag = canonicalTag(captured, log);
        std::string value = attribute(tag, name);
        if (value.empty() || istarts(value, "mailto:")) {
            out += captured;
            continue;
        }
        // A script link is kept while scripts are retained. If they are not, its code is dropped
        // and the link is resolved as an empty reference, like "#" below.
        if (istarts(value, "javascript:")) {
            if (scriptsRetained()) {
                out += captured;
                continue;
            }
            value.clear();
        } else if (value == "#") {
            value.clear();
        }
        // This uses resolveUrl and not resolveRef, so links are resolved even when m_localSource
        // is set.
        setTagAttributeValue(tag, name, resolveUrl(value));
        out += tag;
    }
    out.append(html, done, npos);
    html.swap(out);
}

// Rewrites image names in the single-quoted strings of mouse-over handlers. It has to run before
// removeEventAttributes, which deletes those handlers. The prefix "<a" also takes in "<area".
void Mhtml::processMouseOverImages(std::string &html) {
    std::string out;
    size_t done = 0;
    for (size_t at = ifind(html, "<a"); at != npos; at = ifind(html, "<a", done)) {
        out.append(html, done, at - done);
        size_t end = tagEnd(html, at + 2);
        // The last character of the tag stays behind and is copied with the text that follows.
        end = end == npos ? html.size() : end - 1;
        std::string tag = html.substr(at, end - at);
        done = end;
        if (icontains(tag, "onmouseover")) {
            std::string rewritten;
            size_t pos = 0;
            for (size_t open = tag.find('\''); open != npos; open = tag.find('\'', pos)) {
                // Quotes are taken in pairs. An unpaired one ends the loop, and the remainder from
                // pos is appended unchanged below.
                const size_t close = tag.find('\'', open + 1);
                if (close == npos)
                    break;
                rewritten.append(tag, pos, open + 1 - pos);
                std::string text = tag.substr(open + 1, close - open - 1);
                // Five characters are the least that hold a name and a four-character ending:
                // "a.gif" is rewritten, ".gif" alone is not.
                if (text.size() >= 5) {
                    const std::string ext = lowered(text.substr(text.size() - 4));
                    if (ext == ".gif" || ext == ".jpg" || ext == ".bmp" || ext == ".png")
                        text = refValue(resolveRef(text));
                }
                rewritten += text;
                rewritten += '\'';
                pos = close + 1;
            }
            rewritten.append(tag, pos, npos);
            tag.swap(rewritten);
        }
        out += tag;
        if (done >= html.size())
            break;
    }
    out.append(html, done < html.size() ? done : html.size(), npos);
    html.swap(out);
}

// Deletes the listed handlers from all opening tags in the text, including any inside script
// strings that extractScripts has not taken out.
void Mhtml::removeEventAttributes(std::string &html) {
    // The plain search comes first because removeAttribute rebuilds the whole page. A hit anywhere
    // is enough to start it; removeAttribute then decides what is really an attribute.
    auto removeAll = [&html](const auto &names) {
        for (const char *name : names)
            if (icontains(html, name))
                removeAttribute(html, name);
    };
    removeAll(kEventNames);
    if (icontains(html, "onBefore"))
        removeAll(kBeforeNames);
    removeAll(kMoreNames);
    if (icontains(html, "ondrag"))
        removeAll(kDragNames);
    removeAll(kLastNames);
}

void Mhtml::processBackgroundAttributes(std::string &html, const char *prefix, LogBase &log) {
    tagPass(html, prefix, false, [&](const std::string &captured, std::string &out) {
        std::string tag = canonicalTag(captured, log);
        const std::string background = attribute(tag, "BACKGROUND");
        if (background.empty()) {
            out += captured;
            return;
        }
        const std::string url = resolveRef(background);
        // A background that points to an HTML page is not treated as an image, and the tag stays
        // as captured.
        if (isHtmlPageUrl(url)) {
            out += captured;
            return;
        }
        setTagAttributeValue(tag, "BACKGROUND", m_embedImages ? refValue(url) : url);
        out += tag;
    });
}

// Replaces include directives with the text of the named files, expanding each file before it is
// inserted. A file that can't be loaded doesn't stop the pass: its directive is removed and the
// result is still true.
bool Mhtml::processIncludes(std::string &text, const std::string &baseDir, int depth,
                            LogBase &log) {
    if (!icontains(text, "<!--#include"))
        return true;
    replaceAll(text, "<!--#INCLUDE", "<!--#include");
    std::string out;
    size_t done = 0;
    for (size_t at = ifind(text, "<!--#include"); at != npos;
         at = ifind(text, "<!--#include", done)) {
        out.append(text, done, at - done);
        const size_t end = text.find("-->", at);
        if (end == npos) {
            // An unfinished directive is copied through the next '>', or to the end of the text,
            // and then passed over.
            const size_t gt = text.find('>', at);
            const size_t stop = gt == npos ? text.size() : gt + 1;
            out.append(text, at, stop - at);
            done = stop;
            continue;
        }
        const std::string directive = text.substr(at, end + 3 - at);
        // done is already behind the directive here, so each continue below removes it.
        done = end + 3;
        log.logData("ssinclude", directive.c_str());
        const std::string file = attribute(canonicalTag(directive, log), "file");
        log.logData("filename", file.c_str());
        // This ends a file that includes itself: at depth kMaxNesting directives are no longer
        // loaded.
        if (depth >= kMaxNesting) {
            log.logError("Server-side includes nest too deep; the directive is removed.");
            continue;
        }
        // With baseDir "inc", "nav.html" becomes "inc/nav.html", while "/nav.html" is used as it
        // stands.
        const std::string path =
            (file.empty() || file[0] == '/' || baseDir.empty()) ? file : baseDir + "/" + file;
        DataBuffer bytes;
        if (file.empty() || !bytes.loadFileUtf8(path.c_str(), &log))
            continue;
        std::string included(reinterpret_cast<const char *>(bytes.getData2()), bytes.getSize());
        // Nested directives are resolved against the same baseDir, not against the directory of
        // the included file.
        processIncludes(included, baseDir, depth + 1, log);
        out += included;
    }
    out.append(text, done < text.size() ? done : text.size(), npos);
    text.swap(out);
    return true;
}

} // namespace vantrel
