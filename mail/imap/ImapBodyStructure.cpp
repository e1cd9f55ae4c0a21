/*
 * Turns a BODYSTRUCTURE value into a tree of nodes and picks the named attachments out of it. A
 * successful parse must come first, since collectAttachments appends nothing without it. Nodes
 * record offsets and kinds rather than text, so strings are read through the tokens only when a
 * field is examined, and the token data must not change in between.
 */
#include "mail/imap/ImapBodyStructure.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mail/imap/ImapAttachment.h"
#include "mail/imap/ImapTokens.h"
#include "mime/message/MimeMessage2.h"

#include <string>

namespace vantrel {

namespace {

// The index of the MD5 field in a one-part body, after which the disposition follows: basic
// bodies carry 7 fields, text bodies add their line count, message/rfc822 bodies the envelope,
// the inner body and the line count.
size_t md5Index(const StringBuffer &type, const StringBuffer &subtype) {
    if (type.equalsIgnoreCase("text"))
        return 8;
    if (type.equalsIgnoreCase("message") && subtype.equalsIgnoreCase("rfc822"))
        return 10;
    return 7;
}

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

} // namespace

ImapBodyStructure::ImapBodyStructure(const ImapTokens &tokens) : m_tokens(tokens) {}

// The flag and the old tree are dropped first, so a failed second parse leaves no earlier result
// to collect from.
bool ImapBodyStructure::parse(uint32_t pos) {
    m_parsed = false;
    m_root = Node();
    pos = m_tokens.skipWhite(pos);
    if (pos >= m_tokens.size() || m_tokens.data()[pos] != '(')
        return false;
    m_parsed = parseValue(pos, 0, m_root, m_end);
    return m_parsed;
}

// Reads one value at pos and, on success, sets end just past it; a list recurses for each member
// until its closing parenthesis. After a failure the node may be partly filled.
bool ImapBodyStructure::parseValue(uint32_t pos, int depth, Node &node, uint32_t &end) const {
    const char *data = m_tokens.data();
    const uint32_t size = m_tokens.size();
    if (pos >= size)
        return false;
    node.begin = pos;
    const char c = data[pos];
    if (c == '(') {
        // The input decides the nesting, so this limit bounds the recursion and the stack it uses.
        if (depth >= kMaxDepth)
            return false;
        node.kind = Node::Kind::List;
        uint32_t at = pos + 1;
        for (;;) {
            at = m_tokens.skipWhite(at);
            if (at >= size)
                return false;
            if (data[at] == ')') {
                end = node.end = at + 1;
                return true;
            }
            Node child;
            uint32_t childEnd = 0;
            if (!parseValue(at, depth + 1, child, childEnd))
                return false;
            node.items.push_back(std::move(child));
            at = childEnd;
        }
    }
    if (c == ')')
        return false;
    end = m_tokens.valueEnd(pos);
    if (end == ImapTokens::npos)
        return false;
    node.end = end;
    uint32_t start = 0;
    uint32_t count = 0;
    // A quoted "NIL" counts as a string; only the bare word, in either case, becomes Nil. The
    // length test keeps the three reads inside the value.
    if (c == '"' || (c == '{' && m_tokens.literalAt(pos, start, count)))
        node.kind = Node::Kind::String;
    else if (end - pos == 3 && (data[pos] | 0x20) == 'n' && (data[pos + 1] | 0x20) == 'i' &&
             (data[pos + 2] | 0x20) == 'l')
        node.kind = Node::Kind::Nil;
    else
        node.kind = Node::Kind::Atom;
    return true;
}

// Lists and NIL leave the buffer untouched, so with an empty one they read as empty text.
void ImapBodyStructure::text(const Node &node, StringBuffer &out) const {
    if (node.kind == Node::Kind::String || node.kind == Node::Kind::Atom) {
        uint32_t end = 0;
        m_tokens.readString(node.begin, out, end);
    }
}

bool ImapBodyStructure::textEqualsNoCase(const Node &node, const char *s) const {
    StringBuffer t;
    text(node, t);
    return t.equalsIgnoreCase(s);
}

// Tries filename* first, then the numbered pieces, then plain filename. Names and values
// alternate, so a last name without a value is passed over.
void ImapBodyStructure::fileName(const Node &params, StringBuffer &out) const {
    out.clear();
    if (params.kind != Node::Kind::List)
        return;
    // Parameter names lower-cased, with their value nodes.
    std::vector<std::pair<std::string, const Node *>> pairs;
    for (size_t i = 0; i + 1 < params.items.size(); i += 2) {
        StringBuffer name;
        text(params.items[i], name);
        name.toLowerCaseAscii();
        pairs.emplace_back(str(name), &params.items[i + 1]);
    }
    auto value = [&](const std::string &name, StringBuffer &v) {
        for (const auto &p : pairs) {
            if (p.first == name) {
                text(*p.second, v);
                return true;
            }
        }
        return false;
    };
    StringBuffer v;
    StringBuffer charset;
    if (value("filename*", v)) {
        MimeMessage2::decodeRfc2231(v.getString(), nullptr, out, charset);
        return;
    }
    // Continuations: filename*0 or filename*0*, then 1, 2 ... while they are there.
    StringBuffer joined;
    // Set by piece 0 alone, and then the joined value is percent-decoded at the end. A plain piece
    // "50%" is therefore joined as "50%25", which decodes back to "50%".
    bool extended = false;
    // Pieces are looked up by number, so their order in the list does not matter, but a gap ends
    // the value: with 0, 1 and 3 present, 3 is ignored.
    for (int k = 0;; ++k) {
        const std::string base = "filename*" + std::to_string(k);
        StringBuffer piece;
        if (value(base + "*", piece)) {
            if (k == 0)
                extended = true;
            joined.appendN(piece.getString(), piece.getSize());
        } else if (value(base, piece)) {
            // A plain piece is taken as it is, also inside an encoded value.
            if (extended)
                piece.replaceAllOccurances("%", "%25");
            joined.appendN(piece.getString(), piece.getSize());
        } else {
            break;
        }
    }
    if (joined.getSize() > 0) {
        if (extended)
            MimeMessage2::decodeRfc2231(joined.getString(), nullptr, out, charset);
        else
            out.appendN(joined.getString(), joined.getSize());
        return;
    }
    value("filename", out);
}

void ImapBodyStructure::collectAttachments(ExtPtrArray &out) const {
    if (!m_parsed)
        return;
    // A body that is not multipart starts with its type string, so the loop ends at once and
    // nothing is appended.
    for (const Node &part : m_root.items) {
        // The parts lead the list of a multipart body; its subtype ends them.
        if (part.kind != Node::Kind::List)
            break;
        if (part.items.empty())
            continue;
        const Node *disposition = nullptr;
        bool hasSize = true;
        uint32_t size = 0;
        if (part.items[0].kind == Node::Kind::List) {
            // A nested multipart: its parts, subtype, parameters, then the disposition.
            size_t i = 0;
            // With two inner parts, i stops at 2 (the subtype), 3 is the parameters and 4 the
            // disposition. The inner parts are not searched, and the size stays 0.
            while (i < part.items.size() && part.items[i].kind == Node::Kind::List)
                ++i;
            if (i + 2 < part.items.size())
                disposition = &part.items[i + 2];
        } else {
            StringBuffer type;
            StringBuffer subtype;
            text(part.items[0], type);
            if (part.items.size() > 1)
                text(part.items[1], subtype);
            // For application/pdf the MD5 is item 7 and the disposition item 8; for text/plain
            // they are 8 and 9.
            const size_t dsp = md5Index(type, subtype) + 1;
            if (dsp < part.items.size())
                disposition = &part.items[dsp];
            uint32_t digitsEnd = 0;
            // The number must fill the whole atom, so digits followed by other characters do not
            // count as a size.
            hasSize = part.items.size() > 6 && part.items[6].kind == Node::Kind::Atom &&
                      m_tokens.readNumber(part.items[6].begin, size, &digitsEnd) &&
                      digitsEnd == part.items[6].end;
        }
        if (!disposition || disposition->kind != Node::Kind::List || disposition->items.empty())
            continue;
        if (!textEqualsNoCase(disposition->items[0], "attachment") &&
            !textEqualsNoCase(disposition->items[0], "inline"))
            continue;
        StringBuffer name;
        if (disposition->items.size() > 1)
            fileName(disposition->items[1], name);
        if (name.getSize() == 0)
            continue;
        // Tested only once a name is found, so unnamed parts without a size are passed over; a
        // named one ends the collection, and entries already appended stay.
        if (!hasSize)
            return;
        out.append(new ImapAttachment(name, size));
    }
}

} // namespace vantrel
