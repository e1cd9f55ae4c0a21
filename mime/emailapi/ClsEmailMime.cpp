// The Email facade: the e-mail replaced by one read from MIME text (RFC 2045, RFC 5322) and
// given out as MIME text.
#include "include/ClsEmail.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"

namespace vantrel {

bool ClsEmail::SetFromMimeTextX(XString &mimeText, bool unwrapSecurity) {
    return SetFromMimeText(mimeText.getUtf8Sb(), unwrapSecurity);
}

bool ClsEmail::SetFromMimeText(const StringBuffer &mimeText, bool unwrapSecurity) {
    FacadeContext ctx(*this, "SetFromMimeText");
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
    Email2 &email = *getEmail2();
    email.getMime(&email, out, nullptr, &getLog(), 0, !email.isMessageRfc822());
    return true;
}

} // namespace vantrel
