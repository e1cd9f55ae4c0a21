// A part tree as MIME text (RFC 2045, RFC 2046 section 5.1; RFC 1847 for multipart/signed).
#include "mime/message/MimeMessage2.h"

#include <cstdint>
#include <vector>

namespace vantrel {

namespace {

constexpr char kPreamble[] = "This is a multi-part message in MIME format.\r\n\r\n";

void appendText(DataBuffer &out, const char *text, size_t n) {
    out.append(text, static_cast<uint32_t>(n));
}

template <size_t N> void appendLiteral(DataBuffer &out, const char (&text)[N]) {
    appendText(out, text, N - 1);
}

void appendSb(DataBuffer &out, const StringBuffer &text) {
    out.appendSb(text);
}

// The header text and the empty line that ends it. A part without fields gets the empty line
// alone: its body begins on the next line.
void appendHeaderBlock(DataBuffer &out, const StringBuffer &header) {
    if (header.getSize() == 0) {
        appendLiteral(out, "\r\n");
        return;
    }
    appendSb(out, header);
    appendLiteral(out, "\r\n\r\n");
}

void appendBoundaryLine(DataBuffer &out, const MimeMessage2 &node, bool closing) {
    appendLiteral(out, "--");
    StringBuffer boundary;
    node.getBoundary(boundary);
    appendSb(out, boundary);
    if (closing)
        appendLiteral(out, "--");
    appendLiteral(out, "\r\n");
}

// One multipart node being written: the index of its next child, and whether its first child
// is written from the exact text it was parsed from (an S/MIME signature covers those bytes).
struct Frame {
    const MimeMessage2 *node;
    int next;
    bool signedForm;
};

Frame frameFor(const MimeMessage2 &node) {
    // Only a signed node with a first child that holds its raw text takes the signed form; any
    // other (a missing or null child, a child built or read from XML) is an ordinary multipart.
    bool signedForm = false;
    if (node.isMultipartSigned() && node.getNumParts() > 0) {
        const MimeMessage2 *first = node.getPart(0);
        const MimeMessage2 *second = node.getNumParts() > 1 ? node.getPart(1) : nullptr;
        signedForm =
            first && first->getRawText().getSize() > 0 && (node.getNumParts() < 2 || second);
    }
    return Frame{&node, 0, signedForm};
}

} // namespace

namespace {

// Room for the whole text at once, so that a large message is not copied as it grows.
void reserveFor(const MimeMessage2 &root, DataBuffer &out) {
    uint64_t total = out.getSize();
    std::vector<const MimeMessage2 *> pending{&root};
    while (!pending.empty()) {
        const MimeMessage2 *node = pending.back();
        pending.pop_back();
        total += node->encodedSizeHint() + node->getRawText().getSize();
        for (int i = 0; i < node->getNumParts(); ++i)
            if (const MimeMessage2 *child = node->getPart(i))
                pending.push_back(child);
    }
    if (total < UINT32_MAX)
        out.ensureCapacity(static_cast<uint32_t>(total));
}

} // namespace

void MimeMessage2::getMimeDb(DataBuffer &out) const {
    reserveFor(*this, out);
    StringBuffer header;
    getHeaderText(header);
    appendHeaderBlock(out, header);
    if (hasChildren() && m_preambleFlag)
        appendLiteral(out, kPreamble);
    getMimeBodyDb(out);
}

void MimeMessage2::getMime(StringBuffer &out) const {
    DataBuffer text;
    getMimeDb(text);
    out.appendDb(text);
}

void MimeMessage2::getEntireBody(StringBuffer &out) const {
    DataBuffer text;
    getMimeBodyDb(text);
    out.appendDb(text);
}

void MimeMessage2::getMimeBodyDb(DataBuffer &out) const {
    if (!hasChildren()) {
        getEncodedBodyDb(out);
        return;
    }
    // Depth first with an explicit stack, so that a tree of any depth is written.
    std::vector<Frame> stack{frameFor(*this)};
    StringBuffer header;
    StringBuffer scratch;
    while (!stack.empty()) {
        Frame &f = stack.back();
        const MimeMessage2 &node = *f.node;
        const int limit = f.signedForm ? 2 : node.getNumParts();
        const MimeMessage2 *child = nullptr;
        int index = f.next;
        while (index < limit && !(child = node.getPart(index)))
            ++index;
        f.next = index + 1;
        if (!child) {
            appendBoundaryLine(out, node, true);
            stack.pop_back();
            // The line end that follows a nested multipart's body in its parent.
            if (!stack.empty())
                appendLiteral(out, "\r\n");
            continue;
        }
        appendBoundaryLine(out, node, false);
        // The signed content is written as it came, whichever of the two places it holds.
        if (f.signedForm && child->getRawText().getSize() > 0) {
            appendSb(out, child->getRawText());
            appendLiteral(out, "\r\n");
            continue;
        }
        header.clear();
        child->getHeaderText(header);
        appendHeaderBlock(out, header);
        if (child->hasChildren()) {
            stack.push_back(frameFor(*child));
            continue;
        }
        child->appendEncodedBody(out, scratch);
        appendLiteral(out, "\r\n");
    }
}

} // namespace vantrel
