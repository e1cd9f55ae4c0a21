// The caches' part in a GET (RFC 9111): the look-up before the request, storing after it,
// conditional requests for expired response-store entries, and the disk cache's host-name
// marks.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/time/DateParser.h"
#include "platform/time/TimeZone.h"
#include "web/cache/CacheDirectives.h"
#include "web/cache/CacheEntry.h"
#include "web/cache/StoreBuffer.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpClient.h"

#include <memory>

namespace vantrel {

namespace {

// Puts the URL through urlForLog first, so callers hand over the raw URL and must not log it
// directly beside this call.
void logUrl(LogBase &log, const char *name, const char *url) {
    StringBuffer shown;
    HttpHeaderRules::urlForLog(url, shown);
    log.logData(name, shown.getString());
}

void logTime(LogBase &log, const char *name, const platform::SystemTime &t) {
    StringBuffer text;
    DateParser::generateDateRFC822(&t, text);
    log.logData(name, text.getString());
}

// A date field of the response as a local time; false when absent or no date.
bool localDateField(const HttpResponseHeader &header, const char *name, platform::SystemTime &out) {
    StringBuffer value;
    if (!header.getField(name, value))
        return false;
    value.trimWhitespace();
    platform::SystemTime utc;
    // A blank field stops at the size test and counts as absent. The caller's time is written only
    // by the last step, so a text that is no date leaves it as it was.
    return value.getSize() > 0 && DateParser::parseRfc822Date(value.getString(), &utc) &&
           platform::utcToLocalTime(utc, out);
}

// The charset the stored header text is written in: the Content-Type's, else UTF-8.
void storedHeaderText(const HttpResponseHeader &header, StringBuffer &out) {
    StringBuffer charset;
    header.getCharset(charset);
    out.clear();
    // The status line has to be stored along: both look-ups parse this text again and drop an
    // entry whose status code comes out as 0.
    header.getHeaderTextWithStatus(out, charset.getString());
}

bool isNoCachePragma(const HttpResponseHeader &header) {
    StringBuffer pragma;
    if (!header.getField("Pragma", pragma))
        return false;
    // Blanks go before the comparison, so "no - cache" matches as well as "No-Cache". The whole
    // value is compared, not a part of it.
    pragma.removeCharOccurances(' ');
    return pragma.equalsIgnoreCase("no-cache");
}

} // namespace

// Returns whether the GET may go on, not whether something was found. The finding is in
// result.cacheState: 0 for nothing usable, 1 for an entry, 2 for a negative entry. False comes
// only from the disk cache, when a stored redirect could not be followed.
bool HttpClient::lookupCache(const char *url, int depth, HttpControl &settings, DataBuffer &body,
                             HttpResult &result, bool &expired, StringBuffer &etag,
                             platform::SystemTime &expiry, LogBase &log) {
    // The outputs are reset before either cache is asked, because the disk cache path never sets
    // them and a miss in the store leaves them alone.
    expired = false;
    etag.clear();
    expiry = platform::SystemTime();
    result.cacheState = 0;
    if (settings.cacheKind == 0) {
        fetchFromStore(url, settings, body, result, expired, etag, expiry, log);
        return true;
    }
    return fetchFromDiskCache(url, depth, settings, body, result, log);
}

// Each early return is a miss: cacheState keeps the 0 that lookupCache gave it, and body is
// untouched because it is filled only after the stored header proved usable.
void HttpClient::fetchFromStore(const char *url, HttpControl &settings, DataBuffer &body,
                                HttpResult &result, bool &expired, StringBuffer &etag,
                                platform::SystemTime &expiry, LogBase &log) {
    ClsCache2 &store = settings.responseStore;
    if (!settings.cachePolicy.fetchFromCache || store.get_NumRoots() == 0)
        return;
    DataBuffer stored;
    LogNull quiet;
    // The store gets a log of its own here, so an ordinary miss writes nothing into the caller's
    // log.
    if (!store.fetch(StringBuffer(url), stored, quiet))
        return;
    StringBuffer headerText;
    int32_t offset = 0;
    // split undoes what StoreBuffer::build did in updateStore: it yields the header text and the
    // offset at which the body starts.
    if (!StoreBuffer::split(stored.getData2(), stored.getSize(), headerText, offset)) {
        log.logError("Bad offset in cache file");
        log.logDataInt("offset", offset);
        log.logDataInt("dbSize", static_cast<int>(stored.getSize()));
        return;
    }
    result.responseHeader.parse(headerText.getString());
    if (result.responseHeader.getStatusCode() == 0) {
        // A stored header without status line is no response to hand out.
        log.logError("The stored response has no status line.");
        result.responseHeader.clear();
        return;
    }
    // Appends rather than replaces, so bytes already in body would stay in front. With an offset
    // of 120 in a stored buffer of 500 bytes, the last 380 are added.
    body.append(stored.getData2() + offset, stored.getSize() - static_cast<uint32_t>(offset));
    // An expired entry is still delivered with header and body and still sets cacheState to 1. The
    // caller has to test expired before using it as the answer; etag and expiry are there for the
    // conditional request.
    if (store.get_LastHitExpired()) {
        log.logInfo("Cache entry expired.");
        expired = true;
        etag.setSb(store.getLastEtag());
        const double date = store.getLastExpiration();
        // A stored date that cannot be converted leaves the default time, the same value
        // lookupCache starts with.
        if (!DateParser::variantToSystemTime(&date, &expiry))
            expiry = platform::SystemTime();
        log.logData("ExpiredEtag", etag.getString());
        logTime(log, "ExpiredDateTime", expiry);
    }
    result.cacheState = 1;
    log.logInfo("Cache hit.");
}

// Serves two purposes: with fetchFromCache it delivers the entry, with updateCache alone it only
// finds out whether there is one.
bool HttpClient::fetchFromDiskCache(const char *url, int depth, HttpControl &settings,
                                    DataBuffer &body, HttpResult &result, LogBase &log) {
    const CacheControl &policy = settings.cachePolicy;
    if ((!policy.fetchFromCache && !policy.updateCache) || settings.diskCache.getNumRoots() == 0)
        return true;
    bool marked = false;
    CacheEntrySummary summary;
    // A limit of zero or below is passed as 0. Cast directly, -1 would turn into 4294967295.
    const uint32_t maxBody =
        settings.maxResponseSize > 0 ? static_cast<uint32_t>(settings.maxResponseSize) : 0;
    // The entry returned by getEntry is owned here, so every return below frees it.
    std::unique_ptr<CacheEntry> entry(settings.diskCache.getEntry(url, marked, summary, maxBody));
    if (!entry) {
        // No entry but a mark means an earlier failure was recorded. The return value is still
        // true, so the caller learns of it through cacheState 2 alone; the policy only decides
        // whether it is logged.
        if (marked) {
            result.cacheState = 2;
            if (!policy.quietNegativeEntries && policy.fetchFromCache) {
                log.logError("Found negative cache entry.");
                logUrl(log, "url", url);
            }
        }
        return true;
    }
    // Update only: the entry's presence is reported, while header and body stay empty, so
    // cacheState 1 does not promise content in this mode.
    if (!policy.fetchFromCache) {
        result.cacheState = 1;
        return true;
    }
    result.responseHeader.parse(entry->getHeaderText().getString());
    if (result.responseHeader.getStatusCode() == 0) {
        log.logError("The stored response has no status line.");
        result.responseHeader.clear();
        return true;
    }
    entry->copyBody(body);
    result.cacheState = 1;
    log.logInfo("Cache hit.");
    const int status = result.responseHeader.getStatusCode();
    // Only 301 and 302 are followed from the cache; any other stored status is handed out as it
    // is. The followed request writes into the same result and body, so the status is read before
    // the call.
    if (status == 301 || status == 302) {
        const bool followed = followRedirect(url, depth, settings, body, result, log);
        // The followed request starts its own look-up; this one still answers from the cache.
        result.cacheState = 1;
        if (!followed) {
            // This flag goes with the only false that lookupCache can return, which lets the
            // caller tell a failed stored redirect from other failures.
            result.cachedRedirectFailed = 1;
            return false;
        }
    }
    return true;
}

// Tests cacheKind in the same way as lookupCache. If the two differed, responses would be stored
// in one cache and looked for in the other.
void HttpClient::offerToCache(HttpControl &settings, HttpResult &result, DataBuffer &body,
                              const char *url, LogBase &log) {
    if (settings.cacheKind == 0)
        updateStore(settings, result, body, url, log);
    else
        updateDiskCache(settings, result, body, url, log);
}

void HttpClient::updateStore(HttpControl &settings, HttpResult &result, DataBuffer &body,
                             const char *url, LogBase &log) {
    const CacheControl &policy = settings.cachePolicy;
    ClsCache2 &store = settings.responseStore;
    if (!policy.updateCache || store.get_NumRoots() == 0)
        return;
    const HttpResponseHeader &header = result.responseHeader;
    const int status = header.getStatusCode();
    if (status != 200) {
        // A 304 has no content to store and is passed over silently; renewStoreEntry deals with
        // the entry it confirms.
        if (status != 304)
            log.logDataInt("statusCode", status);
        return;
    }
    const CacheDirectives directives = CacheDirectives::read(header);
    // no-store holds whatever the policy says. ignoreNoCache lifts only the other three: with it
    // set, a response with no-cache is stored, one with no-store is not.
    if (directives.noStore ||
        (!policy.ignoreNoCache &&
         (directives.noCache || directives.maxAgeZero || directives.sMaxAgeZero))) {
        log.logInfo("Not updating cache because of cache-control directive");
        return;
    }
    if (!policy.ignoreNoCache) {
        if (isNoCachePragma(header)) {
            log.logInfo("Not updating cache because of no-cache pragma");
            return;
        }
        StringBuffer expires;
        header.getField("Expires", expires);
        expires.trimWhitespace();
        // Only the exact text "0" stops the storing here. A real date passes even when it is over,
        // and computeExpiry then takes it as the expiry.
        if (expires.equals("0")) {
            log.logInfo("Not updating cache because of Expires=0 header");
            return;
        }
    }
    logUrl(log, "UrlToCache", url);
    StringBuffer etag;
    header.getField("ETag", etag);
    etag.trimWhitespace();
    platform::SystemTime expiry;
    computeExpiry(settings, header, expiry);
    logTime(log, "NewExpireTime", expiry);
    log.logData("Etag", etag.getString());
    StringBuffer headerText;
    storedHeaderText(header, headerText);
    DataBuffer stored;
    // Header and body go into one buffer, in the layout that fetchFromStore splits again. Expiry
    // and ETag are handed to the store separately, which is how an expired hit can report them.
    StoreBuffer::build(headerText, body, stored);
    if (store.saveForHttp(StringBuffer(url), expiry, etag, stored, log))
        log.logInfo("Cache updated.");
    else
        log.logError("Cache not updated.");
}

void HttpClient::updateDiskCache(HttpControl &settings, HttpResult &result, DataBuffer &body,
                                 const char *url, LogBase &log) {
    HttpCache &cache = settings.diskCache;
    if (!settings.cachePolicy.updateCache || cache.getNumRoots() == 0)
        return;
    const HttpResponseHeader &header = result.responseHeader;
    const int status = header.getStatusCode();
    // Takes in 200 to 499, so redirects and answers such as 404 are kept too; fetchFromDiskCache
    // relies on stored 301 and 302 entries. 1xx and 5xx answers are left out.
    if (status < 200 || status > 499)
        return;
    if (CacheDirectives::read(header).noStore) {
        log.logInfo("Not updating cache because of cache-control directive");
        return;
    }
    StringBuffer headerText;
    storedHeaderText(header, headerText);
    CacheEntrySummary summary;
    // The look-up serves only to choose between replacing and adding; the summary it fills is not
    // used.
    const bool present = cache.lookupInfo(url, summary);
    const bool ok =
        present ? cache.replaceEntry(url, headerText.getString(), body, false, 0, 2, 0, "Nothing")
                : cache.addEntry(url, headerText.getString(), body, false, 0, 2, 0, "Nothing");
    if (!ok)
        log.logError("Cache not updated.");
}

// Records a failed request in the disk cache. The entry differs from that of updateDiskCache in
// the true flag and in its header text, which is taken in UTF-8 by getHeaderText instead of with
// the status line.
void HttpClient::storeFailure(HttpControl &settings, HttpResult &result, DataBuffer &body,
                              const char *url, LogBase &log) {
    (void)log;
    HttpCache &cache = settings.diskCache;
    // Callers need not check the cache kind: with the response store selected, nothing is
    // recorded.
    if (settings.cacheKind == 0 || cache.getNumRoots() == 0 || !settings.cachePolicy.updateCache)
        return;
    StringBuffer fields;
    result.responseHeader.getHeaderText(fields, "utf-8");
    CacheEntrySummary summary;
    if (cache.lookupInfo(url, summary))
        cache.replaceEntry(url, fields.getString(), body, true, 0, 2, 0, "Nothing");
    else
        cache.addEntry(url, fields.getString(), body, true, 0, 2, 0, "Nothing");
}

void HttpClient::renewStoreEntry(const char *url, HttpControl &settings,
                                 HttpResponseHeader &cachedHeader, DataBuffer &cachedBody,
                                 DataBuffer &body, HttpResult &result, LogBase &log) {
    log.logInfo("Updating cache entry with new expiration.");
    // RFC 9111 section 4.3.4: the 304's own fields freshen the stored response.
    platform::SystemTime expiry;
    // Must come before the copy below: until then result.responseHeader holds the 304, afterwards
    // the stored response's fields.
    computeExpiry(settings, result.responseHeader, expiry);
    result.responseHeader.copyFrom(cachedHeader);
    // Takes over the buffer of cachedBody, so the caller should not count on its content
    // afterwards.
    body.takeBuffer(cachedBody);
    // Only the expiry changes in the store; the header and body saved there stay as they were.
    settings.responseStore.updateExpiration(StringBuffer(url), expiry, log);
    logTime(log, "NewExpiration", expiry);
    result.fromCache = 1;
}

// Sets out on every path, from the first source that applies. All times here are local: the date
// fields are converted by localDateField, so a now passed in has to be local time as well.
void HttpClient::computeExpiry(const HttpControl &settings, const HttpResponseHeader &header,
                               platform::SystemTime &out, const platform::SystemTime *now) {
    platform::SystemTime current;
    if (now)
        current = *now;
    else
        platform::getLocalTime(current);
    current.wMilliseconds = 0;
    if (localDateField(header, "Expires", out))
        return;
    // These date values count in days, hence the factor 86400 wherever seconds go in or out.
    const double nowDate = DateParser::systemTimeToVariant(&current);
    double seconds = 0.0;
    const CacheDirectives directives = CacheDirectives::read(header);
    platform::SystemTime lastModified;
    if (directives.maxAge != 0) {
        seconds = static_cast<double>(directives.maxAge);
    } else if (settings.cachePolicy.freshnessAlgorithm == 1 &&
               localDateField(header, "Last-Modified", lastModified) &&
               DateParser::systemTimeToVariant(&lastModified) < nowDate) {
        // The older the document, the longer it stays fresh: lmFactor is a percentage of its age.
        // Last modified 10 days ago with a factor of 20, the age is 864000 seconds and the entry
        // is fresh for 172800, two days. A Last-Modified that is not in the past never gets here,
        // so the age is positive.
        const double age = (nowDate - DateParser::systemTimeToVariant(&lastModified)) * 86400.0;
        seconds = age * settings.cachePolicy.lmFactor / 100.0;
    } else {
        // The period is in minutes and has a floor of ten: 5 gives 300 seconds and is raised to
        // 600, while 60 gives 3600.
        seconds = settings.cachePolicy.defaultFreshPeriod * 60.0;
        if (seconds < 600.0)
            seconds = 600.0;
    }
    const double expiry = nowDate + seconds / 86400.0;
    // When the sum is no valid date, the current time is used, so the entry gets no fresh period.
    if (!DateParser::variantToSystemTime(&expiry, &out))
        out = current;
}

// The host marks live in the disk cache, so they need both that cache kind and at least one root.
bool HttpClient::usesDnsMarks(const HttpControl &settings) {
    return settings.cacheKind != 0 && settings.diskCache.getNumRoots() > 0;
}

void HttpClient::noteConnect(HttpControl &settings, const char *host, bool connected,
                             bool hostNotFound, bool marked) {
    if (!usesDnsMarks(settings) || !settings.cachePolicy.updateCache)
        return;
    // Only a name that was not found sets the mark; a connection that failed for another reason
    // does not. The other branch also covers such a failure: the name did resolve, so an existing
    // mark is lifted.
    if (!connected && hostNotFound)
        settings.diskCache.dnsMarkInvalid(host);
    else if (marked)
        settings.diskCache.dnsMarkResolved(host);
}

} // namespace vantrel
