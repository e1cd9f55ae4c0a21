// Content-Type and Content-Disposition of a MIME part (RFC 2045, RFC 2183) with RFC 2231
// parameter values, and the other content fields.
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/VantrelUrl.h"
#include "mime/header/ParamString.h"
#include "mime/message/MimeMessage2.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// Keeps the content fields of a part in two forms, the header text and the cached members, and
// converts between them. Reading goes from the header field through ParamString, which sets quoted
// values aside, to readParams for the name/value pairs and paramValue for one parameter by name.
// In the other direction the Content-Type setters change members and let buildContentType write
// the whole field from them, so the members must match the header before a setter runs. The
// disposition and encoding setters write the field first and then read it back into the members.
struct Param {
    std::string name;
    std::string value;
};

// Cuts parameter text (blanks already removed) into name/value pairs. A value standing as a
// placeholder takes the quoted content; what follows the placeholder is dropped. A piece without
// '=' is skipped.
std::vector<Param> readParams(const char *s, const ParamString &quoted) {
    std::vector<Param> params;
    while (*s) {
        // Stopping at ';' as well keeps a piece without '=' apart from the next one: "a;b=c"
        // yields only b, not a name "a;b".
        const char *nameEnd = s + std::strcspn(s, "=;");
        if (*nameEnd != '=') {
            s = nameEnd;
            while (*s == ';')
                ++s;
            continue;
        }
        Param p;
        p.name.assign(s, nameEnd);
        s = nameEnd;
        // A run of '=' counts as one, so "a==b" gives the value "b"; a later '=' stays in the
        // value, as in "a=b=c", which gives "b=c".
        while (*s == '=')
            ++s;
        const char *valueEnd = s + std::strcspn(s, ";");
        p.value.assign(s, valueEnd);
        s = valueEnd;
        while (*s == ';')
            ++s;
        // Looked up after the cut at ';', because a semicolon or blank inside quotes is still
        // hidden behind the placeholder at that point and cannot split the value.
        const int placeholder = quoted.placeholderAt(p.value.c_str());
        if (placeholder >= 0)
            p.value = quoted.getParam(placeholder);
        params.push_back(std::move(p));
    }
    return params;
}

// %XX escapes decoded; '+' stays a plus (RFC 2231 is not form encoding).
std::string percentDecode(const std::string &text) {
    if (text.find('%') == std::string::npos)
        return text;
    StringBuffer sb(text.c_str());
    // The decoder would turn a bare plus into a blank, so it is escaped first: "a+b%20c" becomes
    // "a%2Bb%20c" and decodes to "a+b c".
    sb.replaceAllOccurances("+", "%2B");
    VantrelUrl::urlDecodeInPlace(sb);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Appends bytes of the named charset as UTF-8; a charset without a code page counts as UTF-8.
void appendAsUtf8(const std::string &bytes, const char *charsetName, StringBuffer &out) {
    const int cp = CharsetNaming::charsetToCodePage(charsetName);
    // Bytes that count as UTF-8 are appended as they are, without a check that they are well
    // formed.
    if (cp == 0 || cp == 65001) {
        out.appendN(bytes.data(), static_cast<int>(bytes.size()));
        return;
    }
    EncodingConvert conv;
    DataBuffer utf8;
    conv.EncConvert(cp, 65001, bytes.data(), static_cast<uint32_t>(bytes.size()), utf8);
    out.appendDb(utf8);
}

// Splits "charset'language'text": false when the value has no two apostrophes.
bool splitCharsetPrefix(const std::string &value, std::string &charset, std::string &text) {
    const size_t first = value.find('\'');
    if (first == std::string::npos)
        return false;
    const size_t second = value.find('\'', first + 1);
    if (second == std::string::npos)
        return false;
    charset = value.substr(0, first);
    std::transform(charset.begin(), charset.end(), charset.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The language between the apostrophes is dropped and later apostrophes stay in the text:
    // "UTF-8'en'it's" gives charset "utf-8" and text "it's". On failure neither output is touched,
    // which paramValue relies on to keep the whole value.
    text = value.substr(second + 1);
    return true;
}

// One piece of an RFC 2231 parameter: "name*" (-1), "name*N" or "name*N*".
struct Section {
    // Sort key of the section; the -1 of "name*" puts it ahead of every numbered one.
    int number;
    // The value is percent-encoded; on the first section after sorting it may also start with the
    // charset prefix.
    bool extended;
    std::string value;
};

// Whether the parameter name is an RFC 2231 form of `base`; fills number and extended flag.
bool parseSectionName(const std::string &name, const char *base, int &number, bool &extended) {
    const size_t n = std::strlen(base);
    if (name.size() <= n || strnicmpNullSafe(name.c_str(), base, static_cast<int>(n)) != 0 ||
        name[n] != '*')
        return false;
    const std::string rest = name.substr(n + 1);
    if (rest.empty()) {
        number = -1;
        extended = true;
        return true;
    }
    size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits])))
        ++digits;
    // Six digits at most keep the number well inside the range of int for atoi below.
    if (digits == 0 || digits > 6)
        return false;
    // For the base "filename", "filename*1" is section 1 in plain text and "filename*1*" is
    // section 1 percent-encoded; anything else after the digits is no section name.
    if (digits == rest.size()) {
        extended = false;
    } else if (digits + 1 == rest.size() && rest[digits] == '*') {
        extended = true;
    } else {
        return false;
    }
    number = std::atoi(rest.substr(0, digits).c_str());
    return true;
}

