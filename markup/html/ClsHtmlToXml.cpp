/*
 * Turns HTML into XML by parsing it into a UTF-8 tree, labelling the tree with an encoding and
 * having it write itself. ToXml works on the text held in m_html and returns a string, while
 * ConvertFile goes from file to file, leaves m_html alone and also chooses the code pages to read
 * and write. Both use m_parse, so tag-dropping and nbsp settings must be made before a conversion.
 * describeForms and collectLinks instead walk a tree the caller supplies.
 */
#include "include/markup/ClsHtmlToXml.h"

#include "include/foundation/ClsStringArray.h"
#include "include/markup/ClsXml.h"
#include "markup/html/Html.h"
#include "markup/xml/AttributeSet.h"
#include "markup/xml/TreeNode.h"

#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/CF.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/unicode/Utf8.h"
#include "platform/system/CodePages.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

constexpr int kUtf8 = 65001;
constexpr int kLatin1 = 28591;
constexpr int kUsAscii = 20127;

// The process's ANSI code page; plain US-ASCII counts as its Latin-1 superset.
int ansiCodePage() {
    const int cp = platform::getAnsiCodePage();
    return cp == kUsAscii ? kLatin1 : cp;
}

// Code pages whose text has zero bytes between ASCII characters: a charset named in 8-bit
// text cannot be one of them.
bool isWideCodePage(int cp) {
    return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp == 65005 || cp == 65006;
}

bool isUnicodeCodePage(int cp) {
    return cp == kUtf8 || cp == 65000 || isWideCodePage(cp);
}

// The code page a page's bytes are read in when a charset names it: unknown names are read as
// ISO-8859-1 (as when none is named), and a wide charset named in 8-bit text as UTF-8.
int readingCodePage(int named) {
    if (named == 0)
        return kLatin1;
    // A META tag found by scanning single bytes shows the page is not really wide; one naming
    // 1200, for example, is read as 65001.
    return isWideCodePage(named) ? kUtf8 : named;
}

const char kReplacement[] = "\xEF\xBF\xBD";

// The bytes (up to a zero byte) as UTF-8 text; what does not decode becomes U+FFFD, so no
// byte is silently lost and the text is well-formed.
std::string toUtf8(const unsigned char *bytes, size_t count, int codePage) {
    // The cut also removes the terminator that ConvertFile appends to the file's bytes.
    if (const void *zero = std::memchr(bytes, 0, count))
        count = static_cast<size_t>(static_cast<const unsigned char *>(zero) - bytes);
    std::string out;
    if (codePage == kUtf8) {
        out.reserve(count);
        for (size_t i = 0; i < count;) {
            const int available = static_cast<int>(count - i > 4 ? 4 : count - i);
            const int n = utf8SequenceLength(bytes + i, available);
            if (n >= 1 && isLegalUtf8(bytes + i, n)) {
                out.append(reinterpret_cast<const char *>(bytes + i), static_cast<size_t>(n));
            } else {
                out += kReplacement;
            }
            // An illegal sequence is skipped as a unit and leaves one U+FFFD; the minimum step of
            // one keeps the loop moving when no length was found.
            i += static_cast<size_t>(n < 1 ? 1 : n);
        }
        return out;
    }
    EncodingConvert convert;
    convert.setErrorAction(EncodingConvert::kSubstitute);
    convert.setErrorBytes(kReplacement, 3);
    DataBuffer utf8;
    convert.EncConvert(codePage, kUtf8, bytes, static_cast<uint32_t>(count), utf8);
    if (utf8.getSize() > 0)
        out.assign(reinterpret_cast<const char *>(utf8.getData2()), utf8.getSize());
    return out;
}

// Whether the UTF-8 character converts into the code page as itself (not as a best fit).
bool fits(const char *utf8, size_t length, int codePage) {
    DataBuffer ignored;
    return EncodingConvert().convertExactly(kUtf8, codePage, utf8, static_cast<uint32_t>(length),
                                            ignored);
}

