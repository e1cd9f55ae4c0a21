// The Mime component's body members and the part built from a file (RFC 2045 section 6 for the
// transfer encodings chosen).
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsMime.h"
#include "mime/message/MimeMessage2.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

bool beginsNoCase(const char *text, const char *prefix) {
    return strnicmpNullSafe(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

bool isTextType(const MimeMessage2 &part) {
    return beginsNoCase(part.getContentType(), "text/");
}

bool hasCharset(const MimeMessage2 &part) {
    const char *name = part.getCharsetName();
    return name && *name;
}

// Whether the code page holds every character of the UTF-8 text.
bool holds(int codePage, const StringBuffer &utf8) {
    if (codePage == 0)
        return false;
    EncodingConvert conv;
    DataBuffer out;
    return conv.convertExactly(65001, codePage, utf8.getString(),
                               static_cast<uint32_t>(utf8.getSize()), out);
}

// The transfer encoding of a text body just set: ASCII text without one is 7bit; 8-bit text is
// never left labelled 7bit (or unlabelled), but gets quoted-printable, or base64 in the charsets
// whose text is sent that way. A part without charset is labelled utf-8, the form the text is
// held in, rather than the us-ascii a text part is written with by default.
void labelTextBody(MimeMessage2 &part) {
    const bool ascii = part.getBodyDb().is7bit();
    if (!ascii && !hasCharset(part))
        part.setCharsetByName("utf-8");
    StringBuffer encoding;
    part.getEncoding(encoding);
    if (encoding.getSize() != 0 && !(encoding.equalsIgnoreCase("7bit") && !ascii))
        return;
    if (ascii)
        part.setEncoding("7bit");
    else
        part.setEncoding(MimeMessage2::isBase64CodePage(
                             CharsetNaming::charsetToCodePage(part.getCharsetName()))
                             ? "base64"
                             : "quoted-printable");
}

const char *findNoCase(const char *p, size_t n, const char *needle, size_t from) {
    const size_t k = std::strlen(needle);
    for (size_t i = from; i + k <= n; ++i)
        if (strnicmpNullSafe(p + i, needle, static_cast<int>(k)) == 0)
            return p + i;
    return nullptr;
}

// The value of `encoding=` after "<?xml" in the bytes, lower-cased; false when there is none.
// The value may stand in double or single quotes.
bool declaredXmlEncoding(const DataBuffer &bytes, StringBuffer &out) {
    const char *p = reinterpret_cast<const char *>(bytes.getData2());
    const size_t n = bytes.getSize();
    const char *decl = findNoCase(p, n, "<?xml", 0);
    if (!decl)
        return false;
    const char *at = findNoCase(p, n, "encoding=", static_cast<size_t>(decl - p) + 5);
    if (!at)
        return false;
    const char *end = p + n;
    const char *s = at + 9;
    static const char kStops[] = "\"' \t\r\n";
    while (s < end && *s && std::strchr(kStops, *s))
        ++s;
    const char *e = s;
    while (e < end && *e && !std::strchr(kStops, *e))
        ++e;
    out.clear();
    out.appendN(s, static_cast<int>(e - s));
    out.toLowerCaseAscii();
    return true;
}

bool anyByteFrom(const DataBuffer &bytes, unsigned char limit) {
    const unsigned char *p = bytes.getData2();
    for (uint32_t i = 0; i < bytes.getSize(); ++i)
        if (p[i] >= limit)
            return true;
    return false;
}

} // namespace

void ClsMime::setTextBody(MimeMessage2 &target, XString &text, const char *contentType) {
    target.setBodyFromText(text.getUtf8Sb(), Charset());
    target.setContentType(contentType);
    labelTextBody(target);
}

bool ClsMime::SetBodyFromPlainTextX(XString &text) {
    FacadeContext ctx(*this, "SetBodyFromPlainText");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    setTextBody(*current, text, "text/plain");
    return true;
}

bool ClsMime::SetBodyFromXmlX(XString &text) {
    FacadeContext ctx(*this, "SetBodyFromXml");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    setTextBody(*current, text, "text/xml");
    return true;
}

bool ClsMime::SetBodyFromHtmlX(XString &text) {
    FacadeContext ctx(*this, "SetBodyFromHtml");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    // The text is stored as the UTF-8 it is. A part without charset takes, for 8-bit text, the
    // charset the page declares when that can hold the text, so that the label and the META
    // tag agree; otherwise setTextBody labels it utf-8.
    const StringBuffer &utf8 = text.getUtf8Sb();
    if (!utf8.is7bit() && !hasCharset(*current)) {
        StringBuffer declared;
        HtmlHelp::getCharset(utf8, declared);
        declared.trimWhitespace();
        const int cp = CharsetNaming::charsetToCodePage(declared.getString());
        if (cp != 65001 && holds(cp, utf8))
            current->setCharsetByName(declared.getString());
    }
    setTextBody(*current, text, "text/html");
    return true;
}

bool ClsMime::SetBodyFromEncodedX(XString &encoding, XString &text) {
    FacadeContext ctx(*this, "SetBodyFromEncoded");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    const char *name = encoding.getUtf8();
    current->setEncoding(name);
    // Encoded text of a text part holds the bytes in the part's charset, as GetBodyEncoded gives
    // them; they are brought to the UTF-8 the part keeps. Text in another encoding is the
    // caller's, already UTF-8.
    const bool base64 = stricmpNullSafe(name, "base64") == 0;
    const bool encoded = base64 || stricmpNullSafe(name, "quoted-printable") == 0;
    Charset charset;
    if (encoded && isTextType(*current))
        charset.setByName(current->getCharsetName());
    current->setBodyFromEncoded(name, text.getUtf8Sb(), charset, &getLog());
    if (*current->getContentType() == '\0')
        current->setContentTypeParams(base64 ? "application/octet-stream" : "text/plain", "", "",
                                      "", Charset(), "", "", "");
    return true;
}

bool ClsMime::SetBodyFromBinary(const DataBuffer &bytes) {
    FacadeContext ctx(*this, "SetBodyFromBinary");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    current->getBodyDb().clear();
    current->getBodyDb().append(bytes);
    current->setEncoding("base64");
    return true;
}

bool ClsMime::SetBodyFromFileX(XString &path) {
    FacadeContext ctx(*this, "SetBodyFromFile");
    MimeMessage2 *current = part();
    return current && setPartFromFile(path.getUtf8(), *current, false);
}

void ClsMime::GetBodyEncodedX(XString &out) {
    FacadeContext ctx(*this, "GetBodyEncoded");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    StringBuffer encoded;
    current->getEncodedBody(encoded);
    out.setFromUtf8N(encoded.getString(), encoded.getSize());
}

void ClsMime::GetBodyDecodedX(XString &out) {
    FacadeContext ctx(*this, "GetBodyDecoded");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    DataBuffer body;
    current->getBodyInCodePage(body, 0);
    if (isTextType(*current))
        for (uint32_t i = 0; i < body.getSize(); ++i)
            if (body.getData2()[i] == 0)
                body.getData2()[i] = ' ';
    out.setFromUtf8N(reinterpret_cast<const char *>(body.getData2()),
                     static_cast<int>(body.getSize()));
}

void ClsMime::GetBodyBinary(DataBuffer &out) {
    FacadeContext ctx(*this, "GetBodyBinary");
    out.clear();
    MimeMessage2 *current = part();
    if (!current)
        return;
    const DataBuffer &body = current->getBodyDb();
    MimeMessage2::decodeNulMarkers(reinterpret_cast<const char *>(body.getData2()), body.getSize(),
                                   out);
}

bool ClsMime::SaveBodyX(XString &path) {
    FacadeContext ctx(*this, "SaveBody");
    MimeMessage2 *current = part();
    if (!current)
        return false;
    const DataBuffer &body = current->getBodyDb();
    DataBuffer bytes;
    MimeMessage2::decodeNulMarkers(reinterpret_cast<const char *>(body.getData2()), body.getSize(),
                                   bytes);
    StringBuffer charset(current->getCharsetName());
    charset.toLowerCaseAscii();
    const int cp = CharsetNaming::charsetToCodePage(charset.getString());
    if (isTextType(*current) && cp != 0 && cp != 65001) {
        EncodingConvert conv;
        DataBuffer converted;
        conv.EncConvert(65001, cp, bytes.getData2(), bytes.getSize(), converted);
        bytes.takeBuffer(converted);
    }
    return FileSys::writeFileFromDb(path.getUtf8(), bytes, &getLog());
}

bool ClsMime::setPartFromFile(const char *utf8Path, MimeMessage2 &target, bool asAttachment) {
    XString path;
    path.setFromUtf8(utf8Path ? utf8Path : "");
    DataBuffer bytes;
    if (!readFile(path, bytes))
        return false;
    const std::string p = utf8Path ? utf8Path : "";

    const char *type = "application/octet-stream";
    const size_t dot = p.rfind('.');
    if (dot != std::string::npos && dot + 1 < p.size())
        type = MimeMessage2::getContentTypeByExt(p.c_str() + dot + 1);
    // Either separator ends a directory, so no directory of the path reaches the file name.
    const size_t slash = p.find_last_of("/\\");
    const std::string fileName = slash == std::string::npos ? p : p.substr(slash + 1);

    const char *encoding = "base64";
    StringBuffer charset(target.getCharsetName());
    StringBuffer disposition;
    target.getDisposition(disposition);
    disposition.trimWhitespace();
    const bool text = beginsNoCase(type, "text/");
    const bool attach = asAttachment || !text;
    if (text) {
        encoding = anyByteFrom(bytes, 0x7F) ? "quoted-printable" : "7bit";
        if (stricmpNullSafe(type, "text/xml") == 0)
            declaredXmlEncoding(bytes, charset);
    } else {
        charset.clear();
    }
    if (attach) {
        target.setDisposition(disposition.getSize() ? disposition.getString() : "attachment");
        target.setFilename(fileName.c_str());
    }
    target.setContentType(type);
    target.setEncoding(encoding);
    target.setCharsetByName(charset.getString());
    target.setBoundary("");
    target.setProtocol("");
    target.setMicalg("");
    target.setName("");
    if (beginsNoCase(type, "image/") || beginsNoCase(type, "video/") ||
        beginsNoCase(type, "audio/") || asAttachment)
        target.setName(fileName.c_str());
    Charset cs;
    cs.setByName(charset.getString());
    target.setMimeBody(bytes.getData2(), bytes.getSize(), cs, 0, text);
    return true;
}

} // namespace vantrel
