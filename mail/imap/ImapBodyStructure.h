// The BODYSTRUCTURE item of a FETCH answer (RFC 3501 section 7.4.2) and RFC 2231 file names.
#pragma once
#include <cstdint>
#include <vector>

namespace vantrel {

class ExtPtrArray;
class ImapTokens;
class StringBuffer;

// One message's body structure read into a tree of lists, strings and atoms, and the
// attachments of its top-level parts. Strings are read from the tokens' text when asked for,
// so the text must outlive the object.
class ImapBodyStructure {
public:
    // Lists nested deeper than this are not read (no message needs them).
    static constexpr int kMaxDepth = 64;

    explicit ImapBodyStructure(const ImapTokens &tokens);

    // Reads the parenthesized list at `pos`; false when none is there, it does not close or it
    // nests deeper than kMaxDepth.
    bool parse(uint32_t pos);
    // The position after the list that parse read.
    uint32_t getEnd() const { return m_end; }

    // Appends a new ImapAttachment (the caller owns it) for each top-level part of a multipart
    // body whose disposition is "attachment" or "inline" and names a file: filename*
    // (RFC 2231, decoded to UTF-8, continuations joined) before filename. A part without a
    // file name is skipped; a named part without a size field ends the walk. A body that is
    // not multipart has no top-level parts.
    void collectAttachments(ExtPtrArray &out) const;

private:
    struct Node {
        enum class Kind { List, String, Nil, Atom };
        Kind kind = Kind::Atom;
        uint32_t begin = 0;
        uint32_t end = 0;
        std::vector<Node> items;
    };

    bool parseValue(uint32_t pos, int depth, Node &node, uint32_t &end) const;
    // The text of a string or atom node; empty for a list or NIL.
    void text(const Node &node, StringBuffer &out) const;
    bool textEqualsNoCase(const Node &node, const char *s) const;
    // The file name of a disposition's parameter list (UTF-8); empty when it names none.
    void fileName(const Node &params, StringBuffer &out) const;

    const ImapTokens &m_tokens;
    Node m_root;
    bool m_parsed = false;
    uint32_t m_end = 0;
};

} // namespace vantrel
