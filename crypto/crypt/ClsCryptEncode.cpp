#include "include/crypto/ClsCrypt.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/text/XString.h"

namespace vantrel {

namespace {

// The encoding code of a name, 0 for a name that is none; "html" is recognised only to be
// refused with a reason.
int32_t encodingOfName(XString &name) {
    StringBuffer sb(name.getAnsi());
    if (sb.equalsIgnoreCase("base64") || sb.equalsIgnoreCase("base-64"))
        return ClsCrypt::kEncBase64;
    if (sb.equalsIgnoreCase("qp") || sb.equalsIgnoreCase("quoted-printable"))
        return ClsCrypt::kEncQp;
    if (sb.equalsIgnoreCase("hex") || sb.equalsIgnoreCase("hexidecimal"))
        return ClsCrypt::kEncHex;
    if (sb.equalsIgnoreCase("url"))
        return ClsCrypt::kEncUrl;
    if (sb.equalsIgnoreCase("html"))
        return ClsCrypt::kEncHtml;
    return 0;
}

void refuseHtml(LogBase &log) {
    log.logError("The html encoding is not supported");
}

// Replaces `out` with the bytes in the encoding of `code`; false (and `out` empty) for a code
// that does not encode or an output too large to hold.
bool encodeAs(int32_t code, const DataBuffer &in, XString &out, LogBase &log) {
    out.clear();
    StringBuffer sb;
    ContentCoding coding;
    bool ok = true;
    switch (code) {
    case ClsCrypt::kEncBase64:
        ok = coding.encodeBase64NoCrLf(in.getData2(), in.getSize(), sb, &log);
        break;
    case ClsCrypt::kEncQp:
        ok = coding.encodeQuotedPrintable(in.getData2(), in.getSize(), sb, &log);
        break;
    case ClsCrypt::kEncHex:
        in.toHexString(sb);
        break;
    case ClsCrypt::kEncUrl:
        ok = VantrelUrl::urlEncode(in, sb);
        break;
    case ClsCrypt::kEncAnsi:
        return out.setFromAnsiN(reinterpret_cast<const char *>(in.getData2()),
                                static_cast<int>(in.getSize()));
    case ClsCrypt::kEncHtml:
        refuseHtml(log);
        return false;
    default:
        return false;
    }
    if (!ok)
        return false;
    return out.setFromUtf8N(sb.getString(), sb.getSize());
}

// Appends the bytes that the text gives in the encoding of `code`, read from the text's ANSI
// form; false for a code that does not decode and for text the strict base64 decoder refuses.
bool decodeAs(int32_t code, XString &in, DataBuffer &out, LogBase &log) {
    StringBuffer text;
    text.appendN(in.getAnsi(), in.getSizeAnsi());
    if (code != ClsCrypt::kEncUrl)
        text.trimWhitespace();
    const uint32_t length = static_cast<uint32_t>(text.getSize());
    DataBuffer decoded;
    switch (code) {
    case ClsCrypt::kEncBase64:
        if (!ContentCoding::decodeBase64ToDb(text.getString(), length, decoded, &log))
            return false;
        break;
    case ClsCrypt::kEncQp:
        // An empty text decodes to no bytes.
        if (length > 0 &&
            !ContentCoding::decodeQuotedPrintableToDb(text.getString(), length, decoded, &log))
            return false;
        break;
    case ClsCrypt::kEncHex:
        text.hexStringToBinary(out);
        return true;
    case ClsCrypt::kEncUrl:
        return VantrelUrl::urlDecode(text, out);
    case ClsCrypt::kEncAnsi:
        return out.append(text.getString(), length);
    case ClsCrypt::kEncHtml:
        refuseHtml(log);
        return false;
    default:
        return false;
    }
    return out.append(decoded);
}

// The decoded block of the older class's decoders becomes the output; false without one.
bool adopt(unsigned char *block, uint32_t count, DataBuffer &out) {
    out.clear();
    if (!block)
        return false;
    const bool ok = out.append(block, count);
    vtFree(block);
    return ok;
}

} // namespace

bool ClsCrypt::encodeBySetting(const DataBuffer &in, XString &out) {
    return encodeAs(m_encodingMode, in, out, getLog());
}

bool ClsCrypt::decodeBySetting(XString &in, DataBuffer &out) {
    return decodeAs(m_encodingMode, in, out, getLog());
}

bool ClsCrypt::Encode(const DataBuffer &in, XString &encoding, XString &out) {
    return encodeAs(encodingOfName(encoding), in, out, getLog());
}

bool ClsCrypt::Decode(XString &in, XString &encoding, DataBuffer &out) {
    const int32_t code = encodingOfName(encoding);
    if (code == 0) {
        out.clear();
        return false;
    }
    return decodeAs(code, in, out, getLog());
}

bool ClsCrypt::Base64EncodeX(const DataBuffer &in, XString &out) {
    return encodeAs(kEncBase64, in, out, getLog());
}

bool ClsCrypt::Base64EncodeStrX(XString &text, XString &out) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    return encodeAs(kEncBase64, bytes, out, getLog());
}

// The lenient decoder: characters outside the alphabet count, the text ends at "=".
bool ClsCrypt::Base64DecodeX(XString &in, DataBuffer &out) {
    uint32_t count = 0;
    unsigned char *block =
        ContentCoding::decodeBase64(in.getUtf8(), static_cast<uint32_t>(in.getSizeUtf8()), &count);
    return adopt(block, count, out);
}

bool ClsCrypt::QuotedPrintableEncodeX(const DataBuffer &in, XString &out) {
    return encodeAs(kEncQp, in, out, getLog());
}

bool ClsCrypt::QuotedPrintableEncodeStrX(XString &text, XString &out) {
    DataBuffer bytes;
    textToBytes(text, bytes);
    return encodeAs(kEncQp, bytes, out, getLog());
}

bool ClsCrypt::QuotedPrintableDecodeX(XString &in, DataBuffer &out) {
    uint32_t count = 0;
    unsigned char *block = ContentCoding::decodeQuotedPrintable(
        in.getUtf8(), static_cast<uint32_t>(in.getSizeUtf8()), &count);
    return adopt(block, count, out);
}

} // namespace vantrel
