// XML 1.0 (W3C Recommendation, Fifth Edition): a tolerant, non-validating reader.
#include "markup/xml/XmlParser.h"

#include "markup/xml/AttributeSet.h"
#include "markup/xml/ShortCopy.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlArena.h"
#include "markup/xml/XmlCharRef.h"
#include "markup/xml/XmlEntityNames.h"

#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ParseEngine.h"
#include "foundation/text/StringBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string>
#include <vector>

namespace vantrel {

namespace {

inline bool isXmlSpace(char c) {
    // One compare and one bit test for the blank, tab, CR and LF.
    constexpr uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\r') | (1ull << '\n');
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && ((kSpaces >> u) & 1) != 0;
}

// Whether the byte after a '<' makes it something other than a start or end tag: a comment,
// declaration or instruction ('!', '?') or a blank, in one compare and one bit test.
inline bool beginsOtherMarkup(char c) {
    constexpr uint64_t kOther = (1ull << ' ') | (1ull << '\t') | (1ull << '\r') | (1ull << '\n') |
                                (1ull << '!') | (1ull << '?');
    const auto u = static_cast<unsigned char>(c);
    return u < 64 && ((kOther >> u) & 1) != 0;
}

inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Whether the text at p (with `end` as its end) begins with the lower-case word, ignoring case.
bool beginsNoCase(const char *p, const char *end, const char *word) {
    for (; *word; ++word, ++p) {
        if (p >= end || lowerAscii(*p) != *word)
            return false;
    }
    return true;
}

inline bool beginsWith(const char *p, const char *end, const char *word) {
    // The first byte decides most calls without a full compare.
    if (p >= end || *p != *word)
        return false;
    const size_t n = std::strlen(word);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// Byte classes of the start-tag scan: what ends a tag or attribute name, and what the parser
// removes from names.
constexpr uint8_t kEndsName = 1;
constexpr uint8_t kEndsTag = 2;
constexpr uint8_t kDroppedFromName = 4;
constexpr uint8_t kDroppedFromTag = 8;

struct ByteClasses {
    uint8_t of[256] = {};
    constexpr ByteClasses() {
        for (char c : {' ', '\t', '\r', '\n', '/', '>'})
            of[static_cast<unsigned char>(c)] |= kEndsName | kEndsTag;
        of[static_cast<unsigned char>('=')] |= kEndsName;
        for (char c : {'"', '\'', '<'})
            of[static_cast<unsigned char>(c)] |= kDroppedFromName;
        of[static_cast<unsigned char>('<')] |= kDroppedFromTag;
    }
};
constexpr ByteClasses kClasses;

// Every byte with a class lies at or below '>', which lets the name scan pass over the letters
// of a name sixteen at a time.
constexpr unsigned char kLastClassed = '>';
constexpr bool onlyLowBytesClassed() {
    for (int c = kLastClassed + 1; c < 256; ++c) {
        if (kClasses.of[c] != 0)
            return false;
    }
    return true;
}
static_assert(onlyLowBytesClassed());

inline uint8_t classOf(char c) {
    return kClasses.of[static_cast<unsigned char>(c)];
}

const char *findChar(const char *p, const char *end, char c) {
    const void *hit = std::memchr(p, c, static_cast<size_t>(end - p));
    return hit ? static_cast<const char *>(hit) : nullptr;
}

// The first byte from p on that is a or b, or end: sixteen bytes at a time where SSE2 is there.
inline const char *findEither(const char *p, const char *end, char a, char b) {
#ifdef __SSE2__
    const __m128i wantA = _mm_set1_epi8(a);
    const __m128i wantB = _mm_set1_epi8(b);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, wantA), _mm_cmpeq_epi8(bytes, wantB)));
        if (hits)
            return p + __builtin_ctz(static_cast<unsigned>(hits));
        p += 16;
    }
#endif
    while (p < end && *p != a && *p != b)
        ++p;
    return p;
}

// findEither for what is short as a rule (an end tag's name): the first 32 bytes one at a time,
// whose loop ends are easier to predict than those of the vector compare, then sixteen at a
// time.
inline const char *findEitherNear(const char *p, const char *end, char a, char b) {
    for (const char *stop = end - p > 32 ? p + 32 : end; p < stop; ++p) {
        if (*p == a || *p == b)
            return p;
    }
    return findEither(p, end, a, b);
}

// Whether the text at p (which ends at `end`) is the name of n bytes (readable for sixteen)
// followed by a '>': one compare of sixteen bytes for the short names of most documents.
inline bool startsWithShortName(const char *p, const char *end, const char *name, size_t n) {
#ifdef __SSE2__
    if (n < 16 && end - p > 16) {
        const __m128i have = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i *>(name));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(have, want)));
        const unsigned mask = (1u << n) - 1;
        return (same & mask) == mask && p[n] == '>';
    }
#endif
    (void)name;
    return false;
}

// The end of a tag name (attribute: an attribute name) from p: the first whitespace, '/' or '>'
// (attribute: or '='), or end. `dropped` is set when a byte the parser removes from names comes
// before it: '<' (attribute: or a quote). Where sixteen bytes are there, one vector compare
// finds the bytes at or below '>' (the only ones with a class; in a name mostly none but
// digits) and only those are looked up; the last few bytes of the text one at a time.
template <bool attribute>
inline const char *scanName(const char *p, const char *end, bool &dropped) {
    constexpr uint8_t stop = attribute ? kEndsName : kEndsTag;
    constexpr uint8_t drop = attribute ? kDroppedFromName : kDroppedFromTag;
#ifdef __SSE2__
    const __m128i last = _mm_set1_epi8(static_cast<char>(kLastClassed));
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        auto low = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, last), bytes)));
        while (low) {
            const char *at = p + __builtin_ctz(low);
            const uint8_t cls = classOf(*at);
            if (cls & stop)
                return at;
            if (cls & drop)
                dropped = true;
            low &= low - 1;
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const uint8_t cls = classOf(*p);
        if (cls & (stop | drop)) [[unlikely]] {
            if (cls & stop)
                return p;
            dropped = true;
        }
    }
    return p;
}

const char *findText(const char *p, const char *end, const char *needle) {
    const size_t n = std::strlen(needle);
    while (p < end) {
        const char *hit = findChar(p, end, needle[0]);
        if (!hit || static_cast<size_t>(end - hit) < n)
            return nullptr;
        if (std::memcmp(hit, needle, n) == 0)
            return hit;
        p = hit + 1;
    }
    return nullptr;
}

inline void appendBytes(StringBuffer &out, const char *s, const char *end) {
    out.appendN(s, static_cast<int>(end - s));
}

inline void appendBytes(std::string &out, const char *s, const char *end) {
    out.append(s, static_cast<size_t>(end - s));
}

inline void appendByte(StringBuffer &out, char c) {
    out.appendChar(c);
}

inline void appendByte(std::string &out, char c) {
    out.push_back(c);
}

// Writes to memory the caller has made room in (a node's content decoded in place).
struct TextCursor {
    char *at;
};

inline void appendBytes(TextCursor &out, const char *s, const char *end) {
    std::memcpy(out.at, s, static_cast<size_t>(end - s));
    out.at += end - s;
}

inline void appendByte(TextCursor &out, char c) {
    *out.at++ = c;
}

// What appendDecoded turns into the characters they stand for.
constexpr int kEntities = 1; // the five predefined entities
constexpr int kCharRefs = 2; // character references to characters XML allows
constexpr int kAmpOnly = 4;  // "&amp;" alone

// How appendDecoded writes the '&' of an "&amp;": as it is (text that is written as CDATA), or,
// where the writer would take it for the start of a reference, as one that it passes, so that
// saved text reads as the original did: "&amp;" in content, "&#38;" in attribute values,
// before a character reference, a declared entity and (content) a predefined one: "&amp;lt;"
// stays. Before the other names the writer passes in content the '&' stays as it always did,
// since callers read such text as it is ("&amp;nbsp;" gives "&nbsp;").
struct AmpRule {
    enum Kind : uint8_t { kLiteral, kContent, kAttribute };
    Kind kind = kLiteral;
    // The general entities the DOCTYPE declares, whose references the writer passes too.
    const XmlEntityNames *entities = nullptr;
    // In content: also a '&' whose reference the text ends before deciding, for text that a
    // CDATA section may continue directly.
    bool escapeUndecided = false;
};

// Whether the bytes up to `end` could still be the start of a reference's body: all of them
// name characters or '#' (none at all counts too).
bool endsUndecided(const char *p, const char *end) {
    for (; p < end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool nameByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '#' || c == '_' || c == ':' ||
                              c == '.' || c == '-' || c >= 0x80;
        if (!nameByte)
            return false;
    }
    return true;
}

