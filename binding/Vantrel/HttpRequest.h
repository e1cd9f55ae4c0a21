#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsHttpRequest;
}

namespace Vantrel {

/// An HTTP request of any method prepared for Http's SynchronousRequest: method, path,
/// header fields, parameters, uploads and an XML body.
///
/// A new request is a GET of "/" in HTTP/1.1 with the charset "utf-8". Parameters become the
/// query of a GET, the url-encoded body of a POST (UsePost) or the parts of a
/// multipart/form-data upload (UseUpload). Members that read by name or index return null when
/// there is nothing there.
class VANTREL_API HttpRequest {
public:
    /// A GET of "/".
    HttpRequest();
    /// Frees the request.
    ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    /// A POST of the parameters, url-encoded (application/x-www-form-urlencoded).
    void UsePost();
    /// A GET; the Content-Type and Content-Length fields go.
    void UseGet();
    /// A HEAD; the Content-Type and Content-Length fields go.
    void UseHead();
    /// A POST of the XML text as a text/xml body, in the ANSI code page.
    void UseXmlHttp(const String &xml);
    /// A POST of the parameters and uploads as multipart/form-data.
    void UseUpload();
    /// Path and parameters from a URL's path and query (the host is not taken).
    void SetFromUrl(const String &url);
    /// The path (the request target).
    String get_Path();
    /// Sets the path.
    void put_Path(const String &path);
    /// The HTTP version, "1.1" unless set.
    String get_HttpVersion();
    /// Sets the HTTP version.
    void put_HttpVersion(const String &version);
    /// The charset of url-encoded parameters.
    String get_Charset();
    /// Sets the charset of url-encoded parameters.
    void put_Charset(const String &charset);
    /// Whether a url-encoded POST names its charset in Content-Type.
    bool get_SendCharset();
    /// Sets whether a url-encoded POST names its charset in Content-Type.
    void put_SendCharset(bool on);
    /// Sets a header field, replacing every field of that name; an empty value removes them.
    void AddHeader(const String &name, const String &value);
    /// Adds a parameter, or sets the value of the parameter of that name.
    void AddParam(const String &name, const String &value);
    /// Adds the whole file as an upload item; false when it cannot be read.
    bool AddFileForUpload(const String &name, const String &path);
    /// Adds a text, converted to the charset, as an upload item named like a file.
    bool AddStringForUpload(const String &name, const String &fileName, const String &content,
                            const String &charset);
    /// The request text (an upload with placeholders for the data and the host).
    String GenerateRequestText();
    /// The first header field of the name; null when absent or empty.
    String GetHeaderField(const String &name);
    /// The number of header fields.
    int32_t get_NumHeaderFields();
    /// The name of the header field at the index; null outside the list.
    String GetHeaderName(int32_t index);
    /// The value of the header field at the index; null outside the list.
    String GetHeaderValue(int32_t index);
    /// The value of the first parameter of the name (case ignored); null when absent.
    String GetParam(const String &name);
    /// The number of parameters.
    int32_t get_NumParams();
    /// The name of the parameter at the index; null outside the list or for an empty name.
    String GetParamName(int32_t index);
    /// The value of the parameter at the index; null outside the list.
    String GetParamValue(int32_t index);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsHttpRequest *native() const noexcept { return m_req.get(); }

    FacadePtr<vantrel::ClsHttpRequest> m_req;
};

} // namespace Vantrel
