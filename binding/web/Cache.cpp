/*
 * Stores and fetches byte data under URLs, with an expiry date and an ETag beside it, through one
 * native cache object. Text and date results are gathered by shared helpers, which are given a
 * lambda that fills the native text or date record. The getters for the last fetch take no URL:
 * they read state held by the native object, so what they give depends on the calls made before.
 */
#include <Vantrel/Cache.h>

#include "binding/web/HttpShared.h"
#include "binding/runtime/LastError.h"
#include "foundation/containers/DataBuffer.h"
#include "include/web/ClsCache2.h"

namespace Vantrel {

using namespace httpshared;

Cache::Cache() : m_cache(new vantrel::ClsCache2()) {}

Cache::~Cache() = default;

int32_t Cache::get_Level() {
    return m_cache->get_Level();
}

void Cache::put_Level(int32_t level) {
    m_cache->put_Level(level);
}

int32_t Cache::get_NumRoots() {
    return m_cache->get_NumRoots();
}

String Cache::GetRoot(int32_t index) {
    // The lambda passes GetRoot's own result on, which lets textOrNull tell a failure from an
    // empty text. The lambdas given to textOf return nothing, so there only the text counts.
    return textOrNull([&](vantrel::XString &o) { return m_cache->GetRoot(index, o); });
}

void Cache::AddRoot(const String &path) {
    vantrel::XString x = VtMarshal::ToX(path);
    m_cache->AddRoot(x);
}

String Cache::GetFilename(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return textOf([&](vantrel::XString &o) { m_cache->GetFilenameX(x, o); });
}

bool Cache::SaveToCache(const String &url, const DateTime &expire, const String &eTag,
                        const ByteArray &data) {
    vantrel::XString xUrl = VtMarshal::ToX(url);
    vantrel::XString xTag = VtMarshal::ToX(eTag);
    vantrel::DataBuffer db;
    // Data too long for a buffer ends the call before the cache is touched. Without this test the
    // buffer would still be empty, and an empty entry would be saved under the URL.
    if (!VtMarshal::AppendToDb(data, db))
        return false;
    return m_cache->SaveToCache(xUrl, toSystemTime(expire), xTag, db);
}

bool Cache::SaveToCacheNoExpire(const String &url, const String &eTag, const ByteArray &data) {
    vantrel::XString xUrl = VtMarshal::ToX(url);
    vantrel::XString xTag = VtMarshal::ToX(eTag);
    vantrel::DataBuffer db;
    if (!VtMarshal::AppendToDb(data, db))
        return false;
    // No date is passed here, whereas SaveToCache converts one for the native call.
    return m_cache->SaveToCacheNoExpire(xUrl, xTag, db);
}

ByteArray Cache::FetchFromCache(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    vantrel::DataBuffer out;
    // A failed fetch and an entry without bytes both give an empty array; IsCached asks about the
    // URL without copying any data.
    if (!m_cache->FetchFromCacheX(x, out))
        return ByteArray();
    return VtMarshal::DbToByteArray(out);
}

bool Cache::IsCached(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return m_cache->IsCachedX(x);
}

bool Cache::DeleteFromCache(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return m_cache->DeleteFromCache(x);
}

int32_t Cache::DeleteAllExpired() {
    return m_cache->DeleteAllExpired();
}

int32_t Cache::DeleteOlder(const DateTime &dateTime) {
    return m_cache->DeleteOlder(toSystemTime(dateTime));
}

int32_t Cache::DeleteAll() {
    return m_cache->DeleteAll();
}

bool Cache::UpdateExpiration(const String &url, const DateTime &dateTime) {
    vantrel::XString x = VtMarshal::ToX(url);
    return m_cache->UpdateExpiration(x, toSystemTime(dateTime));
}

DateTime Cache::GetExpiration(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    // Both the filled record and the native result reach dateOf, so the answer for a failed lookup
    // is decided there. The URL text is captured by reference, which is enough because the lambda
    // is used only within this statement.
    return dateOf([&](vantrel::platform::SystemTime &st) { return m_cache->GetExpiration(x, st); });
}

String Cache::GetEtag(const String &url) {
    vantrel::XString x = VtMarshal::ToX(url);
    return textOrNull([&](vantrel::XString &o) { return m_cache->GetEtag(x, o); });
}

String Cache::get_LastResourceFetched() {
    return textOf([&](vantrel::XString &o) { m_cache->get_LastResourceFetched(o); });
}

DateTime Cache::get_LastExpirationFetched() {
    // Works as in GetExpiration, but the date comes from the state of the native object instead of
    // a lookup by URL.
    return dateOf(
        [&](vantrel::platform::SystemTime &st) { return m_cache->get_LastExpirationFetched(st); });
}

String Cache::get_LastEtagFetched() {
    return textOf([&](vantrel::XString &o) { m_cache->get_LastEtagFetchedX(o); });
}

bool Cache::get_LastHitExpired() {
    return m_cache->get_LastHitExpired();
}

String Cache::get_LastErrorText() {
    return lastErrorText(*m_cache);
}

String Cache::get_LastErrorXml() {
    return lastErrorXml(*m_cache);
}

String Cache::get_LastErrorHtml() {
    return lastErrorHtml(*m_cache);
}

bool Cache::SaveLastError(const String &path) {
    return saveLastError(*m_cache, path);
}

} // namespace Vantrel
