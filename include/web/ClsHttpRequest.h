#pragma once
#include "web/http/HttpRequest.h"

namespace vantrel {

class LogBase;
class StringBuffer;
class XString;

// The facade of the public HttpRequest class: a request of any method that a caller prepares
// for Http's SynchronousRequest. It keeps no log.
class ClsHttpRequest {
public:
    // GET of "/", url-encoded body kind, charset "utf-8", HTTP/1.1.
    ClsHttpRequest();
    virtual ~ClsHttpRequest();
    ClsHttpRequest(const ClsHttpRequest &) = delete;
    ClsHttpRequest &operator=(const ClsHttpRequest &) = delete;

    HttpRequest &request() { return m_request; }

    // POST of url-encoded parameters.
    void UsePost();
    void UseGet();
    void UseHead();
    // POST of a text/xml body: the text in the ANSI code page.
    void UseXmlHttp(XString &xml);
    void UseXmlHttp(const StringBuffer &xml);
    // POST of a multipart/form-data body.
    void UseUpload();
    // Path and parameters from the URL (ANSI); the host is not taken.
    void SetFromUrl(XString &url);
    void SetFromUrl(const char *urlAnsi);

    void get_Path(XString &out);
    void put_PathX(XString &path);
    void get_HttpVersion(XString &out);
    void put_HttpVersion(XString &version);
    void get_Charset(XString &out);
    void put_Charset(XString &charset);
    bool get_SendCharset() const { return m_request.getSendCharset() != 0; }
    void put_SendCharset(bool on) { m_request.setSendCharset(on ? 1 : 0); }

    // Replaces every field of the name (an empty value only removes).
    void AddHeaderFieldX(XString &name, XString &value);
    void AddParamX(XString &name, XString &value);
    // The whole file (ANSI path) as an upload item.
    bool AddFileForUpload(XString &name, XString &path);
    // Text given in UTF-8, converted to the charset, as an upload item.
    bool AddStringForUpload(XString &name, XString &fileName, XString &content, XString &charset);
    // The request text as it would be sent (a multipart body with placeholders); empty when a
    // field or the version would break the request's lines.
    void GenerateRequestTextX(XString &out);

    // False when the field is absent or empty.
    bool GetHeaderField(XString &name, XString &out);
    int get_NumHeaderFields() const { return m_request.getNumHeaderFields(); }
    bool GetHeaderName(int index, XString &out);
    bool GetHeaderValue(int index, XString &out);
    // The first parameter of the name (ASCII case ignored).
    bool GetParam(XString &name, XString &out);
    int get_NumParams() const { return m_request.getNumParams(); }
    // False outside the list or for an empty name.
    bool GetParamName(int index, XString &out);
    bool GetParamValue(int index, XString &out);

    // Native callers.
    void usePut() { m_request.usePut(); }
    void useDelete() { m_request.useDelete(); }
    // POST or PUT of an application/xml body.
    void usePostXml(const char *body);
    void usePutXml(const char *body);
    void addHeader(const char *name, const char *value);
    void addParam(const char *name, const char *value);
    void addParamInt(const char *name, int value);
    void setCharset(const char *charsetAnsi);
    // The ANSI path is kept in UTF-8.
    void setPath(const char *pathAnsi);
    void setVersion(const char *versionAnsi);
    bool generateRequestText(StringBuffer &out, LogBase &log);
    // The request fields a browser of the Firefox 1.0 era sends.
    void addFirefoxHeaders();
    // The Cookie field from the cookie files of the directory for the domain and path; true
    // when the domain has cookie documents there.
    bool addCookies(const char *cookieDir, const char *domain, const char *path, LogBase &log);

private:
    HttpRequest m_request;
};

} // namespace vantrel