// Whether the text after an '&' is one of the five predefined entities.
bool predefinedAfter(const char *rest, const char *end) {
    for (const char *name : {"lt;", "gt;", "amp;", "quot;", "apos;"}) {
        const size_t n = std::strlen(name);
        if (static_cast<size_t>(end - rest) >= n && std::memcmp(rest, name, n) == 0)
            return true;
    }
    return false;
}

// Whether the '&' of an "&amp;" that `rest` follows is written escaped under the rule.
bool escapesAmp(const AmpRule &rule, const char *rest, const char *end) {
    if (rule.kind == AmpRule::kLiteral)
        return false;
    // Most text after an "&amp;" begins no reference: a character reference starts with '#',
    // a predefined entity with one of four letters, and without declared entities or undecided
    // endings to consider that is all there is to check.
    if (rest < end && !rule.escapeUndecided && (!rule.entities || rule.entities->empty())) {
        const char c = *rest;
        if (c != '#' && c != 'l' && c != 'g' && c != 'a' && c != 'q')
            return false;
    }
    uint32_t codePoint = 0;
    if (xmlCharRefAfterAmp(rest, end, codePoint) > 0 ||
        (rule.entities && rule.entities->referenceAfter(rest, end)))
        return true;
    return rule.kind == AmpRule::kContent &&
           (predefinedAfter(rest, end) || (rule.escapeUndecided && endsUndecided(rest, end)));
}

constexpr char kAmpContent[] = "&amp;";
constexpr char kAmpAttribute[] = "&#38;";

template <class Out> void appendAmpEscaped(Out &out, const char *form = kAmpContent) {
    appendBytes(out, form, form + 5);
}

// Appends the '&' of a decoded "&amp;" that `rest` follows.
template <class Out>
void appendAmp(Out &out, const AmpRule &rule, const char *rest, const char *end) {
    if (!escapesAmp(rule, rest, end))
        appendByte(out, '&');
    else
        appendAmpEscaped(out, rule.kind == AmpRule::kAttribute ? kAmpAttribute : kAmpContent);
}