// The name with every character the code page cannot hold replaced by '_'; false when it
// needed no change.
bool convertibleName(const char *name, int codePage, std::string &out) {
    // out is filled in either case, so a caller may use it even when the result is false, as
    // makeNamesConvertible does for attributes. For ISO-8859-1 the name "prix€" becomes "prix_"
    // and the result is true.
    out.clear();
    bool changed = false;
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < length;) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        const int available = static_cast<int>(length - i > 4 ? 4 : length - i);
        const int n = utf8SequenceLength(p + i, available);
        const size_t step = static_cast<size_t>(n < 1 ? 1 : n);
        if (fits(name + i, step, codePage)) {
            out.append(name + i, step);
        } else {
            out += '_';
            changed = true;
        }
        i += step;
    }
    return changed;
}

// Gives every tag and attribute name of the tree only characters of the code page, so that no
// name needs a character reference (which names cannot hold). Names that become equal are
// dropped by the writer as repeated attributes.
void makeNamesConvertible(TreeNode *root, int codePage) {
    std::vector<TreeNode *> stack{root};
    std::string name;
    StringBuffer attrName, attrValue;
    while (!stack.empty()) {
        TreeNode *node = stack.back();
        stack.pop_back();
        if (convertibleName(node->getTag(), codePage, name))
            node->setTag(name.c_str());
        bool anyChanged = false;
        std::vector<std::pair<std::string, std::string>> attributes;
        for (int i = 0; i < node->getNumAttributes(); ++i) {
            node->getAttributeName(i, attrName);
            node->getAttributeValue(i, attrValue);
            // The call stands before the || because it must run for every attribute: it fills
            // name, which the next line stores.
            anyChanged = convertibleName(attrName.getString(), codePage, name) || anyChanged;
            attributes.emplace_back(name, attrValue.getString());
        }
        if (anyChanged) {
            // The whole list is rebuilt from the copy, not just the changed names, so the
            // attributes are added back in their original order.
            node->removeAllAttributes();
            for (const auto &[n, v] : attributes)
                node->addAttribute(n.c_str(), v.c_str());
        }
        for (int i = node->getNumChildren() - 1; i >= 0; --i)
            stack.push_back(node->getChild(i));
    }
}

// Writes the writer's UTF-8 XML in the code page. A character the code page cannot hold is
// written as a character reference: in text and attribute values as it is, inside a CDATA
// section between two sections ("]]>&#N;<![CDATA["), so the document keeps its meaning.
void encodeWithReferences(const StringBuffer &xml, int codePage, DataBuffer &out) {
    // Where the scan stands in the markup, since that decides what may stand for a character that
    // does not fit. Markup is tracked by ASCII bytes alone, which never occur inside a multi-byte
    // UTF-8 character.
    enum class Context { Text, Tag, Value, Cdata };
    EncodingConvert convert;
    auto emit = [&](const char *p, size_t n) {
        if (n > 0)
            convert.EncConvert(kUtf8, codePage, p, static_cast<uint32_t>(n), out);
    };
    const char *s = xml.getString();
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    const size_t length = static_cast<size_t>(xml.getSize());
    Context context = Context::Text;
    // Start of the bytes not yet written. Characters that fit only move i on, so a whole stretch
    // goes through the converter in one call.
    size_t run = 0;
    for (size_t i = 0; i < length;) {
        const char c = s[i];
        if (u[i] < 0x80) {
            switch (context) {
            case Context::Text:
                if (c == '<')
                    context =
                        std::strncmp(s + i, "<![CDATA[", 9) == 0 ? Context::Cdata : Context::Tag;
                // Eight here and one from the shared ++i below step over the nine characters of
                // the opening mark.
                if (context == Context::Cdata)
                    i += 8;
                break;
            case Context::Tag:
                if (c == '"')
                    context = Context::Value;
                else if (c == '>')
                    context = Context::Text;
                break;
            case Context::Value:
                // A '>' inside a quoted value does not end the tag, which is why values have a
                // state of their own.
                if (c == '"')
                    context = Context::Tag;
                break;
            case Context::Cdata:
                if (std::strncmp(s + i, "]]>", 3) == 0) {
                    context = Context::Text;
                    i += 2;
                }
                break;
            }
            ++i;
            continue;
        }
        const int available = static_cast<int>(length - i > 4 ? 4 : length - i);
        const int n = utf8SequenceLength(u + i, available);
        const size_t step = static_cast<size_t>(n < 1 ? 1 : n);
        if (fits(s + i, step, codePage)) {
            i += step;
            continue;
        }
        emit(s + run, i - run);
        uint32_t cp = 0;
        DataBuffer one, utf32;
        one.append(s + i, static_cast<uint32_t>(step));
        // Anything but exactly one decoded character leaves cp at 0, which is written as '_'
        // below. For the euro sign the four bytes are AC 20 00 00, so cp is 0xAC + 0x2000 = 8364
        // and the reference is "&#8364;".
        if (utf8ToUtf32LE(one, utf32) && utf32.getSize() == 4) {
            const unsigned char *b = utf32.getData2();
            cp = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        }
        const std::string reference = "&#" + std::to_string(cp) + ";";
        std::string replacement;
        // Inside a tag but outside a value a reference is not allowed, so '_' is used. The CDATA
        // form closes and reopens the section, so context stays Cdata for the bytes that follow.
        if (context == Context::Tag || cp == 0)
            replacement = "_";
        else if (context == Context::Cdata)
            replacement = "]]>" + reference + "<![CDATA[";
        else
            replacement = reference;
        emit(replacement.data(), replacement.size());
        i += step;
        run = i;
    }
    emit(s + run, length - run);
}

