/*
 * Decides which bytes may reach a request line or header field, and prepares URLs for logging. The
 * checks only report, leaving it to the caller to refuse the request, while the target writer
 * repairs by percent-encoding. The functions keep no state and work byte by byte up to the
 * terminating NUL.
 */
#include "web/http/HttpHeaderRules.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeField.h"
#include "mime/header/MimeHeader.h"

#include <cstring>

namespace vantrel {

bool HttpHeaderRules::isSafeValue(const char *text) {
    if (!text)
        return true;
    // Read as unsigned, so that bytes from 0x80 up, such as UTF-8 sequences, don't turn negative
    // and fail the comparison with 0x20.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return false;
    }
    return true;
}

bool HttpHeaderRules::isSafeHost(const char *host) {
    if (!host || !*host)
        return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(host); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

bool HttpHeaderRules::fieldsAreSafe(const MimeHeader &header, StringBuffer &badName) {
    badName.clear();
    for (int i = 0; i < header.getNumFields(); ++i) {
        const MimeField *field = header.getFieldAt(i);
        if (!field)
            continue;
        if (!MimeField::isValidName(field->getName()) || !isSafeValue(field->getValue())) {
            badName.append(field->getName());
            return false;
        }
    }
    return true;
}

void HttpHeaderRules::appendTarget(StringBuffer &out, const char *target) {
    static const char kHex[] = "0123456789ABCDEF";
    if (!target)
        return;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(target); *p; ++p) {
        // A blank (0x20) becomes "%20" from its two half-bytes. A '%' passes through, so a target
        // that is already encoded isn't encoded twice.
        if (*p <= 0x20 || *p == 0x7F) {
            out.appendChar('%');
            out.appendChar(kHex[*p >> 4]);
            out.appendChar(kHex[*p & 15]);
        } else {
            out.appendChar(static_cast<char>(*p));
        }
    }
}

void HttpHeaderRules::urlForLog(const char *url, StringBuffer &out) {
    out.clear();
    if (!url)
        return;
    const char *authority = std::strstr(url, "//");
    if (!authority) {
        out.append(url);
        return;
    }
    authority += 2;
    const char *end = authority + std::strcspn(authority, "/?#\\");
    const char *at = nullptr;
    for (const char *p = authority; p < end; ++p) {
        if (*p == '@')
            at = p;
    }
    if (!at) {
        out.append(url);
        return;
    }
    out.appendN(url, static_cast<int>(authority - url));
    out.append(at + 1);
}

} // namespace vantrel
