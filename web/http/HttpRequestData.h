// Form bodies: application/x-www-form-urlencoded and multipart/form-data (RFC 7578).
#pragma once
#include "foundation/containers/ExtPtrArray.h"

namespace vantrel {

class DataBuffer;
class HttpRequestItem;
class MimeMessage2;
class StringBuffer;

// The parameters and uploads of a prepared request, in order, and the writers of the two form
// bodies.
class HttpRequestData {
public:
    HttpRequestData();
    virtual ~HttpRequestData();
    HttpRequestData(const HttpRequestData &) = delete;
    HttpRequestData &operator=(const HttpRequestData &) = delete;

    // Clones of the other's items replace these.
    void copyFrom(const HttpRequestData &other);
    void clear();
    // Takes ownership.
    void addItem(HttpRequestItem *item);
    // The item whose name equals `name` exactly gets the value; otherwise a new item is added.
    void setParam(const char *name, const char *value);
    int getNumItems() const { return m_items.getSize(); }
    // Null outside the list.
    HttpRequestItem *itemAt(int index) const;
    // Appends the name or value at the index; false outside the list.
    bool getNameAt(int index, StringBuffer &out) const;
    bool getValueAt(int index, StringBuffer &out) const;
    // The value of the first item whose name equals `name` ignoring case; false when none.
    bool getValueOf(const char *name, StringBuffer &out) const;

    // Appends name=value pairs joined by '&', both sides form-encoded, after converting them
    // from UTF-8 to `charset` (kept as stored for no charset, "utf-8" or an unknown one).
    void writeUrlEncoded(StringBuffer &out, const char *charset) const;
    // Appends `headerText`, the Content-Type and Content-Length lines and the empty line, then
    // the multipart/form-data body. `boundary` is used unless an item holds it, in which case a
    // fresh random one replaces it; the boundary parameter is quoted when it is no RFC 2045
    // token (a generated one holds '='). With `placeholder` each item's data is written as
    // "FILE_DATA_HERE".
    bool writeMultipart(const StringBuffer &headerText, DataBuffer &out, const char *boundary,
                        bool placeholder) const;
    // Replaces `root` by a multipart/form-data tree of the same parts: each item's type is its
    // own content type, else that of its file name's extension; data that is not text is sent
    // base64, text that is not 7-bit 8bit.
    void buildMultipartMime(MimeMessage2 &root) const;

private:
    ExtPtrArray m_items; // owned HttpRequestItem
};

} // namespace vantrel