// The value of a parameter: an RFC 2231 form (name*, name*0* ...) replaces the plain one; its
// sections are joined in order, percent-decoded where extended and converted from the charset
// named in the first one. Otherwise the last plain value. False when the parameter is absent.
bool paramValue(const std::vector<Param> &params, const char *base, StringBuffer &out,
                bool &fromSections) {
    std::vector<Section> sections;
    const std::string *plain = nullptr;
    for (const Param &p : params) {
        Section s;
        if (parseSectionName(p.name, base, s.number, s.extended)) {
            s.value = p.value;
            sections.push_back(std::move(s));
        } else if (stricmpNullSafe(p.name.c_str(), base) == 0) {
            // Overwritten on each match, so the last duplicate wins. The pointer leads into
            // params, which must outlive its use below.
            plain = &p.value;
        }
    }
    // Cleared before the parameter is known to exist, so the caller gets an empty buffer along
    // with false.
    out.clear();
    fromSections = !sections.empty();
    if (sections.empty()) {
        if (!plain)
            return false;
        out.appendN(plain->data(), static_cast<int>(plain->size()));
        return true;
    }
    // Sections may stand in any order in the header. The stable sort keeps duplicates of a number
    // in header order; gaps in the numbering are not checked.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const Section &a, const Section &b) { return a.number < b.number; });
    std::string charset = "utf-8";
    std::string bytes;
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section &s = sections[i];
        std::string text = s.value;
        if (s.extended) {
            std::string named;
            // Only the first section can name the charset; an apostrophe in a later one is plain
            // text. With filename*1=b.txt and filename*0*=utf-8''a%20 the sorted pieces decode to
            // "a " and "b.txt", giving "a b.txt".
            if (i == 0 && splitCharsetPrefix(s.value, named, text))
                charset = named;
            text = percentDecode(text);
        }
        bytes += text;
    }
    // Converted once after joining, since a multibyte character may be split between two sections
    // and neither half would convert alone.
    appendAsUtf8(bytes, charset.c_str(), out);
    return true;
}

void setLower(StringBuffer &target, const StringBuffer &value) {
    target.setSb(value);
    target.toLowerCaseAscii();
}

} // namespace

// Appends the decoded text to textOut without clearing it. A charset prefix in the value takes
// precedence over charsetName and is reported in charsetOut; without one, charsetOut keeps what it
// held and charsetName applies, or UTF-8 when that is null or empty. A null value counts as empty.
void MimeMessage2::decodeRfc2231(const char *value, const char *charsetName, StringBuffer &textOut,
                                 StringBuffer &charsetOut) {
    const std::string v = value ? value : "";
    std::string charset;
    std::string text;
    if (splitCharsetPrefix(v, charset, text)) {
        charsetOut.setString(charset.c_str());
        appendAsUtf8(percentDecode(text), charset.c_str(), textOut);
        return;
    }
    appendAsUtf8(percentDecode(v), charsetName && *charsetName ? charsetName : "utf-8", textOut);
}

