/*
 * Keeps the fields and uploads of a form request as an owned, ordered list and turns that list
 * into a request body. Items enter through addItem, setParam or copyFrom; the writers are const,
 * so one list can be written several times and in several forms. writeUrlEncoded converts names
 * and values to the request charset, whereas writeMultipart and buildMultipartMime use them as
 * stored. Those two share the helpers for the disposition text and the file type, so a change
 * there alters both the flat bytes and the MIME tree. List order is the order of the output.
 */
#include "web/http/HttpRequestData.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/VantrelUrl.h"
#include "mime/message/MimeMessage2.h"
#include "web/http/HttpRequestItem.h"

#include <cstring>

namespace vantrel {

namespace {

// Code page of the stored item texts, and so the source side of each conversion.
constexpr int32_t kUtf8 = 65001;

// The bytes in the request charset: converted from UTF-8 unless no conversion applies.
void toCharset(const void *bytes, uint32_t length, int32_t codePage, DataBuffer &out) {
    // Callers reuse one buffer for name after value, so the previous result has to go first.
    out.clear();
    if (codePage != 0 && codePage != kUtf8 && length > 0) {
        EncodingConvert conv;
        DataBuffer converted;
        conv.EncConvert(kUtf8, codePage, bytes, length, converted);
        // No output from non-empty input counts as a failed conversion; the stored bytes are then
        // used, so the value is not lost.
        if (converted.getSize() > 0) {
            out.takeBuffer(converted);
            return;
        }
    }
    out.append(bytes, length);
}

// A form-data name or file name between quotes: '"', CR and LF as %22, %0D, %0A.
void appendQuotedName(StringBuffer &out, const StringBuffer &name) {
    out.appendChar('"');
    for (int i = 0; i < name.getSize(); ++i) {
        const char c = name.charAt(i);
        // A raw quote would end the quoted string early, and a raw CR or LF would break the header
        // line. The name a"b comes out as "a%22b".
        if (c == '"')
            out.append("%22");
        else if (c == '\r')
            out.append("%0D");
        else if (c == '\n')
            out.append("%0A");
        else
            out.appendChar(c);
    }
    out.appendChar('"');
}

// The Content-Disposition value of an item: form-data with its name and file name.
void formDataDisposition(const HttpRequestItem &item, StringBuffer &out) {
    out.append("form-data; name=");
    appendQuotedName(out, item.name);
    if (item.fileName.getSize() > 0) {
        out.append("; filename=");
        appendQuotedName(out, item.fileName);
    }
}

// The type of the file name's extension; application/octet-stream without one.
const char *typeOfFileName(const StringBuffer &fileName) {
    const char *dot = std::strrchr(fileName.getString(), '.');
    // The last dot decides: a.tar.gz is looked up as gz, while readme and notes. have nothing
    // after a dot and get the default.
    if (fileName.getSize() > 0 && dot && dot[1])
        return MimeMessage2::getContentTypeByExt(dot + 1);
    return "application/octet-stream";
}

// Looks for the bare boundary, without its leading dashes, in the texts writeMultipart takes from
// an item. A boundary inside the data could make the receiver split the part there. The item's
// contentType is not searched because writeMultipart does not write it.
bool anyItemHolds(const ExtPtrArray &items, const char *boundary) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(boundary));
    for (int i = 0; i < items.getSize(); ++i) {
        const auto *item = items.elementAtT<HttpRequestItem>(i);
        if (!item)
            continue;
        if (item->data.findBytes(boundary, n) || item->name.containsSubstring(boundary) ||
            item->fileName.containsSubstring(boundary))
            return true;
    }
    return false;
}

} // namespace

HttpRequestData::HttpRequestData() = default;

HttpRequestData::~HttpRequestData() {
    m_items.removeAllObjects();
}

void HttpRequestData::copyFrom(const HttpRequestData &other) {
    // Copying onto itself has to stop here: clear() would destroy the very items about to be
    // cloned.
    if (&other == this)
        return;
    clear();
    for (int i = 0; i < other.m_items.getSize(); ++i) {
        if (const auto *item = other.m_items.elementAtT<HttpRequestItem>(i))
            m_items.append(item->clone());
    }
}

void HttpRequestData::clear() {
    m_items.removeAllObjects();
}

// A null item is ignored. Names are not compared, so this is the way to hold several items of the
// same name.
void HttpRequestData::addItem(HttpRequestItem *item) {
    if (item)
        m_items.append(item);
}

// Changes only the first match; later items of the same name stay as they are. A null name or
// value is treated as empty text. The value is measured with strlen, so data with zero bytes has
// to come in through addItem instead.
void HttpRequestData::setParam(const char *name, const char *value) {
    if (!name)
        name = "";
    if (!value)
        value = "";
    for (int i = 0; i < m_items.getSize(); ++i) {
        auto *item = m_items.elementAtT<HttpRequestItem>(i);
        // The match is case-sensitive, unlike the one in getValueOf: with Id stored, setting id
        // adds a second item.
        if (item && item->name.equals(name)) {
            // Only the data is replaced; the item keeps its place in the list, its file name and
            // its content type.
            item->data.clear();
            item->data.append(value, static_cast<uint32_t>(std::strlen(value)));
            return;
        }
    }
    auto *item = new HttpRequestItem();
    item->name.setString(name);
    item->data.append(value, static_cast<uint32_t>(std::strlen(value)));
    m_items.append(item);
}

HttpRequestItem *HttpRequestData::itemAt(int index) const {
    return m_items.elementAtT<HttpRequestItem>(index);
}

