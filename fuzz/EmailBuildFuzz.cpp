// libFuzzer target: the input bytes choose a sequence of builder, setter and drop calls on a
// default e-mail; the MIME text it renders must render again identically and load through the
// MIME parser into as many leaves as the e-mail has (when its depth is within the parser's cap).
#include "foundation/charsets/Charset.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vantrel::Email2;
using vantrel::MimeMessage2;

// Turns the fuzz bytes into call arguments. Reading past the end is allowed and gives zeros and
// empty texts, so an operation cut off by the end of the input still completes. The data is
// borrowed and must outlive the object.
class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A text of up to 255 bytes, its length first.
    std::string text() {
        // The length is cut to what remains, so a length byte of 200 with 10 bytes left gives 10.
        // As m_pos does not pass m_size, the subtraction cannot wrap.
        size_t n = byte();
        n = std::min(n, m_size - m_pos);
        std::string s(reinterpret_cast<const char *>(m_data + m_pos), n);
        m_pos += n;
        return s;
    }
    // A longer body: a text repeated 1 to 256 times.
    std::string body() {
        // Lets a small input build a large part: 257 bytes (a length, 255 characters and a count)
        // can give 255 * 256 = 65280 bytes.
        const std::string piece = text();
        const int times = byte() + 1;
        std::string s;
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The empty name and the unknown one at the end send the charset setters names that are not real
// charsets.
const char *const kCharsets[] = {
    "",       "us-ascii",    "utf-8",        "iso-8859-1", "iso-8859-2", "windows-1251",
    "koi8-r", "shift_jis",   "iso-2022-jp",  "euc-kr",     "big5",       "gb2312",
    "utf-16", "windows-874", "not-a-charset"};
// Content-Type is left to its setters: set or removed as a plain field it replaces the text
// the parts are found by, and a parser then rightly finds other parts.
const char *const kFields[] = {"Subject",
                               "To",
                               "Cc",
                               "From",
                               "Reply-To",
                               "Date",
                               "Content-Transfer-Encoding",
                               "Content-ID",
                               "Content-Disposition",
                               "X-Custom",
                               "VTX-Bcc",
                               "VTZ-Size",
                               "MIME-Version"};
// Holds both a null pointer and an empty string, so the attachment and related-item calls also run
// without a usable type.
const char *const kTypes[] = {nullptr,
                              "",
                              "text/plain",
                              "text/html",
                              "image/png",
                              "application/octet-stream",
                              "message/rfc822",
                              "multipart/mixed",
                              "text/plain; charset=x"};

// N comes from the array, so a table can grow without changes here, but a new size changes which
// entry an old input selects. With the 15 charsets, byte 20 gives index 5, "windows-1251".
template <class T, size_t N> const T &pick(const T (&table)[N], uint8_t b) {
    return table[b % N];
}

// Looks for the name anywhere in the text and in any letter case, so a longer name that contains
// it is refused too. The parameter is a copy because it is lowered in place; the cast to unsigned
// char is needed because tolower is undefined for negative values other than EOF.
bool mentionsContentType(std::string name) {
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.find("content-type") != std::string::npos;
}

uint32_t len(const std::string &s) {
    return static_cast<uint32_t>(s.size());
}

// Performs one operation: an opcode byte, then its arguments. Arguments are read into locals first
// because C++ does not fix the order in which a call's arguments are evaluated, and the same input
// must produce the same calls with any compiler. Reordering these reads changes what existing
// inputs mean.
void apply(Email2 &email, Input &in, vantrel::LogBase &log) {
    vantrel::StringBuffer ct;
    const uint8_t op = in.byte();
    // The labels cover 0 to 22, so `default` stands for the remainder 23. Opcode 47, for example,
    // lands there, as 47 % 24 is 23.
    switch (op % 24) {
    case 0: {
        const std::string b = in.body();
        // Bodies are passed with their length, so NUL bytes inside them are handed over too;
        // names, addresses and header values are passed through c_str() and read as C strings.
        email.setBodyUtf8(b.data(), len(b), false);
        break;
    }
    case 1: {
        const std::string b = in.body();
        email.setHtmlBodyUtf8(b.data(), len(b));
        break;
    }
    case 2: {
        const std::string b = in.body();
        email.setPlainTextAlternative(b.data(), len(b));
        break;
    }
    case 3: {
        const std::string name = in.text();
        const char *type = pick(kTypes, in.byte());
        const std::string b = in.body();
        email.addDataAttachment(name.c_str(), type, b.data(), len(b), ct);
        break;
    }
    case 4: {
        const std::string name = in.text();
        const char *type = pick(kTypes, in.byte());
        const std::string b = in.body();
        email.addRelatedItem(Email2::createRelatedFromData(name.c_str(), type, b.data(), len(b)));
        break;
    }
    case 5: {
        const std::string name = in.text();
        const std::string b = in.body();
        email.addRelatedItem(Email2::createInlineRelatedFromData(name.c_str(), b.data(), len(b)));
        break;
    }
    case 6: {
        const uint8_t which = in.byte();
        const std::string name = in.text();
        const std::string addr = in.text();
        if (which % 3 == 0)
            email.addTo(name.c_str(), addr.c_str());
        else if (which % 3 == 1)
            email.addCc(name.c_str(), addr.c_str());
        else
            email.addBcc(name.c_str(), addr.c_str());
        break;
    }
    case 7: {
        const uint8_t which = in.byte();
        const std::string list = in.text();
        if (which % 3 == 0)
            email.addMultipleTo(list.c_str(), &log);
        else if (which % 3 == 1)
            email.addMultipleCc(list.c_str(), &log);
        else
            email.addMultipleBcc(list.c_str(), &log);
        break;
    }
    case 8: {
        const uint8_t which = in.byte();
        const std::string t = in.text();
        if (which % 4 == 0)
            email.setFrom(t.c_str());
        else if (which % 4 == 1)
            email.setFromName(t.c_str());
        else if (which % 4 == 2)
            email.setFromAddress(t.c_str());
        else
            email.setReplyTo(t.c_str());
        break;
    }
    case 9: {
        // Needs no mentionsContentType test, since the fixed table has no such field.
        const char *name = pick(kFields, in.byte());
        const std::string value = in.text();
        email.setHeaderField(name, value.c_str());
        break;
    }
    case 10: {
        const std::string name = in.text();
        const std::string value = in.text();
        // Both texts are consumed before the test, so a refused name does not shift the bytes that
        // later operations read.
        if (!mentionsContentType(name))
            email.setHeaderField(name.c_str(), value.c_str());
        break;
    }
    case 11:
        email.removeHeaderField(pick(kFields, in.byte()));
        break;
    case 12:
        email.setCharsetByName(pick(kCharsets, in.byte()));
        break;
    case 13:
        email.setHtmlCharsetByName(pick(kCharsets, in.byte()));
        break;
    case 14:
        email.setPlainCharsetByName(pick(kCharsets, in.byte()));
        break;
    case 15: {
        vantrel::Charset cs;
        cs.setByName(pick(kCharsets, in.byte()));
        const std::string b = in.body();
        email.setBodyInCharset(cs, b.data(), len(b), (in.byte() & 1) != 0);
        break;
    }
    case 16:
        // The index is 0 to 3 whatever the e-mail holds, so indexes with no attachment behind them
        // are tried as well.
        email.dropAttachment(in.byte() % 4);
        break;
    case 17:
        email.dropRelatedItem(in.byte() % 4);
        break;
    case 18: {
        const uint8_t which = in.byte();
        if (which % 3 == 0)
            email.dropAttachments();
        else if (which % 3 == 1)
            email.dropRelatedItems();
        else
            email.dropAttachedMessages();
        break;
    }
    case 19: {
        const uint8_t which = in.byte();
        if (which % 4 == 0)
            email.wrapInMixed();
        else if (which % 4 == 1)
            email.wrapInRelated();
        else if (which % 4 == 2)
            email.wrapInAlternative();
        else
            email.wrapRelatedInMixed();
        break;
    }
    // Recursion ends because nested calls run while input remains and take at least one byte
    // apiece. The inner e-mail is rendered to text and attached as bytes, so the outer one does
    // not keep the inner object.
    case 20: {
        // An attached message, itself built from a few calls.
        std::unique_ptr<Email2> inner(Email2::createDefault());
        const int calls = in.byte() % 4;
        for (int i = 0; i < calls && !in.done(); ++i)
            apply(*inner, in, log);
        vantrel::StringBuffer text;
        inner->getMime(inner.get(), text, "VTX-", &log, 0, false);
        // Read after the nested calls, so the name comes from the bytes that follow theirs.
        const std::string name = in.text();
        email.addDataAttachment(name.c_str(), "message/rfc822", text.getString(),
                                static_cast<uint32_t>(text.getSize()), ct);
        break;
    }
    case 21:
        email.unSpamify();
        break;
    case 22: {
        vantrel::ExtPtrArray urls;
        email.extractHttpUrls(urls);
        urls.removeAllObjects();
        break;
    }
    default: {
        // As with the drop operations, the index is not compared with the number of attachments.
        const int index = in.byte() % 4;
        const std::string name = in.text();
        const std::string value = in.text();
        if (!mentionsContentType(name))
            email.setAttachmentHeaderField(index, name.c_str(), value.c_str());
        break;
    }
    }
}

// Leaves of the e-mail tree and its greatest depth.
template <class Node> std::pair<int, int> leavesAndDepth(const Node *root) {
    int leaves = 0;
    int maxDepth = 0;
    // An explicit stack keeps a deeply nested message from using up the call stack. The root has
    // depth 0, so a message without parts gives one leaf and depth 0, and a root with two plain
    // children gives two leaves and depth 1.
    std::vector<std::pair<const Node *, int>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        maxDepth = std::max(maxDepth, depth);
        // Set for non-null children, so a node whose parts are all null counts as a leaf.
        bool hasChild = false;
        for (int i = 0; i < node->getNumParts(); ++i)
            if (const Node *child = node->getPart(i)) {
                stack.push_back({child, depth + 1});
                hasChild = true;
            }
        if (!hasChild)
            ++leaves;
    }
    return {leaves, maxDepth};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 16))
        return 0;
    vantrel::LogNull log;
    Input in(data, size);
    // Bit 0 chooses the rendering form, bit 1 asks for the XML form and bit 2 is a flag for it. An
    // empty input reads 0 here and tests the untouched default e-mail.
    const uint8_t mode = in.byte();
    std::unique_ptr<Email2> email(Email2::createDefault());
    if (!email)
        return 0;
    // Each apply takes at least the opcode byte, so the loop ends.
    while (!in.done())
        apply(*email, in, log);

    const bool smtp = (mode & 1) != 0;
    vantrel::StringBuffer text;
    email->getMime(email.get(), text, smtp ? "VTX-" : nullptr, &log, 0, !smtp);
    vantrel::StringBuffer again;
    // Same arguments and a fresh buffer: a difference means that the first rendering altered the
    // e-mail or that the output depends on something other than its content.
    email->getMime(email.get(), again, smtp ? "VTX-" : nullptr, &log, 0, !smtp);
    if (!again.equalsSb(text)) {
        std::fprintf(stderr, "second rendering differs\n");
        std::abort();
    }

    // The result of loadMime is not examined; the leaf comparison below is what judges the parse.
    MimeMessage2 parsed;
    parsed.loadMime(text.getString(), static_cast<uint32_t>(text.getSize()), false, &log);
    const auto [leaves, depth] = leavesAndDepth<Email2>(email.get());
    const auto [parsedLeaves, parsedDepth] = leavesAndDepth<MimeMessage2>(&parsed);
    // Leaves are compared rather than whole trees. From the parser's nesting cap on, the counts
    // are allowed to differ, so those messages are left out.
    if (depth < MimeMessage2::kMaxNesting && leaves != parsedLeaves) {
        std::fprintf(stderr, "%d leaves rendered, %d parsed\n", leaves, parsedLeaves);
        std::abort();
    }
    (void)parsedDepth;

    // Nothing is checked about the XML; the call is there to run the code on the built e-mail. It
    // comes last, so it cannot affect the comparisons above.
    if (mode & 2) {
        vantrel::StringBuffer xml;
        email->getXml(xml, (mode & 4) != 0, &log);
    }
    return 0;
}