// Rebuilds the cached Content-Type members from the header field. All of them are cleared first,
// so a parameter that is gone from the header does not leave its old value behind.
void MimeMessage2::refreshContentType() {
    m_contentType.clear();
    m_protocol.clear();
    m_micalg.clear();
    m_typeParam.clear();
    m_boundary.clear();
    m_smimeType.clear();
    m_name.clear();
    m_charset.clear();

    StringBuffer value;
    getHeaderFieldUtf8("content-type", value);
    ParamString quoted;
    quoted.setString(value.getString());
    const char *s = quoted.getString();
    const size_t typeLength = std::strcspn(s, "; \t\r");
    m_contentType.appendN(s, static_cast<int>(typeLength));
    m_contentType.toLowerCaseAscii();
    s += typeLength;
    s += std::strspn(s, "; \t\r\n");
    StringBuffer rest(s);
    // Blanks can go from the whole text because quoted values are held in `quoted` and come back
    // with theirs in readParams.
    rest.removeCharOccurances(' ');
    rest.removeCharOccurances('\t');
    const std::vector<Param> params = readParams(rest.getString(), quoted);

    StringBuffer v;
    bool extended = false;
    if (paramValue(params, "protocol", v, extended))
        setLower(m_protocol, v);
    if (paramValue(params, "micalg", v, extended))
        setLower(m_micalg, v);
    if (paramValue(params, "smime-type", v, extended))
        setLower(m_smimeType, v);
    if (paramValue(params, "type", v, extended))
        setLower(m_typeParam, v);
    // Kept in its own case, unlike the values above: splitMultipart compares the boundary byte for
    // byte with the delimiter lines.
    if (paramValue(params, "boundary", v, extended))
        m_boundary.setSb(v);
    if (paramValue(params, "charset", v, extended))
        m_charset.setByName(v.getString());
    if (paramValue(params, "name", v, extended))
        m_name.setSb(v);
}

// Rereads the disposition and the file name from the header; both end up empty when the field is
// absent. Also the last step of setDispositionAndFilename, so the members hold what a reader of
// the field would see.
void MimeMessage2::refreshDisposition() {
    m_disposition.clear();
    m_filename.clear();
    StringBuffer value;
    getHeaderFieldUtf8("content-disposition", value);
    ParamString quoted;
    quoted.setString(value.getString());
    StringBuffer text(quoted.getString());
    text.removeCharOccurances(' ');
    text.removeCharOccurances('\t');
    const char *s = text.getString();
    const size_t length = std::strcspn(s, ";");
    m_disposition.appendN(s, static_cast<int>(length));
    s += length;
    while (*s == ';')
        ++s;
    const std::vector<Param> params = readParams(s, quoted);
    StringBuffer v;
    bool extended = false;
    if (paramValue(params, "filename", v, extended)) {
        m_filename.setSb(v);
        // Only a plain value has its inner blanks tidied; blanks in an RFC 2231 value were encoded
        // on purpose and stay as decoded.
        if (!extended)
            m_filename.trimInsideSpaces();
    }
}

namespace {

// Reads a field that has one value and ignores any parameters after it. The second trim takes the
// blanks that stood before the semicolon: " base64 ; x=y" ends as "base64".
void readSimpleValue(const MimeMessage2 &node, const char *field, StringBuffer &out) {
    out.clear();
    node.getHeaderFieldUtf8(field, out);
    out.trimWhitespace();
    out.chopAtFirstChar(';');
    out.trimWhitespace();
}

} // namespace

void MimeMessage2::refreshContentId() {
    readSimpleValue(*this, "content-id", m_contentId);
}

void MimeMessage2::refreshEncoding() {
    readSimpleValue(*this, "content-transfer-encoding", m_encoding);
}

// Appends the value in quotes, or bare when onlyWhenNeeded is set and the value is a plain token:
// then abc stays abc, while a=b becomes "a=b". An empty value is never a token and is written as a
// pair of quotes.
void MimeMessage2::appendQuotedParam(StringBuffer &out, const StringBuffer &value,
                                     bool onlyWhenNeeded) {
    bool token = value.getSize() > 0;
    for (int i = 0; i < value.getSize() && token && onlyWhenNeeded; ++i) {
        const unsigned char c = static_cast<unsigned char>(value.charAt(i));
        // Controls, blanks, bytes from 0x7F up and the listed separators each force quotes; the
        // loop stops at the first such byte.
        token = c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?=", c);
    }
    if (onlyWhenNeeded && token) {
        out.appendSb(value);
        return;
    }
    out.appendChar('"');
    out.appendSb(value);
    out.appendChar('"');
}

