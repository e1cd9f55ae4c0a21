// The Email facade: its e-mail, the charset adoption of the setters, the index look-ups and the
// operations other facades call.
#include "include/mime/ClsEmail.h"

#include "foundation/charsets/Charset.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringPair.h"
#include "foundation/text/XString.h"
#include "foundation/unicode/UnicodeInfo.h"
#include "mime/email/Email2.h"

#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

// Bytes are read as unsigned, since a plain char may be negative for 0x80 and above. Empty text
// counts as 7-bit.
bool is7bitText(const char *text) {
    for (const char *p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

// Origin of an e-mail made by the public Email class.
constexpr int32_t kOriginEmailComponent = 3;

Email2 *newComponentEmail() {
    Email2 *email = Email2::createDefault();
    if (email)
        email->setOrigin(kOriginEmailComponent);
    return email;
}

} // namespace

ClsEmail::ClsEmail() : m_email(newComponentEmail()) {}

// The facade takes ownership of the e-mail passed in and deletes it in the destructor; null gives
// a fresh default one instead.
ClsEmail::ClsEmail(Email2 *email) : m_email(email ? email : newComponentEmail()) {}

ClsEmail::~ClsEmail() {
    delete m_email;
    m_email = nullptr;
    m_replacePatterns.removeAllObjects();
}

// Creates the e-mail on demand, so the other methods go through here rather than read m_email
// directly.
Email2 *ClsEmail::getEmail2() {
    checkObject();
    if (!m_email)
        m_email = newComponentEmail();
    return m_email;
}

// Takes ownership and deletes the e-mail held so far, so pointers to its parts end here. The
// argument must not be the e-mail already held. Null keeps the current one.
void ClsEmail::install(Email2 *email) {
    if (!email)
        return;
    delete m_email;
    m_email = email;
}

void ClsEmail::getUidl(StringBuffer &out) {
    getEmail2()->getXUidl(out);
}

// Two messages without a UIDL do not count as the same, hence the size test before the comparison.
bool ClsEmail::hasSameUidl(ClsEmail &other) {
    StringBuffer mine, theirs;
    getUidl(mine);
    other.getUidl(theirs);
    return theirs.getSize() > 0 && mine.equalsSb(theirs);
}

void ClsEmail::getFrom(StringBuffer &out) {
    getEmail2()->getFromFullDecoded(out);
}

void ClsEmail::getSubject(StringBuffer &out) {
    getEmail2()->getSubject(out);
}

// Picks a charset from the text only while the target has none (code page 0) and the text has a
// byte of 0x80 or above; a charset set earlier is kept.
void ClsEmail::adoptCharset(Email2 &target, const char *utf8) {
    if (target.getCharset().getCodePage() != 0 || !utf8 || is7bitText(utf8))
        return;
    XString text;
    text.setFromUtf8(utf8);
    UnicodeInfo info;
    // The size is in bytes and analyze takes 16-bit units, hence the division by 2.
    info.analyze(text.getUnicode(), text.getSizeUnicode() / 2);
    Charset chosen;
    info.chooseCharset(chosen);
    // Setting the charset rebuilds Content-Type (and moves it last), so only a real choice is
    // set.
    if (chosen.getCodePage() != 0)
        target.setCharset(chosen);
}

// The error text is logged before or after the two values depending on valuesFirst; snprintf cuts
// it to the 96-byte buffer.
void ClsEmail::logIndexError(const char *what, const char *countName, int index, int count,
                             bool valuesFirst) {
    LogBase &log = getLog();
    char text[96];
    std::snprintf(text, sizeof text, "Index out of range: no %s at index = %d.", what, index);
    if (!valuesFirst)
        log.logError(text);
    log.logDataInt("index", index);
    log.logDataInt(countName, count);
    if (valuesFirst)
        log.logError(text);
}

// A negative index is refused before it reaches the e-mail object. The failure is logged here with
// the current count, so callers just return on null.
Email2 *ClsEmail::attachmentAt(int index) {
    Email2 *email = getEmail2();
    Email2 *part = index >= 0 ? email->getAttachment(index) : nullptr;
    if (!part)
        logIndexError("attachment", "num_attachments", index, email->getNumAttachments());
    return part;
}

Email2 *ClsEmail::relatedItemAt(int index) {
    Email2 *email = getEmail2();
    Email2 *part = index >= 0 ? email->getRelatedItem(index) : nullptr;
    if (!part)
        logIndexError("related item", "num_related_items", index, email->getNumRelatedItems());
    return part;
}

} // namespace vantrel