// Appends n bytes with the references of the kinds in `decode` decoded in one left-to-right
// pass, so decoded text is never looked at again ("&amp;lt;" never gives '<'); the '&' of an
// "&amp;" is written by the rule.
template <class Out>
void appendDecoded(Out &out, const char *s, size_t n, int decode = kEntities,
                   const AmpRule &rule = AmpRule()) {
    const char *end = s + n;
    while (s < end) {
        const char *amp = findChar(s, end, '&');
        if (!amp) {
            appendBytes(out, s, end);
            return;
        }
        appendBytes(out, s, amp);
        uint32_t codePoint = 0;
        const int refLength = (decode & kCharRefs) ? xmlCharRefAt(amp, end, codePoint) : 0;
        if (refLength > 0) {
            char utf8[4];
            appendBytes(out, utf8, utf8 + encodeUtf8(codePoint, utf8));
            s = amp + refLength;
            continue;
        }
        struct Entity {
            const char *name;
            size_t length;
            char value;
        };
        static const Entity entities[] = {
            {"&amp;", 5, '&'},  {"&lt;", 4, '<'},    {"&gt;", 4, '>'},
            {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
        };
        const Entity *found = nullptr;
        if (decode & (kEntities | kAmpOnly)) {
            for (const Entity &e : entities) {
                if (static_cast<size_t>(end - amp) >= e.length &&
                    std::memcmp(amp, e.name, e.length) == 0) {
                    found = &e;
                    break;
                }
                if (!(decode & kEntities))
                    break; // "&amp;" is first
            }
        }
        if (!found) {
            // A reference kept as written, or a '&' that begins none; only one the text ends
            // too early to tell about is escaped (escapeUndecided).
            if (rule.kind == AmpRule::kContent && rule.escapeUndecided &&
                endsUndecided(amp + 1, end))
                appendAmpEscaped(out);
            else
                appendByte(out, '&');
            s = amp + 1;
        } else if (found->value == '&') {
            appendAmp(out, rule, amp + found->length, end);
            s = amp + found->length;
        } else {
            appendByte(out, found->value);
            s = amp + found->length;
        }
    }
}

// Appends the bytes without any of the characters in `drop`.
template <class Out>
void appendWithout(Out &out, const char *s, const char *end, const char *drop) {
    const char *runStart = s;
    for (; s < end; ++s) {
        bool dropped = false;
        for (const char *d = drop; *d && !dropped; ++d)
            dropped = *s == *d;
        if (dropped) {
            appendBytes(out, runStart, s);
            runStart = s + 1;
        }
    }
    appendBytes(out, runStart, s);
}

// Appends literal text as content text: a '&' that the writer would pass as the start of a
// reference, or that the text ends too early to tell about, as "&amp;".
void appendAsContentText(std::string &out, const char *s, const char *end,
                         const XmlEntityNames *entities) {
    for (const char *amp = findChar(s, end, '&'); amp; amp = findChar(s, end, '&')) {
        appendBytes(out, s, amp);
        if (TreeNode::keepsReferenceAfterAmp(amp + 1, end, false, entities) ||
            endsUndecided(amp + 1, end))
            out.append("&amp;");
        else
            out.push_back('&');
        s = amp + 1;
    }
    appendBytes(out, s, end);
}

// The state of one parse over one text.
class XmlScan {
public:
    XmlScan(const char *begin, const char *end, LogBase &log, ProgressMonitor *progress, bool trim,
            bool replaceDuplicates, int maxDepth)
        : m_begin(begin), m_p(begin), m_end(end), m_log(log), m_progress(progress), m_trim(trim),
          m_replaceDuplicates(replaceDuplicates), m_maxDepth(maxDepth),
          m_maxContent(TreeNode::maxContentBytes()) {
        m_attributes.setEntities(&m_entities);
        if (XmlArena::enabledForParser())
            // The tree of a text takes a few times its size.
            m_arena = std::make_unique<XmlArena>(4 * static_cast<size_t>(end - begin));
    }

    ~XmlScan() {
        delete m_pendingDecl;
        for (int i = 0; i < m_pendingSheets.getSize(); ++i)
            delete m_pendingSheets.elementAtT<TreeNode>(i);
    }

    XmlScan(const XmlScan &) = delete;
    XmlScan &operator=(const XmlScan &) = delete;

    // Runs the scan; the result is the root (owned by the caller) or null. `failed` tells
    // that the nesting cap or the content limit stopped it (the reason is logged).
    TreeNode *run(bool &failed);

private:
    void skipSpace() {
        // Locals, since the bytes read might alias the members as far as the compiler knows.
        const char *p = m_p;
        const char *end = m_end;
        while (p < end && isXmlSpace(*p))
            ++p;
        m_p = p;
    }
    void markup();
    // One CDATA section; the text right after it continues the content without a blank.
    void cdata();
    // The text step's run: `prefix` the whitespace before it up to `run`, `runEnd` where it
    // ends (the '<' or the end of the text); trimmed behind when trimming, and added when
    // anything remains. `amp` tells whether the run holds a '&': 1 yes, 0 no, -1 not known.
    // `join` appends the run without the blank that separates runs around other markup.
    void addTextRun(const char *prefix, const char *run, const char *runEnd, int amp, bool join);
    // Appends the text with the five predefined entities decoded to the current element (and
    // character references too once it holds CDATA).
    void appendRun(const char *s, const char *end, int amp);
    // Appends bytes to the current element's content; false, with the scan stopped as failed
    // and the reason logged, when the content cannot hold them.
    bool appendContent(const char *s, size_t n);
    // Replaces the current element's content, with the same failure as appendContent.
    bool replaceContent(const std::string &text);
    // Sets the current element's CDATA flag. Text runs keep character references as written,
    // and an "&amp;" where its '&' would begin one, but CDATA content is written as it is: so
    // the references that runs brought in before become the characters they stand for, as do
    // those of later runs (appendRun).
    void beginCdata();
    // An element that holds a reference to an entity the DOCTYPE declares cannot be written
    // as CDATA, which would make the reference text: its CDATA text becomes content text, a
    // '&' the writer would pass as "&amp;" (endCdata for what it holds, appendCdataText for
    // later sections), and its flag is cleared.
    void endCdata();
    void appendCdataText(const char *s, const char *end);
    // Whether the text holds a reference to an entity the DOCTYPE declares.
    bool holdsEntityReference(const char *s, const char *end) const;
    bool currentHoldsEntity() const {
        return static_cast<size_t>(m_depth) < m_holdsEntity.size() && m_holdsEntity[m_depth];
    }
    // At the '/' of an end tag. `name`, when given, is the tag of the element it most likely
    // closes, readable for sixteen bytes: when the end tag holds just that name, its end is
    // known without a search.
    void endTag(const char *name = nullptr, size_t nameLength = 0) {
        // A tag holds no '<' or '>', so an end tag that spells it and then a '>' ends there,
        // where the search would stop.
        const char *q = name && startsWithShortName(m_p + 1, m_end, name, nameLength)
                            ? m_p + 1 + nameLength
                            : findEitherNear(m_p, m_end, '>', '<');
        // Inline for the usual end tag, one that closes an element inside the root without a
        // progress monitor to tell; the rest out of line.
        TreeNode *const node = m_current;
        TreeNode *parent = nullptr;
        if (!m_progress && node && q < m_end && *q == '>' &&
            (parent = node->getParent()) != nullptr) [[likely]] {
            m_p = q + 1;
            node->compact();
            m_current = parent;
            --m_depth;
            return;
        }
        endTagSlow(q);
    }
    // endTag for every other case, `q` where the end tag's '>' (or a '<', or the end) was found.
    [[gnu::noinline]] void endTagSlow(const char *q);
    // At a start tag's name: reads the element and, while the markup that follows is more start
    // and end tags, those too, returning where the run loop has something else to do.
    void startTag();
    // One start tag at `tagStart` (m_p), and its end tag when that follows a first text at once;
    // where the scan goes on (m_p), null when it stopped.
    [[gnu::always_inline]] inline const char *startElement(const char *tagStart);
    // The usual step between elements from `at` (m_p): whitespace, then a start tag ('<' and a
    // name: 1) or an end tag ('/'), `at` and m_p past the '<'; 0, nothing moved, for anything
    // else.
    int tagAhead(const char *&at) {
        const char *p = at;
        while (p < m_end && isXmlSpace(*p))
            ++p;
        if (m_end - p < 2 || *p != '<')
            return 0;
        const char c = p[1];
        if (beginsOtherMarkup(c))
            return 0;
        m_aheadLt = nullptr;
        at = p + 1;
        m_p = at;
        return c == '/' ? '/' : 1;
    }
    // The content room worth allocating with an element whose start tag ends before `text`.
    // What its look ahead found is kept for the text run that follows.
    int contentRoom(const char *text);
    // contentRoom's end, once the '<' after the text is found: keeps the look ahead and returns
    // the room, none for whitespace alone.
    int keepAhead(const char *text, const char *lt, bool amp) {
        m_aheadFrom = text;
        m_aheadLt = lt;
        m_aheadAmp = amp;
        for (const char *q = text; q < lt; ++q) {
            if (!isXmlSpace(*q))
                return static_cast<int>(lt - text);
        }
        return 0;
    }
    void declaration(bool stylesheet);
    void readDeclAttributes(TreeNode *node);
    void otherInstruction();
    void doctype();
    void closeCurrent();
    void finishTopLevel(TreeNode *node);

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    LogBase &m_log;
    ProgressMonitor *m_progress;
    bool m_trim;
    bool m_replaceDuplicates;
    int m_maxDepth;
    // TreeNode::maxContentBytes when the scan began.
    int64_t m_maxContent;

    TreeNode *m_current = nullptr;
    int m_depth = 0;
    TreeNode *m_root = nullptr;
    bool m_stop = false;
    bool m_failed = false;

    TreeNode *m_pendingDecl = nullptr;
    ExtPtrArray m_pendingSheets;
    StringBuffer m_pendingDoctype{2000};
    StringBuffer m_name;
    StringBuffer m_value;
    // Decoded text of the run being added, and the tag being read.
    std::string m_text;
    std::string m_tag;
    XmlAttributeReader m_attributes;
    // The general entities the DOCTYPE declares, and per open element (by depth, kept only
    // once there are any) whether it holds a reference to one.
    XmlEntityNames m_entities;
    std::vector<uint8_t> m_holdsEntity;
    // The last construct was a CDATA section, which text right after it continues.
    bool m_joinRun = false;
    // Where the elements come from; null when each is a heap block of its own.
    std::unique_ptr<XmlArena> m_arena;
    // contentRoom's look ahead: the first '<' from m_aheadFrom on, and whether a '&' comes
    // before it (m_aheadLt null: nothing known).
    const char *m_aheadFrom = nullptr;
    const char *m_aheadLt = nullptr;
    bool m_aheadAmp = false;
};

TreeNode *XmlScan::run(bool &failed) {
    if (m_progress && m_end > m_begin)
        m_progress->beginCount(static_cast<uint32_t>(m_end - m_begin));

    while (m_p < m_end && !m_stop) {
        if (m_current && !m_joinRun) {
            // Whitespace alone is never added as text, so a tag after it is read at once, as the
            // markup step below would read it.
            const char *at = m_p;
            if (const int tag = tagAhead(at)) {
                if (tag == '/')
                    endTag();
                else
                    startTag();
                continue;
            }
        }
        if (!m_current) {
            // Outside the root: everything up to the next markup is ignored.
            const char *lt = findChar(m_p, m_end, '<');
            if (!lt) {
                m_p = m_end;
                break;
            }
            m_p = lt + 1;
            markup();
            continue;
        }
        const bool join = m_joinRun;
        m_joinRun = false;
        const char *prefix = m_p;
        skipSpace();
        const char *run = m_p;
        const char *lt;
        int amp = -1;
        if (m_aheadLt && prefix >= m_aheadFrom && m_p <= m_aheadLt) {
            lt = m_aheadLt;
            amp = m_aheadAmp ? 1 : 0;
        } else {
            lt = m_p < m_end && *m_p == '<' ? m_p : findChar(m_p, m_end, '<');
        }
        m_aheadLt = nullptr;
        const char *runEnd = lt ? lt : m_end;
        m_p = lt ? lt + 1 : m_end;
        addTextRun(prefix, run, runEnd, amp, join);
        if (!lt)
            break;
        if (beginsWith(m_p, m_end, "![CDATA[")) {
            m_p = lt;
            cdata();
            continue;
        }
        markup();
    }

    if (m_failed) {
        if (m_current)
            delete m_current->getRoot();
        delete m_root;
        failed = true;
        return nullptr;
    }
    if (m_current) {
        TreeNode *top = m_current->getRoot();
        m_current = nullptr;
        if (m_root)
            delete top; // an unfinished later top-level element
        else
            finishTopLevel(top);
    }
    if (m_progress && m_end > m_begin)
        m_progress->consumeRemaining();
    TreeNode *root = m_root;
    m_root = nullptr;
    // The tree was built in the arena's chunks, which its record keeps for the root's deletion
    // to free whole, as long as nothing changes that (TreeInfo::releaseArenaChunks).
    if (root && m_arena)
        root->getTreeInfo()->holdArenaChunks(m_arena->takeChunkRecord());
    return root;
}

void XmlScan::addTextRun(const char *prefix, const char *run, const char *runEnd, int amp,
                         bool join) {
    if (m_trim) {
        while (runEnd > run && isXmlSpace(runEnd[-1]))
            --runEnd;
    }
    if (runEnd <= run)
        return;
    // An element has content once a run or a CDATA section went into it; a CDATA section is
    // the only way to an existing but empty content.
    const bool exists = m_current->hasContent() || m_current->getCdata();
    if ((!exists || join) && !m_trim) {
        // The prefix is whitespace right before the run: both go in as one piece.
        appendRun(prefix, runEnd, amp);
        return;
    }
    if (!m_trim && !appendContent(prefix, static_cast<size_t>(run - prefix)))
        return;
    if (exists && !join && m_current->hasContent() && !appendContent(" ", 1))
        return;
    appendRun(run, runEnd, amp);
}

void XmlScan::appendRun(const char *s, const char *end, int amp) {
    if (amp == 0 || (amp < 0 && !findChar(s, end, '&'))) {
        appendContent(s, static_cast<size_t>(end - s));
        return;
    }
    if (!m_entities.empty() && holdsEntityReference(s, end)) {
        if (m_current->getCdata())
            endCdata();
        // A DOCTYPE inside an element may have brought the first names.
        if (m_holdsEntity.size() <= static_cast<size_t>(m_depth))
            m_holdsEntity.resize(static_cast<size_t>(m_depth) + 1);
        m_holdsEntity[m_depth] = 1;
    }
    const bool cdata = m_current->getCdata();
    AmpRule rule;
    if (!cdata) {
        rule.kind = AmpRule::kContent;
        rule.entities = &m_entities;
        // CDATA text, escaped, may follow this run directly in such an element.
        rule.escapeUndecided = currentHoldsEntity();
    }
    const size_t n = static_cast<size_t>(end - s);
    auto decode = [&](auto &out) {
        if (cdata)
            appendDecoded(out, s, n, kEntities | kCharRefs);
        else
            appendDecoded(out, s, n, kEntities, rule);
    };
    // Decoding never lengthens the text (only escaping an undecided '&' does), so where the
    // node has room for the run as written it is decoded straight into the content.
    char *tail = !rule.escapeUndecided && !m_failed && n <= static_cast<size_t>(INT_MAX)
                     ? m_current->contentEndWithRoom(static_cast<int>(n))
                     : nullptr;
    if (tail) {
        TextCursor out{tail};
        decode(out);
        m_current->contentWritten(static_cast<int>(out.at - tail));
        return;
    }
    m_text.clear();
    decode(m_text);
    if (!m_failed)
        appendContent(m_text.data(), m_text.size());
}

bool XmlScan::holdsEntityReference(const char *s, const char *end) const {
    for (const char *amp = findChar(s, end, '&'); amp; amp = findChar(amp + 1, end, '&')) {
        if (m_entities.referenceAfter(amp + 1, end))
            return true;
    }
    return false;
}

bool XmlScan::replaceContent(const std::string &text) {
    if (static_cast<int64_t>(text.size()) <= TreeNode::maxContentBytes()) {
        m_current->setContentBytes(text.data(), static_cast<int>(text.size()));
        return true;
    }
    return appendContent(text.data(), text.size()); // fails and logs
}

bool XmlScan::appendContent(const char *s, size_t n) {
    // The length is checked before it is narrowed to the content's int size.
    if (n <= static_cast<size_t>(INT_MAX) && m_current->appendContentBytes(s, static_cast<int>(n)))
        return true;
    m_log.logError("Text too large for one XML element");
    m_log.logData("tag", m_current->getTag());
    m_log.logDataInt("maxBytes", static_cast<int>(TreeNode::maxContentBytes()));
    m_failed = true;
    m_stop = true;
    return false;
}

void XmlScan::beginCdata() {
    if (m_current->getCdata())
        return;
    m_current->setCdata(true);
    const int length = m_current->getContentLength();
    const char *content = m_current->getContent();
    if (!findChar(content, content + length, '&'))
        return;
    m_text.clear();
    appendDecoded(m_text, content, static_cast<size_t>(length), kCharRefs | kAmpOnly);
    // Decoding only shortens the text.
    m_current->setContentBytes(m_text.data(), static_cast<int>(m_text.size()));
}

void XmlScan::endCdata() {
    const int length = m_current->getContentLength();
    m_text.clear();
    appendAsContentText(m_text, m_current->getContent(), m_current->getContent() + length,
                        &m_entities);
    m_current->setCdata(false);
    replaceContent(m_text);
}

void XmlScan::appendCdataText(const char *s, const char *end) {
    m_text.clear();
    appendAsContentText(m_text, s, end, &m_entities);
    appendContent(m_text.data(), m_text.size());
}

void XmlScan::cdata() {
    m_p += 9;
    const char *close = findText(m_p, m_end, "]]>");
    const char *stop = close ? close : m_end;
    if (currentHoldsEntity()) {
        appendCdataText(m_p, stop);
    } else {
        beginCdata();
        appendContent(m_p, static_cast<size_t>(stop - m_p));
    }
    if (!close) {
        // An unterminated section takes the rest of the text.
        m_p = m_end;
        m_stop = true;
        return;
    }
    m_p = close + 3;
    m_joinRun = true;
}

void XmlScan::markup() {
    skipSpace();
    if (m_p >= m_end) {
        m_stop = true;
        return;
    }
    const char c = *m_p;
    if (c == '!') {
        if (beginsWith(m_p, m_end, "!--")) {
            const char *close = findText(m_p + 3, m_end, "-->");
            if (!close) {
                m_log.logError("Unclosed comment");
                m_p = m_end;
                m_stop = true;
                return;
            }
            m_p = close + 3;
        } else if (beginsNoCase(m_p, m_end, "!doctype")) {
            doctype();
        } else {
            const char *gt = findChar(m_p, m_end, '>');
            m_p = gt ? gt + 1 : m_end;
        }
        return;
    }
    if (c == '?') {
        ++m_p;
        if (beginsNoCase(m_p, m_end, "xml") && m_p + 3 < m_end && isXmlSpace(m_p[3]))
            declaration(false);
        else if (beginsNoCase(m_p, m_end, "xml-stylesheet"))
            declaration(true);
        else
            otherInstruction();
        return;
    }
    if (c == '/') {
        endTag();
        return;
    }
    startTag();
}

void XmlScan::doctype() {
    // Copied whole, with the markup of an internal subset; nothing in it is interpreted. Depth 1
    // is the DOCTYPE itself, depth 2 and more a declaration inside its subset. Quoted literals
    // (of the external identifier and of declarations), and the comments and processing
    // instructions of the subset, are passed over whole, so no '<', '>', '[' or ']' inside them
    // counts.
    m_pendingDoctype.appendChar('<');
    int depth = 1;
    bool subset = false;
    const char *q = m_p;
    while (q < m_end) {
        const char c = *q;
        if ((c == '"' || c == '\'') && (depth > 1 || !subset)) {
            const char *close = findChar(q + 1, m_end, c);
            q = close ? close + 1 : m_end;
            continue;
        }
        if (c == '<' && depth == 1 && subset) {
            const bool comment = beginsWith(q, m_end, "<!--");
            if (comment || beginsWith(q, m_end, "<?")) {
                const char *close =
                    comment ? findText(q + 4, m_end, "-->") : findText(q + 2, m_end, "?>");
                q = close ? close + (comment ? 3 : 2) : m_end;
                continue;
            }
        }
        if (c == '<') {
            ++depth;
        } else if (c == '>') {
            if (--depth == 0) {
                ++q;
                break;
            }
        } else if (depth == 1 && (c == '[' || c == ']')) {
            subset = c == '[';
        }
        ++q;
    }
    m_pendingDoctype.appendN(m_p, static_cast<int>(q - m_p));
    m_entities.read(m_p, static_cast<size_t>(q - m_p));
    m_p = q;
    if (depth != 0)
        m_log.logError("Failed to parse DTD");
    m_pendingDoctype.appendChar('\n');
}

// Kept verbatim for the writer. An instruction without its "?>" is not kept: a lone "<?"
// would make every document written from the tree malformed.
void XmlScan::otherInstruction() {
    const char *close = findText(m_p, m_end, "?>");
    if (!close)
        return;
    m_pendingDoctype.append("<?");
    m_pendingDoctype.appendN(m_p, static_cast<int>(close + 2 - m_p));
    m_pendingDoctype.appendChar('\n');
    m_p = close + 2;
}

void XmlScan::declaration(bool stylesheet) {
    while (m_p < m_end && !isXmlSpace(*m_p) && *m_p != '/' && *m_p != '>')
        ++m_p;
    skipSpace();
    if (m_p < m_end && *m_p == '/')
        ++m_p;
    TreeNode *node = TreeNode::createRoot(stylesheet ? "xml-stylesheet" : "xml");
    if (stylesheet) {
        m_pendingSheets.append(node);
    } else {
        delete m_pendingDecl;
        m_pendingDecl = node;
    }
    readDeclAttributes(node);
}

void XmlScan::readDeclAttributes(TreeNode *node) {
    skipSpace();
    if (m_p < m_end && *m_p == '>') {
        ++m_p;
        return;
    }
    while (m_p < m_end) {
        const char *before = m_p;
        const char *nameStart = m_p;
        while (m_p < m_end && !isXmlSpace(*m_p) && *m_p != '=' && *m_p != '?' && *m_p != '>')
            ++m_p;
        m_name.clear();
        appendWithout(m_name, nameStart, m_p, "\"");
        skipSpace();
        m_value.clear();
        if (m_p < m_end && *m_p == '=') {
            ++m_p;
            skipSpace();
            if (m_p < m_end && *m_p == '"')
                ++m_p;
            if (m_p < m_end && *m_p == '\'')
                ++m_p;
            const char *valueStart = m_p;
            while (m_p < m_end && *m_p != '"' && *m_p != '\'' && *m_p != '\r' && *m_p != '\n')
                ++m_p;
            appendDecoded(m_value, valueStart, static_cast<size_t>(m_p - valueStart));
            if (m_p < m_end && *m_p == '"')
                ++m_p;
            if (m_p < m_end && *m_p == '\'')
                ++m_p;
        }
        if (m_name.getSize() > 0)
            node->addAttribute(m_name.getString(), m_value.getString());
        skipSpace();
        while (m_p < m_end && *m_p == '?') {
            ++m_p;
            skipSpace();
        }
        if (m_p < m_end && *m_p == '>') {
            ++m_p;
            return;
        }
        if (m_p == before)
            ++m_p;
    }
}

void XmlScan::endTagSlow(const char *q) {
    if (m_progress) {
        bool abort = false;
        m_progress->setAmountConsumed(static_cast<uint32_t>(m_p - m_begin), &abort);
    }
    if (q >= m_end) {
        m_p = m_end;
        if (m_current)
            closeCurrent();
        m_stop = true;
        return;
    }
    if (*q == '>') {
        m_p = q + 1;
    } else {
        m_log.logError("Error in closing tag");
        if (m_current)
            m_log.logData("error_tag", m_current->getTag());
        m_p = q;
    }
    // The name in the end tag is not compared: it closes the innermost open element.
    if (m_current)
        closeCurrent();
}

void XmlScan::startTag() {
    // The run loop's step between elements, taken here without going back to it.
    // The position goes from step to step in a register as well as in m_p.
    const char *at = m_p;
    while ((at = startElement(at)) != nullptr) {
        int tag = 0;
        // (m_joinRun stays unset here: only a CDATA section sets it, and the run loop clears it
        // before any markup.)
        while (!m_stop && m_current && (tag = tagAhead(at)) == '/') {
            endTag();
            at = m_p;
        }
        if (tag != 1)
            return;
    }
}

const char *XmlScan::startElement(const char *const tagStart) {
    // Locals for the position and the end, stored back once: the node's stores might alias
    // the members as far as the compiler knows.
    const char *const end = m_end;
    bool dropped = false;
    const char *p = scanName<false>(tagStart, end, dropped);
    if (p >= end) {
        m_p = p;
        m_stop = true;
        return nullptr;
    }
    if (m_depth >= m_maxDepth) {
        m_p = p;
        m_log.logError("XML nesting too deep");
        m_log.logDataInt("maxDepth", m_maxDepth);
        m_failed = true;
        m_stop = true;
        return nullptr;
    }
    // The tag is taken where it stands unless bytes are dropped from it.
    const char *tag = tagStart;
    size_t tagLength = static_cast<size_t>(p - tagStart);
    if (dropped) {
        m_tag.clear();
        appendWithout(m_tag, tagStart, p, "<");
        tag = m_tag.data();
        tagLength = m_tag.size();
    }
    bool empty = false;
    bool attributes = false;
    // Most tags end right after their name.
    if (*p != '>') {
        while (p < end && isXmlSpace(*p))
            ++p;
        if (p < end && *p == '/') {
            empty = true;
            ++p;
        }
        while (p < end && isXmlSpace(*p))
            ++p;
        attributes = p < end && *p != '>';
        if (attributes)
            p = m_attributes.read(p, end, empty);
    }
    m_p = p;
    const int room = empty || p >= end ? 0 : contentRoom(p + 1);
    // A first text without references goes in with the node: it is the content the text run
    // would add (trimmed when trimming), and the scan goes on at the '<' that ends it.
    const char *text = nullptr;
    int textLength = 0;
    if (room > 0 && !m_aheadAmp) {
        const char *textEnd = m_aheadLt;
        text = m_aheadFrom;
        if (m_trim) {
            while (isXmlSpace(*text))
                ++text;
            while (isXmlSpace(textEnd[-1]))
                --textEnd;
        }
        textLength = static_cast<int>(textEnd - text);
        if (textLength > m_maxContent)
            text = nullptr;
    }
    // The tag and the text lie in the input, which mostly goes on for sixteen bytes past both.
    const bool wide = tag == tagStart && end - (text ? text : tagStart) >= 16;
    TreeNode *node = TreeNode::newChildInArena(m_arena.get(), m_current, tag, tagLength, room, text,
                                               text ? textLength : 0, wide);
    if (!node) {
        m_log.logError("Failed to add an XML element");
        m_log.logData("tag", std::string(tag, tagLength).c_str());
        m_attributes.clear();
        m_stop = true;
        return nullptr;
    }
    if (attributes)
        m_attributes.addTo(node, m_replaceDuplicates, m_log, m_arena.get());
    m_current = node;
    ++m_depth;
    if (!m_entities.empty()) {
        if (m_holdsEntity.size() <= static_cast<size_t>(m_depth))
            m_holdsEntity.resize(static_cast<size_t>(m_depth) + 1);
        m_holdsEntity[m_depth] = 0;
    }
    if (p < end)
        ++p; // the '>'
    if (text) {
        p = m_aheadLt;
        m_aheadLt = nullptr;
        m_p = p;
        // An end tag right after the text closes the element here, as the scan would next:
        // one that spells the tag, inside the root and without a progress monitor to tell, as
        // endTag would inline.
        if (p + 1 < end && p[1] == '/') {
            TreeNode *const parent = node->getParent();
            if (tag == tagStart && parent && !m_progress &&
                startsWithShortName(p + 2, end, tag, tagLength)) {
                m_p = p + 3 + tagLength;
                node->compact();
                m_current = parent;
                --m_depth;
                return p + 3 + tagLength;
            }
            m_p = p + 1; // at the '/', where the markup step would call it
            if (tag == tagStart)
                endTag(tag, tagLength);
            else
                endTag();
        }
        return m_p;
    }
    if (room > 0 && m_aheadLt + 1 < end && m_aheadLt[1] == '/') {
        // A first text that did not go in with the node (it has references, or is too long)
        // and that an end tag follows: added as the run loop's text step adds it (room > 0: a
        // byte that is not blank comes before the '<'), and the end tag taken as its markup step
        // takes it.
        const char *const lt = m_aheadLt;
        const char *run = p;
        while (isXmlSpace(*run))
            ++run;
        m_aheadLt = nullptr;
        m_p = lt + 1;
        addTextRun(p, run, lt, m_aheadAmp ? 1 : 0, false);
        endTag();
        return m_p;
    }
    m_p = p;
    if (empty)
        closeCurrent();
    return p;
}

int XmlScan::contentRoom(const char *text) {
    // A short text run that follows at once will be the content: it is never longer than the
    // bytes up to the next '<', and it is added only when it holds more than whitespace.
    constexpr int kMaxRoom = 256;
#ifdef __SSE2__
    // Mostly the '<' is among the first sixteen bytes: one look finds it and any '&' before it.
    if (m_end - text >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
        const auto lts = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<'))));
        if (lts) {
            const auto amps = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))));
            const uint32_t before = (lts & (0u - lts)) - 1;
            return keepAhead(text, text + __builtin_ctz(lts), (amps & before) != 0);
        }
    }