// Writes the whole Content-Type field from the members, so a parameter that has no member is lost
// on a rebuild. With asciiDefault, a text type without a charset is written with us-ascii.
void MimeMessage2::buildContentType(bool asciiDefault) {
    // A copy, so that the us-ascii default goes into the header only and m_charset still shows
    // that no charset was set.
    Charset charset;
    charset.copy(m_charset);
    if (asciiDefault && strnicmpNullSafe(m_contentType.getString(), "text", 4) == 0 &&
        charset.getCodePage() == 0)
        charset.setByName("us-ascii");
    StringBuffer v(m_contentType);
    if (charset.getCodePage() != 0) {
        v.append("; charset=\"");
        v.append(charset.getName());
        v.append("\";");
    } else {
        v.append(";");
    }
    // Empty values are left out. Each piece supplies its own lead and ends in one ';', which lets
    // any of them be the last.
    auto quotedParam = [&v](const char *lead, const StringBuffer &value) {
        if (value.getSize() == 0)
            return;
        v.append(lead);
        appendQuotedParam(v, value);
        v.appendChar(';');
    };
    auto bareParam = [&v](const char *lead, const StringBuffer &value) {
        if (value.getSize() == 0)
            return;
        v.append(lead);
        v.appendSb(value);
        v.appendChar(';');
    };
    quotedParam(" type=", m_typeParam);
    quotedParam("\r\n\tboundary=", m_boundary);
    quotedParam("\r\n\tname=", m_name);
    quotedParam("\r\n\tprotocol=", m_protocol);
    bareParam("\r\n\tmicalg=", m_micalg);
    bareParam("\r\n\tsmime-type=", m_smimeType);
    if (m_formatFlowed && m_contentType.equalsIgnoreCase("text/plain"))
        v.append("\r\n\tformat=flowed;");
    v.trimWhitespace();
    // Takes off the separator left by the last piece: text/plain with no charset, no default and
    // no parameters is "text/plain;" here and becomes "text/plain".
    if (v.lastChar() == ';') {
        v.shorten(1);
        v.trimWhitespace();
    }
    m_header.replaceField("content-type", v.getString());
}

// Replaces all the parameter members at once, null clearing the one it stands for; m_formatFlowed
// is not among them and keeps its state. The header is unchanged until buildContentType runs.
void MimeMessage2::storeContentTypeParams(const char *contentType, const char *name,
                                          const char *protocol, const char *micalg,
                                          const Charset &charset, const char *boundary,
                                          const char *smimeType, const char *typeParam) {
    m_contentType.setString(contentType ? contentType : "");
    m_name.setString(name ? name : "");
    m_protocol.setString(protocol ? protocol : "");
    m_micalg.setString(micalg ? micalg : "");
    m_charset.copy(charset);
    m_boundary.setString(boundary ? boundary : "");
    m_smimeType.setString(smimeType ? smimeType : "");
    m_typeParam.setString(typeParam ? typeParam : "");
}

void MimeMessage2::setContentTypeParams(const char *contentType, const char *name,
                                        const char *protocol, const char *micalg,
                                        const Charset &charset, const char *boundary,
                                        const char *smimeType, const char *typeParam) {
    storeContentTypeParams(contentType, name, protocol, micalg, charset, boundary, smimeType,
                           typeParam);
    buildContentType(true);
}

// As setContentTypeParams, but a text type without a charset is written without one.
void MimeMessage2::setContentTypeParamsRaw(const char *contentType, const char *name,
                                           const char *protocol, const char *micalg,
                                           const Charset &charset, const char *boundary,
                                           const char *smimeType, const char *typeParam) {
    storeContentTypeParams(contentType, name, protocol, micalg, charset, boundary, smimeType,
                           typeParam);
    buildContentType(false);
}

namespace {

void setTrimmed(StringBuffer &target, const char *text) {
    target.setString(text ? text : "");
    target.trimWhitespace();
}

} // namespace

