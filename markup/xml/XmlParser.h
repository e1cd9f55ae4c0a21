#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class DataBuffer;
class LogBase;
class ParseEngine;
class ProgressMonitor;
class StringBuffer;
class TreeNode;
class XmlArena;
class XmlEntityNames;

// The tolerant XML parser: one forward scan that builds a TreeNode tree. It accepts unclosed
// and mismatched elements, drops comments, keeps CDATA as content with the CDATA flag, puts the
// XML declaration and stylesheet instructions into the document record and keeps DOCTYPE and
// other processing instructions as verbatim text. No DTD is processed and nothing is fetched.
//
// Every entry point takes an out root (`*root` is set to null first); the caller owns the tree
// it receives and deletes it. A log may be null (nobody listens); a progress monitor may be
// null. The result is false, with a null root, when no out root is given, the text nests
// deeper than the cap, or an element's text would outgrow what a content holds
// (TreeNode::maxContentBytes, error "Text too large for one XML element"); otherwise true,
// with a null root when the text holds no element.
//
// Text keeps character references and references to other entities as written ("&#233;",
// "&name;"); the predefined entities become their characters, but an "&amp;" stays before a
// character reference or a predefined or declared entity ("&amp;lt;"), where its '&' would be
// read back as the start of a reference. In an element that also holds CDATA the kept references
// become what they stand for ("&#233;" a character, "&amp;" a '&'), since CDATA content is written
// as it is; but an element that holds a reference to an entity the DOCTYPE declares keeps content
// text, its CDATA text with a '&' that would start a reference as "&amp;". Text right after a
// CDATA section continues it. In attribute values an "&amp;" before a character reference or
// a declared entity stays as "&#38;".

// The deepest element nesting accepted (the root counts as depth 1). A deeper document gives
// false, a null root and the error "XML nesting too deep".
constexpr int kXmlMaxDepth = 1 << 20;

// Parses the text of the scanner from its position. `trim` cuts the whitespace around text
// runs; `replaceDuplicateAttributes` makes a repeated attribute name replace the earlier one.
// `maxDepth` below 1 means kXmlMaxDepth.
bool parseXmlTree(ParseEngine &text, LogBase *log, ProgressMonitor *progress, TreeNode **root,
                  bool trim, bool replaceDuplicateAttributes = false, int maxDepth = kXmlMaxDepth);

// Parses a copy of UTF-8 text (no conversion).
bool parseXmlString(const StringBuffer &text, LogBase *log, ProgressMonitor *progress,
                    TreeNode **root, bool trim, bool replaceDuplicateAttributes = false);

// Parses the bytes as they are (no conversion).
bool parseXmlBuffer(const DataBuffer &bytes, ProgressMonitor *progress, LogBase *log,
                    TreeNode **root, bool trim);

// convertXmlToUtf8 on the bytes (changed in place), then parseXmlBuffer; false with the error
// "Failed to convert XML data to utf-8 internal representation" when the conversion fails.
bool parseXmlData(DataBuffer &bytes, ProgressMonitor *progress, LogBase *log, TreeNode **root,
                  bool trim);

// Reads the whole file, converts it to UTF-8 and parses it. A declared encoding of "utf-16",
// "ucs-2" or "unicode" is changed to "utf-8" in the result, since the tree holds UTF-8.
bool loadXmlFile(const char *pathUtf8, LogBase *log, ProgressMonitor *progress, TreeNode **root,
                 bool trim);

// Brings XML bytes to UTF-8 in place: a UTF-16 byte-order mark converts the whole data, a UTF-8
// mark is removed, otherwise the encoding named in the XML declaration (when known and not
// UTF-8) converts it. The declaration itself is left as it is. False only for empty data, or
// when the bytes do not convert (then they are left unchanged).
bool convertXmlToUtf8(DataBuffer &bytes, LogBase *log);

// The parser's reading of a start tag's attribute list, for builders that make the element
// themselves (the HTML tree builder): names lose quotes and '<', values are quoted or end at
// whitespace, and the five predefined entities are decoded in values. The buffers are kept
// between tags, so reading many tags allocates little.
class XmlAttributeReader {
public:
    // Reads the attributes from `p` (just after the tag name) up to the '>' that ends the tag
    // or the end of the text, and returns where it stopped. `empty` is set when a '/' marks
    // an empty-element tag.
    const char *read(const char *p, const char *end, bool &empty);
    // Gives the node the attributes read; with replaceDuplicates a repeated name keeps only its
    // last value. False, adding nothing, when they are too large for a set (logged). A node
    // without attributes gets its set from the arena when one is given.
    bool addTo(TreeNode *node, bool replaceDuplicates, LogBase &log, XmlArena *arena = nullptr);
    void clear();
    // The general entities the document's DOCTYPE declares (null: none). A value's "&amp;"
    // stays "&#38;" before one of their names or a character reference, where its '&' would
    // begin a reference.
    void setEntities(const XmlEntityNames *entities) { m_entities = entities; }

private:
    // addTo past its usual case, making the set from the arena in one piece only when `packed`
    // (not tried yet).
    [[gnu::noinline]] bool addToSet(TreeNode *node, bool replaceDuplicates, LogBase &log,
                                    XmlArena *arena, bool packed = false);
    // Whether a name was read twice (true also for lists too long to compare cheaply).
    bool hasRepeatedName() const;

    // Make room for more text read, respectively more lengths (both only grow).
    void grow(size_t needed);
    void growLengths();
    // Appends one attribute read (the pieces of the text it stands in; `end` the text's end)
    // behind the first `size` bytes of m_text, the name losing quotes and '<' and the value
    // decoded as flagged, and its two lengths at `lengths` (room for them is there); returns
    // the size of the text then. A name left empty adds nothing.
    size_t putAttribute(size_t size, int *lengths, const char *nameStart, const char *nameEnd,
                        bool dropped, const char *valueStart, const char *valueEnd, bool decode,
                        const char *end);

    // Names and values back to back (the first m_textSize bytes of m_text), and their lengths
    // (the first m_lengthCount of m_lengths), so that the element's set is allocated once at
    // its exact size.
    std::string m_text;
    size_t m_textSize = 0;
    std::vector<int> m_lengths;
    size_t m_lengthCount = 0;
    const XmlEntityNames *m_entities = nullptr;
};

} // namespace vantrel