#endif
    const char *limit = m_end - text > kMaxRoom ? text + kMaxRoom : m_end;
    // One pass finds the '<' and tells the run whether it has references to decode.
    const char *lt = findEither(text, limit, '<', '&');
    const bool amp = lt < limit && *lt == '&';
    if (amp)
        lt = findEither(lt, limit, '<', '<');
    if (lt >= limit)
        return 0;
    return keepAhead(text, lt, amp);
}

void XmlScan::closeCurrent() {
    TreeNode *node = m_current;
    node->compact();
    TreeNode *parent = node->getParent();
    if (!parent)
        finishTopLevel(node);
    m_current = parent;
    --m_depth;
}

void XmlScan::finishTopLevel(TreeNode *node) {
    TreeInfo *info = node->getTreeInfo();
    if (m_pendingDecl) {
        info->setDeclaration(m_pendingDecl);
        m_pendingDecl = nullptr;
    }
    for (int i = 0; i < m_pendingSheets.getSize(); ++i)
        info->appendStylesheet(m_pendingSheets.elementAtT<TreeNode>(i));
    m_pendingSheets.removeAll();
    // The DOCTYPE text stays pending for any later top-level element.
    node->setDocType(m_pendingDoctype.getString());
    if (m_root && m_root != node)
        delete m_root;
    m_root = node;
}

} // namespace

