// The Email facade: the plain and HTML bodies, the alternatives of multipart/alternative
// (RFC 2046 section 5.1.4), their byte forms in a named charset and the e-mail's charset.
#include "include/mime/ClsEmail.h"

#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"

#include <cstring>

namespace vantrel {

namespace {

// strlen stops at the first NUL, so text must not be null, and a body that holds a NUL ends there.
uint32_t sizeOf(const char *text) {
    return static_cast<uint32_t>(std::strlen(text));
}

// Slots for which getPart gives null are skipped. A null result therefore means that there is no
// part at all, and plainTextOf then goes on to its other rules.
Email2 *firstPart(const Email2 &node) {
    for (int i = 0; i < node.getNumParts(); ++i)
        if (Email2 *part = node.getPart(i))
            return part;
    return nullptr;
}

// The plain-text body in UTF-8 by the three rules: a report's first part, the e-mail's own text
// when it is plain or untyped, else the first text/plain alternative (false when none).
bool plainTextOf(Email2 &email, StringBuffer &out, LogBase &log) {
    if (email.isMultipartReport())
        if (Email2 *first = firstPart(email)) {
            first->getFirstBodyText(&email, out);
            return true;
        }
    const char *type = email.getContentType();
    // An empty type counts as plain text, which is also the MIME default. HasPlainTextBody repeats
    // this test, so a change here has to be made there too.
    if (!email.isMultipartAlternative() && (!*type || stricmpNullSafe(type, "text/plain") == 0)) {
        email.getFirstBodyText(&email, out);
        return true;
    }
    const int index = email.getPlainAlternativeIndex();
    // Index 0 is a valid alternative and -1 means none, hence the test against 0. With -1 the body
    // is never asked for and the result is false.
    return index >= 0 && email.getAlternativeBody(&email, index, out, &log);
}

// Works like plainTextOf but without the report rule, and an empty type does not count here: an
// e-mail with no Content-Type gives HTML only through an HTML alternative.
bool htmlOf(Email2 &email, StringBuffer &out, LogBase &log) {
    if (!email.isMultipartAlternative() && stricmpNullSafe(email.getContentType(), "text/html") == 0) {
        email.getFirstBodyText(&email, out);
        return true;
    }
    const int index = email.getHtmlAlternativeIndex();
    return index >= 0 && email.getAlternativeBody(&email, index, out, &log);
}

// The bytes converted from the named charset (ANSI) to UTF-8; a name of no code page, or of
// UTF-8, keeps them.
void toUtf8(XString &charset, const DataBuffer &data, DataBuffer &out) {
    const int32_t codePage = CharsetNaming::charsetToCodePage(charset.getAnsi());
    if (codePage == 0 || codePage == 65001) {
        out.append(data);
        return;
    }
    // For "windows-1252" the code page is 1252, so the single byte E9 (é) arrives in out as the
    // two UTF-8 bytes C3 A9.
    EncodingConvert().EncConvert(codePage, 65001, data.getData2(), data.getSize(), out);
}

} // namespace

// Asks for the first body text without looking at the content type, and leaves the line ends
// alone. GetPlainTextBodyX picks by type and gives CRLF.
void ClsEmail::get_BodyX(XString &out) {
    Email2 &email = *getEmail2();
    StringBuffer text;
    email.getFirstBodyText(&email, text);
    out.setFromUtf8(text.getString());
}

void ClsEmail::put_BodyX(XString &text) {
    Email2 &email = *getEmail2();
    const char *utf8 = text.getUtf8();
    // Runs before the Content-Type parameters are read below, so a charset set here is carried
    // over into the rebuilt type.
    adoptCharset(email, utf8);
    // Only text/html has to be turned into text/plain, since the new text is not HTML; an e-mail
    // of another type keeps its type.
    if (stricmpNullSafe(email.getContentType(), "text/html") == 0) {
        StringBuffer type, name, protocol, micalg, boundary, smimeType, typeParam;
        Charset charset;
        // setContentType takes the whole set of parameters, so they are all read first and handed
        // back unchanged. Only the type that was read is dropped, in favour of "text/plain".
        email.getContentTypeParams(type, name, protocol, micalg, charset, boundary, smimeType,
                                   typeParam);
        email.setContentType("text/plain", name.getString(), protocol.getString(),
                             micalg.getString(), charset, boundary.getString(),
                             smimeType.getString(), typeParam.getString());
    }
    email.setBodyUtf8(utf8, sizeOf(utf8), false);
}

void ClsEmail::SetHtmlBody(XString &html) {
    SetHtmlBodyFromUtf8(html.getUtf8());
}

// Replaces the HTML, then lets adoptCharset choose a charset only when neither the HTML itself nor
// the part that held it names one. Null is logged and changes nothing, while an empty string is
// set as the body but never leads to a new charset.
void ClsEmail::SetHtmlBodyFromUtf8(const char *html) {
    FacadeContext ctx(*this, "SetHtmlBodyFromUtf8");
    if (!html) {
        getLog().logError("HTML string is NULL");
        return;
    }
    Email2 &email = *getEmail2();
    StringBuffer declared;
    HtmlHelp::getCharset(StringBuffer(html), declared);
    // With no HTML alternative the e-mail itself stands in as the holder, so the charset test
    // below works for both shapes of e-mail.
    Email2 *holder = email.getHtmlAlternative();
    if (!holder)
        holder = &email;
    // Has to be read before the body is set, because the later test is about the charset the part
    // had before this call.
    const bool hadCharset = holder->getCharset().getCodePage() != 0;
    email.setHtmlBodyUtf8(html, sizeOf(html));
    // The part that held the HTML stays where it was: setting a body replaces the text of an
    // existing HTML part in place.
    if (!hadCharset && declared.getSize() == 0 && *html)
        adoptCharset(*holder, html);
}

bool ClsEmail::AddHtmlAltBodyX(XString &body) {
    return AddHtmlAlternativeBody(body.getUtf8());
}

// Keeps to one HTML alternative: an existing one gets the new text in place, otherwise a part is
// made in the e-mail's charset and handed to setAlternative. A null body counts as empty text.
// SetMbHtmlBody ends here as well.
bool ClsEmail::AddHtmlAlternativeBody(const char *body) {
    FacadeContext ctx(*this, "AddHtmlAlternativeBody");
    Email2 &email = *getEmail2();
    const char *text = body ? body : "";
    bool made = true;
    if (Email2 *html = email.getHtmlAlternative()) {
        html->setHtmlBodyUtf8(text, sizeOf(text));
    } else {
        Email2 *part = Email2::createHtmlPart(text, sizeOf(text), email.getCharset());
        made = part != nullptr;
        email.setAlternative(part);
    }
    // Looked up again because the part may exist only since the branch above. A charset is adopted
    // just for non-empty text in a part whose code page is still 0, so one that is already set
    // stays.
    Email2 *html = email.getHtmlAlternative();
    if (html && html->getCharset().getCodePage() == 0 && *text)
        adoptCharset(*html, text);
    return made;
}

// Calls adoptCharset on the whole e-mail before the part is made. AddPlainTextAltBodyUtf8 called
// directly does not take this step.
bool ClsEmail::AddPlainTextAltBodyX(XString &body) {
    Email2 &email = *getEmail2();
    adoptCharset(email, body.getUtf8());
    return AddPlainTextAltBodyUtf8(body.getUtf8());
}

// Makes a new part on each call, without first looking for an existing one as
// AddHtmlAlternativeBody does. Null counts as empty text, and false means that the part could not
// be made.
bool ClsEmail::AddPlainTextAltBodyUtf8(const char *body) {
    FacadeContext ctx(*this, "AddPlainTextAltBodyUtf8");
    const char *text = body ? body : "";
    Email2 *part = Email2::createPlainTextPart(text, sizeOf(text));
    if (!part)
        return false;
    getEmail2()->setAlternative(part);
    return true;
}

// out is set on failure too, so the caller's old text never remains beside a false result.
bool ClsEmail::GetPlainTextBodyX(XString &out) {
    StringBuffer text;
    const bool ok = GetPlainTextBodyUtf8(text);
    out.setFromUtf8(text.getString());
    return ok;
}

// The CRLF step is done here and not in plainTextOf, because GetMbPlainTextBody shares that helper
// and gives the line ends as they are stored.
bool ClsEmail::GetPlainTextBodyUtf8(StringBuffer &out) {
    FacadeContext ctx(*this, "GetPlainTextBodyUtf8");
    if (!plainTextOf(*getEmail2(), out, getLog()))
        return false;
    out.toCRLF();
    return true;
}

// Stricter than GetHtmlBodyUtf8: an HTML body that is found but empty gives false here and true
// there.
bool ClsEmail::GetHtmlBodyX(XString &out) {
    StringBuffer text;
    const bool ok = GetHtmlBodyUtf8(text);
    out.setFromUtf8(text.getString());
    return ok && text.getSize() > 0;
}

bool ClsEmail::GetHtmlBodyUtf8(StringBuffer &out) {
    FacadeContext ctx(*this, "GetHtmlBodyUtf8");
    if (!htmlOf(*getEmail2(), out, getLog()))
        return false;
    out.toCRLF();
    return true;
}

// Answers by the type and alternative rules of plainTextOf without reading any text. The report
// rule is not part of this test.
bool ClsEmail::HasPlainTextBody() {
    Email2 &email = *getEmail2();
    const char *type = email.getContentType();
    if (!email.isMultipartAlternative() && (!*type || stricmpNullSafe(type, "text/plain") == 0))
        return true;
    return email.getPlainAlternativeIndex() != -1;
}

bool ClsEmail::HasHtmlBody() {
    return getEmail2()->getHtmlAlternative() != nullptr;
}

bool ClsEmail::IsMultipartReport() {
    return getEmail2()->isMultipartReport();
}

int ClsEmail::get_NumAlternatives() {
    return getEmail2()->getNumAlternatives();
}

bool ClsEmail::GetAltBody(int index, XString &out) {
    StringBuffer text;
    const bool ok = GetAltBodyUtf8(index, text);
    out.setFromUtf8(text.getString());
    return ok;
}

// The index is not checked here; getAlternativeBody decides, and its false is passed on before the
// line ends are touched.
bool ClsEmail::GetAltBodyUtf8(int index, StringBuffer &out) {
    FacadeContext ctx(*this, "GetAltBodyUtf8");
    Email2 &email = *getEmail2();
    if (!email.getAlternativeBody(&email, index, out, &getLog()))
        return false;
    out.toCRLF();
    return true;
}

bool ClsEmail::GetAlternativeContentTypeX(int index, XString &out) {
    StringBuffer text;
    const bool ok = GetAlternativeContentType(index, text);
    out.setFromUtf8(text.getString());
    return ok;
}

bool ClsEmail::GetAlternativeContentType(int index, StringBuffer &out) {
    FacadeContext ctx(*this, "GetAlternativeContentType");
    return getEmail2()->getAlternativeContentType(index, out);
}

// A charset name without a code page is no error here: the text is then given in UTF-8.
// GetMbHtmlBody instead fails when it cannot convert to the name.
bool ClsEmail::GetMbPlainTextBody(XString &charset, DataBuffer &out) {
    FacadeContext ctx(*this, "GetMbPlainTextBody");
    out.clear();
    LogBase &log = getLog();
    StringBuffer text;
    if (!plainTextOf(*getEmail2(), text, log)) {
        log.logError("No plain-text body found. (2)");
        return false;
    }
    const int32_t codePage = CharsetNaming::charsetToCodePage(charset.getAnsi());
    if (codePage == 0 || codePage == 65001)
        out.appendSb(text);
    else
        EncodingConvert().EncConvert(65001, codePage, text.getString(),
                                     static_cast<uint32_t>(text.getSize()), out);
    return true;
}

// Converts the HTML first and then makes its charset meta agree with the new bytes. out is cleared
// at the start and filled only at the end, so it is empty whenever the result is false.
bool ClsEmail::GetMbHtmlBody(XString &charset, DataBuffer &out) {
    FacadeContext ctx(*this, "GetMbHtmlBody");
    out.clear();
    LogBase &log = getLog();
    // One cleaned form of the name serves the UTF-8 test, the conversion and the meta: " UTF-8 "
    // becomes "utf-8" and takes the branch that needs no conversion.
    StringBuffer name(charset.getAnsi());
    name.trimWhitespace();
    name.toLowerCaseAscii();
    StringBuffer html;
    if (!htmlOf(*getEmail2(), html, log))
        return false;
    StringBuffer converted;
    if (name.equals("utf-8")) {
        converted.appendSb(html);
    } else {
        DataBuffer bytes;
        if (!EncodingConvert().convertToName(65001, name.getString(), html.getString(),
                                             static_cast<uint32_t>(html.getSize()), bytes)) {
            log.logError("The charset is not known");
            log.logData("charset", name.getString());
            return false;
        }
        converted.appendDb(bytes);
    }
    StringBuffer declared;
    HtmlHelp::getCharset(converted, declared);
    // HTML that declares utf-8 but is asked for in windows-1252 loses its old meta and gets one
    // for windows-1252; HTML with no meta gets one as well. The removal must come first, or it
    // would take out the new meta too. Case is ignored, so "UTF-8" is left alone when utf-8 is
    // asked for.
    if (!declared.equalsIgnoreCase(name.getString())) {
        HtmlHelp::removeCharsetMeta(converted);
        HtmlHelp::addCharsetMeta(converted, name.getString());
    }
    out.appendSb(converted);
    return true;
}

void ClsEmail::SetMbPlainTextBody(XString &charset, const DataBuffer &data) {
    FacadeContext ctx(*this, "SetMbPlainTextBody");
    Email2 &email = *getEmail2();
    DataBuffer utf8;
    toUtf8(charset, data, utf8);
    // Beside an HTML alternative the text goes in as the plain alternative, so that the HTML is
    // not overwritten; otherwise it becomes the body.
    if (email.getHtmlAlternative())
        email.setPlainTextAlternative(utf8.getData2(), utf8.getSize());
    else
        email.setBodyUtf8(utf8.getData2(), utf8.getSize(), false);
}

void ClsEmail::SetMbHtmlBody(XString &charset, const DataBuffer &data) {
    DataBuffer utf8;
    toUtf8(charset, data, utf8);
    StringBuffer text;
    // AddHtmlAlternativeBody takes a C string and measures it with strlen, hence the step from the
    // byte buffer through a StringBuffer.
    text.appendDb(utf8);
    AddHtmlAlternativeBody(text.getString());
}

void ClsEmail::get_CharsetX(XString &out) {
    Email2 &email = *getEmail2();
    // Must run before the name is read, so that get_CharsetX reports the charset as it stands
    // after this call. Reading the property can thus touch the e-mail.
    email.adoptAlternativeCharset();
    out.setFromUtf8(email.getCharsetName());
}

// The HTML side, the plain side and the e-mail itself are set one after the other, so that all
// three are given the same name. The name is not checked here.
void ClsEmail::put_Charset(XString &name) {
    Email2 &email = *getEmail2();
    const char *ansi = name.getAnsi();
    email.setHtmlCharsetByName(ansi);
    email.setPlainCharsetByName(ansi);
    email.setCharsetByName(ansi);
}

} // namespace vantrel
