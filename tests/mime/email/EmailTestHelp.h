#pragma once
#include "foundation/text/StringBuffer.h"
#include "mime/email/Email2.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test {

inline std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

inline std::string str(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

// The MIME text as the public GetMime writes it (no prefix, 8bit re-encoded) or, with
// `smtp`, as the SMTP sender does ("VTX-", 8bit kept).
inline std::string render(Email2 &email, bool smtp = false) {
    StringBuffer out;
    email.getMime(&email, out, smtp ? "VTX-" : nullptr, nullptr, 0, !smtp);
    return str(out);
}

inline std::string field(const Email2 &email, const char *name) {
    StringBuffer out;
    email.getHeaderField(name, out);
    return str(out);
}

inline std::vector<std::string> fieldNames(const Email2 &email) {
    std::vector<std::string> names;
    for (int i = 0; i < email.getNumHeaderFields(); ++i) {
        StringBuffer name;
        email.getHeaderNameAt(i, name);
        names.push_back(str(name));
    }
    return names;
}

inline std::unique_ptr<Email2> newDefault() {
    return std::unique_ptr<Email2>(Email2::createDefault());
}

inline void setBody(Email2 &email, const std::string &text, bool html = false) {
    email.setBodyUtf8(text.data(), static_cast<uint32_t>(text.size()), html);
}

inline void setHtml(Email2 &email, const std::string &html) {
    email.setHtmlBodyUtf8(html.data(), static_cast<uint32_t>(html.size()));
}

inline std::string contentType(const Email2 &email) {
    return email.getContentType();
}

inline std::string charsetOf(const Email2 &email) {
    return email.getCharsetName();
}

// The text between the header and the end of a single-part rendering.
inline std::string bodyOf(const std::string &mime) {
    const size_t at = mime.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : mime.substr(at + 4);
}

inline std::string headerOf(const std::string &mime) {
    const size_t at = mime.find("\r\n\r\n");
    return at == std::string::npos ? mime : mime.substr(0, at);
}

// Appends a sub-part to any node: the attachment helper appends to multipart/mixed, so the node
// is mixed for the moment and gets its content type back.
inline void appendPart(Email2 &parent, Email2 *child) {
    StringBuffer type, name, protocol, micalg, boundary, smime, typeParam;
    Charset cs;
    parent.getContentTypeParams(type, name, protocol, micalg, cs, boundary, smime, typeParam);
    parent.setContentType("multipart/mixed", "", "", "", Charset(), boundary.getString(), "", "");
    StringBuffer ignored;
    parent.addAttachmentPart(child, ignored);
    parent.setContentType(type.getString(), name.getString(), protocol.getString(),
                          micalg.getString(), cs, boundary.getString(), smime.getString(),
                          typeParam.getString());
}

// The content types of the tree in document order, each indented by its depth.
inline std::string shape(const Email2 &email) {
    std::string out;
    std::vector<std::pair<const Email2 *, int>> stack{{&email, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (!out.empty())
            out += ' ';
        out += std::string(static_cast<size_t>(depth), '.') + node->getContentType();
        for (int i = node->getNumParts() - 1; i >= 0; --i)
            if (const Email2 *part = node->getPart(i))
                stack.push_back({part, depth + 1});
    }
    return out;
}

} // namespace vantrel::test
