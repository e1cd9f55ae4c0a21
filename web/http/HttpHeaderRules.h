// What may go onto an HTTP/1.1 request line and into header fields (RFC 9112 sections 3 and
// 5, RFC 9110 section 5.5).
#pragma once

namespace vantrel {

class MimeHeader;
class StringBuffer;

// Checks and encodings that keep caller and server texts from adding lines or fields to a
// request, and the log form of URLs. Stateless.
class HttpHeaderRules {
public:
    // A field value: no control byte but TAB (so no CR or LF), no DEL. Null counts as empty.
    static bool isSafeValue(const char *text);
    // A host (or proxy host): not empty, no blank, control byte or DEL.
    static bool isSafeHost(const char *host);
    // Every field of the header has a valid name and a safe value; otherwise `badName` names
    // the first offender.
    static bool fieldsAreSafe(const MimeHeader &header, StringBuffer &badName);
    // Appends the request target with every blank, control byte and DEL as "%XX".
    static void appendTarget(StringBuffer &out, const char *target);
    // The URL without the user name and password of its authority, for logs.
    static void urlForLog(const char *url, StringBuffer &out);
};

} // namespace vantrel