// Room kept behind the text read, so that a short piece is copied with one 16-byte store.
constexpr size_t kPutSlack = 16;

namespace {

// Copies n bytes of the input at `from` (which ends at `end`) to `to`, which has room for n and
// kPutSlack more: one 16-byte load and store for a short piece.
inline void putInput(char *to, const char *from, size_t n, const char *end) {
#ifdef __SSE2__
    if (n <= 16 && end - from >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
        return;
    }
#else
    (void)end;
#endif
    copyShort(to, from, n);
}

// Writes the name bytes without the quotes and '<' that names lose; returns the end written.
char *putNameWithoutDropped(char *to, const char *s, const char *end) {
    for (; s < end; ++s) {
        if (!(classOf(*s) & kDroppedFromName))
            *to++ = *s;
    }
    return to;
}

// The first '&' from s on before `stop`, or stop; `end` is the end of the text, which may be
// read past `stop`: sixteen bytes at a time, the last ones masked, where SSE2 is there.
inline const char *findAmp(const char *s, const char *stop, const char *end) {
#ifdef __SSE2__
    const __m128i amp = _mm_set1_epi8('&');
    while (s < stop && end - s >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
        auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, amp)));
        const ptrdiff_t left = stop - s;
        if (left < 16)
            hits &= (1u << left) - 1;
        if (hits)
            return s + __builtin_ctz(hits);
        if (left <= 16)
            return stop;
        s += 16;
    }
#else
    (void)end;
#endif
    while (s < stop && *s != '&')
        ++s;
    return s;
}

