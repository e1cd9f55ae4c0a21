#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

class StringBuffer;
class TreeNode;

// The forgiving HTML tree builder behind the HTML-to-XML converter. One pass over the page
// turns it into an XML element tree under a root tagged "root": every start or empty-element
// tag that survives becomes an element named by its lower-cased name (its attributes read as
// the XML parser reads a start tag; an instruction "<?...>" makes none), text becomes "text"
// elements, comments and DOCTYPE lines "comment" and "doctype" elements. A '<' that no letter,
// '/', '!' or '?' follows is text; text before the first tag is not kept. Tags are recognised by
// name prefixes and given small ids; paragraphs, list items, options, definition terms and table
// cells and rows close implicitly; script and preformatted text stay raw; the Latin-1 entity names
// are decoded into the text's code page. No input is rejected.
//
// The object holds only settings (which tags are dropped, what "&nbsp;" becomes); they apply
// to every later build. The build scans the page once and keeps its stacks on the heap, so any
// nesting depth and any number of unclosed constructs stay linear.
class HtmlParse : public VantrelObject {
public:
    // Tag ids below kDropTableSize have a drop flag; the others are never dropped by it.
    static constexpr int kDropTableSize = 200;
    static constexpr int kTagHtml = 7777;
    static constexpr int kTagCustom = 8888;
    // Text that is not a tag ('<' ... '>').
    static constexpr int kTagNotATag = 9999;

    // What a tag is: '/' right after '<' makes an end tag, '/' right before the final '>' an
    // empty-element tag.
    static constexpr int kStartTag = 0;
    static constexpr int kEndTag = 1;
    static constexpr int kEmptyTag = 2;

    // The fifteen text-formatting tags dropped, nothing else; nbsp mode 0.
    HtmlParse();
    ~HtmlParse() override;

    // The tree of the page, a NUL-terminated byte string in the Windows code page (the counted
    // form stops at the first zero byte too). The caller owns the root it receives; it is never
    // null.
    TreeNode *buildTree(const char *text, int codePage) const;
    TreeNode *buildTree(const char *text, size_t length, int codePage) const;

    // Drop or keep the tags of a name (blanks removed, case ignored). Names without a drop flag
    // (html, unrecognised names) change nothing. A dropped tag still closes and opens what it
    // would; an empty-element tag ("<br/>") is kept even when its name is dropped.
    void dropTagType(const char *name);
    void undropTagType(const char *name);
    bool isDropped(int tagId) const;
    // Only the fifteen text-formatting tags (b, i, font, br, em ...).
    void dropTextFormattingTags();
    void undropTextFormattingTags();
    // Tags whose name is not recognised.
    void dropCustomTags();
    void undropCustomTags();
    bool getDropCustomTags() const;
    // "&nbsp;" becomes a blank (0), "&#160;" (1) or nothing (any other value).
    int getNbspMode() const;
    void setNbspMode(int mode);

    // The text conversion of ordinary text: "&nbsp;" by the nbsp mode, then the known entity
    // names (followed by ';', case-sensitive) decoded into the code page. `needsCdata` tells
    // that the text still holds a numeric reference, an entity the code page cannot hold, or a
    // named reference that XML does not define, so that it must be written as CDATA.
    void prepareText(StringBuffer &text, int codePage, bool &needsCdata) const;
    // The same, appending the prepared form of `length` bytes to `out`.
    void prepareText(const char *text, size_t length, int codePage, std::string &out,
                     bool &needsCdata) const;

    // Runs of blanks, TABs, CRs and LFs become one blank; a run at the very beginning goes.
    static void collapseWhitespace(StringBuffer &text);

    // The id of a tag text ('<' ... '>'); the name (up to a blank, TAB, CR, LF, '>' or '/') is
    // lower-cased in place and copied to `name`. `kind` is kStartTag, kEndTag or kEmptyTag.
    static int classifyTag(std::string &tag, int &kind, std::string &name);
    // The name of a tag id: "nothing" for 0, "custom", "error", and "[id]" for ids without one.
    static std::string tagIdToName(int tagId);
    // The end of the tag that starts at the '<' at p: just past the first '>' outside quoted
    // runs (or the first '>' with ignoreQuotes); null when the text ends first.
    static const char *extractTag(const char *p, const char *end, bool ignoreQuotes);

private:
    // The id of a lower-cased tag name.
    static int idOfName(const std::string &name);
    void setDropFlag(const char *name, bool drop);

    uint8_t m_dropCustom = 0;
    uint8_t m_drop[kDropTableSize] = {};
    int32_t m_nbspMode = 0;
};

} // namespace vantrel
