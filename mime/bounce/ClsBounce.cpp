/*
 * Examines one e-mail for signs of a bounce and keeps the outcome for later reading. MIME text and
 * .eml files are first parsed into a temporary ClsEmail, so they all end in CheckEmail, which
 * overwrites the stored type, address and examined text together.
 */
#include "include/mime/ClsBounce.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "include/mime/ClsEmail.h"
#include "mime/bounce/BounceCheck.h"

namespace vantrel {

ClsBounce::ClsBounce() = default;

ClsBounce::~ClsBounce() = default;

// True means the e-mail was examined, not that it is a bounce; the verdict is in m_bounceType.
bool ClsBounce::CheckEmail(ClsEmail &email) {
    StringBuffer address;
    StringBuffer data;
    BounceCheck check;
    m_bounceType = check.checkEmail(*email.getEmail2(), address, data);
    m_bounceAddr.setFromUtf8(address.getString());
    m_bounceData.setFromUtf8N(data.getString(), data.getSize());
    return true;
}

bool ClsBounce::CheckMime(XString &mime) {
    ClsEmail email;
    email.SetFromMimeTextX(mime, true);
    return CheckEmail(email);
}

bool ClsBounce::ExamineEml(XString &path) {
    DataBuffer bytes;
    // An unreadable file returns before CheckEmail, so the results of the previous examination
    // stay.
    if (!bytes.loadFileAnsi(path.getAnsi(), nullptr))
        return false;
    StringBuffer mime;
    mime.appendN(bytes.getData2(), static_cast<int>(bytes.getSize()));
    ClsEmail email;
    email.SetFromMimeText(mime, true);
    return CheckEmail(email);
}

void ClsBounce::get_BounceAddr(XString &out) const {
    out.copyFromX(m_bounceAddr);
}

void ClsBounce::get_BounceData(XString &out) const {
    out.copyFromX(m_bounceData);
}

} // namespace vantrel
