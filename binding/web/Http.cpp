#include <Vantrel/Http.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/web/HttpShared.h"
#include "foundation/containers/DataBuffer.h"
#include "include/web/ClsHttpRequest.h"
#include "include/web/ClsHttpResponse.h"
#include "include/web/HttpMan.h"
#include "web/http/HttpControl.h"

#include <new>
#include <utility>

namespace Vantrel {

using namespace httpshared;

namespace {

// The block of the array a GET returns, given to the body before it is read: a body of known
// length is received straight into it and nothing is copied afterwards.
class ArrayRoom : public vantrel::BodyRoom {
public:
    void provide(vantrel::DataBuffer &body, uint32_t length) override {
        // Only the first block is given. The body may still point into it, and a second resize
        // could move the memory from under it.
        if (m_given)
            return;
        try {
            // Sized to the announced length in advance, as the block must not move once the body
            // borrows it. With a length of 1000, the array has 1000 bytes before the first one
            // arrives.
            m_bytes.resize(length);
        } catch (const std::bad_alloc &) {
            // Too little memory for the whole block is not an error here. The body is left
            // untouched with its own storage, m_given stays false, and take() then copies.
            m_bytes = ByteArray();
            return;
        }
        m_given = true;
        // The body only borrows the memory and m_bytes goes on owning it. Until the body is
        // finished with, m_bytes must not be resized, moved or destroyed.
        body.borrowBlock(m_bytes.data(), length);
    }
    // The body as an array: the given block itself when the body stayed in it (not decoded,
    // not grown past it), else a copy.
    ByteArray take(const vantrel::DataBuffer &body) {
        // All four tests are needed before the array can stand for the body: a block was given,
        // the body still borrows, it borrows this very block, and its size fits. For a block of
        // 1000 bytes, a body of 800 still in place passes; one that grew to 1500 fails and is
        // copied.
        if (m_given && body.isBorrowed() && body.getData2() == m_bytes.data() &&
            body.getSize() <= m_bytes.size()) {
            // Cuts off the unused tail when fewer bytes arrived than announced: 800 of 1000 leaves
            // an array of 800.
            m_bytes.resize(body.getSize());
            // A member is not moved implicitly on return, so without std::move the array would be
            // copied. The room is used up afterwards, so call take() once per request.
            return std::move(m_bytes);
        }
        // Reached when no block was given, or when the body ended up in other storage, for example
        // after decoding.
        return VtMarshal::DbToByteArray(body);
    }

private:
    // Owns the memory that the body borrows between provide() and take().
    ByteArray m_bytes;
    // Set only once the array has its full size, so it also tells take() that m_bytes is usable.
    bool m_given = false;
};

} // namespace

Http::Http() : m_http(new vantrel::HttpMan()) {}

Http::~Http() = default;

ByteArray Http::QuickGet(const String &url) {
    const std::u16string &units = url.utf16();
    vantrel::DataBuffer out;
    ArrayRoom room;
    vantrel::HttpControl &settings = m_http->settings();
    settings.bodyRoom = &room;
    const bool ok = m_http->QuickGetUtf16(units.data(), units.size(), out);
    settings.bodyRoom = nullptr;
    if (!ok)
        return ByteArray();
    return room.take(out);
}

String Http::QuickGetStr(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    // The lambda passes the native result on, which lets textOrNull tell a failed request from a
    // page without text. QuickGet's array room is not involved.
    return textOrNull([&](vantrel::XString &o) { return m_http->QuickGetStr(x, o); });
}

std::unique_ptr<HttpResponse> Http::SynchronousRequest(const String &domain, int32_t port, bool ssl,
                                                       HttpRequest *request) {
    // Checked first, because the native object is taken out of the request below.
    if (!request)
        return nullptr;
    vantrel::XString x = VtMarshal::ToX(domain);
    // The request stays the caller's and only its native object is used for the call. The response
    // that comes back is wrapped by adoptResult and belongs to the caller through the unique_ptr.
    return adoptResult<HttpResponse>(
        m_http->SynchronousRequest(x, port, ssl, NativeAccess::native(request)));
}

void Http::SetRequestHeader(const String &name, const String &value) {
    vantrel::XString xName = VtMarshal::ToX(name);
    vantrel::XString xValue = VtMarshal::ToX(value);
    m_http->SetRequestHeader(xName, xValue);
}

String Http::GetRequestHeader(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return textOrNull([&](vantrel::XString &o) { return m_http->GetRequestHeader(x, o); });
}

// Answers without fetching the value, which spares callers from interpreting the text of
// GetRequestHeader.
bool Http::HasRequestHeader(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    return m_http->HasRequestHeader(x);
}

void Http::RemoveRequestHeader(const String &name) {
    vantrel::XString x = VtMarshal::ToX(name);
    m_http->RemoveRequestHeader(x);
}

String Http::UrlEncode(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    // The lambda returns nothing, so a failure could not be seen here; the caller gets the text
    // that was produced.
    return textOf([&](vantrel::XString &o) { m_http->UrlEncode(x, o); });
}

String Http::UrlDecode(const String &text) {
    vantrel::XString x = VtMarshal::ToX(text);
    return textOf([&](vantrel::XString &o) { m_http->UrlDecode(x, o); });
}

String Http::GetDomain(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return textOf([&](vantrel::XString &o) { m_http->ExtractDomain(x, o); });
}

String Http::GetUrlPath(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return textOf([&](vantrel::XString &o) { m_http->GetUrlPath(x, o); });
}

// The index is passed on unchecked, and a failed lookup is reported through textOrNull.
// get_NumCacheRoots gives the number of roots.
String Http::GetCacheRoot(int32_t index) {
    return textOrNull([&](vantrel::XString &o) { return m_http->GetCacheRoot(index, o); });
}

// The path is converted as plain text and not through PathToX, so nothing is refused at this point
// and no result is returned.
void Http::AddCacheRoot(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    m_http->AddCacheRootX(x);
}

// From here on the numeric and boolean properties are passed straight through. No range is checked
// and no copy is kept, so the HttpMan object is the only holder of these settings.
int32_t Http::get_MaxConnections() {
    return m_http->get_MaxConnections();
}

void Http::put_MaxConnections(int32_t n) {
    m_http->put_MaxConnections(n);
}

int32_t Http::get_ProxyPort() {
    return m_http->get_ProxyPort();
}

void Http::put_ProxyPort(int32_t port) {
    m_http->put_ProxyPort(port);
}

int32_t Http::get_MaxUrlLen() {
    return m_http->get_MaxUrlLen();
}

void Http::put_MaxUrlLen(int32_t n) {
    m_http->put_MaxUrlLen(n);
}

int32_t Http::get_MaxResponseSize() {
    return m_http->get_MaxResponseSize();
}

void Http::put_MaxResponseSize(int32_t n) {
    m_http->put_MaxResponseSize(n);
}

int32_t Http::get_ConnectTimeout() {
    return m_http->get_ConnectTimeout();
}

void Http::put_ConnectTimeout(int32_t secs) {
    m_http->put_ConnectTimeout(secs);
}

int32_t Http::get_ReadTimeout() {
    return m_http->get_ReadTimeout();
}

void Http::put_ReadTimeout(int32_t secs) {
    m_http->put_ReadTimeout(secs);
}

int32_t Http::get_NumCacheLevels() {
    return m_http->get_NumCacheLevels();
}

void Http::put_NumCacheLevels(int32_t levels) {
    m_http->put_NumCacheLevels(levels);
}

int32_t Http::get_DefaultFreshPeriod() {
    return m_http->get_DefaultFreshPeriod();
}

void Http::put_DefaultFreshPeriod(int32_t minutes) {
    m_http->put_DefaultFreshPeriod(minutes);
}

int32_t Http::get_FreshnessAlgorithm() {
    return m_http->get_FreshnessAlgorithm();
}

void Http::put_FreshnessAlgorithm(int32_t n) {
    m_http->put_FreshnessAlgorithm(n);
}

int32_t Http::get_LMFactor() {
    return m_http->get_LMFactor();
}

void Http::put_LMFactor(int32_t percent) {
    m_http->put_LMFactor(percent);
}

int32_t Http::get_MaxFreshPeriod() {
    return m_http->get_MaxFreshPeriod();
}

void Http::put_MaxFreshPeriod(int32_t minutes) {
    m_http->put_MaxFreshPeriod(minutes);
}

int32_t Http::get_MinFreshPeriod() {
    return m_http->get_MinFreshPeriod();
}

void Http::put_MinFreshPeriod(int32_t minutes) {
    m_http->put_MinFreshPeriod(minutes);
}

bool Http::get_NtlmAuth() {
    return m_http->get_NtlmAuth();
}

void Http::put_NtlmAuth(bool on) {
    m_http->put_NtlmAuth(on);
}

bool Http::get_SendCookies() {
    return m_http->get_SendCookies();
}

void Http::put_SendCookies(bool on) {
    m_http->put_SendCookies(on);
}

bool Http::get_SaveCookies() {
    return m_http->get_SaveCookies();
}

void Http::put_SaveCookies(bool on) {
    m_http->put_SaveCookies(on);
}

bool Http::get_FollowRedirects() {
    return m_http->get_FollowRedirects();
}

void Http::put_FollowRedirects(bool on) {
    m_http->put_FollowRedirects(on);
}

bool Http::get_AutoAddHostHeader() {
    return m_http->get_AutoAddHostHeader();
}

void Http::put_AutoAddHostHeader(bool on) {
    m_http->put_AutoAddHostHeader(on);
}

bool Http::get_MimicIE() {
    return m_http->get_MimicIE();
}

void Http::put_MimicIE(bool on) {
    m_http->put_MimicIE(on);
}

bool Http::get_MimicFireFox() {
    return m_http->get_MimicFireFox();
}

void Http::put_MimicFireFox(bool on) {
    m_http->put_MimicFireFox(on);
}

bool Http::get_UpdateCache() {
    return m_http->get_UpdateCache();
}

void Http::put_UpdateCache(bool on) {
    m_http->put_UpdateCache(on);
}

bool Http::get_FetchFromCache() {
    return m_http->get_FetchFromCache();
}

void Http::put_FetchFromCache(bool on) {
    m_http->put_FetchFromCache(on);
}

bool Http::get_IgnoreNoCache() {
    return m_http->get_IgnoreNoCache();
}

void Http::put_IgnoreNoCache(bool on) {
    m_http->put_IgnoreNoCache(on);
}

bool Http::get_IgnoreMustRevalidate() {
    return m_http->get_IgnoreMustRevalidate();
}

void Http::put_IgnoreMustRevalidate(bool on) {
    m_http->put_IgnoreMustRevalidate(on);
}

// The string properties also live in the native object alone. Every read makes a new String, so
// changing a returned value does not alter the setting.
String Http::get_CookieDir() {
    return textOf([&](vantrel::XString &o) { m_http->get_CookieDirX(o); });
}

void Http::put_CookieDir(const String &dir) {
    vantrel::XString x = VtMarshal::ToX(dir);
    m_http->put_CookieDirX(x);
}

String Http::get_ProxyDomain() {
    return textOf([&](vantrel::XString &o) { m_http->get_ProxyDomainX(o); });
}

void Http::put_ProxyDomain(const String &host) {
    vantrel::XString x = VtMarshal::ToX(host);
    m_http->put_ProxyDomainX(x);
}

String Http::get_Login() {
    return textOf([&](vantrel::XString &o) { m_http->get_Login(o); });
}

void Http::put_Login(const String &login) {
    vantrel::XString x = VtMarshal::ToX(login);
    m_http->put_Login(x);
}

String Http::get_Password() {
    return textOf([&](vantrel::XString &o) { m_http->get_Password(o); });
}

void Http::put_Password(const String &password) {
    vantrel::XString x = VtMarshal::ToX(password);
    m_http->put_Password(x);
}

String Http::get_UserAgent() {
    return textOf([&](vantrel::XString &o) { m_http->get_UserAgentX(o); });
}

void Http::put_UserAgent(const String &agent) {
    vantrel::XString x = VtMarshal::ToX(agent);
    m_http->put_UserAgentX(x);
}

String Http::get_Referer() {
    return textOf([&](vantrel::XString &o) { m_http->get_RefererX(o); });
}

void Http::put_Referer(const String &referer) {
    vantrel::XString x = VtMarshal::ToX(referer);
    m_http->put_RefererX(x);
}

String Http::get_Accept() {
    return textOf([&](vantrel::XString &o) { m_http->get_AcceptX(o); });
}

void Http::put_Accept(const String &accept) {
    vantrel::XString x = VtMarshal::ToX(accept);
    m_http->put_AcceptX(x);
}

String Http::get_AcceptCharset() {
    return textOf([&](vantrel::XString &o) { m_http->get_AcceptCharsetX(o); });
}

void Http::put_AcceptCharset(const String &charset) {
    vantrel::XString x = VtMarshal::ToX(charset);
    m_http->put_AcceptCharsetX(x);
}

String Http::get_AcceptLanguage() {
    return textOf([&](vantrel::XString &o) { m_http->get_AcceptLanguageX(o); });
}

void Http::put_AcceptLanguage(const String &language) {
    vantrel::XString x = VtMarshal::ToX(language);
    m_http->put_AcceptLanguageX(x);
}

String Http::get_Connection() {
    return textOf([&](vantrel::XString &o) { m_http->get_ConnectionX(o); });
}

void Http::put_Connection(const String &connection) {
    vantrel::XString x = VtMarshal::ToX(connection);
    m_http->put_ConnectionX(x);
}

// Takes no argument and reads what the native object holds from earlier work, so fetch it before
// sending another request through this object. The same goes for the other results below.
String Http::get_LastContentType() {
    return textOf([&](vantrel::XString &o) { m_http->get_LastContentTypeX(o); });
}

String Http::get_LastResponseHeader() {
    return textOf([&](vantrel::XString &o) { m_http->get_LastResponseHeaderX(o); });
}

String Http::get_LastModDate() {
    return textOf([&](vantrel::XString &o) { m_http->get_LastModDateX(o); });
}

String Http::get_FinalRedirectUrl() {
    return textOf([&](vantrel::XString &o) { m_http->get_FinalRedirectUrlX(o); });
}

String Http::get_Version() {
    return textOf([&](vantrel::XString &o) { m_http->get_VersionX(o); });
}

int32_t Http::get_LastStatus() {
    return m_http->get_LastStatus();
}

// The native counterpart is named get_LastWasRedirect: the answer concerns the last request, not
// the object's whole history.
bool Http::get_WasRedirected() {
    return m_http->get_LastWasRedirect();
}

int32_t Http::get_NumCacheRoots() {
    return m_http->get_NumCacheRoots();
}

String Http::get_LastErrorText() {
    // The helper reads the error state of this object's own HttpMan, so the text has to be fetched
    // from the same Http that made the failing call.
    return lastErrorText(*m_http);
}

String Http::get_LastErrorXml() {
    return lastErrorXml(*m_http);
}

String Http::get_LastErrorHtml() {
    return lastErrorHtml(*m_http);
}

bool Http::SaveLastError(const String &path) {
    return saveLastError(*m_http, path);
}

} // namespace Vantrel
