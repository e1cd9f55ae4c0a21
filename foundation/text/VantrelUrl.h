#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class StringBuffer;

// The library's URL toolbox: splitting a URL into its parts, joining a relative link to a base,
// form-style percent encoding and reducing a host to its registrable base domain. It is not a
// validating parser: it accepts any text and never fails on content. Stateless; every member
// may be used without an instance.
class VantrelUrl : public VantrelObject {
public:
    ~VantrelUrl() override;

    // Splits a URL. The schemes "http://", "https://" (default port 443), "file:///" and
    // "ftp://" are skipped, ignoring case; any other text is read from the host on. Backslashes
    // count as slashes. The authority ends at the first "/", "?" or "#"; user info is taken only
    // from inside it, and fills login and password only when it holds a ":". The host comes back
    // in ASCII lower case, cut at ":", "%", "&", "?", "=" or a blank; the port is 80 unless given
    // (or implied by https); the path is "/" when the URL has none. After "file:///" (or without
    // a scheme) a drive letter such as "C:" is skipped and the host stays empty. Returns false
    // only for a null url, after clearing the outputs.
    static bool crackUrl(const char *url, StringBuffer &host, int32_t &port, StringBuffer &login,
                         StringBuffer &password, StringBuffer &path, StringBuffer &query,
                         StringBuffer &fragment);
    static bool getHostFromUrl(const char *url, StringBuffer &host);
    static bool getPathFromUrl(const char *url, StringBuffer &path);

    // Replaces `out` by the absolute URL that `relative` denotes against `base`. An empty base
    // or a relative text starting with "http:" or "https:" (any case) gives the relative text.
    // False, with `out` empty, when the join fails: a base without a scheme or a result longer
    // than 1999 characters.
    static bool combineUrl(const StringBuffer &base, const StringBuffer &relative,
                           StringBuffer &out);

    // Replaces the text of `out` by the url (a null url empties it).
    static void setUrlText(const char *url, StringBuffer &out);

    // Form encoding: ASCII letters and digits stay, a blank becomes "+", every other byte
    // becomes "%XX" in upper-case hexadecimal. Appends to `out`; false (nothing appended) when
    // the result would not fit in a StringBuffer.
    static bool urlEncode(const DataBuffer &bytes, StringBuffer &out);
    // Form decoding: "+" becomes a blank and "%" with two hexadecimal digits (either case) the
    // byte they give; a "%" not followed by two hexadecimal digits is kept as it stands. Appends
    // to `out`; false (nothing appended) when the buffer would outgrow its size.
    static bool urlDecode(const StringBuffer &text, DataBuffer &out);
    static bool urlEncodeInPlace(StringBuffer &text);
    static bool urlDecodeInPlace(StringBuffer &text);

    // The registrable domain of a host, for deciding which hosts belong together: the last two
    // labels under the generic top-level domains, three under "co.uk"-style second levels, the
    // customer's label under shared hosting services, the whole host (less "www.") for US
    // state and federal names. Clears `out` first.
    static void getBaseDomain(const StringBuffer &host, StringBuffer &out);
};

} // namespace vantrel