// Whether the text is an encoding name as XML writes one: a letter, then letters, digits,
// '.', '_' and '-'.
bool isEncodingName(const StringBuffer &name) {
    const char *s = name.getString();
    if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z')))
        return false;
    // Comparing with the size also rejects a name with a zero byte inside, where strspn stops
    // early. "utf-8" passes and "utf 8" does not.
    return std::strspn(s, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
           static_cast<size_t>(name.getSize());
}

// The page's META charset when it names a known code page; empty otherwise.
void knownMetaCharset(const char *page, StringBuffer &charset, int &codePage) {
    // On return either both results are set or the charset is empty and the code page 0, so
    // callers may test either one.
    HtmlHelp::getCharsetFromHtml(page, charset);
    charset.trimWhitespace();
    codePage = charset.getSize() > 0 ? CharsetNaming::charsetToCodePage(charset.getString()) : 0;
    if (codePage == 0)
        charset.clear();
}

// Lower-cases ASCII letters only, so UTF-8 text stays well-formed.
void lowerAscii(std::string &s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
}

// CR and LF as blanks, runs of blanks as one, both ends trimmed.
std::string squeezed(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
        // A blank is kept only after a non-blank, so " Red \r\n Car " grows to "Red Car " and the
        // loop below removes the one blank left at the end. Tabs are not treated as blanks.
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string attributeOf(const TreeNode *node, const char *name) {
    StringBuffer value;
    node->getAttributeValueByName(name, value);
    return std::string(value.getString(), static_cast<size_t>(value.getSize()));
}

// The nodes below `top` (not `top` itself) in document order.
template <class Visit> void forEachBelow(TreeNode *top, Visit visit) {
    // Children are pushed last first so that the first is popped first: with children A and B, and
    // A1 under A, the visits run A, A1, B. A node's children are read after its visit, so the
    // visitor must leave the node alive.
    std::vector<TreeNode *> stack;
    for (int i = top->getNumChildren() - 1; i >= 0; --i)
        stack.push_back(top->getChild(i));
    while (!stack.empty()) {
        TreeNode *node = stack.back();
        stack.pop_back();
        visit(node);
        for (int i = node->getNumChildren() - 1; i >= 0; --i)
            stack.push_back(node->getChild(i));
    }
}

} // namespace

ClsHtmlToXml::ClsHtmlToXml() = default;
ClsHtmlToXml::~ClsHtmlToXml() = default;

HtmlParse &ClsHtmlToXml::getParser() {
    return m_parse;
}

// A bare opening anchor with no attributes is turned into a closing one; "<a href=...>" does not
// match and stays. put_Html and setHtmlUtf8 run this after storing the text, so get_Html returns
// the rewritten form.
void ClsHtmlToXml::rewriteAnchors() {
    m_html.replaceAllOccurancesUtf8("<a>", "</a>");
    m_html.replaceAllOccurancesUtf8("<A>", "</a>");
}

void ClsHtmlToXml::get_Html(XString &out) {
    checkObject();
    out.copyFromX(m_html);
}

void ClsHtmlToXml::put_Html(XString &html) {
    checkObject();
    m_html.copyFromX(html);
    rewriteAnchors();
}

void ClsHtmlToXml::setHtmlUtf8(const char *html) {
    checkObject();
    m_html.setFromUtf8(html);
    rewriteAnchors();
}

void ClsHtmlToXml::get_XmlCharset(XString &out) {
    checkObject();
    out.setFromUtf8(m_xmlCharset.getString());
}

void ClsHtmlToXml::put_XmlCharset(XString &charset) {
    checkObject();
    m_xmlCharset.setString(charset.getUtf8());
}

int ClsHtmlToXml::get_Nbsp() {
    return m_parse.getNbspMode();
}

void ClsHtmlToXml::put_Nbsp(int mode) {
    m_parse.setNbspMode(mode);
}

bool ClsHtmlToXml::get_DropCustomTags() {
    return m_parse.getDropCustomTags();
}

void ClsHtmlToXml::DropCustomTags() {
    m_parse.dropCustomTags();
}

void ClsHtmlToXml::UndropCustomTags() {
    m_parse.undropCustomTags();
}

void ClsHtmlToXml::get_VersionX(XString &out) {
    StringBuffer version;
    getVersion(version);
    out.setFromUtf8(version.getString());
}

void ClsHtmlToXml::getVersion(StringBuffer &out) {
    out.append("1.0.0");
}

void ClsHtmlToXml::DropTagType(XString &name) {
    m_parse.dropTagType(name.getAnsi());
}

void ClsHtmlToXml::DropTagType(const char *name) {
    m_parse.dropTagType(name);
}

void ClsHtmlToXml::UndropTagType(XString &name) {
    m_parse.undropTagType(name.getAnsi());
}

void ClsHtmlToXml::DropTextFormattingTags() {
    m_parse.dropTextFormattingTags();
}

void ClsHtmlToXml::UndropTextFormattingTags() {
    m_parse.undropTextFormattingTags();
}

// The page is decoded before it is stored, because m_html is set from UTF-8. Its own META charset
// decides the decoding, with ISO-8859-1 when it names none or an unknown one. XmlCharset plays no
// part here.
void ClsHtmlToXml::SetHtmlBytes(const DataBuffer &bytes) {
    checkObject();
    StringBuffer page;
    page.appendDb(bytes);
    StringBuffer charset;
    int named = 0;
    knownMetaCharset(page.getString(), charset, named);
    const std::string utf8 = toUtf8(bytes.getData2(), bytes.getSize(),
                                    charset.getSize() > 0 ? readingCodePage(named) : kLatin1);
    m_html.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
}

bool ClsHtmlToXml::SetHtmlFromFile(XString &path) {
    checkObject();
    std::string file;
    // The path is first converted without a log. Only when that fails is the log context opened
    // and the conversion repeated, so that the reason is recorded.
    if (!CF::xPathToUtf8(path, file, nullptr)) {
        FacadeContext ctx(*this, "SetHtmlFromFile");
        CF::xPathToUtf8(path, file, &getLog());
        return false;
    }
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(file.c_str(), nullptr))
        return false;
    SetHtmlBytes(bytes);
    return true;
}

