// The Email facade: To, Cc and Bcc recipients, the sender, the reply address and the bounce
// address (RFC 5322 section 3.6.2 and 3.6.3).
#include "include/mime/ClsEmail.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "mime/email/Email2.h"

#include <string>

namespace vantrel {

namespace {

// Adds, counts, reads and clears the three recipient lists of the e-mail, and reads and sets its
// sender, reply and bounce addresses. The state lies in the Email2 object; the X methods convert
// between XString and UTF-8 and call either a plain overload or Email2 itself. Single recipients
// go through addOne and address lists through addList, where a List value selects the engine call.
// For a single To or Cc recipient and for the sender's text or name, adoptCharset sees the text
// before it is stored.
enum class List { To, Cc, Bcc };

// Reads the text as a zero-terminated UTF-8 string. The callers use it whether or not the read
// before it succeeded, so it must cope with an empty buffer.
void setText(XString &out, const StringBuffer &text) {
    out.setFromUtf8(text.getString());
}

// One recipient: the trimmed texts, the charset taken from a To or Cc name, the refusals.
template <class Adopt>
bool addOne(Email2 &email, LogBase &log, List list, const char *name, const char *address,
            Adopt adopt) {
    // Null counts as empty here, so a null address ends in the same refusal as a blank one. The
    // trimming works on copies and leaves the caller's strings alone.
    StringBuffer n(name ? name : ""), a(address ? address : "");
    n.trimWhitespace();
    a.trimWhitespace();
    // This runs before the address is looked at, so a call refused below has already passed its
    // name to adopt. For Bcc it is skipped, and the function AddBcc passes is empty, there only
    // because the template needs one.
    if (list != List::Bcc)
        adopt(n.getString());
    log.logData("name", n.getString());
    log.logData("address", a.getString());
    // Only the address is required; an empty name goes on to the engine.
    if (a.getSize() == 0) {
        log.logError("No Email Address was provided");
        return false;
    }
    // Whatever is neither To nor Cc falls through to Bcc, so a new List value would need its own
    // branch here and in addList.
    const bool added = list == List::To   ? email.addTo(n.getString(), a.getString())
                       : list == List::Cc ? email.addCc(n.getString(), a.getString())
                                          : email.addBcc(n.getString(), a.getString());
    if (!added) {
        // The brackets make empty or odd values visible: an empty name and the address "abc" give
        // "name = [], address = [abc]".
        std::string text = "Invalid email address: name = [";
        text += n.getString();
        text += "], address = [";
        text += a.getString();
        text += "]";
        log.logError(text.c_str());
    }
    return added;
}

// Hands a whole string of addresses to the engine, which splits it. Null and blank input are both
// refused before that, with different messages.
bool addList(Email2 &email, LogBase &log, List list, const char *addresses) {
    if (!addresses) {
        log.logError("No email addresses were provided");
        return false;
    }
    StringBuffer text(addresses);
    text.trimWhitespace();
    log.logData("addresses", text.getString());
    if (text.getSize() == 0) {
        log.logError("No Email Address was provided");
        return false;
    }
    const int parsed = list == List::To   ? email.addMultipleTo(text.getString(), &log)
                       : list == List::Cc ? email.addMultipleCc(text.getString(), &log)
                                          : email.addMultipleBcc(text.getString(), &log);
    // Only a result of 0 is a failure. A string from which the engine reports 2 addresses returns
    // true, even if other pieces of it were not usable, so true does not mean that the whole
    // string was taken.
    if (parsed == 0) {
        log.logError("No valid email addresses in the following string:");
        log.logError(text.getString());
        return false;
    }
    return true;
}

} // namespace

// Opens no log context of its own, since AddTo does so; the other X forms that add recipients
// follow the same pattern.
bool ClsEmail::AddToX(XString &name, XString &address) {
    return AddTo(name.getUtf8(), address.getUtf8());
}

bool ClsEmail::AddCCX(XString &name, XString &address) {
    return AddCC(name.getUtf8(), address.getUtf8());
}

bool ClsEmail::AddBccX(XString &name, XString &address) {
    return AddBcc(name.getUtf8(), address.getUtf8());
}

bool ClsEmail::AddTo(const char *name, const char *address) {
    FacadeContext ctx(*this, "AddTo");
    Email2 &email = *getEmail2();
    // The lambda lets the free function addOne reach adoptCharset with the name it has already
    // trimmed.
    return addOne(email, getLog(), List::To, name, address,
                  [&](const char *n) { adoptCharset(email, n); });
}

bool ClsEmail::AddCC(const char *name, const char *address) {
    FacadeContext ctx(*this, "AddCC");
    Email2 &email = *getEmail2();
    return addOne(email, getLog(), List::Cc, name, address,
                  [&](const char *n) { adoptCharset(email, n); });
}

bool ClsEmail::AddBcc(const char *name, const char *address) {
    FacadeContext ctx(*this, "AddBcc");
    return addOne(*getEmail2(), getLog(), List::Bcc, name, address, [](const char *) {});
}

bool ClsEmail::AddMultipleToX(XString &addresses) {
    return AddMultipleTo(addresses.getUtf8());
}

bool ClsEmail::AddMultipleCCX(XString &addresses) {
    return AddMultipleCC(addresses.getUtf8());
}

bool ClsEmail::AddMultipleBccX(XString &addresses) {
    return AddMultipleBcc(addresses.getUtf8());
}

// Unlike AddTo, this path makes no adoptCharset call of its own; names inside the string go
// straight to the engine.
bool ClsEmail::AddMultipleTo(const char *addresses) {
    FacadeContext ctx(*this, "AddMultipleTo");
    return addList(*getEmail2(), getLog(), List::To, addresses);
}

bool ClsEmail::AddMultipleCC(const char *addresses) {
    FacadeContext ctx(*this, "AddMultipleCC");
    return addList(*getEmail2(), getLog(), List::Cc, addresses);
}

bool ClsEmail::AddMultipleBcc(const char *addresses) {
    FacadeContext ctx(*this, "AddMultipleBcc");
    return addList(*getEmail2(), getLog(), List::Bcc, addresses);
}

void ClsEmail::ClearTo() {
    getEmail2()->clearTo();
}

void ClsEmail::ClearCC() {
    getEmail2()->clearCc();
}

void ClsEmail::ClearBcc() {
    getEmail2()->clearBcc();
}

int ClsEmail::get_NumTo() {
    return getEmail2()->getNumTo();
}

int ClsEmail::get_NumCC() {
    return getEmail2()->getNumCc();
}

int ClsEmail::get_NumBcc() {
    return getEmail2()->getNumBcc();
}

bool ClsEmail::GetToX(int index, XString &out) {
    StringBuffer text;
    const bool ok = GetTo(index, text);
    // Copied out even when the read failed, so that out does not keep an earlier recipient; the
    // caller must go by the returned flag.
    setText(out, text);
    return ok;
}

bool ClsEmail::GetCCX(int index, XString &out) {
    StringBuffer text;
    const bool ok = GetCC(index, text);
    setText(out, text);
    return ok;
}

bool ClsEmail::GetBccX(int index, XString &out) {
    StringBuffer text;
    const bool ok = GetBcc(index, text);
    setText(out, text);
    return ok;
}

bool ClsEmail::GetTo(int index, StringBuffer &out) {
    FacadeContext ctx(*this, "GetTo");
    return getEmail2()->getToFullDecoded(index, out);
}

bool ClsEmail::GetCC(int index, StringBuffer &out) {
    FacadeContext ctx(*this, "GetCC");
    return getEmail2()->getCcFullDecoded(index, out);
}

bool ClsEmail::GetBcc(int index, StringBuffer &out) {
    FacadeContext ctx(*this, "GetBcc");
    return getEmail2()->getBccFullDecoded(index, out);
}

// Builds a getter that has no way to report failure: the engine's result is dropped. Because text
// starts empty on each call, an index for which the engine writes nothing gives an empty string.
#define VT_EMAIL_TEXT_GETTER(method, engineCall)                                                   \
    void ClsEmail::method(int index, XString &out) {                                               \
        StringBuffer text;                                                                         \
        getEmail2()->engineCall(index, text);                                                      \
        setText(out, text);                                                                        \
    }

VT_EMAIL_TEXT_GETTER(GetToAddrX, getToAddr)
VT_EMAIL_TEXT_GETTER(GetCcAddrX, getCcAddr)
VT_EMAIL_TEXT_GETTER(GetBccAddrX, getBccAddr)
VT_EMAIL_TEXT_GETTER(GetToNameX, getToNameDecoded)
VT_EMAIL_TEXT_GETTER(GetCcNameX, getCcNameDecoded)
VT_EMAIL_TEXT_GETTER(GetBccNameX, getBccNameDecoded)

#undef VT_EMAIL_TEXT_GETTER

void ClsEmail::get_FromX(XString &out) {
    StringBuffer text;
    getEmail2()->getFromFullDecoded(text);
    setText(out, text);
}

void ClsEmail::put_FromX(XString &text) {
    Email2 &email = *getEmail2();
    // Comes before setFrom so that the charset is settled when the text is stored. The text is
    // passed on untrimmed, unlike in put_FromNameX.
    adoptCharset(email, text.getUtf8());
    email.setFrom(text.getUtf8());
}

void ClsEmail::get_FromNameX(XString &out) {
    StringBuffer text;
    getEmail2()->getFromNameDecoded(text);
    setText(out, text);
}

void ClsEmail::put_FromNameX(XString &name) {
    Email2 &email = *getEmail2();
    // Trimmed once, so that adoptCharset and setFromName work on the same text.
    StringBuffer trimmed(name.getUtf8());
    trimmed.trimWhitespace();
    adoptCharset(email, trimmed.getString());
    email.setFromName(trimmed.getString());
}

void ClsEmail::get_FromAddressX(XString &out) {
    StringBuffer text;
    getEmail2()->getFromAddress(text);
    setText(out, text);
}

void ClsEmail::put_FromAddressX(XString &address) {
    StringBuffer trimmed(address.getUtf8());
    trimmed.trimWhitespace();
    getEmail2()->setFromAddress(trimmed.getString());
}

void ClsEmail::get_ReplyToX(XString &out) {
    StringBuffer text;
    getEmail2()->getReplyTo(text);
    setText(out, text);
}

// Passed on as given: neither trimmed here nor shown to adoptCharset.
void ClsEmail::put_ReplyToX(XString &text) {
    getEmail2()->setReplyTo(text.getUtf8());
}

void ClsEmail::get_BounceAddressX(XString &out) {
    StringBuffer text;
    // The bounce address is simply the return-path header field, so a change made to that field by
    // other means shows here too. The call's result is ignored and text starts empty.
    GetHeaderField("return-path", text);
    setText(out, text);
}

void ClsEmail::put_BounceAddressX(XString &address) {
    getEmail2()->setHeaderField("return-path", address.getUtf8());
}

} // namespace vantrel