// Writes an attribute value from `s` to `valueEnd` with the five predefined entities decoded, as
// appendDecoded does under the attribute rule ("&amp;" stays "&#38;" where its '&' would begin a
// reference), to `to`; returns the end written. Decoding never lengthens a value, so room for
// its bytes and kPutSlack is enough. `end` is the end of the input.
char *putDecodedValue(char *to, const char *s, const char *valueEnd, const char *end,
                      const XmlEntityNames *entities) {
    for (;;) {
        const char *amp = findAmp(s, valueEnd, end);
        putInput(to, s, static_cast<size_t>(amp - s), end);
        to += amp - s;
        if (amp == valueEnd)
            return to;
        const size_t rest = static_cast<size_t>(valueEnd - amp);
        char value = '&';
        size_t length = 1;
        switch (rest >= 4 ? amp[1] : 0) {
        case 'a':
            if (rest >= 5 && std::memcmp(amp + 1, "amp;", 4) == 0)
                length = 5;
            else if (rest >= 6 && std::memcmp(amp + 1, "apos;", 5) == 0)
                value = '\'', length = 6;
            break;
        case 'l':
            if (std::memcmp(amp + 1, "lt;", 3) == 0)
                value = '<', length = 4;
            break;
        case 'g':
            if (std::memcmp(amp + 1, "gt;", 3) == 0)
                value = '>', length = 4;
            break;
        case 'q':
            if (rest >= 6 && std::memcmp(amp + 1, "quot;", 5) == 0)
                value = '"', length = 6;
            break;
        default:
            break;
        }
        s = amp + length;
        if (length == 5) {
            AmpRule rule;
            rule.kind = AmpRule::kAttribute;
            rule.entities = entities;
            if (escapesAmp(rule, s, valueEnd)) {
                std::memcpy(to, kAmpAttribute, 5);
                to += 5;
                continue;
            }
        }
        *to++ = value;
    }
}

#ifdef __SSE2__
// Where the bytes of the next 16 * chunks of a start tag's attribute list stand, a bit per byte:
// those up to '>' (the only ones with a class, and digits), and quotes and '&'.
struct TagBits {
    uint64_t low = 0;
    uint64_t stops = 0;
};

template <int chunks> inline TagBits tagBits(const char *p) {
    TagBits bits;
    for (int i = 0; i < chunks; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8('>')), v);
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
        bits.low |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(low)))
                    << (16 * i);
        bits.stops |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(stops)))
                      << (16 * i);
    }
    return bits;
}

// Copies 32 bytes (for a piece of up to 32 behind which the bytes are written over later).
inline void put32(char *to, const char *from) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16)));
}

// The first n bytes of the text as a little-endian word, for comparing a reference at once.
constexpr uint64_t wordOf(const char *text, int n) {
    uint64_t word = 0;
    for (int i = n - 1; i >= 0; --i)
        word = word << 8 | static_cast<unsigned char>(text[i]);
    return word;
}
#endif

} // namespace

void XmlAttributeReader::grow(size_t needed) {
    m_text.resize(std::max(2 * m_text.size(), needed + 256));
}

void XmlAttributeReader::growLengths() {
    m_lengths.resize(std::max<size_t>(2 * m_lengths.size(), 32));
}

const char *XmlAttributeReader::read(const char *p, const char *end, bool &empty) {
    // Write positions and limits in locals (fewer live values than base, size and capacity),
    // since the bytes stored might alias the members as far as the compiler knows.
    char *const textBase = m_text.data();
    char *out = textBase;
    char *outLimit = textBase + m_text.size();
    int *const lengthBase = m_lengths.data();
    int *lengths = lengthBase;
    int *lengthLimit = lengthBase + m_lengths.size();
    bool sawSlash = false;
    auto skipSpace = [&] {
        while (p < end && isXmlSpace(*p))
            ++p;
    };
#ifdef __SSE2__
    // A run of usual attributes from p on, name="value" or name='value' with a name and a value
    // of up to 32 bytes each and one whitespace byte between them, read from the bits of 32 bytes (enough for the
    // one attribute of many tags), then of 64 at a time: where a name and its value end and
    // where the next name begins come from bits already there, not from one search after the
    // other. The predefined references but "&amp;" are decoded on the way. True when the run
    // ended after an attribute (p at what follows it); false with p at an attribute that is not
    // usual, or near the end of the text, for the reading below. Names and values are copied 32
    // bytes at a time, so the text has room for all the attributes of 64 bytes and 96 more, and
    // the lengths room for 32 pairs. The positions live in the run's own locals, which the bytes
    // it stores cannot alias.
    constexpr ptrdiff_t kRunRoom = 64 + 96;
    constexpr ptrdiff_t kRunLengths = 64;
    auto readRun = [&] {
        const char *const stopAt = end;
        const char *base = p;
        char *to = out;
        int *pairs = lengths;
        unsigned at = 0; // the name's first byte in the bits
        unsigned size = 32;
        for (;;) {
            if (outLimit - to < kRunRoom) [[unlikely]] {
                const size_t used = static_cast<size_t>(to - m_text.data());
                grow(used + kRunRoom);
                to = m_text.data() + used;
                outLimit = m_text.data() + m_text.size();
            }
            if (lengthLimit - pairs < kRunLengths) [[unlikely]] {
                const size_t count = static_cast<size_t>(pairs - m_lengths.data());
                m_lengths.resize(count + 2 * kRunLengths);
                pairs = m_lengths.data() + count;
                lengthLimit = m_lengths.data() + m_lengths.size();
            }
            const TagBits bits = size == 32 ? tagBits<2>(base) : tagBits<4>(base);
            for (;;) {
                // The name ends at the '='; other bytes up to '>' in it must be without a class.
                // The shifts go in two steps where the sum may reach 64.
                uint64_t rest = bits.low >> at;
                if (!rest)
                    goto pastBits;
                unsigned nameEnd = at + static_cast<unsigned>(__builtin_ctzll(rest));
                while (base[nameEnd] != '=') [[unlikely]] {
                    if (classOf(base[nameEnd]))
                        goto notUsual;
                    rest = bits.low >> nameEnd >> 1;
                    if (!rest)
                        goto pastBits;
                    nameEnd += 1 + static_cast<unsigned>(__builtin_ctzll(rest));
                }
                const size_t nameLength = nameEnd - at;
                const char quote = base[nameEnd + 1];
                if (nameLength - 1 >= 32 || (quote != '"' && quote != '\''))
                    goto notUsual;
                const unsigned valueStart = nameEnd + 2;
                rest = bits.stops >> nameEnd >> 2;
                if (!rest)
                    goto pastBits;
                unsigned stop = valueStart + static_cast<unsigned>(__builtin_ctzll(rest));
                if (stop - valueStart > 32)
                    goto notUsual;
                put32(to, base + at);
                char *const value = to + nameLength;
                char *put = value;
                unsigned from = valueStart;
                while (base[stop] != quote) [[unlikely]] {
                    if (base[stop] != '&') {
                        // The other quote, a byte of the value.
                        rest = bits.stops >> stop >> 1;
                        if (!rest)
                            goto pastBits;
                        stop += 1 + static_cast<unsigned>(__builtin_ctzll(rest));
                        if (stop - valueStart > 32)
                            goto notUsual;
                        continue;
                    }
                    // A reference: its bytes hold no quote and no '&' but the first, so a match
                    // lies within the value and the next stop behind it.
                    put32(put, base + from);
                    put += stop - from;
                    uint64_t word;
                    std::memcpy(&word, base + stop, 8);
                    char decoded = '&';
                    unsigned length = 1;
                    if ((word & 0xFFFFFFFFFFFFull) == wordOf("&quot;", 6))
                        decoded = '"', length = 6;
                    else if ((word & 0xFFFFFFFFull) == wordOf("&lt;", 4))
                        decoded = '<', length = 4;
                    else if ((word & 0xFFFFFFFFull) == wordOf("&gt;", 4))
                        decoded = '>', length = 4;
                    else if ((word & 0xFFFFFFFFFFFFull) == wordOf("&apos;", 6))
                        decoded = '\'', length = 6;
                    else if ((word & 0xFFFFFFFFFFull) == wordOf("&amp;", 5))
                        goto notUsual; // whether it stays "&#38;" is for the full decoder
                    *put++ = decoded;
                    rest = bits.stops >> stop >> length;
                    if (!rest)
                        goto pastBits;
                    from = stop + length;
                    stop = from + static_cast<unsigned>(__builtin_ctzll(rest));
                    if (stop - valueStart > 32)
                        goto notUsual;
                }
                put32(put, base + from);
                put += stop - from;
                const uint64_t pair = nameLength | static_cast<uint64_t>(put - value) << 32;
                std::memcpy(pairs, &pair, sizeof pair);
                pairs += 2;
                to = put;
                // One whitespace byte, then the next name, or the run ends.
                const unsigned next = stop + 2;
                const char gap = base[stop + 1];
                // (A blank, the usual gap, with one compare before the full test.)
                if (next >= size || (gap != ' ' && !isXmlSpace(gap)) ||
                    (((bits.low >> next) & 1) && classOf(base[next]))) {
                    p = base + stop + 1;
                    out = to;
                    lengths = pairs;
                    return true;
                }
                at = next;
            }
        pastBits:
            // The next 64 bytes from the attribute's first byte, once.
            if ((at == 0 && size == 64) || stopAt - (base + at) < 96)
                break;
            base += at;
            at = 0;
            size = 64;
        }
    notUsual:
        p = base + at;
        out = to;
        lengths = pairs;
        return false;
    };
#endif
    while (p < end && *p != '>') {
        const char *before = p;
#ifdef __SSE2__
        if (end - p >= 96 && readRun()) {
            skipSpace();
            if (p < end && *p == '/') {
                sawSlash = true;
                ++p;
                skipSpace();
            }
            continue;
        }
#endif
        const char *nameStart = p;
        const char *nameEnd = p;
        const char *valueStart = p;
        const char *valueEnd = p;
        bool dropped = false;
        bool decode = false;
#ifdef __SSE2__
        // The usual attribute, name="value" with a short name and value and nothing to drop or
        // decode, found in one look at 32 bytes: where the name ends, and the value, come from
        // the same two loads rather than one search after the other.
        uint32_t special = 0;
        uint32_t quotes = 0;
        uint32_t amps = 0;
        if (end - p >= 48) {
            const __m128i quote = _mm_set1_epi8('"');
            const __m128i amp = _mm_set1_epi8('&');
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
            const __m128i q = _mm_cmpeq_epi8(v, quote);
            const __m128i fromAngle = _mm_sub_epi8(v, _mm_set1_epi8('<'));
            // In the first sixteen, which hold the name: bytes up to ' ' (whitespace and
            // controls), '<', '=', '>', '/' and both quotes.
            const __m128i stops = _mm_or_si128(
                _mm_or_si128(
                    _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v),
                    _mm_cmpeq_epi8(_mm_min_epu8(fromAngle, _mm_set1_epi8(2)), fromAngle)),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')), q),
                             _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
            special = static_cast<uint32_t>(_mm_movemask_epi8(stops));
            quotes = static_cast<uint32_t>(_mm_movemask_epi8(q)) |
                     static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, quote))) << 16;
            amps = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, amp))) |
                   static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, amp))) << 16;
        }
        const unsigned k = special ? static_cast<unsigned>(__builtin_ctz(special)) : 0;
        const uint32_t valueStops = k > 0 && p[k] == '=' && ((quotes >> (k + 1)) & 1)
                                        ? (quotes | amps) >> (k + 2)
                                        : 0;
        const unsigned valueLength =
            valueStops ? static_cast<unsigned>(__builtin_ctz(valueStops)) : 32;
        if (valueLength <= 16 && ((quotes >> (k + 2 + valueLength)) & 1)) {
            nameEnd = p + k;
            valueStart = nameEnd + 2;
            valueEnd = valueStart + valueLength;
            p = valueEnd + 1;
        } else