bool ClsHtmlToXml::ToXml(XString &out) {
    checkObject();
    FacadeContext ctx(*this, "ToXml");
    out.clear();
    return convertToXml(out);
}

// m_html is parsed as UTF-8 whatever form it is held in, and the charset is only a label in the
// result, whose text is handed over as UTF-8.
bool ClsHtmlToXml::convertToXml(XString &out) {
    // The tree holds UTF-8: text held in the ANSI code page is read through its UTF-8 form.
    const int codePage = m_html.isAnsiValid() ? ansiCodePage() : kUtf8;
    const char *page = m_html.getUtf8();
    std::unique_ptr<TreeNode> root(m_parse.buildTree(page, kUtf8));
    if (!root) {
        getLog().logError("Failed to parse HTML");
        return false;
    }
    StringBuffer label;
    // The label comes from XmlCharset, else from the page's META charset, else from the code page
    // m_html was held in. Unlike in ConvertFile, a set XmlCharset is not checked against the known
    // charsets.
    if (m_xmlCharset.getSize() > 0)
        label.setSb(m_xmlCharset);
    else
        HtmlHelp::getCharsetFromHtml(page, label);
    if (label.getSize() == 0)
        CharsetNaming::codePageToCharset(static_cast<uint32_t>(codePage), label);
    root->setEncoding(label.getString());
    StringBuffer xml;
    root->getXml(xml, 0, &getLog());
    out.setFromUtf8N(xml.getString(), xml.getSize());
    return true;
}

