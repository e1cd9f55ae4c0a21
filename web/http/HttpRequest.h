// A prepared HTTP/1.1 request of any method (RFC 9112 section 3, RFC 9110 section 9).
#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "mime/header/MimeHeader.h"
#include "web/http/HttpRequestData.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// A request that a caller prepares: method, path, header fields, parameters, uploads or a
// body text, and the writers of its request text.
class HttpRequest : public VantrelObject {
public:
    enum Method : int32_t { kGet = 0, kPost = 1, kHead = 2, kPut = 3, kDelete = 4 };
    enum BodyKind : int32_t { kUrlEncoded = 0, kMultipart = 1, kTextXml = 2, kAppXml = 3 };
    // The multipart boundary unless an item holds it.
    static constexpr const char *kBoundary = "VANTREL-SOFTWARE-INC-----2006";

    HttpRequest();
    // Header fields User-Agent (the value) and Connection "Keep-Alive", an empty path.
    explicit HttpRequest(const char *userAgent);
    ~HttpRequest() override;
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    // Version, method, path, body kind, parameters (deeply), SendCharset and charset of the
    // other request.
    void copyFrom(const HttpRequest &other);

    // GET and HEAD also drop the Content-Type and Content-Length fields.
    void useGet();
    void useHead();
    void usePost() { m_method = kPost; }
    void usePut() { m_method = kPut; }
    void useDelete() { m_method = kDelete; }
    int32_t getMethod() const { return m_method; }
    void useUrlEncoded();
    void useMultipart() { m_bodyKind = kMultipart; }
    void useTextXml();
    void useAppXml();
    int32_t getBodyKind() const { return m_bodyKind; }

    const StringBuffer &getVersion() const { return m_version; }
    void setVersion(const char *version) { m_version.setString(version ? version : ""); }
    const StringBuffer &getPath() const { return m_path; }
    void setPath(const char *path) { m_path.setString(path ? path : ""); }
    const StringBuffer &getCharset() const { return m_charset; }
    void setCharset(const char *charset) { m_charset.setString(charset ? charset : ""); }
    uint8_t getSendCharset() const { return m_sendCharset; }
    void setSendCharset(uint8_t on) { m_sendCharset = on; }
    const StringBuffer &getBodyText() const { return m_bodyText; }
    void setBodyText(const char *text) { m_bodyText.setString(text ? text : ""); }

    // The first field of that name (ASCII case ignored) appended to `out`; false when none.
    bool getHeaderField(const char *name, StringBuffer &out) const;
    // Replaces every field of the name (a blank value only removes).
    void setHeaderField(const char *name, const char *value);
    void removeHeaderField(const char *name);
    int getNumHeaderFields() const { return m_fields.getNumFields(); }
    bool getHeaderName(int index, StringBuffer &out) const;
    bool getHeaderValue(int index, StringBuffer &out) const;
    const MimeHeader &fields() const { return m_fields; }

    // The name loses every blank, CR, LF and TAB; the value's line ends become CR LF.
    void addParam(const char *name, const char *value);
    bool getParam(const char *name, StringBuffer &out) const;
    int getNumParams() const { return m_data.getNumItems(); }
    bool getParamName(int index, StringBuffer &out) const;
    bool getParamValue(int index, StringBuffer &out) const;
    const HttpRequestData &data() const { return m_data; }

    // An upload of the whole file; false (logged) when it cannot be read.
    bool addFileForUpload(const char *name, const char *path, LogBase &log);
    // An upload of text given in UTF-8, converted to `charset` unless that is UTF-8.
    bool addStringForUpload(const char *name, const char *fileName, const char *content,
                            const char *charset);
    // Path and parameters from a URL's path and query (decoded, ANSI to UTF-8); the host is
    // not taken.
    void setFromUrl(const char *url);

    // Replaces `out` by the request text. The target is `pathPrefix` (when given) and the path,
    // with blanks and control bytes percent-encoded. False, `out` empty and the reason logged,
    // when the version or a header field would break the request's lines.
    bool generateRequestText(StringBuffer &out, const char *extraHeaderText, const char *pathPrefix,
                             LogBase &log);
    // Appends a multipart/form-data POST: request line, Host (unless a Host field is set), an
    // Authorization line when `authorization` is not empty, the fields, and the body.
    bool writeMultipartRequest(const char *host, const char *authorization, const char *pathPrefix,
                               DataBuffer &out, bool placeholder, LogBase &log);
    // The body alone of a POST or PUT: the url-encoded parameters (kind 0) or the body text;
    // empty for other methods.
    void getRequestBody(StringBuffer &out) const;

private:
    bool checkLines(LogBase &log) const;
    void appendTarget(StringBuffer &out, const char *pathPrefix) const;

    StringBuffer m_version;
    int32_t m_method = kGet;
    int32_t m_bodyKind = kUrlEncoded;
    StringBuffer m_charset;
    uint8_t m_sendCharset = 0;
    MimeHeader m_fields;
    HttpRequestData m_data;
    StringBuffer m_path;
    StringBuffer m_bodyText;
};

} // namespace vantrel