#endif
        {
            nameStart = p;
            p = scanName<true>(p, end, dropped);
            nameEnd = p;
            if (p < end && *p != '=')
                skipSpace();
            // The value's bytes in the text; decoded when they may hold a reference.
            valueStart = p;
            valueEnd = p;
            if (p < end && *p == '=') {
                ++p;
                skipSpace();
                const char delimiter = p < end ? *p : 0;
                // Values are short: one inline search for the closing quote or a reference, which
                // also tells whether there is anything to decode (constant patterns for each quote).
                const char *found = nullptr;
                if (delimiter == '"')
                    found = findEither(p + 1, end, '"', '&');
                else if (delimiter == '\'')
                    found = findEither(p + 1, end, '\'', '&');
                if (found) {
                    valueStart = p + 1;
                    p = found;
                    decode = p < end && *p == '&';
                    if (decode)
                        p = findEither(p, end, delimiter, delimiter);
                    valueEnd = p;
                    if (p < end)
                        ++p; // the closing quote
                } else {
                    // An unquoted value ends at whitespace or at the end of the tag, so a missing
                    // quote cannot swallow the rest of the document.
                    valueStart = p;
                    while (p < end && !isXmlSpace(*p) && *p != '>' &&
                           !(*p == '/' && p + 1 < end && p[1] == '>'))
                        ++p;
                    decode = true;
                    valueEnd = p;
                }
            }
        }
        if (lengths == lengthLimit) [[unlikely]] {
            const size_t count = static_cast<size_t>(lengths - m_lengths.data());
            growLengths();
            lengths = m_lengths.data() + count;
            lengthLimit = m_lengths.data() + m_lengths.size();
        }
        // Name and value go straight behind the attributes read before: the usual short ones,
        // taken as they stand, with one 16-byte copy each.
#ifdef __SSE2__
        const size_t nameRaw = static_cast<size_t>(nameEnd - nameStart);
        const size_t valueRaw = static_cast<size_t>(valueEnd - valueStart);
        if (!dropped && !decode && nameRaw - 1 < 16 && valueRaw <= 16 && end - valueStart >= 16 &&
            outLimit - out >= static_cast<ptrdiff_t>(32 + kPutSlack)) [[likely]] {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(nameStart)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + nameRaw),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(valueStart)));
            out += nameRaw + valueRaw;
            lengths[0] = static_cast<int>(nameRaw);
            lengths[1] = static_cast<int>(valueRaw);
            lengths += 2;
        } else
#endif
        {
            const size_t size = static_cast<size_t>(out - m_text.data());
            const size_t newSize = putAttribute(size, lengths, nameStart, nameEnd, dropped,
                                                valueStart, valueEnd, decode, end);
            if (newSize != size)
                lengths += 2;
            out = m_text.data() + newSize;
            outLimit = m_text.data() + m_text.size();
        }
        skipSpace();
        if (p < end && *p == '/') {
            sawSlash = true;
            ++p;
            skipSpace();
        }
        if (p == before)
            ++p;
    }
    m_textSize = static_cast<size_t>(out - m_text.data());
    m_lengthCount = static_cast<size_t>(lengths - m_lengths.data());
    if (sawSlash)
        empty = true;
    return p;
}

size_t XmlAttributeReader::putAttribute(size_t size, int *lengths, const char *nameStart,
                                        const char *nameEnd, bool dropped, const char *valueStart,
                                        const char *valueEnd, bool decode, const char *end) {
    // Room made once for both (neither grows as it is written).
    const size_t most = static_cast<size_t>(nameEnd - nameStart) +
                        static_cast<size_t>(valueEnd - valueStart) + kPutSlack;
    if (most > m_text.size() - size)
        grow(size + most);
    char *const out = m_text.data() + size;
    size_t nameLength;
    if (dropped) {
        nameLength = static_cast<size_t>(putNameWithoutDropped(out, nameStart, nameEnd) - out);
    } else {
        nameLength = static_cast<size_t>(nameEnd - nameStart);
        putInput(out, nameStart, nameLength, end);
    }
    // A name that lost all its bytes takes its value with it.
    if (nameLength == 0)
        return size;
    char *value = out + nameLength;
    char *valueOut;
    if (decode) {
        valueOut = putDecodedValue(value, valueStart, valueEnd, end, m_entities);
    } else {
        valueOut = value + (valueEnd - valueStart);
        putInput(value, valueStart, static_cast<size_t>(valueEnd - valueStart), end);
    }
    lengths[0] = static_cast<int>(nameLength);
    lengths[1] = static_cast<int>(valueOut - value);
    return static_cast<size_t>(valueOut - m_text.data());
}

bool XmlAttributeReader::addTo(TreeNode *node, bool replaceDuplicates, LogBase &log,
                               XmlArena *arena) {
    // The usual case first, in few registers: a new element of a parse with an arena, made
    // holding its attributes when no name is to be replaced.
    if (arena && !replaceDuplicates && m_lengthCount != 0 &&
        m_textSize <= static_cast<size_t>(INT32_MAX - 1)) {
        if (node->setPackedAttributes(*arena, m_text.data(), static_cast<int>(m_textSize),
                                      m_lengths.data(), static_cast<int>(m_lengthCount / 2))) {
            clear();
            return true;
        }
        return addToSet(node, false, log, arena);
    }
    return addToSet(node, replaceDuplicates, log, arena, true);
}

bool XmlAttributeReader::addToSet(TreeNode *node, bool replaceDuplicates, LogBase &log,
                                  XmlArena *arena, bool packed) {
    const int count = static_cast<int>(m_lengthCount / 2);
    if (count == 0)
        return true;
    if (m_textSize > static_cast<size_t>(INT32_MAX - 1)) {
        log.logError("XML attributes too large");
        clear();
        return false;
    }
    // A new element's set is made holding them, when no name repeats that is to replace one
    // (a node that has a set already refuses).
    if (packed && arena && !(replaceDuplicates && hasRepeatedName()) &&
        node->setPackedAttributes(*arena, m_text.data(), static_cast<int>(m_textSize),
                                  m_lengths.data(), count)) {
        clear();
        return true;
    }
    const bool hadAttributes = node->getNumAttributes() > 0;
    node->reserveAttributes(count, static_cast<int>(m_textSize), arena);
    AttributeSet *set = node->getAttributeSet();
    const char *text = m_text.data();
    // Replacing matters only when a name repeats: otherwise the set is filled in one piece.
    const bool replacing = replaceDuplicates && (hadAttributes || hasRepeatedName());
    if (!replacing &&
        set->appendPacked(text, static_cast<int>(m_textSize), m_lengths.data(), count)) {
        clear();
        return true;
    }
    for (int i = 0; i < count; ++i) {
        const int nameLength = m_lengths[2 * static_cast<size_t>(i)];
        const int valueLength = m_lengths[2 * static_cast<size_t>(i) + 1];
        set->addAttributeN(text, nameLength, text + nameLength, valueLength, replaceDuplicates);
        text += nameLength + valueLength;
    }
    clear();
    return true;
}