// Charset choice, parsing and encoding all happen in memory before the single write at the end, so
// a failure in reading, in charset lookup or in parsing leaves the output file untouched.
bool ClsHtmlToXml::ConvertFile(XString &inPath, XString &outPath) {
    checkObject();
    FacadeContext ctx(*this, "ConvertFile");
    LogBase &log = getLog();
    std::string in, outName;
    if (!CF::xPathToUtf8(inPath, in, &log) || !CF::xPathToUtf8(outPath, outName, &log))
        return false;
    DataBuffer bytes;
    if (!bytes.loadFileUtf8(in.c_str(), &log))
        return false;
    // The charset search needs zero-terminated text. The pointer is taken after the append, which
    // may move the buffer.
    bytes.appendChar(0);
    const char *page = reinterpret_cast<const char *>(bytes.getData2());

    // The charset the declaration names, and the code pages to read and to write in.
    StringBuffer meta;
    int metaCodePage = 0;
    knownMetaCharset(page, meta, metaCodePage);
    StringBuffer label;
    int writeCodePage = kLatin1;
    int readCodePage = kLatin1;
    if (m_xmlCharset.getSize() > 0) {
        label.setSb(m_xmlCharset);
        label.trimWhitespace();
        writeCodePage = CharsetNaming::charsetToCodePage(label.getString());
        if (writeCodePage == 0) {
            // XML in a charset no reader knows could not be read back.
            log.logError("The XmlCharset is not a known charset.");
            log.logData("charset", m_xmlCharset.getString());
            return false;
        }
        // META describes the bytes that are there, while XmlCharset describes the result, so META
        // wins for reading. With XmlCharset "utf-8" and META "windows-1252" the page is read in
        // 1252 and written in 65001; without META it is read in 65001 as well.
        readCodePage = readingCodePage(metaCodePage != 0 ? metaCodePage : writeCodePage);
    } else if (metaCodePage != 0) {
        label.setSb(meta);
        writeCodePage = metaCodePage;
        readCodePage = readingCodePage(metaCodePage);
    } else {
        label.setString("iso-8859-1");
    }
    // A charset may be known and still be spelled in a way an XML declaration cannot hold; the
    // code page's own name then replaces it.
    if (!isEncodingName(label))
        CharsetNaming::codePageToCharset(static_cast<uint32_t>(writeCodePage), label);

    const std::string utf8 = toUtf8(bytes.getData2(), bytes.getSize(), readCodePage);
    std::unique_ptr<TreeNode> root(m_parse.buildTree(utf8.data(), utf8.size(), kUtf8));
    if (!root) {
        log.logError("Failed to parse HTML");
        return false;
    }
    root->setEncoding(label.getString());
    StringBuffer xml;
    root->getXml(xml, 0, &log);

    DataBuffer file;
    EncodingConvert convert;
    // UTF-8 output is the writer's text as it is; the other Unicode code pages are converted with
    // a byte order mark. The rest try an exact conversion first, so the character-by-character
    // pass runs only when that fails.
    if (writeCodePage == kUtf8) {
        file.appendSb(xml);
    } else if (isUnicodeCodePage(writeCodePage)) {
        convert.convertWithBom(kUtf8, writeCodePage, xml.getString(),
                               static_cast<uint32_t>(xml.getSize()), file);
    } else if (!convert.convertExactly(kUtf8, writeCodePage, xml.getString(),
                                       static_cast<uint32_t>(xml.getSize()), file)) {
        // Whatever the failed attempt wrote is discarded, and the XML is written anew because the
        // names in the tree may have changed. Passing no log keeps the writer's messages from
        // appearing twice.
        file.clear();
        makeNamesConvertible(root.get(), writeCodePage);
        xml.clear();
        root->getXml(xml, 0, nullptr);
        encodeWithReferences(xml, writeCodePage, file);
    }
    return FileSys::writeFileUtf8(outName.c_str(), file.getData2(), file.getSize(), &log);
}