bool HttpRequestData::getNameAt(int index, StringBuffer &out) const {
    const HttpRequestItem *item = itemAt(index);
    if (!item)
        return false;
    out.appendSb(item->name);
    return true;
}

bool HttpRequestData::getValueAt(int index, StringBuffer &out) const {
    const HttpRequestItem *item = itemAt(index);
    if (!item)
        return false;
    out.appendDb(item->data);
    return true;
}

bool HttpRequestData::getValueOf(const char *name, StringBuffer &out) const {
    for (int i = 0; i < m_items.getSize(); ++i) {
        const auto *item = m_items.elementAtT<HttpRequestItem>(i);
        if (item && item->name.equalsIgnoreCase(name ? name : "")) {
            out.appendDb(item->data);
            return true;
        }
    }
    return false;
}

void HttpRequestData::writeUrlEncoded(StringBuffer &out, const char *charset) const {
    // Code page 0 tells toCharset to leave the bytes alone.
    int32_t codePage = 0;
    if (charset && *charset && stricmpNullSafe(charset, "utf-8") != 0)
        codePage = CharsetNaming::charsetToCodePage(charset);
    DataBuffer bytes;
    for (int i = 0; i < m_items.getSize(); ++i) {
        const auto *item = m_items.elementAtT<HttpRequestItem>(i);
        if (!item)
            continue;
        if (i > 0)
            out.appendChar('&');
        // Conversion has to come before the escaping, because the escapes stand for bytes of the
        // target charset: é, stored as C3 A9, becomes the single byte E9 in windows-1252 and is
        // escaped from that.
        toCharset(item->name.getString(), static_cast<uint32_t>(item->name.getSize()), codePage,
                  bytes);
        VantrelUrl::urlEncode(bytes, out);
        out.appendChar('=');
        toCharset(item->data.getData2(), item->data.getSize(), codePage, bytes);
        VantrelUrl::urlEncode(bytes, out);
    }
}

bool HttpRequestData::writeMultipart(const StringBuffer &headerText, DataBuffer &out,
                                     const char *boundary, bool placeholder) const {
    StringBuffer chosen(boundary ? boundary : "");
    // An empty boundary is never acceptable, and a generated one is tested like the caller's, so
    // the loop ends only with a boundary found in no item.
    while (chosen.getSize() == 0 || anyItemHolds(m_items, chosen.getString())) {
        chosen.clear();
        MimeMessage2::generateBoundary(chosen);
    }
    // The body is built before the header because Content-Length needs its final size. It also
    // means that a failed append in the loop returns with out untouched.
    DataBuffer body;
    for (int i = 0; i < m_items.getSize(); ++i) {
        const auto *item = m_items.elementAtT<HttpRequestItem>(i);
        if (!item)
            continue;
        body.append("--", 2);
        body.appendSb(chosen);
        StringBuffer disposition;
        formDataDisposition(*item, disposition);
        body.append("\r\nContent-Disposition: ");
        body.appendSb(disposition);
        const char *type = typeOfFileName(item->fileName);
        body.append("\r\nContent-Type: ");
        body.append(type, static_cast<uint32_t>(std::strlen(type)));
        body.append("\r\n\r\n", 4);
        // The length sent later counts the placeholder text, not the real data, so this form suits
        // display rather than sending.
        if (placeholder)
            body.append("FILE_DATA_HERE\r\n");
        else if (!body.append(item->data) || !body.append("\r\n", 2))
            return false;
    }
    // The closing delimiter is written even for an empty list: with boundary abc the body is then
    // --abc-- and CR LF, 2 + 3 + 4 = 9 bytes.
    body.append("--", 2);
    body.appendSb(chosen);
    body.append("--\r\n", 4);

    // The next field is joined directly to headerText, which must therefore end in CR LF and must
    // not yet hold the empty line.
    StringBuffer head(headerText);
    head.append("Content-Type: multipart/form-data; boundary=");
    // A generated boundary holds '=', which RFC 2045 allows only in a quoted string.
    MimeMessage2::appendQuotedParam(head, chosen, true);
    head.append("\r\nContent-Length: ");
    head.append(std::to_string(body.getSize()));
    head.append("\r\n\r\n");
    return out.appendSb(head) && out.append(body);
}

void HttpRequestData::buildMultipartMime(MimeMessage2 &root) const {
    root.clear();
    StringBuffer boundary;
    MimeMessage2::generateBoundary(boundary);
    root.setContentTypeParamsRaw("multipart/form-data", "", "", "", Charset(), boundary.getString(),
                                 "", "");
    for (int i = 0; i < m_items.getSize(); ++i) {
        const auto *item = m_items.elementAtT<HttpRequestItem>(i);
        if (!item)
            continue;
        auto *part = new MimeMessage2();
        StringBuffer type(item->contentType);
        type.trimWhitespace();
        if (type.getSize() == 0)
            type.setString(typeOfFileName(item->fileName));
        part->setContentTypeParamsRaw(type.getString(), "", "", "", Charset(), "", "", "");
        StringBuffer disposition;
        formDataDisposition(*item, disposition);
        part->setHeaderField("Content-Disposition", disposition.getString());
        // Only a copy is lowered for the test, so TEXT/Plain counts as text while the part keeps
        // the type as the item spelled it.
        StringBuffer lowered(type);
        lowered.toLowerCaseAscii();
        if (!lowered.beginsWith("text/"))
            part->setEncoding("base64");
        else if (!item->data.is7bit())
            part->setEncoding("8bit");
        part->getBodyDb().append(item->data);
        root.addPart(part);
    }
}

} // namespace vantrel
