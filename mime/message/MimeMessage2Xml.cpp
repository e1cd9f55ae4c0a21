// The XML form of a MIME part tree: a "mime_message" element per part (XML 1.0).
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlCharRef.h"
#include "markup/xml/XmlParser.h"
#include "mime/address/Rfc822Address.h"
#include "mime/header/ParamString.h"
#include "mime/message/MimeMessage2.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// Most attributes a header element gets. The first 101 parameters can become attributes; from the
// 102nd on they stay in the element's text.
constexpr int kMaxParams = 101;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

void lowerAscii(std::string &s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

bool hasEightBit(const std::string &s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A value goes into XML escaped; one with 8-bit bytes, or with a character XML cannot carry,
// first becomes one Q encoded word with the charset "8bit", which the readers turn back into
// the bytes.
void appendXmlValue(StringBuffer &out, const std::string &value, bool quotes) {
    // Callers pass quotes as true for an attribute value and false for element text.
    if (!hasEightBit(value) && isXmlText(value.data(), value.size())) {
        appendXmlEscapedStrict(out, value.data(), value.size(), quotes);
        return;
    }
    StringBuffer word;
    ContentCoding::appendEncodedWordQ(value.data(), static_cast<uint32_t>(value.size()), "8bit",
                                      word);
    appendXmlEscapedStrict(out, word.getString(), static_cast<size_t>(word.getSize()), quotes);
}

// The comparison is exact, so getXmlHeader lowers the field name before it asks, while the reading
// side passes the element's tag as it stands.
bool isAddressField(const std::string &name) {
    return name == "return-path" || name == "from" || name == "sender" || name == "reply-to";
}

bool isAddressListField(const std::string &name) {
    return name == "to" || name == "cc" || name == "x-rcpt-to";
}

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// A child's element inside its "subpart", trimmed; nothing for an empty one.
void appendSubpart(StringBuffer &out, StringBuffer &child) {
    // The trim works on the caller's own buffer, so getXmlBody must clear that buffer before it is
    // used for the next leaf.
    child.trimWhitespace();
    if (child.getSize() == 0)
        return;
    out.append("<subpart>\n");
    out.appendSb(child);
    out.append("</subpart>\n");
}

// Element text read back as header text: encoded words of the charset "8bit" become their
// bytes, and a line break (which would start another header line) becomes a blank.
std::string headerText(const char *content) {
    StringBuffer text(content);
    // Text without this marker is taken as it stands, so a lone encoded word in another charset,
    // such as =?utf-8?Q?a?=, stays encoded in the header.
    if (text.containsSubstring("?8bit?")) {
        DataBuffer raw;
        ContentCoding::decodeEncodedWords(text, raw);
        text.clear();
        text.appendDb(raw);
    }
    // A NUL becomes a blank too, because the finished header lines are handed on as a C string and
    // would end at it.
    std::string out = str(text);
    for (char &c : out)
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    return out;
}

// A missing child reads as empty text, just like a child without content.
std::string childContent(const TreeNode *element, const char *tag) {
    const TreeNode *child = element->getChildWithTag(tag);
    return child ? headerText(child->getContent()) : std::string();
}

} // namespace

// Text that already holds a CDATA start and a "]]>" is not wrapped a second time. Otherwise one
// line feed, tab, ampersand or angle bracket is enough: "a<b" gives true, "ab" gives false.
bool MimeMessage2::needsCdata(const char *text) {
    if (!text)
        return false;
    if (std::strstr(text, "<![CDATA[") && std::strstr(text, "]]>"))
        return false;
    return std::strpbrk(text, "\n\t&><") != nullptr;
}

void MimeMessage2::getXml(StringBuffer &out, LogBase *log) {
    // The text is UTF-8 whatever the parts' charsets: headers are 7-bit, bodies are held in
    // UTF-8 and a body that is not XML text goes in base64.
    out.append("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n");
    // The declaration is written only here, so getXmlBody can also be called for the element
    // alone.
    getXmlBody(out, log);
}

// Walks the unfolded header text with one index: name up to the colon, value up to its stop
// character, then the parameters up to the line end that closes the field. It appends one element
// per field and returns how many it wrote. The "header" element itself is written even when that
// count is 0, because fromXmlNodeAt refuses a part without one.
int MimeMessage2::getXmlHeader(StringBuffer &out, LogBase *log) const {
    out.append("<header>\n");
    StringBuffer text;
    m_header.getUnfoldedHeaderText(text, nullptr, m_charset);
    // The line end goes in before the quoted stretches are set aside, so an unclosed quote in
    // the last field closes there instead of taking the rest of the field with it.
    text.append("\n");
    // Quoted stretches are taken out before the text is split, so a ';' inside quotes cannot end a
    // parameter: name="a;b" stays one piece. Each piece cut out of `w` needs restoreParams on this
    // same object to get its quoted text back.
    ParamString quoted;
    quoted.setString(text.getString());
    const std::string w = quoted.getString();
    const size_t n = w.size();
    size_t i = 0;
    int count = 0;
    while (i < n) {
        // The walk ends when no colon is left or when nothing stands before it; the elements
        // written so far remain and the end tag still follows.
        const size_t colon = w.find(':', i);
        if (colon == std::string::npos || colon == i)
            break;
        std::string name = w.substr(i, colon - i);
        lowerAscii(name);
        i = colon + 1;
        while (i < n && isBlank(w[i]))
            ++i;

        // "received" and "x-spam-report" use ';' as ordinary text, so only a line end stops their
        // value. In "content-type" a blank stops it as well, so "text/plain charset=utf-8" still
        // gives the value "text/plain" and a charset parameter.
        const char *stops = (name == "received" || name == "x-spam-report") ? "\r\n"
                            : name == "content-type"                        ? "; \r\n"
                                                                            : ";\r\n";
        size_t valueEnd = w.find_first_of(stops, i);
        if (valueEnd == std::string::npos)
            valueEnd = n;
        StringBuffer valueSb(w.substr(i, valueEnd - i).c_str());
        i = valueEnd;
        while (i < n && (w[i] == ';' || isBlank(w[i]) || w[i] == '\r'))
            ++i;
        quoted.restoreParams(valueSb, true);
        std::string value = str(valueSb);

        // Address fields become "address" elements.
        std::string content;
        bool asElements = false;
        // When no address can be made from the value, asElements stays false and the field is
        // written as plain text, which xmlAddressFieldToLine reads back from an element without
        // children.
        if (isAddressField(name)) {
            std::unique_ptr<Rfc822Address> address(Rfc822Address::createFromString(&valueSb));
            if (address) {
                StringBuffer xml;
                address->toXml(xml);
                content = str(xml);
                asElements = true;
            }
        } else if (isAddressListField(name)) {
            ExtPtrArray list;
            Rfc822Address::parseAddressList(value.c_str(), list, false);
            StringBuffer xml;
            // A list that yields no address, such as one holding only a remark, keeps its text in
            // a "description" so that it is not lost.
            if (list.getSize() > 0) {
                for (int k = 0; k < list.getSize(); ++k)
                    if (const auto *a = list.elementAtT<Rfc822Address>(k))
                        a->toXml(xml);
            } else {
                xml.append("<description>");
                appendXmlValue(xml, value, false);
                xml.append("</description>");
            }
            list.removeAllObjects();
            content = str(xml);
            asElements = true;
        }

        // Parameters become attributes; pieces that are no parameter stay in the value.
        std::vector<std::pair<std::string, std::string>> attributes;
        std::string extra;
        // Each round must move `i` on or leave the loop. A piece that starts with '=', ';' or a
        // carriage return has an empty name, and then the '=' branch or the skipping loop after it
        // takes that character.
        while (i < n) {
            // A line end followed by a blank is a folded line, so the parameters go on: after
            // "multipart/mixed;", a line that starts with a tab and "boundary=x" still belongs to
            // the field. Without a blank the field ends here.
            if (w[i] == '\n') {
                if (i + 1 < n && isBlank(w[i + 1])) {
                    ++i;
                    while (i < n && isBlank(w[i]))
                        ++i;
                    continue;
                }
                break;
            }
            // A ';' ends a name too: a piece "bo;" read back must not grow into "bo;;".
            size_t keyEnd = w.find_first_of("=;\r\n \t", i);
            if (keyEnd == std::string::npos)
                keyEnd = n;
            std::string key = w.substr(i, keyEnd - i);
            i = keyEnd;
            // Blanks around the '=' are dropped, so "charset = utf-8" reads the same as
            // "charset=utf-8".
            while (i < n && isBlank(w[i]))
                ++i;
            lowerAscii(key);
            std::string param;
            if (i < n && w[i] == '=') {
                ++i;
                while (i < n && isBlank(w[i]))
                    ++i;
                // A blank does not end a parameter value, so an unquoted name=my file.txt is kept
                // whole.
                size_t paramEnd = w.find_first_of(";\r\n", i);
                if (paramEnd == std::string::npos)
                    paramEnd = n;
                StringBuffer p(w.substr(i, paramEnd - i).c_str());
                quoted.restoreParams(p, false);
                param = str(p);
                i = paramEnd;
            }
            while (i < n && (w[i] == ';' || isBlank(w[i]) || w[i] == '\r'))
                ++i;
            std::string attrName;
            // An XML name cannot hold '*', which continued and encoded parameters use. The name
            // filename*0 becomes filename__ASTERISK__0, and xmlFieldToLine turns it back.
            for (char c : key) {
                if (c == '*')
                    attrName += "__ASTERISK__";
                else
                    attrName.push_back(c);
            }
            // A piece with no value, or with a name that holds one of these characters, is text
            // rather than a parameter. In "inline; foo" the piece "foo" has an empty value and so
            // stays text.
            const bool plainPiece = key.find_first_of("@/;)") != std::string::npos || param.empty();
            // A name XML cannot carry, a repeated one or one over the limit stays in the value
            // whole, so that the element stays well-formed and nothing is lost.
            const bool kept = plainPiece || !isXmlNcName(attrName.data(), attrName.size()) ||
                              static_cast<int>(attributes.size()) >= kMaxParams ||
                              std::any_of(attributes.begin(), attributes.end(),
                                          [&](const auto &a) { return a.first == attrName; });
            if (!kept) {
                attributes.emplace_back(attrName, param);
                continue;
            }
            // Stray separators give a piece with neither name nor value, which adds nothing to the
            // text.
            if (key.empty() && param.empty())
                continue;
            // With "text/plain; charset=a; charset=b" the first charset becomes the attribute, and
            // the repeated one makes the text "text/plain; charset=b". For address elements such
            // pieces gather in `extra` and follow the elements.
            std::string &target = asElements ? extra : value;
            if (target.empty() || target.back() != ';')
                target += "; ";
            target += key;
            if (!plainPiece)
                target += "=" + param;
        }
        if (i < n && w[i] == '\n')
            ++i;

        // Blanks around the name are cut before it becomes a tag, so "Subject : x" gives the
        // element "subject".
        std::string trimmedName = name;
        while (!trimmedName.empty() && isBlank(trimmedName.back()))
            trimmedName.pop_back();
        while (!trimmedName.empty() && isBlank(trimmedName.front()))
            trimmedName.erase(0, 1);
        if (!trimmedName.empty()) {
            // A name such as "1st-hop" starts with a digit and cannot be a tag. The field is
            // passed over and not counted, but its value and parameters have been read by now, so
            // the walk goes on at the next field.
            if (!isXmlNcName(trimmedName.data(), trimmedName.size())) {
                if (log) {
                    log->logError("Header field left out of the XML: its name is no XML name");
                    log->logData("fieldName", trimmedName.c_str());
                }
            } else {
                ++count;
                // The line ends written around these elements are layout and no part of the value;
                // xmlFieldToLine cuts trailing ones when it reads a text field.
                const bool block =
                    asElements || trimmedName == "content-type" || trimmedName == "message-id";
                out.appendChar('<');
                out.append(trimmedName);
                for (const auto &[key, param] : attributes) {
                    out.appendChar(' ');
                    out.append(key);
                    out.append("=\"");
                    appendXmlValue(out, param, true);
                    out.appendChar('"');
                }
                out.appendChar('>');
                if (block)
                    out.appendChar('\n');
                if (asElements) {
                    out.append(content);
                    if (!extra.empty())
                        appendXmlValue(out, extra, false);
                } else {
                    // Only the element's text is lowered. Parameters that became attributes keep
                    // the case of their values, which matters for a boundary.
                    if (trimmedName == "content-type")
                        lowerAscii(value);
                    appendXmlValue(out, value, false);
                }
                if (block)
                    out.appendChar('\n');
                out.append("</");
                out.append(trimmedName);
                out.append(">\n");
            }
        }
        while (i < n && (isBlank(w[i]) || w[i] == '\r' || w[i] == '\n'))
            ++i;
    }
    out.append("</header>\n");
    return count;
}

// Writes a part without children, or returns false with `out` untouched when there is nothing to
// write. The header is rendered into its own buffer because the body can still force another
// transfer encoding. That change is made on the part itself, so writing the XML can leave the part
// labelled base64.
bool MimeMessage2::appendLeafXml(StringBuffer &out, LogBase *log) {
    StringBuffer header;
    // Only a part with nothing at all is left out; one without header fields still has a
    // body to keep.
    if (getXmlHeader(header, log) == 0 && m_body.getSize() == 0)
        return false;
    // A body with NUL bytes is written in base64 and labelled so.
    if (m_body.containsChar(0) && !m_encoding.equalsIgnoreCase("base64") &&
        !m_encoding.equalsIgnoreCase("quoted-printable")) {
        // The new encoding has to be set before the header is rendered again, or the element would
        // still name the old one. getXmlHeader appends, hence the clear.
        setEncoding("base64");
        header.clear();
        getXmlHeader(header, log);
    }
    StringBuffer body;
    getEncodedBodyNoConvert(body);
    // Switches the part to base64 and renders header and body afresh, so that the label and the
    // text always change together.
    auto relabel = [&] {
        setEncoding("base64");
        header.clear();
        getXmlHeader(header, log);
        body.clear();
        getEncodedBodyNoConvert(body);
    };
    // Markers stand for NUL bytes in the body text. They are turned back into bytes, which are
    // then converted from the part's charset to UTF-8 (code page 65001). With no charset, or when
    // the conversion gives nothing, the body goes out in base64. A converted text still has to
    // pass the XML test further down.
    if (body.containsSubstring(kNulMarker)) {
        DataBuffer bytes;
        decodeNulMarkers(body.getString(), static_cast<uint32_t>(body.getSize()), bytes);
        DataBuffer utf8;
        if (m_charset.getCodePage() != 0) {
            EncodingConvert conv;
            conv.EncConvert(m_charset.getCodePage(), 65001, bytes.getData2(), bytes.getSize(),
                            utf8);
        }
        if (utf8.getSize() > 0) {
            body.clear();
            body.appendDb(utf8);
        } else {
            relabel();
        }
    }
    // Inside CDATA "]]>" would end the section; a character XML 1.0 does not allow (a control
    // byte, a byte that is not UTF-8) cannot stand anywhere in the document.
    if (body.containsSubstring("]]>") ||
        !isXmlText(body.getString(), static_cast<size_t>(body.getSize())))
        relabel();
    out.append("<mime_message>\n");
    out.appendSb(header);
    out.append("<body>\n");
    // The reader trims element text, so blanks at either end are kept in CDATA too.
    const int size = body.getSize();
    // Only the blank and the carriage return need a test here: a tab or a line feed, at an edge or
    // elsewhere, already makes needsCdata ask for a section.
    const bool edgeBlank = size > 0 && (body.charAt(0) == ' ' || body.charAt(0) == '\r' ||
                                        body.lastChar() == ' ' || body.lastChar() == '\r');
    const bool cdata = needsCdata(body.getString()) || edgeBlank;
    if (cdata)
        out.append("<![CDATA[");
    out.appendSb(body);
    if (cdata)
        out.append("]]>");
    out.append("\n</body>\n</mime_message>\n");
    return true;
}

// Appends the element for this part and everything below it, without an XML declaration. A leaf
// with neither header fields nor body adds nothing. For a part with children only the header and
// the sub-parts are written, not a text of its own.
void MimeMessage2::getXmlBody(StringBuffer &out, LogBase *log) {
    if (!hasChildren()) {
        appendLeafXml(out, log);
        return;
    }
    // Depth first with an explicit stack, straight into `out`. A child element goes into its
    // "subpart" trimmed, which takes only the line end after its end tag; a multipart always
    // has an element, a leaf is written aside first since it may have none.
    struct Frame {
        MimeMessage2 *node;
        // Index of the child to look at next. It is moved on before that child is written, so the
        // frame resumes behind it.
        int next;
    };
    std::vector<Frame> stack;
    // Writes the start of a multipart's element and pushes its frame; the matching end tags follow
    // when that frame is popped.
    auto open = [&](MimeMessage2 &node) {
        out.append("<mime_message>\n");
        node.getXmlHeader(out, log);
        out.append("<body>\n");
        stack.push_back(Frame{&node, 0});
    };
    open(*this);
    StringBuffer leaf;
    while (!stack.empty()) {
        // This reference points into the vector, and open() can make the vector move its elements.
        // After a call of open() the loop must start over without touching `f`.
        Frame &f = stack.back();
        MimeMessage2 *child = nullptr;
        // Steps over empty slots, so `child` is null only when the node has no children left.
        while (f.next < f.node->getNumParts() && !(child = f.node->getPart(f.next++))) {
        }
        if (!child) {
            // The pop comes first because the test below asks whether a parent remains: only an
            // element inside a parent has a "subpart" to close.
            stack.pop_back();
            out.append("\n</body>\n</mime_message>");
            out.append(stack.empty() ? "\n" : "</subpart>\n");
            continue;
        }
        if (child->hasChildren()) {
            out.append("<subpart>\n");
            open(*child);
            continue;
        }
        leaf.clear();
        child->appendLeafXml(leaf, log);
        appendSubpart(out, leaf);
    }
}

// True means that the XML could be parsed, even if no element matched and `out` gained nothing.
// The parsed tree is freed before the return, so the new parts must not point into it.
bool MimeMessage2::loadAllFromXml(const StringBuffer &xml, const char *tag, ExtPtrArray &out,
                                  bool preamble, LogBase *log) {
    TreeNode *root = nullptr;
    if (!parseXmlString(xml, log, nullptr, &root, true) || !root)
        return false;
    findAllInXml(root, tag, out, preamble, log);
    delete root;
    return true;
}

// Returns a new part that the caller owns, or null when the XML cannot be parsed, no element has
// the tag, or the element lacks a header or a body. The root element itself counts as a match
// before its descendants are searched.
MimeMessage2 *MimeMessage2::loadOneFromXml(const StringBuffer &xml, const char *tag, bool preamble,
                                           LogBase *log) {
    if (!tag)
        tag = "mime_message";
    TreeNode *root = nullptr;
    if (!parseXmlString(xml, log, nullptr, &root, true) || !root)
        return nullptr;
    const TreeNode *element =
        std::strcmp(root->getTag(), tag) == 0 ? root : root->searchForTag(nullptr, tag);
    MimeMessage2 *node = element ? fromXmlNode(element, preamble, log) : nullptr;
    delete root;
    return node;
}

void MimeMessage2::findAllInXml(const TreeNode *element, const char *tag, ExtPtrArray &out,
                                bool preamble, LogBase *log) {
    if (!element)
        return;
    if (!tag)
        tag = "mime_message";
    // Document order, without recursion.
    std::vector<const TreeNode *> pending{element};
    while (!pending.empty()) {
        const TreeNode *e = pending.back();
        pending.pop_back();
        if (std::strcmp(e->getTag(), tag) == 0) {
            if (MimeMessage2 *node = fromXmlNode(e, preamble, log))
                out.append(node);
            // A matching element is not searched further: the elements nested in it become its
            // sub-parts, and going on would load them a second time as parts of their own.
            continue;
        }
        // The last child is pushed first so that the first is popped first: children A and B go in
        // as B, A and come out as A, B.
        for (int i = e->getNumChildren() - 1; i >= 0; --i)
            pending.push_back(e->getChild(i));
    }
}

// A null log is replaced here, since fromXmlNodeAt takes a reference. The depth count starts at 1
// for the outermost part.
MimeMessage2 *MimeMessage2::fromXmlNode(const TreeNode *element, bool preamble, LogBase *log) {
    LogNull none;
    return fromXmlNodeAt(element, preamble, log ? *log : none, 1);
}

// Builds one part and, through xmlBodyToParts, its sub-parts, which call back here with the depth
// raised by one. The caller owns the result.
MimeMessage2 *MimeMessage2::fromXmlNodeAt(const TreeNode *element, bool preamble, LogBase &log,
                                          int depth) {
    if (!element)
        return nullptr;
    const TreeNode *header = element->getChildWithTag("header");
    const TreeNode *body = element->getChildWithTag("body");
    if (!header || !body)
        return nullptr;
    StringBuffer headerLines;
    xmlHeaderToText(header, headerLines);
    StringBuffer bodyText;
    ExtPtrArray parts;
    xmlBodyToParts(body, bodyText, parts, preamble, &log, depth);
    // The stock text is used only on request, and only for a part that has sub-parts and no text
    // of its own.
    if (bodyText.getSize() == 0 && parts.getSize() > 0 && preamble)
        bodyText.setString("This is a multi-part message in MIME format.");
    auto *node = new MimeMessage2();
    // The flag says that the body is UTF-8, as text taken from the parsed XML is, whatever charset
    // the header names. The call also takes the sub-parts over from `parts`.
    node->loadFromHeaderAndBody(headerLines.getString(), bodyText.getString(),
                                static_cast<uint32_t>(bodyText.getSize()), parts, true, &log);
    return node;
}

void MimeMessage2::xmlHeaderToText(const TreeNode *header, StringBuffer &out) {
    if (!header)
        return;
    for (int i = 0; i < header->getNumChildren(); ++i)
        xmlFieldToLine(header->getChild(i), out);
}

// The reverse of the element written by getXmlHeader: a "content-type" element with the text
// text/plain and the attribute charset="utf-8" becomes the line content-type: text/plain;
// charset="utf-8".
void MimeMessage2::xmlFieldToLine(const TreeNode *field, StringBuffer &out) {
    if (!field)
        return;
    const std::string tag = field->getTag();
    if (isAddressField(tag) || isAddressListField(tag)) {
        xmlAddressFieldToLine(field, out);
        return;
    }
    std::string value = headerText(field->getContent());
    while (!value.empty() &&
           (isBlank(value.back()) || value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    out.append(tag);
    out.append(": ");
    out.append(value);
    StringBuffer name;
    StringBuffer param;
    for (int i = 0; i < field->getNumAttributes(); ++i) {
        name.clear();
        param.clear();
        field->getAttributeName(i, name);
        field->getAttributeValue(i, param);
        // An attribute without a value is left out instead of being written as an empty parameter.
        if (name.getSize() == 0 || param.getSize() == 0)
            continue;
        name.replaceAllOccurances("__ASTERISK__", "*");
        out.append("; ");
        out.append(headerText(name.getString()));
        out.append("=\"");
        out.append(headerText(param.getString()));
        out.appendChar('"');
    }
    out.append("\n");
}

// Writes each entry as a quoted name and the address in angle brackets, or as the brackets alone
// when the name is blank. An entry needs both an "addr" and a "name" child, even if the name is
// empty; others are passed over.
void MimeMessage2::xmlAddressFieldToLine(const TreeNode *field, StringBuffer &out) {
    if (!field)
        return;
    out.append(field->getTag());
    out.append(": ");
    int entries = 0;
    for (int i = 0; i < field->getNumChildren(); ++i) {
        const TreeNode *entry = field->getChild(i);
        if (!entry->getChildWithTag("addr") || !entry->getChildWithTag("name"))
            continue;
        // The tab after the line end marks a folded line; without it the next address would start
        // a header field of its own.
        if (entries++ > 0)
            out.append(",\n\t");
        std::string name = childContent(entry, "name");
        StringBuffer trimmed(name.c_str());
        trimmed.trimWhitespace();
        if (trimmed.getSize() > 0) {
            out.appendChar('"');
            out.appendSb(trimmed);
            out.append("\" ");
        }
        out.appendChar('<');
        out.append(childContent(entry, "addr"));
        out.appendChar('>');
    }
    // A list without addresses was written as a description, a single field whose value is
    // no address as its text; either is read back as the value.
    if (entries == 0) {
        if (field->getChildWithTag("description"))
            out.append(childContent(field, "description"));
        else if (field->getNumChildren() == 0)
            out.append(headerText(field->getContent()));
    }
    out.append("\n");
}

// A body without child elements is text, copied by its length. Otherwise each "subpart" gives a
// part. The text case comes before the depth test, so a leaf at the deepest level still keeps its
// body.
void MimeMessage2::xmlBodyToParts(const TreeNode *body, StringBuffer &text, ExtPtrArray &parts,
                                  bool preamble, LogBase *log, int depth) {
    if (!body)
        return;
    if (body->getNumChildren() == 0) {
        text.appendN(body->getContent(), body->getContentLength());
        return;
    }
    if (depth >= kMaxNesting) {
        // Too deep to build as parts: the part keeps the XML of its sub-parts as its text.
        if (log) {
            log->logError("MIME parts nested too deeply; the rest is kept as the body of one part");
            log->logDataInt("maxNesting", kMaxNesting);
        }
        for (int i = 0; i < body->getNumChildren(); ++i)
            body->getChild(i)->getXml(text, i);
        return;
    }
    LogNull none;
    for (int i = 0; i < body->getNumChildren(); ++i) {
        const TreeNode *subpart = body->getChild(i);
        if (std::strcmp(subpart->getTag(), "subpart") != 0)
            continue;
        // Only the first element inside a "subpart" is read. If it is missing, or has no header or
        // no body, no part is added and the loop goes on.
        const TreeNode *element = subpart->getFirstChild();
        if (MimeMessage2 *node = fromXmlNodeAt(element, preamble, log ? *log : none, depth + 1))
            parts.append(node);
    }
}

// The order matters: the header is loaded and the cached values refreshed first, because the
// charset and the transfer encoding used to decode the body are read from those members.
void MimeMessage2::loadFromHeaderAndBody(const char *headerText, const char *body,
                                         uint32_t bodyLength, ExtPtrArray &parts, bool bodyIsUtf8,
                                         LogBase *log) {
    if (!body)
        bodyLength = 0;
    clear();
    m_header.loadMimeHeaderText(headerText ? headerText : "");
    refreshAllCached();
    StringBuffer typeField;
    m_header.getField("content-type", typeField);
    const char *type = typeField.getString();
    // These types carry bytes and not text, so a charset named in the header is dropped.
    if (stristr(type, "image/") || stristr(type, "audio/") || stristr(type, "video/") ||
        stristr(type, "application/"))
        m_charset.clear();
    const bool convert = stristr(type, "text/") != nullptr;
    Charset charset;
    if (bodyIsUtf8) {
        // A part labelled UTF-16 (code page 1200) whose text holds "=00" still carries its UTF-16
        // bytes in quoted-printable, such as "A=00" for the letter A, so it is decoded as UTF-16.
        // Other bodies are taken as UTF-8.
        const bool utf16 = m_charset.getCodePage() == 1200 && body &&
                           memmem(body, bodyLength, "=00", 3) != nullptr;
        charset.setByCodePage(utf16 ? 1200 : 65001);
    } else {
        charset.copy(m_charset);
    }
    StringBuffer encoding(m_encoding);
    decodeLeafBody(encoding.getString(), body ? body : "", bodyLength, charset, convert, log);
    // Each child passes from the list to this part. Its slot is set to null so that the list no
    // longer refers to it.
    for (int i = 0; i < parts.getSize(); ++i) {
        if (auto *child = parts.elementAtT<MimeMessage2>(i))
            addPart(child);
        parts.setAt(i, nullptr);
    }
}

} // namespace vantrel
