// HTML 4.01 (W3C Recommendation, 24 December 1999) read forgivingly into an XML element tree.
#include "markup/html/HtmlParse.h"

#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"

#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

namespace {

constexpr int kLatin1 = 28591;
constexpr int kWindows1252 = 1252;
// Little-endian UTF-16, so the byte pairs built and read below put the low byte first.
constexpr int kUtf16 = 1200;

// Tag ids.
enum : int {
    // The ids index kTagNames, the class table and the drop flags, so the order here and in
    // kTagNames has to stay the same.
    kHead = 1,
    kMeta,
    kBody,
    kTitle,
    kBase,
    kIsindex,
    kLink,
    kScript,
    kStyle,
    kAddress,
    kBlockquote = 12,
    kCenter,
    kDiv,
    kHr,
    kP,
    // The six heading ids must stay consecutive, because idOfName computes them as kH1 plus the
    // digit less one: "h3" gives kH1 + 2.
    kH1,
    kH2,
    kH3,
    kH4,
    kH5,
    kH6,
    kA,
    kPre,
    kForm,
    kInput,
    kSelect,
    kOption,
    kTextarea,
    kDl,
    kDt,
    kDd,
    kOl,
    kUl,
    kDir,
    kMenu,
    kLi,
    kTable,
    kCaption,
    kCol,
    kColgroup,
    kThead,
    kTbody,
    kTfoot,
    kTr,
    kTd,
    kTh,
    kApplet,
    kParam,
    kImg,
    kB,
    kBig,
    kFont,
    kI,
    kS,
    kSmall,
    kSpan,
    kStrike,
    kSub,
    kSup,
    kTt,
    kU,
    kBasefont,
    kMap,
    kArea,
    kBr,
    kDel,
    kIns,
    kNoscript,
    kFrame,
    kFrameset,
    kNoframes,
    kIframe,
    kBgsound,
    kBlink,
    kEmbed,
    kMarquee,
    kMulticol,
    kNobr,
    kNoembed,
    kServer,
    kSpacer,
    kWbr,
    kButton,
    kKeygen,
    kLabel,
    kFieldset,
    kLegend,
    kOptgroup,
    kObject,
    kLayer,
    kIlayer,
    kNolayer,
    kEm,
    kStrong,
    // Sizes kTagNames, so an id added after kStrong has to become the last id here and bring its
    // name along.
    kLastNamedId = kStrong
};

// The names of ids 1 .. kLastNamedId; id 11 has none.
constexpr const char *kTagNames[kLastNamedId + 1] = {
    "nothing",  "head",     "meta",    "body",   "title",      "base",     "isindex",  "link",
    "script",   "style",    "address", nullptr,  "blockquote", "center",   "div",      "hr",
    "p",        "h1",       "h2",      "h3",     "h4",         "h5",       "h6",       "a",
    "pre",      "form",     "input",   "select", "option",     "textarea", "dl",       "dt",
    "dd",       "ol",       "ul",      "dir",    "menu",       "li",       "table",    "caption",
    "col",      "colgroup", "thead",   "tbody",  "tfoot",      "tr",       "td",       "th",
    "applet",   "param",    "img",     "b",      "big",        "font",     "i",        "s",
    "small",    "span",     "strike",  "sub",    "sup",        "tt",       "u",        "basefont",
    "map",      "area",     "br",      "del",    "ins",        "noscript", "frame",    "frameset",
    "noframes", "iframe",   "bgsound", "blink",  "embed",      "marquee",  "multicol", "nobr",
    "noembed",  "server",   "spacer",  "wbr",    "button",     "keygen",   "label",    "fieldset",
    "legend",   "optgroup", "object",  "layer",  "ilayer",     "nolayer",  "em",       "strong",
};

// The set that the constructor drops by default and that dropTextFormattingTags and
// undropTextFormattingTags switch as a whole.
constexpr int kTextFormatting[] = {kCenter, kB,   kBig, kFont, kI,  kS,  kSmall, kStrike,
                                   kSub,    kSup, kTt,  kU,    kBr, kEm, kStrong};

// Per-id classes of the tree builder.
constexpr uint8_t kContainer = 1;
// A start tag with this class ends an open p element, whose end tag HTML lets authors leave out.
constexpr uint8_t kParagraphCloser = 2;
// Tags with this class are neither pushed on nor popped from the stack of open tags. It is
// independent of kContainer: font and center still hold children in the tree.
constexpr uint8_t kStackExempt = 4;

// One bit set per tag id, filled at compile time, so an id can be in several classes; center is in
// all three.
struct TagClasses {
    uint8_t of[HtmlParse::kDropTableSize] = {};
    constexpr TagClasses() {
        for (int id :
             {kTable,  kTr,       kTitle,    kCenter,   kForm,       kBody,    kAddress, kPre,
              kDir,    kA,        kP,        kH1,       kH2,         kH3,      kH4,      kH5,
              kH6,     kDl,       kDt,       kDd,       kLi,         kOl,      kUl,      kSelect,
              kOption, kTextarea, kFrameset, kNoframes, kBlockquote, kStyle,   kScript,  kMap,
              kHead,   kTbody,    kTfoot,    kThead,    kColgroup,   kCaption, kTd,      kTh,
              kMenu,   kApplet,   kDel,      kIns,      kNoscript,   kDiv,     kB,       kBig,
              kFont,   kI,        kS,        kSmall,    kStrike,     kSub,     kSup,     kTt,
              kU,      kEm,       kStrong})
            of[id] |= kContainer;
        for (int id :
             {kP, kAddress, kBlockquote, kCenter, kDiv, kH1, kH2, kH3, kH4, kH5, kH6, kPre, kForm})
            of[id] |= kParagraphCloser;
        for (int id : {kFont, kCenter, kBase, kImg, kBr, kInput})
            of[id] |= kStackExempt;
    }
};
constexpr TagClasses kClasses;

bool hasClass(int id, uint8_t cls) {
    return id >= 0 && id < HtmlParse::kDropTableSize && (kClasses.of[id] & cls);
}

bool isContainer(int id) {
    // The html element is a container too, though it lies outside the table.
    return id == HtmlParse::kTagHtml || hasClass(id, kContainer);
}

// Bytes that end a tag name: white space, '>', '/' and a zero byte.
struct NameEnds {
    bool of[256] = {};
    constexpr NameEnds() {
        for (char c : {' ', '\t', '\r', '\n', '>', '/', '\0'})
            of[static_cast<unsigned char>(c)] = true;
    }
};
constexpr NameEnds kNameEnds;

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool startsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whether the text at p begins with the lower-case word, ignoring ASCII case.
bool beginsNoCase(const char *p, const char *end, const char *word) {
    for (; *word; ++word, ++p) {
        // Running out of text counts as a mismatch, so nothing is read past the end.
        if (p >= end || lowerAscii(*p) != *word)
            return false;
    }
    return true;
}

// The next occurrence of a fixed text at or after a position, found by one search per stretch
// of text: positions only move forwards, so a hit ahead is reused and a miss stays a miss.
class ForwardSearch {
public:
    ForwardSearch(const char *end, const char *needle, bool ignoreCase)
        : m_end(end), m_needle(needle), m_length(std::strlen(needle)), m_ignoreCase(ignoreCase) {}

