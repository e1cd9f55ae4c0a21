// HTTP/1.1 response header (RFC 9112 section 4, RFC 9110 section 15).
#pragma once
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class ExtPtrArray;

// The status line and header fields of one response, and the look-ups the engine and the
// response facade make on them.
class HttpResponseHeader {
public:
    HttpResponseHeader();
    virtual ~HttpResponseHeader();
    HttpResponseHeader(const HttpResponseHeader &) = delete;
    HttpResponseHeader &operator=(const HttpResponseHeader &) = delete;

    // Replaces everything by the header block `text` (status line, fields, up to the empty
    // line). Without a status line "HTTP/x.y NNN [reason]" (code 100 to 999) the status stays 0
    // and no field is read. Lines may end in CR LF or in a bare LF.
    void parse(const char *text);
    void parseBytes(const DataBuffer &bytes);
    // Status 200 with no fields, texts empty, no length.
    void setDefaultOk();
    // Status 0, texts empty, no fields, no length.
    void clear();
    void copyFrom(const HttpResponseHeader &other);

    int32_t getStatusCode() const { return m_statusCode; }
    // The reason phrase, trimmed.
    const StringBuffer &getStatusText() const { return m_statusText; }
    const StringBuffer &getStatusLine() const { return m_statusLine; }
    // The "HTTP/1.0"-style version word of the status line.
    const StringBuffer &getVersion() const { return m_version; }
    // The value of the first Content-Length field read as a decimal number (0 when absent or
    // unreadable).
    int64_t getContentLength() const { return m_contentLength; }
    uint8_t getContentLengthKnown() const { return m_contentLengthKnown; }

    const MimeHeader &fields() const { return m_fields; }
    MimeHeader &fields() { return m_fields; }
    // Appends the status line, CR LF and the fields (text in `charset`, UTF-8 when empty).
    void getHeaderTextWithStatus(StringBuffer &out, const char *charset) const;
    // Appends the fields alone.
    void getHeaderText(StringBuffer &out, const char *charset) const;
    // The value of the first field of that name (ASCII case ignored) into `out`, which is
    // emptied first; false when there is none.
    bool getField(const char *name, StringBuffer &out) const;
    bool hasField(const char *name) const;
    bool getFieldAttribute(const char *name, const char *attribute, StringBuffer &out) const;
    // The "charset" attribute of Content-Type; empty when absent.
    void getCharset(StringBuffer &out) const;
    int getNumFields() const { return m_fields.getNumFields(); }
    bool getNameAt(int index, StringBuffer &out) const;
    bool getValueAt(int index, StringBuffer &out) const;
    // New Cookie objects (owned by `out`) for the Set-Cookie and Set-Cookie2 fields; a cookie
    // without a domain takes `defaultDomain`, or is dropped when that is null.
    void getSetCookies(ExtPtrArray &out, const char *defaultDomain) const;

private:
    int32_t m_statusCode = 0;
    StringBuffer m_statusText;
    StringBuffer m_statusLine;
    StringBuffer m_version;
    MimeHeader m_fields;
    int64_t m_contentLength = 0;
    uint8_t m_contentLengthKnown = 0;
};

} // namespace vantrel