bool ClsHtmlToXml::ReadFileX(XString &path, DataBuffer &out) {
    checkObject();
    FacadeContext ctx(*this, "ReadFile");
    if (FileSys::readFileX(path, out, &getLog()))
        return true;
    getLog().logError("Failed to read file");
    return false;
}

bool ClsHtmlToXml::WriteFileX(XString &path, const DataBuffer &data) {
    checkObject();
    FacadeContext ctx(*this, "WriteFile");
    return FileSys::writeFileX(path, data.getData2(), data.getSize(), &getLog());
}

void ClsHtmlToXml::describeForms(ClsXml &top, StringBuffer &out) {
    TreeNode *start = top.getCurrentNode();
    auto describe = [&out](TreeNode *node) {
        const std::string tag = node->getTag();
        std::string text;
        // Comparisons are exact and in lower case, so a tag named "FORM" adds nothing. Other tags
        // leave text empty.
        if (tag == "form") {
            text = "--form\nName:" + attributeOf(node, "name") +
                   "\nAction:" + attributeOf(node, "action") + "\n";
        } else if (tag == "input") {
            const std::string type = attributeOf(node, "type");
            if (type != "submit" && type != "reset")
                text = "----input\nType:" + type + "\nName:" + attributeOf(node, "name") +
                       "\nValue:" + attributeOf(node, "value") + "\n";
        } else if (tag == "select") {
            text = "----select\nName:" + attributeOf(node, "name") + "\n";
        } else if (tag == "option") {
            // Only the first child's content is used; an option without children gets an empty
            // Text line.
            const TreeNode *first = node->getFirstChild();
            text = "------option\nValue:" + attributeOf(node, "value") +
                   "\nText:" + squeezed(first ? first->getContent() : "") + "\n";
        } else if (tag == "textarea") {
            text = "----textarea\nName:" + attributeOf(node, "name") + "\n";
        }
        out.appendN(text.data(), static_cast<int>(text.size()));
    };
    // The start node is described too, since forEachBelow leaves it out.
    describe(start);
    forEachBelow(start, describe);
}

void ClsHtmlToXml::collectLinks(ClsXml &top, ClsStringArray &urls, ClsStringArray &texts) {
    // Repeats must be kept, because urls and texts are matched by index: dropping a second equal
    // entry from one list would shift it against the other.
    urls.put_Unique(false);
    texts.put_Unique(false);
    TreeNode *start = top.getCurrentNode();
    // One full pass per tag name, so the links of every "a" come before those of any "area",
    // whatever their order in the page. The start node itself is not looked at.
    for (const char *linkTag : {"a", "area"}) {
        forEachBelow(start, [&](TreeNode *link) {
            if (std::strcmp(link->getTag(), linkTag) != 0)
                return;
            std::string target = attributeOf(link, "href");
            if (target.empty())
                target = attributeOf(link, "HREF");
            if (target.empty())
                return;
            // Kept apart so that image texts follow all the words: text "Red", an image with alt
            // "Car" and text "Shop" give " Red Shop" and " Car", which end as "red shop car".
            std::string words, alts;
            forEachBelow(link, [&](TreeNode *inner) {
                if (std::strcmp(inner->getTag(), "text") == 0) {
                    words += ' ';
                    words += inner->getContent();
                } else if (std::strcmp(inner->getTag(), "img") == 0) {
                    std::string alt = attributeOf(inner, "alt");
                    if (alt.empty())
                        alt = attributeOf(inner, "ALT");
                    alts += ' ';
                    alts += alt;
                }
            });
            StringBuffer url(target.data(), static_cast<int>(target.size()), 0);
            Html::decodeEscapes(url);
            url.trimWhitespace();
            urls.appendString(url.getString());
            std::string text = squeezed(words + alts);
            lowerAscii(text);
            texts.appendString(text.c_str());
        });
    }
}

} // namespace vantrel
