// The Email facade: the e-mail replaced by one read from MIME text (RFC 2045, RFC 5322), an .eml
// file, its XML form or a Mime object, and given out as MIME text, Mime objects and XML.
#include "include/mime/ClsEmail.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsMime.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"

#include <memory>

namespace vantrel {

bool ClsEmail::SetFromMimeTextX(XString &mimeText, bool unwrapSecurity) {
    return SetFromMimeText(mimeText.getUtf8Sb(), unwrapSecurity);
}

bool ClsEmail::SetFromMimeText(const StringBuffer &mimeText, bool unwrapSecurity) {
    FacadeContext ctx(*this, "SetFromMimeText");
    return loadMimeText(mimeText, unwrapSecurity);
}

bool ClsEmail::loadMimeText(const StringBuffer &mimeText, bool unwrapSecurity) {
    LogBase &log = getLog();
    // A text of nothing but blanks and line ends holds no e-mail; it would replace the e-mail
    // by an empty one.
    bool blank = true;
    const char *p = mimeText.getString();
    for (int i = 0; i < mimeText.getSize() && blank; ++i)
        blank = p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n';
    if (blank) {
        log.logError("The MIME text is empty");
        log.logError("Failed to create email object from MIME text");
        return false;
    }
    Email2 *email = Email2::createFromMimeText(mimeText, unwrapSecurity, false, &log);
    if (!email) {
        log.logError("Failed to create email object from MIME text");
        return false;
    }
    install(email);
    return true;
}

bool ClsEmail::loadXmlText(const StringBuffer &xml) {
    LogBase &log = getLog();
    std::unique_ptr<MimeMessage2> tree(MimeMessage2::loadOneFromXml(xml, "mime_message", true, &log));
    if (!tree) {
        log.logError("No mime_message element in the XML");
        return false;
    }
    Email2 *email = Email2::createFromMime(tree.get(), true, false, &log);
    if (!email)
        return false;
    install(email);
    return true;
}

// The file loads add their entries to those of the previous call: no clearing, no context.
bool ClsEmail::LoadEmlX(XString &path) {
    std::unique_ptr<StringBuffer> text(StringBuffer::createFromFileX(path, getLog()));
    return text && loadMimeText(*text, true);
}

bool ClsEmail::LoadXmlX(XString &path) {
    std::unique_ptr<StringBuffer> text(StringBuffer::createFromFileX(path, getLog()));
    return text && loadXmlText(*text);
}

bool ClsEmail::LoadXmlStringX(XString &xml) {
    return loadXmlText(xml.getUtf8Sb());
}

bool ClsEmail::SetFromMimeObject(ClsMime *mime) {
    FacadeContext ctx(*this, "SetFromMimeObject");
    LogBase &log = getLog();
    if (!mime) {
        log.logError("NULL parameter");
        return false;
    }
    // The conversion changes the tree it reads (Bcc taken out, attached messages rewritten),
    // so it reads a copy: the Mime object stays as the caller left it.
    Email2 *email = nullptr;
    if (MimeMessage2 *part = mime->getCurrentPart()) {
        std::unique_ptr<MimeMessage2> copy(part->cloneViaMime(log));
        if (copy)
            email = Email2::createFromMime(copy.get(), false, false, &log);
    }
    if (!email) {
        StringBuffer text;
        if (mime->getMimeSb(text))
            email = Email2::createFromMimeText(text, false, false, &log);
    }
    if (!email) {
        log.logError("Failed to create email object from MIME object");
        return false;
    }
    install(email);
    return true;
}

void ClsEmail::GetMimeX(XString &out) {
    StringBuffer text;
    GetMime(text);
    // 8-bit text keeps one character per byte.
    if (text.is7bit())
        out.setFromUtf8(text.getString());
    else
        out.setFromAnsiN(text.getString(), text.getSize());
}

bool ClsEmail::GetMime(StringBuffer &out) {
    FacadeContext ctx(*this, "GetMime");
    renderMime(out);
    return true;
}

void ClsEmail::renderMime(StringBuffer &out) {
    Email2 &email = *getEmail2();
    email.getMime(&email, out, nullptr, &getLog(), 0, !email.isMessageRfc822());
}

ClsMime *ClsEmail::GetMimeObject() {
    FacadeContext ctx(*this, "GetMimeObject");
    StringBuffer text;
    renderMime(text);
    auto *mime = new ClsMime();
    mime->LoadMime(text);
    return mime;
}

ClsMime **ClsEmail::Decompose(int &count) {
    count = 0;
    ExtPtrArray texts; // owned StringBuffer
    getEmail2()->decompose(texts);
    const int n = texts.getSize();
    std::unique_ptr<ClsMime *[]> parts(new ClsMime *[n > 0 ? n : 1]);
    for (int i = 0; i < n; ++i) {
        auto *text = static_cast<StringBuffer *>(texts.elementAt(i));
        if (!text || text->getSize() == 0)
            continue;
        auto *mime = new ClsMime();
        if (!mime->LoadMime(*text)) {
            delete mime;
            continue;
        }
        parts[count++] = mime;
    }
    texts.removeAllObjects();
    if (count == 0)
        return nullptr;
    return parts.release();
}

void ClsEmail::GetXmlX(XString &out) {
    StringBuffer xml;
    GetXml(xml);
    out.setFromUtf8(xml.getString());
}

bool ClsEmail::GetXml(StringBuffer &out) {
    FacadeContext ctx(*this, "GetXml");
    getEmail2()->getXml(out, true, &getLog());
    return true;
}

} // namespace vantrel
