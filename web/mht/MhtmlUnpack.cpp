// Unpacking an MHTML document (RFC 2557) into an HTML file and a directory of its parts, with
// the references of the HTML rewritten to the part files.
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "mime/message/MimeMessage2.h"
#include "platform/files/BeneathDir.h"
#include "web/mht/MhtText.h"
#include "web/mht/Mhtml.h"

#include <atomic>
#include <cctype>
#include <functional>
#include <set>

namespace vantrel {

using namespace mhttext;

namespace {

// Numbers the repeated part names of every unpack in the process.
std::atomic<int> g_nameCounter{1};

std::string headerUtf8(const MimeMessage2 &part, const char *name) {
    StringBuffer value;
    part.getHeaderFieldUtf8(name, value);
    return std::string(value.getString(), static_cast<size_t>(value.getSize()));
}

// The part's file name: the last component of its Content-Type name or Content-Location; one
// that is empty, "." or "..", or holds a control byte, becomes "part_" + index.
std::string partFilename(const MimeMessage2 &part, int index) {
    StringBuffer nameSb;
    part.getName(nameSb);
    std::string name(nameSb.getString(), static_cast<size_t>(nameSb.getSize()));
    if (name.empty()) {
        name = headerUtf8(part, "Content-Location").substr(0, 999);
        name = name.substr(0, name.find('?'));
        name = name.substr(0, name.find('#'));
    }
    // Both kinds of slash count, so "C:\tmp\a.gif" gives "a.gif". The result must be a single
    // component, because the caller joins it to the parts directory. A location ending in a slash
    // leaves an empty name and so falls to "part_" + index.
    const size_t slash = name.find_last_of("/\\");
    if (slash != npos)
        name.erase(0, slash + 1);
    bool bad = name.empty() || name == "." || name == "..";
    for (unsigned char c : name)
        bad |= c < 0x20 || c == 0x7F;
    return bad ? "part_" + std::to_string(index) : name;
}

// A name not used before in this run: "_" + the process-wide counter goes before the first
// "." (or at the end).
std::string uniqueName(const std::string &name, std::set<std::string> &used) {
    // Each try starts again from the original name, so numbers do not pile up. With the counter at
    // 7 and both names taken, "a.b.gif" becomes "a_7.b.gif" and then "logo" becomes "logo_8". The
    // set belongs to one unpack, while the counter is shared by all threads.
    std::string candidate = name;
    while (used.count(candidate)) {
        std::string number(1, '_');
        number += std::to_string(g_nameCounter.fetch_add(1));
        const size_t dot = name.find('.');
        candidate = name;
        candidate.insert(dot == npos ? candidate.size() : dot, number);
    }
    used.insert(candidate);
    return candidate;
}

bool writeBeneath(const platform::BeneathDir &root, const std::string &rel, const void *data,
                  size_t size, LogBase &log) {
    platform::BeneathFile file;
    // The steps short-circuit, so commit runs only after all the data was written; a failure at
    // any step abandons the file and is logged.
    if (!file.create(root, rel) || !file.file().writeAll(data, size) ||
        !file.commit(false, nullptr)) {
        file.abandon();
        log.logError("Failed to write file");
        log.logData("filename", rel.c_str());
        return false;
    }
    return true;
}

std::string bodyText(const MimeMessage2 &part) {
    const DataBuffer &body = part.getBodyDb();
    if (body.getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(body.getData2()), body.getSize());
}

// The page's references now name files beside it, which a <base href> would send back to the
// web server: each <base> tag goes, or keeps only its target.
void dropBaseUrls(std::string &html) {
    std::string out;
    // Marks how far the input has been dealt with: everything before it was either copied to the
    // output or dropped as part of a tag.
    size_t done = 0;
    for (size_t at = ifind(html, "<base"); at != npos; at = ifind(html, "<base", at + 1)) {
        // The character after "<base" must end the tag name, otherwise "<basefont>" would be taken
        // for a base tag.
        if (at + 5 < html.size() && html[at + 5] != '>' &&
            !std::isspace(static_cast<unsigned char>(html[at + 5])))
            continue;
        size_t end = tagEnd(html, at + 5);
        // A tag that is never closed runs to the end of the text.
        if (end == npos)
            end = html.size();
        std::string canonical;
        HtmlHelp::cleanHtmlTag(html.data() + at, end - at, canonical);
        out.append(html, done, at - done);
        std::string target = attribute(canonical, "TARGET");
        replaceAll(target, "\"", "&quot;");
        if (!target.empty())
            out += "<base target=\"" + target + "\">";
        done = end;
        if (done >= html.size())
            break;
    }
    // Still zero when no tag was handled, in which case the text stays as it is.
    if (done == 0)
        return;
    out.append(html, done, npos);
    html.swap(out);
}

} // namespace

bool Mhtml::unpackMhtFile(const char *path, const char *unpackDir, const char *htmlFilename,
                          const char *partsSubDir, LogBase *logIn) {
    LogNull nullLog;
    LogBase &log = logIn ? *logIn : nullLog;
    DataBuffer bytes;
    // The ANSI load is tried only when the UTF-8 one fails; a null path is passed on as an empty
    // one.
    if (!bytes.loadFileUtf8(path ? path : "", &log) && !bytes.loadFileAnsi(path ? path : "", &log))
        return false;
    StringBuffer text;
    text.appendDb(bytes);
    // Only this route replaces NULs; a caller that goes straight to unpackMhtText has its text
    // parsed as given.
    text.replaceNulsWithSpaces();
    return unpackMhtText(text, unpackDir, htmlFilename, partsSubDir, &log);
}

// Returns false for empty text, for names that splitName refuses and for an unusable unpack
// directory. Past those checks it returns true, and a part or page that cannot be written is only
// logged, so true does not mean that every file exists.
bool Mhtml::unpackMhtText(const StringBuffer &text, const char *unpackDirIn,
                          const char *htmlFilenameIn, const char *partsSubDirIn, LogBase *logIn) {
    LogNull nullLog;
    LogBase &log = logIn ? *logIn : nullLog;
    if (text.getSize() == 0)
        return false;
    const std::string unpackDir = unpackDirIn && *unpackDirIn ? unpackDirIn : ".";
    std::string htmlFilename = htmlFilenameIn ? htmlFilenameIn : "";
    std::string partsDir = partsSubDirIn ? partsSubDirIn : "";
    // Names are split and joined with "/" below, so backslashes are turned first. Trailing slashes
    // go so that "files/" and "files" both give references such as "files/a.gif".
    replaceAll(htmlFilename, "\\", "/");
    replaceAll(partsDir, "\\", "/");
    while (!partsDir.empty() && partsDir.back() == '/')
        partsDir.pop_back();
    // The split results are not used here; the calls serve as a check of both names, made before
    // any directory is created.
    std::string parent, leaf;
    if (!platform::BeneathDir::splitName(htmlFilename, parent, leaf) ||
        !platform::BeneathDir::splitName(partsDir, parent, leaf)) {
        log.logError("The HTML file and the parts directory must lie inside the unpack directory.");
        log.logData("htmlFilename", htmlFilename.c_str());
        log.logData("partsSubDir", partsDir.c_str());
        return false;
    }
    platform::BeneathDir root;
    if (!ensureDirectory(unpackDir.c_str(), &log) || !root.open(unpackDir.c_str())) {
        log.logError("Failed to set current directory");
        log.logData("unpackDir", unpackDir.c_str());
        return false;
    }

    MimeMessage2 message;
    message.loadMimeSb(text, &log);
    MimeMessage2 *related = nullptr;
    // The search for the multipart/related container goes from the first part of a mixed or
    // alternative wrapper, to findMultipartRelated, to the message itself, so the pointer is never
    // null below. The page is chosen the same way, ending with the message's own body when there
    // are no parts.
    if (message.isMultipartMixed() || message.isMultipartAlternative()) {
        MimeMessage2 *first = message.getPart(0);
        if (first && first->isMultipartRelated())
            related = first;
    }
    if (!related)
        related = message.findMultipartRelated();
    if (!related)
        related = &message;
    MimeMessage2 *htmlPart = related->findHtmlPart();
    if (!htmlPart)
        htmlPart = related->getPart(0);
    if (!htmlPart)
        htmlPart = &message;
    std::string html = bodyText(*htmlPart);
    const bool savedByIe =
        icontains(headerUtf8(message, "From"), "Saved by Microsoft Internet Explorer");

    // Turns the page from UTF-8 (code page 65001) into the charset it declares, so that its bytes
    // agree with its own declaration. With no charset, "utf-8" or a name without a code page it is
    // left alone, as it is when conversion fails or yields nothing from a non-empty page.
    auto convertCharset = [&html]() {
        StringBuffer sb, charset;
        sb.appendN(html.data(), static_cast<int>(html.size()));
        HtmlHelp::getCharset(sb, charset);
        if (charset.getSize() == 0 || charset.equals("utf-8"))
            return;
        const int32_t codePage = CharsetNaming::charsetToCodePage(charset.getString());
        if (codePage == 0)
            return;
        EncodingConvert conv;
        DataBuffer out;
        if (conv.EncConvert(65001, codePage, html.data(), static_cast<uint32_t>(html.size()),
                            out) &&
            (out.getSize() > 0 || html.empty()))
            html.assign(reinterpret_cast<const char *>(out.getData2()), out.getSize());
    };
    // The last step for the page in both branches: it expects the references to be rewritten
    // already, since it removes the base URL they were relative to. For "pages/index.html" it
    // creates "pages" first.
    auto writeHtml = [&]() {
        dropBaseUrls(html);
        StringBuffer sb;
        sb.appendN(html.data(), static_cast<int>(html.size()));
        sb.toCRLF();
        std::string parentDir, name;
        platform::BeneathDir::splitName(htmlFilename, parentDir, name);
        if (!parentDir.empty())
            root.makeDirs(parentDir);
        writeBeneath(root, htmlFilename, sb.getString(), static_cast<size_t>(sb.getSize()), log);
    };
    // A failure here does not end the unpack: the page is still written, while writePart returns
    // false for every part.
    const bool partsDirMade = root.makeDirs(partsDir);
    if (!partsDirMade) {
        log.logError("Failed to create the parts directory");
        log.logData("partsSubDir", partsDir.c_str());
    }
    std::set<std::string> used;

    // Frames and other HTML parts lie in the parts directory beside the files they name: their
    // references get the bare file names, and their <base> URLs go as the page's do.
    auto isSubPage = [htmlPart](const MimeMessage2 *part) {
        return part != htmlPart && iequals(part->getContentType(), "text/html");
    };
    // Parts other than HTML sub-pages are written byte for byte. A sub-page is edited in a copy
    // through the branch's own rewrite rule, with an empty prefix because it sits beside its
    // targets: the page says "files/logo.gif" where a frame says "logo.gif".
    auto writePart = [&](const MimeMessage2 &part, const std::string &name,
                         const std::function<void(std::string &, const std::string &)> &rewrite) {
        if (!partsDirMade)
            return false;
        const std::string rel = partsDir + "/" + name;
        if (!isSubPage(&part)) {
            const DataBuffer &body = part.getBodyDb();
            return writeBeneath(root, rel, body.getData2(), body.getSize(), log);
        }
        std::string text = bodyText(part);
        rewrite(text, "");
        dropBaseUrls(text);
        return writeBeneath(root, rel, text.data(), text.size(), log);
    };

    if (savedByIe) {
        // All names are settled before the first part is written, because a sub-page may refer to
        // a part that comes after it.
        std::vector<std::pair<const MimeMessage2 *, std::string>> named;
        for (int i = 0; i < related->getNumParts(); ++i) {
            const MimeMessage2 *part = related->getPart(i);
            if (part && part != htmlPart)
                named.emplace_back(part, uniqueName(partFilename(*part, i + 1), used));
        }
        // Kept in the same order as the named parts, so that one index serves both lists in the
        // write loop.
        std::vector<std::pair<std::string, std::string>> kept;
        for (const auto &[part, name] : named)
            kept.emplace_back(name, headerUtf8(*part, "Content-Location"));
        auto rewrite = [&kept](std::string &text, const std::string &prefix) {
            for (const auto &[name, location] : kept)
                if (!location.empty())
                    replaceAll(text, location, prefix + name);
        };
        // Sub-pages are rewritten against the full list while the parts are being written. The
        // swap then leaves only the parts that reached the disk, and since the rewrite lambda
        // holds the list by reference, the page keeps the original location of a part that failed.
        std::vector<std::pair<std::string, std::string>> written;
        for (size_t i = 0; i < named.size(); ++i)
            if (writePart(*named[i].first, named[i].second, rewrite))
                written.push_back(kept[i]);
        kept.swap(written);
        rewrite(html, partsDir + "/");
        convertCharset();
        writeHtml();
        return true;
    }

    convertCharset();
    // The rewrite below looks for the exact text src=" and the like, so a single space on either
    // side of the equals sign is removed first.
    for (const char *attr : {"src", "href", "background"}) {
        const std::string a(attr);
        ireplaceAll(html, a + " =\"", a + "=\"");
        ireplaceAll(html, a + "= \"", a + "=\"");
    }
    // How the references to each part are found: by its Content-ID (and a frame's whole
    // Content-Location) or by the path or last segment of its Content-Location.
    struct Reference {
        // The text to look for. When both flags are false the rewrite passes the entry over,
        // though its part still gets a name and is written.
        std::string match;
        std::string location;
        bool byContentId = false;
        bool byLocation = false;
        std::string name;
    };
    std::vector<Reference> references;
    // Indexed by part number rather than by position in the reference list, since null parts get
    // no entry there. Slot 0 stays empty: this branch neither names nor writes part 0.
    std::vector<std::string> names(static_cast<size_t>(std::max(related->getNumParts(), 0)));
    for (int i = 1; i < related->getNumParts(); ++i) {
        MimeMessage2 *part = related->getPart(i);
        if (!part)
            continue;
        const std::string context = "part_" + std::to_string(i);
        LogContextExitor exitor(log, context.c_str());
        Reference r;
        r.match = headerUtf8(*part, "Content-ID");
        // "<img1@x>" becomes "img1@x", the form that follows "cid:" in a reference.
        replaceAll(r.match, "<", " ");
        replaceAll(r.match, ">", " ");
        trim(r.match);
        r.byContentId = !r.match.empty();
        if (r.byContentId) {
            r.location = headerUtf8(*part, "Content-Location");
        } else {
            r.match = headerUtf8(*part, "Content-Location");
            if (istarts(r.match, "CID:")) {
            } else if (istarts(r.match, "http:") || istarts(r.match, "https:")) {
                StringBuffer path;
                VantrelUrl::getPathFromUrl(r.match.c_str(), path);
                r.match.assign(path.getString(), static_cast<size_t>(path.getSize()));
                r.byLocation = true;
            } else if (r.match.find('/') != npos) {
                // Keeps the last segment: "img/b.gif" is looked for as "b.gif".
                r.match.erase(0, r.match.rfind('/') + 1);
                r.byLocation = true;
            }
        }
        log.logData("CID", r.match.c_str());
        r.name = uniqueName(partFilename(*part, i + 1), used);
        names[static_cast<size_t>(i)] = r.name;
        log.logData("Name", (partsDir + "/" + r.name).c_str());
        log.logData("ContentType", part->getContentType());
        references.push_back(std::move(r));
    }
    // Content-ID references are replaced wherever they occur, in both spellings of the scheme.
    // Locations are replaced only as a complete quoted attribute value, so "b.gif" does not touch
    // "ab.gif" or running text. An empty match is skipped, as it would give every src="" a file
    // name.
    auto rewrite = [&references](std::string &text, const std::string &prefix) {
        for (const Reference &r : references) {
            const std::string ref = prefix + r.name;
            if (r.byContentId) {
                replaceAll(text, "cid:" + r.match, ref);
                replaceAll(text, "CID:" + r.match, ref);
                // Frames refer to their part by its whole Content-Location.
                if (!r.location.empty())
                    for (const char *attr : {"src=\"", "href=\""})
                        ireplaceAll(text, attr + r.location + "\"", attr + ref + "\"");
            } else if (r.byLocation && !r.match.empty()) {
                for (const char *attr : {"src=\"", "href=\"", "background=\""})
                    ireplaceAll(text, attr + r.match + "\"", attr + ref + "\"");
            }
        }
    };
    rewrite(html, partsDir + "/");
    writeHtml();
    for (int i = 1; i < related->getNumParts(); ++i)
        if (const MimeMessage2 *part = related->getPart(i))
            writePart(*part, names[static_cast<size_t>(i)], rewrite);
    return true;
}

} // namespace vantrel