// Changes the type alone; a boundary, name or other parameter already cached is written out again
// with the new type.
void MimeMessage2::setContentType(const char *contentType) {
    m_contentType.setString(contentType ? contentType : "");
    buildContentType(true);
}

void MimeMessage2::setContentTypeWithParam(const char *contentType, const Charset &charset) {
    m_contentType.setString(contentType ? contentType : "");
    m_charset.copy(charset);
    buildContentType(true);
}

void MimeMessage2::setCharset(const Charset &charset) {
    m_charset.copy(charset);
    buildContentType(true);
}

// Also called by decodeLeafText, which relabels a part this way once its text was read as
// windows-1252.
void MimeMessage2::setCharsetByName(const char *name) {
    m_charset.setByName(name);
    buildContentType(true);
}

// Changes the cached value and the header field only. splitMultipart calls it after mapping the
// bytes of an 8-bit boundary to ASCII.
void MimeMessage2::setBoundary(const char *boundary) {
    setTrimmed(m_boundary, boundary);
    buildContentType(true);
}

// Passes false, so naming a text part that has no charset does not add us-ascii to its header.
void MimeMessage2::setName(const char *name) {
    setTrimmed(m_name, name);
    buildContentType(false);
}

void MimeMessage2::setProtocol(const char *protocol) {
    setTrimmed(m_protocol, protocol);
    buildContentType(true);
}

void MimeMessage2::setMicalg(const char *micalg) {
    setTrimmed(m_micalg, micalg);
    buildContentType(true);
}

void MimeMessage2::setSmimeType(const char *smimeType) {
    m_smimeType.setString(smimeType ? smimeType : "");
    buildContentType(true);
}

void MimeMessage2::setTypeParam(const char *typeParam) {
    setTrimmed(m_typeParam, typeParam);
    buildContentType(true);
}

// An unchanged flag leaves the header as it is. The flag shows in the field only while the type is
// exactly text/plain, but it is remembered for other types.
void MimeMessage2::setFormatFlowed(bool flag) {
    if (flag == m_formatFlowed)
        return;
    m_formatFlowed = flag;
    buildContentType(true);
}

void MimeMessage2::setEncoding(const char *encoding) {
    m_encoding.setString(encoding ? encoding : "");
    m_header.replaceField("content-transfer-encoding", m_encoding.getString());
    // Reading back leaves m_encoding trimmed and cut at the first semicolon, the same as after
    // loading a message.
    refreshEncoding();
}

// Replaces the whole field. With both arguments null or empty the field is removed and the reread
// clears the members. The arguments are read again after m_disposition and m_filename are
// overwritten, so they must not point into those members.
void MimeMessage2::setDispositionAndFilename(const char *disposition, const char *filename) {
    const bool noDisposition = !disposition || !*disposition;
    const bool noFilename = !filename || !*filename;
    if (noDisposition && noFilename) {
        m_header.removeField("content-disposition");
        refreshDisposition();
        return;
    }
    m_disposition.setString(disposition ? disposition : "");
    m_filename.setString(filename ? filename : "");
    m_filename.trimInsideSpaces();
    StringBuffer v(disposition);
    if (!noFilename) {
        v.append("; filename=\"");
        v.append(filename);
        v.appendChar('"');
    }
    m_header.replaceField("content-disposition", v.getString());
    refreshDisposition();
}

// Keeps the current disposition and falls back to "attachment" when there is none, so a file name
// does not stand without one. A null or empty name drops the file name, and the whole field too if
// no disposition is set.
void MimeMessage2::setFilename(const char *filename) {
    StringBuffer disposition(m_disposition);
    disposition.trimWhitespace();
    if (filename && *filename && disposition.getSize() == 0)
        disposition.setString("attachment");
    setDispositionAndFilename(disposition.getString(), filename);
}

// Keeps the current file name with the new disposition; null or empty removes the whole field,
// file name included.
void MimeMessage2::setDisposition(const char *disposition) {
    if (!disposition || !*disposition) {
        m_header.removeField("content-disposition");
        refreshDisposition();
        return;
    }
    // A copy, because the call below overwrites m_filename before it has finished with its
    // argument.
    StringBuffer filename(m_filename);
    filename.trimWhitespace();
    setDispositionAndFilename(disposition, filename.getString());
}

} // namespace vantrel