    // Callers must pass positions that do not decrease: a remembered hit or miss would be wrong
    // for an earlier start. In return, many unclosed comments cost one scan to the end of the text
    // in total, not one each.
    const char *from(const char *p) {
        if (m_exhausted)
            return nullptr;
        if (m_hit && m_hit >= p)
            return m_hit;
        m_hit = search(p);
        m_exhausted = !m_hit;
        return m_hit;
    }

private:
    const char *search(const char *p) const {
        while (static_cast<size_t>(m_end - p) >= m_length) {
            // The first byte is compared exactly even when case is ignored, so a needle must begin
            // with a byte that is no letter; both needles in use do, with '-' and '<'.
            const void *first = std::memchr(p, m_needle[0], static_cast<size_t>(m_end - p));
            if (!first)
                return nullptr;
            const char *hit = static_cast<const char *>(first);
            if (static_cast<size_t>(m_end - hit) < m_length)
                return nullptr;
            if (m_ignoreCase ? beginsNoCase(hit, m_end, m_needle)
                             : std::memcmp(hit, m_needle, m_length) == 0)
                return hit;
            p = hit + 1;
        }
        return nullptr;
    }

    const char *m_end;
    const char *m_needle;
    size_t m_length;
    bool m_ignoreCase;
    const char *m_hit = nullptr;
    bool m_exhausted = false;
};

// Removes every occurrence of the text.
void removeAll(std::string &s, const char *what) {
    const size_t n = std::strlen(what);
    // w never passes r, so the kept bytes can move down within the same string: removing ">" from
    // "a>b>" leaves "ab".
    size_t w = 0;
    for (size_t r = 0; r < s.size();) {
        if (s.compare(r, n, what) == 0) {
            r += n;
            continue;
        }
        s[w++] = s[r++];
    }
    s.resize(w);
}

void removeFirst(std::string &s, const char *what) {
    const size_t at = s.find(what);
    if (at != std::string::npos)
        s.erase(at, std::strlen(what));
}

void trimSpace(std::string &s) {
    size_t b = 0;
    while (b < s.size() && isSpace(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && isSpace(s[e - 1]))
        --e;
    // The tail goes first, because cutting the front would shift the position that e stands for.
    s.erase(e);
    s.erase(0, b);
}

// The names the builder decodes besides the Latin-1 names of 0xA1-0xFF: the Windows-1252
// characters it knows by name, and three spaces that become a blank.
constexpr const char *kWindowsNames[] = {"euro",  "dagger", "Dagger", "circ",  "OElig", "rdquo",
                                         "ndash", "mdash",  "tilde",  "trade", "oelig", "Yuml"};
constexpr const char *kBlankNames[] = {"ensp", "emsp", "thinsp"};

bool nameIs(std::string_view name, const char *const *list, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (name == list[i])
            return true;
    }
    return false;
}

// The five names XML itself defines.
bool isXmlEntityName(std::string_view name) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// The body of "&name;" at the '&' at p (the name up to the ';'), or an empty view.
std::string_view namedReferenceAt(const char *p, const char *end) {
    const char *q = p + 1;
    // A name has to start with a letter, so "&#65;" and a lone '&' give an empty view.
    if (q >= end || !((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z')))
        return {};
    while (q < end &&
           ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9')))
        ++q;
    if (q >= end || *q != ';')
        return {};
    return std::string_view(p + 1, static_cast<size_t>(q - p - 1));
}

// The UTF-16 unit of a name the builder decodes, or 0 when it decodes no such name: the
// Latin-1 names of 0xA1-0xFF (but brvbar and laquo), the two misspellings "Aelig" and "aElig",
// twelve Windows-1252 characters, and three spaces that become a blank. The values come from
// the library's one entity table.
char16_t entityUnit(std::string_view name) {
    std::string_view lookup = name;
    if (name == "Aelig")
        lookup = "AElig";
    else if (name == "aElig")
        lookup = "aelig";
    const int byte = StringBuffer::htmlEntityByte(lookup.data(), static_cast<int>(lookup.size()));
    // 0xA0 is left out, since prepareText has already dealt with "&nbsp;" by its own mode.
    const bool decoded = (byte >= 0xA1 && name != "brvbar" && name != "laquo") ||
                         nameIs(name, kWindowsNames, std::size(kWindowsNames)) ||
                         nameIs(name, kBlankNames, std::size(kBlankNames));
    if (!decoded || byte <= 0)
        return 0;
    if (byte < 0x80 || byte >= 0xA0)
        return static_cast<char16_t>(byte);
    // A Windows-1252 position stands for the character it has there, not for a C1 control.
    static const std::u16string windows = [] {
        // The 32 positions 0x80 to 0x9F are converted once, on first use, and kept: the euro sign
        // at 0x80 becomes U+20AC at index 0.
        unsigned char bytes[32];
        for (int i = 0; i < 32; ++i)
            bytes[i] = static_cast<unsigned char>(0x80 + i);
        EncodingConvert convert;
        convert.setErrorAction(EncodingConvert::kByteAsUnit);
        DataBuffer utf16;
        convert.EncConvert(kWindows1252, kUtf16, bytes, sizeof bytes, utf16);
        std::u16string units(utf16.getSize() / 2, u'\0');
        for (size_t i = 0; i < units.size(); ++i)
            units[i] =
                static_cast<char16_t>(utf16.getData2()[2 * i] | (utf16.getData2()[2 * i + 1] << 8));
        return units;
    }();
    const size_t index = static_cast<size_t>(byte - 0x80);
    return index < windows.size() ? windows[index] : 0;
}

// Appends the character in the code page; false when the code page cannot hold it (a best-fit
// substitute would be another character).
bool appendInCodePage(char16_t unit, int codePage, std::string &out) {
    if (codePage == kLatin1) {
        // Latin-1 bytes equal the first 256 code points, so larger units have no byte: "&eacute;"
        // is written as 0xE9, while the euro sign, U+20AC, fails.
        if (unit > 0xFF)
            return false;
        out += static_cast<char>(unit);
        return true;
    }
    const unsigned char le[2] = {static_cast<unsigned char>(unit & 0xFF),
                                 static_cast<unsigned char>(unit >> 8)};
    DataBuffer converted;
    if (!EncodingConvert().convertExactly(kUtf16, codePage, le, 2, converted) ||
        converted.getSize() == 0)
        return false;
    out.append(reinterpret_cast<const char *>(converted.getData2()), converted.getSize());
    return true;
}

// The state of one build.
class TreeBuilder {
public:
    TreeBuilder(const HtmlParse &settings, const char *begin, const char *end, int codePage)
        : m_settings(settings), m_begin(begin), m_end(end), m_codePage(codePage),
          m_comments(end, "-->", false), m_scriptEnds(end, "</script>", true) {}

    TreeNode *run();

private:
    void scriptContinuation(const char *&p);
    // Whether the '<' at p begins markup: a letter, '/', '!' or '?' follows it. Any other '<'
    // is text, as browsers read it.
    bool startsConstruct(const char *p) const {
        if (p + 1 >= m_end)
            return false;
        const char c = p[1];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?';
    }
    // The first '<' from p on that begins markup, or the end of the text.
    const char *nextConstruct(const char *p) const {
        for (;;) {
            const void *lt = std::memchr(p, '<', static_cast<size_t>(m_end - p));
            if (!lt)
                return m_end;
            p = static_cast<const char *>(lt);
            if (startsConstruct(p))
                return p;
            ++p;
        }
    }
    // Reads the construct at the '<' at p; null when it does not end before the text does.
    const char *constructEnd(const char *p);
    void declaration(const char *p, const char *end);
    void tag(const char *p, const char *end);
    void text(const char *p, const char *end);
    // Steps 5.5 and 5.6 of a tag, returning where it goes on: 7 (table stack) or 6 (done).
    bool endTag(int id);
    void implyCloses(int id, int kind, bool closedCell);
    void openElement(int id, int kind);
    void moveUp();
    // An empty stack gives 0, which is below the ids of the named tags, so comparing the result
    // with one of them needs no separate check.
    int top() const { return m_open.empty() ? 0 : m_open.back(); }
    void pop() {
        if (!m_open.empty())
            m_open.pop_back();
    }
    // A new last child of the current node holding the text (tagged "text" unless given).
    TreeNode *newText(const std::string &content, bool cdata, const char *tag = "text");

    const HtmlParse &m_settings;
    const char *m_begin;
    const char *m_end;
    int m_codePage;
    ForwardSearch m_comments;
    ForwardSearch m_scriptEnds;

    TreeNode *m_root = nullptr;
    // The node that new children and text go to. Start tags of containers move it down; end tags
    // and implied closes move it up.
    TreeNode *m_current = nullptr;
    // Ids of tags not yet ended, used to match end tags. It is kept apart from the tree position:
    // dropped tags are pushed too, exempt ones are not.
    std::vector<int> m_open;
    // Holds table, tr and td ids only, so that a new cell or row can tell whether one of its kind
    // is still open in the same table.
    std::vector<int> m_tables;
    bool m_inPre = false;
    bool m_inScript = false;
    // Set from a table's start to its first tr or td, while a missing row may still have to be
    // supplied.
    bool m_tableWithoutRow = false;
    // Set when a form's end tag came while a later tag was still open; endTag closes the form once
    // it is on top of the stack.
    bool m_formEndPending = false;
    // One flag for each kind of element whose end tag is often left out. A flag only says that one
    // is open; it does not count nested ones.
    bool m_pOpen = false;
    bool m_optionOpen = false;
    bool m_ddOpen = false;
    bool m_dtOpen = false;
    bool m_liOpen = false;

    // Scratch buffers kept from one construct to the next.
    std::string m_tag;
    std::string m_name;
    std::string m_text;
    XmlAttributeReader m_attributes;
    LogNull m_log;
};

// Alternates between constructs and the text between them: constructEnd finds where a tag or
// declaration ends, tag() or declaration() works it into the tree, and text() stores what follows
// up to the next construct. The builder does not free the tree, so it passes to the caller.
TreeNode *TreeBuilder::run() {
    m_root = TreeNode::createRoot("root");
    m_current = m_root;
    const char *p = nextConstruct(m_begin);
    // Input with no construct in it becomes a single text child of the root; empty input gives a
    // bare root.
    if (p >= m_end) {
        if (m_end > m_begin) {
            bool cdata = false;
            m_text.clear();
            m_settings.prepareText(m_begin, static_cast<size_t>(m_end - m_begin), m_codePage,
                                   m_text, cdata);
            newText(m_text, cdata);
        }
        return m_root;
    }
    while (p < m_end) {
        if (m_inScript) {
            scriptContinuation(p);
            if (p >= m_end)
                break;
        }
        if (!m_inScript && !startsConstruct(p)) {
            // "a < b": the '<' and what follows it are text.
            const char *stop = nextConstruct(p + 1);
            text(p, stop);
            p = stop;
            continue;
        }
        const char *end = constructEnd(p);
        // An unfinished construct ends the build; what stands in the tree so far is returned.
        if (!end)
            break;
        if (p[1] == '!')
            declaration(p, end);
        else
            tag(p, end);
        p = end;
        // White space after a construct is skipped, so blanks and line breaks between two tags
        // make no text node.
        while (p < m_end && isSpace(*p))
            ++p;
        if (p >= m_end || *p == '<')
            continue;
        // Text runs to the next '<' that begins a construct; inside a script to the next
        // "</script>".
        const char *stop = m_inScript ? m_scriptEnds.from(p) : nextConstruct(p);
        if (!stop)
            stop = m_end;
        text(p, stop);
        p = stop;
    }
    return m_current->getRoot();
}

void TreeBuilder::scriptContinuation(const char *&p) {
    // Beyond this test lies a script body that starts with '<', since run() hands other script
    // text to text(). It becomes content of the current node, not a text child, and is marked
    // CDATA because script code may hold '<' and '&'.
    if (beginsNoCase(p, m_end, "</script>"))
        return;
    const char *stop = m_scriptEnds.from(p);
    if (!stop)
        stop = m_end;
    if (stop > p) {
        if (m_current->hasContent())
            m_current->appendContentBytes(" ", 1);
        m_current->appendContentBytes(p, static_cast<int>(stop - p));
        m_current->setCdata(true);
    }
    p = stop;
}

const char *TreeBuilder::constructEnd(const char *p) {
    // In ordinary tags a '>' inside quotes does not end the tag. The constructs below are read
    // without regard to quotes, so an apostrophe in a comment opens nothing.
    if (p + 1 >= m_end || p[1] != '!')
        return HtmlParse::extractTag(p, m_end, false);
    if (beginsNoCase(p, m_end, "<!doctype"))
        return HtmlParse::extractTag(p, m_end, true);
    // Searching from p + 2 lets the short comment "<!-->" close with its own dashes. If no "-->"
    // is left, the first '>' ends the construct.
    if (const char *close = m_comments.from(p + 2))
        return close + 3;
    return HtmlParse::extractTag(p, m_end, true);
}

void TreeBuilder::declaration(const char *p, const char *end) {
    // Every construct here begins with "<!".
    const char *tag;
    if (beginsNoCase(p, end, "<!doctype")) {
        tag = "doctype";
        m_text.assign(p, static_cast<size_t>(end - p));
        removeFirst(m_text, "<!DOCTYPE");
        removeAll(m_text, ">");
    } else {
        tag = "comment";
        // A comment has four bytes to skip, another "<!" construct two: "<!-- a -->" leaves " a
        // -->", then " a ", and trimmed "a".
        const size_t skip = end - p >= 4 && std::memcmp(p, "<!--", 4) == 0 ? 4 : 2;
        m_text.assign(p + skip, static_cast<size_t>(end - p) - skip);
        if (m_text.find("-->") != std::string::npos)
            removeAll(m_text, "-->");
    }
    trimSpace(m_text);
    // This text does not pass through prepareText, so an '&' stands as written, and CDATA keeps it
    // from being read as a reference.
    const bool cdata =
        m_text.find('\n') != std::string::npos || m_text.find('&') != std::string::npos;
    newText(m_text, cdata, tag);
}

TreeNode *TreeBuilder::newText(const std::string &content, bool cdata, const char *tag) {
    TreeNode *node = TreeNode::newChildWithRoom(m_current, tag, static_cast<int>(content.size()));
    if (!node)
        return nullptr;
    node->appendContentBytes(content.data(), static_cast<int>(content.size()));
    node->setCdata(cdata);
    return node;
}

void TreeBuilder::moveUp() {
    // The root has no parent, so surplus end tags leave the current node there and it is not set
    // to null.
    if (TreeNode *parent = m_current->getParent())
        m_current = parent;
}

// Handles one tag in a fixed order: the stack of open tags, the table stack, implied closes, the
// pre and script state, the drop test, and last the element itself. The bookkeeping comes first
// because it has to happen for dropped tags too. An early return from the first steps leaves the
// later ones out for an end tag that does not count.
void TreeBuilder::tag(const char *p, const char *end) {
    HtmlHelp::cleanHtmlTag(p, static_cast<size_t>(end - p), m_tag);
    int kind = HtmlParse::kStartTag;
    // Lower-cases the name inside m_tag as well, and leaves it in m_name for openElement.
    const int id = HtmlParse::classifyTag(m_tag, kind, m_name);
    const bool isStart = kind == HtmlParse::kStartTag;
    const bool isEnd = kind == HtmlParse::kEndTag;

    if (isEnd && id == kForm && m_formEndPending)
        m_formEndPending = false;
    // Without an open table this end tag would go on to endTag and pop an unrelated entry.
    if (isEnd && id == kTable && m_tables.empty())
        return;

    // Steps of the open-tag stack: push, an end tag's pops, or neither.
    bool push = false;
    bool stackless = false;
    if (isStart && id == kTable) {
        m_tableWithoutRow = true;
        push = true;
    } else if (m_tableWithoutRow && isStart && id == kTd) {
        // A cell directly in a table gets the row it lacks, so "<table><td>" builds table, tr and
        // td, and the open stack reads kTable, kTr, kTd.
        TreeNode *row = TreeNode::newChild(m_current, "tr");
        if (row)
            m_current = row;
        m_open.push_back(kTr);
        m_tableWithoutRow = false;
        push = true;
    } else if (m_tableWithoutRow && isStart && id == kTr) {
        m_tableWithoutRow = false;
        push = true;
    } else if (hasClass(id, kStackExempt) || kind == HtmlParse::kEmptyTag) {
        stackless = true;
    } else if (isStart) {
        push = true;
    }
    if (push) {
        // A td that starts while kTd is on top takes its place, so "<td>a<td>b" leaves one kTd on
        // the stack.
        if (top() == kTd && id == kTd)
            pop();
        m_open.push_back(id);
    } else if (!stackless && !endTag(id)) {
        return;
    }

    // The table stack: a cell or row start where one is open closes the previous one.
    bool closedCell = false;
    if (id == kTd || id == kTr || id == kTable) {
        if (isEnd) {
            if (!m_tables.empty())
                m_tables.pop_back();
        } else if (isStart && !m_tables.empty() && m_tables.back() == id &&
                   (id == kTd || id == kTr)) {
            // In "<tr><td>a<td>b" the second td finds kTd on top: the current node goes back from
            // the first cell to the row, and the new cell uses the entry already there. A nested
            // table puts kTable in between, so its cells do not close the outer one.
            moveUp();
            closedCell = true;
        } else {
            m_tables.push_back(id);
        }
    }

    implyCloses(id, kind, closedCell);

    if (id == kPre && isStart)
        m_inPre = true;
    else if (id == kPre && isEnd)
        m_inPre = false;
    if (id == kScript && isStart)
        m_inScript = true;
    else if (id == kScript && isEnd)
        m_inScript = false;

    // The drop table is not asked about empty tags; the switch for custom tags is. A dropped start
    // tag opens no element, so the text after it goes to the current node, and its end tag stops
    // here as well, before it can move that node up.
    const bool dropped = (id == HtmlParse::kTagCustom && m_settings.getDropCustomTags()) ||
                         (kind != HtmlParse::kEmptyTag && m_settings.isDropped(id));
    if (dropped)
        return;
    if (isEnd) {
        // End tags of elements that hold no children, such as img, have nothing to close.
        if (!isContainer(id) || !m_current->getParent())
            return;
        // These end tags count only when the current node has the same name, so a "</td>" that
        // meets an unclosed div does not move up. The other container end tags close the current
        // node whatever its name.
        const bool needsOwnTag =
            id == kBody || id == HtmlParse::kTagHtml || id == kTable || id == kTr || id == kTd;
        if (!needsOwnTag || HtmlParse::tagIdToName(id) == m_current->getTag())
            m_current = m_current->getParent();
        return;
    }
    openElement(id, kind);
}

// Returns false when the tag is to have no further effect. The stack tolerates wrong nesting: as a
// rule an end tag that does not match the top still pops one entry, so one mismatch does not block
// the tags after it.
bool TreeBuilder::endTag(int id) {
    if (top() == id) {
        pop();
        return true;
    }
    for (;;) {
        // In "<div><form><table></form></table></div>" the form's end comes while kTable is on top
        // and is put off. At "</div>" the waiting form is on top, so it is closed here first, and
        // kDiv is then popped as usual.
        if (top() == kForm && m_formEndPending) {
            moveUp();
            pop();
            m_formEndPending = false;
            if (top() == id) {
                pop();
                return true;
            }
            continue;
        }
        if (top() == kNobr) {
            moveUp();
            pop();
            return false;
        }
        break;
    }
    if (id == kForm) {
        // The form stays open, since a tag begun after it has not ended; returning false keeps
        // tag() from moving up now.
        m_formEndPending = true;
        return false;
    }
    pop();
    return true;
}

// Supplies end tags that authors leave out. It runs before tag() adds or closes the element
// itself, so that in "<p>a<p>b" the second p becomes a sibling of the first and not its child.
void TreeBuilder::implyCloses(int id, int kind, bool closedCell) {
    const bool isStart = kind == HtmlParse::kStartTag;
    const bool isEnd = kind == HtmlParse::kEndTag;
    auto close = [this](bool &flag) {
        if (!flag || !m_current->getParent())
            return;
        m_current = m_current->getParent();
        flag = false;
    };
    if (isStart && hasClass(id, kParagraphCloser) && !closedCell)
        close(m_pOpen);
    if ((isStart && id == kOption) || (isEnd && id == kSelect))
        close(m_optionOpen);
    // Either of the two may be open, as dt and dd end each other.
    if ((isStart && (id == kDt || id == kDd)) || (isEnd && id == kDl)) {
        close(m_ddOpen);
        close(m_dtOpen);
    }
    // In "<ul><li>a</ul>" this step leaves the li, and tag() then leaves the ul for the end tag
    // itself.
    if ((isStart && id == kLi) || (isEnd && (id == kUl || id == kTd)))
        close(m_liOpen);
    if (!isStart && id == kLi && m_liOpen)
        m_liOpen = false;

    bool *flag = id == kP        ? &m_pOpen
                 : id == kOption ? &m_optionOpen
                 : id == kDd     ? &m_ddOpen
                 : id == kDt     ? &m_dtOpen
                 : id == kLi     ? &m_liOpen
                                 : nullptr;
    // An end tag clears the flag without moving, because tag() makes that move.
    if (flag)
        *flag = isStart;
}

void TreeBuilder::openElement(int id, int kind) {
    // An instruction ("<?php ... ?>") is no element; the XML parser reads it as none either.
    if (!m_name.empty() && m_name[0] == '?')
        return;
    TreeNode *node = TreeNode::newChild(m_current, m_name.c_str());
    if (!node)
        return;
    // The attributes follow the name in the cleaned tag ("<name" then blank or '/').
    const char *attributes = m_tag.data() + 1 + m_name.size();
    const char *tagEnd = m_tag.data() + m_tag.size();
    bool empty = false;
    m_attributes.read(attributes, tagEnd, empty);
    m_attributes.addTo(node, true, m_log);
    // Tags such as img, and tags written as empty, stay leaves; entering them would mean waiting
    // for an end tag that does not come.
    if (kind == HtmlParse::kStartTag && isContainer(id))
        m_current = node;
}

void TreeBuilder::text(const char *p, const char *end) {
    if (end <= p)
        return;
    // Text in pre and script keeps its bytes and its references as written, and CDATA protects
    // them.
    const bool raw = m_inPre || m_inScript;
    TreeNode *last = m_current->getLastChild();
    // Two texts meet when the tag between them made no element: with b dropped, "<p>one<b>two</b>"
    // gives one text node, "one two".
    if (last && std::strcmp(last->getTag(), "text") == 0) {
        m_text.assign(1, ' ');
        if (last->getCdata()) {
            m_text.append(p, static_cast<size_t>(end - p));
        } else {
            bool cdata = false;
            m_settings.prepareText(p, static_cast<size_t>(end - p), m_codePage, m_text, cdata);
            if (cdata)
                last->setCdata(true);
        }
        last->appendContentBytes(m_text.data(), static_cast<int>(m_text.size()));
        return;
    }
    m_text.clear();
    bool cdata = raw;
    if (raw)
        m_text.assign(p, static_cast<size_t>(end - p));
    else
        m_settings.prepareText(p, static_cast<size_t>(end - p), m_codePage, m_text, cdata);
    newText(m_text, cdata);
}

} // namespace

HtmlParse::HtmlParse() {
    dropTextFormattingTags();
}

HtmlParse::~HtmlParse() = default;

TreeNode *HtmlParse::buildTree(const char *text, int codePage) const {
    return buildTree(text, text ? std::strlen(text) : 0, codePage);
}

TreeNode *HtmlParse::buildTree(const char *text, size_t length, int codePage) const {
    // With a null text the zero search below finds the end of this string at once, so whatever
    // length was given is cut to 0.
    if (!text)
        text = "";
    // Ends the text at its first zero byte, so both overloads read the same.
    if (const void *zero = std::memchr(text, 0, length))
        length = static_cast<size_t>(static_cast<const char *>(zero) - text);
    // The parse state lives in the builder, so this object is not changed and can build again.
    TreeBuilder builder(*this, text, text + length, codePage);
    return builder.run();
}

void HtmlParse::setDropFlag(const char *name, bool drop) {
    // Puts the name in the form of a tag, so that classifyTag reads it as it would in a page: "
    // Strong " becomes "<strong>". Names that idOfName maps to the same id share one flag.
    std::string tag = "<";
    for (const char *p = name ? name : ""; *p; ++p) {
        if (*p != ' ')
            tag += lowerAscii(*p);
    }
    tag += '>';
    int kind = kStartTag;
    std::string ignored;
    const int id = classifyTag(tag, kind, ignored);
    // Ids without a slot in the table, such as kTagHtml, are ignored.
    if (id >= 0 && id < kDropTableSize)
        m_drop[id] = drop ? 1 : 0;
}

void HtmlParse::dropTagType(const char *name) {
    setDropFlag(name, true);
}

void HtmlParse::undropTagType(const char *name) {
    setDropFlag(name, false);
}

bool HtmlParse::isDropped(int tagId) const {
    return tagId >= 0 && tagId < kDropTableSize && m_drop[tagId];
}

void HtmlParse::dropTextFormattingTags() {
    for (int id : kTextFormatting)
        m_drop[id] = 1;
}

// Also clears flags that dropTagType set for one of these tags.
void HtmlParse::undropTextFormattingTags() {
    for (int id : kTextFormatting)
        m_drop[id] = 0;
}

void HtmlParse::dropCustomTags() {
    m_dropCustom = 1;
}

void HtmlParse::undropCustomTags() {
    m_dropCustom = 0;
}

bool HtmlParse::getDropCustomTags() const {
    return m_dropCustom != 0;
}

int HtmlParse::getNbspMode() const {
    return m_nbspMode;
}

void HtmlParse::setNbspMode(int mode) {
    m_nbspMode = mode;
}

// Returns the position just after the closing '>', or null when the text ends first; p may stand
// on the '<' itself.
const char *HtmlParse::extractTag(const char *p, const char *end, bool ignoreQuotes) {
    if (ignoreQuotes) {
        const void *gt = std::memchr(p, '>', static_cast<size_t>(end - p));
        return gt ? static_cast<const char *>(gt) + 1 : nullptr;
    }
    char quote = 0;
    bool justClosed = false;
    for (const char *q = p; q < end; ++q) {
        const char c = *q;
        if (quote) {
            if (c == quote) {
                quote = 0;
                justClosed = true;
            }
            continue;
        }
        // A quote directly after a closing quote is taken as a stray one and opens nothing: in <a
        // href="x""> the tag ends at its '>' and does not run on to the next quote in the page.
        if ((c == '"' || c == '\'') && !justClosed) {
            quote = c;
            continue;
        }
        justClosed = false;
        if (c == '>')
            return q + 1;
    }
    return nullptr;
}

// For "</TD>" this gives kEndTag, the name "td" and the id kTd, and the tag text itself becomes
// "</td>". Kind and name are set even when the result is kTagNotATag.
int HtmlParse::classifyTag(std::string &tag, int &kind, std::string &name) {
    kind = kStartTag;
    name.clear();
    size_t p = 1;
    if (tag.size() > 1 && tag[1] == '/') {
        kind = kEndTag;
        p = 2;
    }
    const size_t nameStart = p;
    for (; p < tag.size() && !kNameEnds.of[static_cast<unsigned char>(tag[p])]; ++p)
        tag[p] = lowerAscii(tag[p]);
    name.assign(tag, nameStart, p - nameStart);
    if (kind != kEndTag && tag.size() >= 2 && tag.back() == '>' && tag[tag.size() - 2] == '/')
        kind = kEmptyTag;
    if (tag.empty() || tag.front() != '<' || tag.back() != '>')
        return kTagNotATag;
    return idOfName(name);
}

// Looks at the first letter and then at prefixes, many of them shorter than the tag name, so
// "centre" is read as center. The order of the tests is part of the logic: where one prefix begins
// another, the longer has to be tried first. One-letter names must match exactly, or "a" would
// claim "area".
int HtmlParse::idOfName(const std::string &n) {
    if (n.empty())
        return kTagCustom;
    const bool alone = n.size() == 1;
    auto is = [&n](const char *prefix) { return startsWith(n, prefix); };
    switch (n[0]) {
    case 'a':
        if (alone)
            return kA;
        if (is("area"))
            return kArea;
        if (is("address"))
            return kAddress;
        if (is("applet"))
            return kApplet;
        break;
    case 'b':
        if (alone)
            return kB;
        if (is("br"))
            return kBr;
        if (is("bi"))
            return kBig;
        if (is("body"))
            return kBody;
        // Has to come before "base", or basefont would be read as base.
        if (is("basef"))
            return kBasefont;
        if (is("base"))
            return kBase;
        if (is("block"))
            return kBlockquote;
        if (is("bgso"))
            return kBgsound;
        if (is("blin"))
            return kBlink;
        if (is("butt"))
            return kButton;
        break;
    case 'c':
        if (is("cent"))
            return kCenter;
        if (is("capt"))
            return kCaption;
        if (is("colg"))
            return kColgroup;
        if (is("col"))
            return kCol;
        break;
    case 'd':
        if (is("dl"))
            return kDl;
        if (is("dt"))
            return kDt;
        if (is("dd"))
            return kDd;
        if (is("div"))
            return kDiv;
        if (is("dir"))
            return kDir;
        if (is("de"))
            return kDel;
        break;
    case 'e':
        if (is("emb"))
            return kEmbed;
        if (is("em"))
            return kEm;
        break;
    case 'f':
        if (is("fon"))
            return kFont;
        if (is("for"))
            return kForm;
        if (is("frames"))
            return kFrameset;
        if (is("fram"))
            return kFrame;
        if (is("fiel"))
            return kFieldset;
        break;
    case 'h':
        if (n.size() >= 2 && n[1] >= '1' && n[1] <= '6')
            return kH1 + (n[1] - '1');
        if (is("hr"))
            return kHr;
        if (is("ht"))
            return kTagHtml;
        if (is("he"))
            return kHead;
        break;
    case 'i':
        if (alone)
            return kI;
        if (is("im"))
            return kImg;
        if (is("input"))
            return kInput;
        if (is("if"))
            return kIframe;
        if (is("isindex"))
            return kIsindex;
        if (is("ins"))
            return kIns;
        if (is("ilay"))
            return kIlayer;
        break;
    case 'k':
        // No further letter is looked at: each name that begins with 'k' gets this id.
        return kKeygen;
    case 'l':
        if (is("link"))
            return kLink;
        // Comes after "link", which also starts with "li".
        if (is("li"))
            return kLi;
        if (is("lab"))
            return kLabel;
        if (is("lay"))
            return kLayer;
        if (is("leg"))
            return kLegend;
        break;
    case 'm':
        if (is("meta"))
            return kMeta;
        if (is("map"))
            return kMap;
        if (is("menu"))
            return kMenu;
        if (is("mar"))
            return kMarquee;
        if (is("mul"))
            return kMulticol;
        break;
    case 'n':
        if (is("nos"))
            return kNoscript;
        if (is("nof"))
            return kNoframes;
        if (is("nob"))
            return kNobr;
        if (is("noe"))
            return kNoembed;
        if (is("nol"))
            return kNolayer;
        break;
    case 'o':
        if (is("opti"))
            return kOption;
        if (is("obj"))
            return kObject;
        if (is("ol"))
            return kOl;
        if (is("optg"))
            return kOptgroup;
        break;
    case 'p':
        if (alone)
            return kP;
        if (is("pre"))
            return kPre;
        if (is("param"))
            return kParam;
        break;
    case 's':
        if (alone)
            return kS;
        if (is("spac"))
            return kSpacer;
        if (is("sp"))
            return kSpan;
        if (is("strong"))
            return kStrong;
        if (is("script"))
            return kScript;
        if (is("style"))
            return kStyle;
        if (is("sele"))
            return kSelect;
        if (is("smal"))
            return kSmall;
        if (is("strik"))
            return kStrike;
        if (is("sub"))
            return kSub;
        if (is("sup"))
            return kSup;
        if (is("serv"))
            return kServer;
        break;
    case 't':
        if (is("tr"))
            return kTr;
        if (is("td"))
            return kTd;
        if (is("table"))
            return kTable;
        // Comes before "th", so that a table head is not taken for a header cell.
        if (is("thead"))
            return kThead;
        if (is("th"))
            return kTh;
        if (is("tbody"))
            return kTbody;
        if (is("title"))
            return kTitle;
        if (is("tfoot"))
            return kTfoot;
        if (is("texta"))
            return kTextarea;
        if (is("tt"))
            return kTt;
        break;
    case 'u':
        if (alone)
            return kU;
        if (is("ul"))
            return kUl;
        break;
    case 'w':
        return kWbr;
    default:
        break;
    }
    return kTagCustom;
}

std::string HtmlParse::tagIdToName(int tagId) {
    if (tagId >= 0 && tagId <= kLastNamedId && kTagNames[tagId])
        return kTagNames[tagId];
    if (tagId == kTagHtml)
        return "html";
    if (tagId == kTagCustom)
        return "custom";
    if (tagId == kTagNotATag)
        return "error";
    // Other ids are written as a number in brackets; id 11, which has no name, gives "[11]".
    std::string name(1, '[');
    name += std::to_string(tagId);
    name += ']';
    return name;
}

void HtmlParse::prepareText(const char *text, size_t length, int codePage, std::string &out,
                            bool &needsCdata) const {
    // The flag is set anew on each call, while out is appended to and not cleared, so a caller can
    // put a separator there first, as text() does.
    needsCdata = false;
    const char *p = text;
    const char *end = text + length;
    // "&nbsp;" goes first, by the mode; what it leaves is scanned with the rest.
    std::string withoutNbsp;
    constexpr std::string_view kNbsp = "&nbsp;";
    if (std::string_view(text, length).find(kNbsp) != std::string_view::npos) {
        // Mode 0 gives a blank, mode 1 a numeric reference and other modes nothing. The loop below
        // meets the reference of mode 1 again and so asks for CDATA: "a&nbsp;b" becomes
        // "a&#160;b".
        const char *replacement = m_nbspMode == 0 ? " " : m_nbspMode == 1 ? "&#160;" : "";
        for (const char *q = p; q < end;) {
            if (static_cast<size_t>(end - q) >= kNbsp.size() &&
                std::memcmp(q, kNbsp.data(), kNbsp.size()) == 0) {
                withoutNbsp += replacement;
                q += kNbsp.size();
            } else {
                withoutNbsp += *q++;
            }
        }
        p = withoutNbsp.data();
        end = p + withoutNbsp.size();
    }
    while (p < end) {
        const void *amp = std::memchr(p, '&', static_cast<size_t>(end - p));
        const char *stop = amp ? static_cast<const char *>(amp) : end;
        out.append(p, static_cast<size_t>(stop - p));
        if (!amp)
            break;
        p = stop + 1;
        if (p < end && *p == '#') {
            // Numeric references stay as written, for a CDATA section.
            needsCdata = true;
            // Only the '&' is copied here; p stands on the '#', so the digits go out with the next
            // stretch of plain text.
            out += '&';
            continue;
        }
        // A name of at most six letters and its ';'.
        const size_t window = static_cast<size_t>(end - p) < 7 ? static_cast<size_t>(end - p) : 7;
        if (const void *semi = std::memchr(p, ';', window)) {
            const size_t nameLength = static_cast<size_t>(static_cast<const char *>(semi) - p);
            if (const char16_t unit = entityUnit(std::string_view(p, nameLength))) {
                if (appendInCodePage(unit, codePage, out)) {
                    // Steps over the name and its ';', the '&' being behind already: for
                    // "&eacute;" that is 6 + 1 bytes.
                    p += nameLength + 1;
                    continue;
                }
                // The code page cannot hold it: the reference stays, for a CDATA section.
                needsCdata = true;
                out += '&';
                continue;
            }
        }
        // Left as written. A named reference the writer would pass through unescaped that XML
        // does not define needs CDATA too, or the XML would name an undefined entity.
        const std::string_view name = namedReferenceAt(stop, end);
        if (!name.empty() && !isXmlEntityName(name) && TreeNode::contentKeepsReference(stop, end))
            needsCdata = true;
        // So does an "&amp;" that a reference follows ("&amp;lt;"): as XML text its "&amp;"
        // would read as '&', and decoding the text's references would decode that one too.
        if (name == "amp" && p + 4 < end &&
            (p[4] == '#' || (p[4] >= 'a' && p[4] <= 'z') || (p[4] >= 'A' && p[4] <= 'Z')))
            needsCdata = true;
        // A lone '&', as in "a & b", also ends up here and does not ask for CDATA.
        out += '&';
    }
}

void HtmlParse::prepareText(StringBuffer &text, int codePage, bool &needsCdata) const {
    std::string out;
    prepareText(text.getString(), static_cast<size_t>(text.getSize()), codePage, out, needsCdata);
    text.clear();
    text.appendN(out.data(), static_cast<int>(out.size()));
}

void HtmlParse::collapseWhitespace(StringBuffer &text) {
    std::string out;
    const char *p = text.getString();
    const char *end = p + text.getSize();
    // A run of white space is only remembered until the next other byte, which is when its one
    // blank is written. Leading white space is dropped, while a run at the end leaves a blank: "
    // a   b  " becomes "a b ".
    bool inRun = false;
    for (; p < end; ++p) {
        if (isSpace(*p)) {
            inRun = true;
            continue;
        }
        if (inRun && !out.empty())
            out += ' ';
        inRun = false;
        out += *p;
    }
    if (inRun && !out.empty())
        out += ' ';
    text.clear();
    text.appendN(out.data(), static_cast<int>(out.size()));
}

} // namespace vantrel