bool XmlAttributeReader::hasRepeatedName() const {
    const size_t count = m_lengthCount / 2;
    // Comparing every pair is cheap for the few attributes of most tags.
    constexpr size_t kCompareAll = 32;
    if (count > kCompareAll)
        return true;
    size_t offsets[kCompareAll];
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        offsets[i] = offset;
        offset += static_cast<size_t>(m_lengths[2 * i] + m_lengths[2 * i + 1]);
        for (size_t j = 0; j < i; ++j) {
            if (m_lengths[2 * i] == m_lengths[2 * j] &&
                std::memcmp(m_text.data() + offsets[i], m_text.data() + offsets[j],
                            static_cast<size_t>(m_lengths[2 * i])) == 0)
                return true;
        }
    }
    return false;
}

void XmlAttributeReader::clear() {
    m_textSize = 0;
    m_lengthCount = 0;
}

namespace {

// Parses the text up to `end` or its first zero byte, whichever comes first. The scan only
// reads the text, so callers' buffers are parsed where they are, without a copy.
bool parseRange(const char *begin, const char *end, LogBase *log, ProgressMonitor *progress,
                TreeNode **root, bool trim, bool replaceDuplicateAttributes, int maxDepth) {
    if (!root)
        return false;
    *root = nullptr;
    LogNull nullLog;
    LogBase &out = log ? *log : nullLog;
    if (!begin)
        begin = end = "";
    if (const char *zero = findChar(begin, end, '\0'))
        end = zero;
    XmlScan scan(begin, end, out, progress, trim, replaceDuplicateAttributes,
                 maxDepth < 1 ? kXmlMaxDepth : maxDepth);
    bool failed = false;
    *root = scan.run(failed);
    return !failed;
}

} // namespace

bool parseXmlTree(ParseEngine &text, LogBase *log, ProgressMonitor *progress, TreeNode **root,
                  bool trim, bool replaceDuplicateAttributes, int maxDepth) {
    if (!root)
        return false;
    const char *begin = text.rest();
    const char *end = begin + std::strlen(begin);
    const bool ok =
        parseRange(begin, end, log, progress, root, trim, replaceDuplicateAttributes, maxDepth);
    text.setPosition(static_cast<uint32_t>(text.getPosition() + (end - begin)));
    return ok;
}

bool parseXmlString(const StringBuffer &text, LogBase *log, ProgressMonitor *progress,
                    TreeNode **root, bool trim, bool replaceDuplicateAttributes) {
    const char *begin = text.getString();
    return parseRange(begin, begin + text.getSize(), log, progress, root, trim,
                      replaceDuplicateAttributes, kXmlMaxDepth);
}

bool parseXmlBuffer(const DataBuffer &bytes, ProgressMonitor *progress, LogBase *log,
                    TreeNode **root, bool trim) {
    const char *begin = reinterpret_cast<const char *>(bytes.getData2());
    return parseRange(begin, begin ? begin + bytes.getSize() : nullptr, log, progress, root, trim,
                      false, kXmlMaxDepth);
}

bool parseXmlData(DataBuffer &bytes, ProgressMonitor *progress, LogBase *log, TreeNode **root,
                  bool trim) {
    if (!root)
        return false;
    *root = nullptr;
    LogNull nullLog;
    LogBase &out = log ? *log : nullLog;
    if (!convertXmlToUtf8(bytes, &out)) {
        out.logError("Failed to convert XML data to utf-8 internal representation");
        return false;
    }
    return parseXmlBuffer(bytes, progress, &out, root, trim);
}

bool loadXmlFile(const char *pathUtf8, LogBase *log, ProgressMonitor *progress, TreeNode **root,
                 bool trim) {
    if (!root)
        return false;
    *root = nullptr;
    LogNull nullLog;
    LogBase &out = log ? *log : nullLog;
    if (!pathUtf8 || !*pathUtf8) {
        out.logError("No XML file path given");
        return false;
    }
    DataBuffer data;
    if (!data.loadFileUtf8(pathUtf8, &out))
        return false;
    if (!convertXmlToUtf8(data, &out)) {
        out.logError("Failed to convert XML data to utf-8 internal representation");
        out.logData("filename", pathUtf8);
        return false;
    }
    if (!parseXmlBuffer(data, progress, &out, root, trim))
        return false;
    if (*root) {
        StringBuffer encoding;
        bool found = false;
        (*root)->getEncoding(encoding, found);
        if (found && (encoding.equalsIgnoreCase("utf-16") || encoding.equalsIgnoreCase("ucs-2") ||
                      encoding.equalsIgnoreCase("unicode")))
            (*root)->setEncoding("utf-8");
    }
    return true;
}

namespace {

// The charset named by the XML declaration, or an empty text. Only a declaration that comes
// before the first element counts, so XML quoted inside the document (in CDATA, say) never
// decides how the whole document is read.
void declaredCharset(const DataBuffer &bytes, StringBuffer &charset) {
    const char *p = reinterpret_cast<const char *>(bytes.getData2());
    const char *end = p + bytes.getSize();
    const char *decl = nullptr;
    for (;;) {
        const char *lt = findChar(p, end, '<');
        if (!lt)
            return;
        if (beginsNoCase(lt, end, "<?xml")) {
            decl = lt + 5;
            break;
        }
        if (lt + 1 >= end || (lt[1] != '?' && lt[1] != '!'))
            return;
        const char *gt = findChar(lt + 1, end, '>');
        if (!gt)
            return;
        p = gt + 1;
    }
    const char *gt = findChar(decl, end, '>');
    if (!gt)
        return;
    StringBuffer text;
    appendWithout(text, decl, gt, " ");
    text.toLowerCaseAscii();
    const char *s = text.getString();
    const char *hit = std::strstr(s, "encoding=\"");
    if (!hit)
        hit = std::strstr(s, "encoding='");
    if (!hit)
        return;
    hit += 10;
    const char *stop = std::strchr(hit, '"');
    if (!stop)
        stop = std::strchr(hit, '\'');
    if (!stop)
        stop = hit + std::strlen(hit);
    charset.appendN(hit, static_cast<int>(stop - hit));
}

// Code pages whose text has zero bytes between ASCII characters: a declaration readable as
// 8-bit text proves that the data is not in one of them.
bool isWideCodePage(int32_t codePage) {
    return codePage == 1200 || codePage == 1201 || codePage == 12000 || codePage == 12001 ||
           codePage == 65005 || codePage == 65006;
}

bool convertInPlace(DataBuffer &bytes, int32_t fromCodePage, uint32_t skip, LogBase &log,
                    const char *charsetName) {
    EncodingConvert convert;
    DataBuffer out;
    const bool ok = convert.EncConvert(fromCodePage, 65001, bytes.getData2() + skip,
                                       bytes.getSize() - skip, out);
    if (!ok) {
        log.logError("XML data holds bytes that are not valid in its charset");
        log.logData("charset", charsetName);
        return false;
    }
    bytes.takeBuffer(out);
    return true;
}

} // namespace

bool convertXmlToUtf8(DataBuffer &bytes, LogBase *log) {
    LogNull nullLog;
    LogBase &out = log ? *log : nullLog;
    const uint32_t size = bytes.getSize();
    if (size == 0)
        return false;
    const unsigned char *d = bytes.getData2();
    if (size >= 2 && d[0] == 0xFF && d[1] == 0xFE)
        return convertInPlace(bytes, 1200, 2, out, "utf-16le");
    if (size >= 2 && d[0] == 0xFE && d[1] == 0xFF)
        return convertInPlace(bytes, 1201, 2, out, "utf-16be");
    if (size >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) {
        bytes.removeHead(3);
        return true;
    }
    StringBuffer charset;
    declaredCharset(bytes, charset);
    if (charset.getSize() == 0 || charset.equalsIgnoreCase("utf-8") ||
        !CharsetNaming::isKnownCharset(charset.getString()))
        return true;
    const int32_t codePage = CharsetNaming::charsetToCodePage(charset.getString());
    if (codePage == 65001 || isWideCodePage(codePage))
        return true;
    return convertInPlace(bytes, codePage, 0, out, charset.getString());
}

} // namespace vantrel
