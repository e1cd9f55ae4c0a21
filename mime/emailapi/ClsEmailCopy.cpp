// The Email facade: the replacement patterns of the mail merge, copies, replies and forwards,
// and the transforms of the whole e-mail (password encryption of the bodies, link decoding,
// linked hosts).
#include "include/mime/ClsEmail.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringPair.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "mime/email/Email2.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vantrel {

// The pair still belongs to the list, so callers must not delete it or keep it after the list
// changes. They test for null, which is how an index without a pattern is noticed.
StringPair *ClsEmail::patternAt(int index) const {
    return m_replacePatterns.elementAtT<StringPair>(index);
}

// The comparison is exact, so "Name" does not find "name". The index returned holds only until the
// list changes, since SetReplacePattern moves entries; -1 means not found.
int ClsEmail::findPattern(const char *pattern) const {
    for (int i = 0; i < m_replacePatterns.getSize(); ++i)
        if (StringPair *pair = patternAt(i); pair && std::strcmp(pair->getKey(), pattern) == 0)
            return i;
    return -1;
}

bool ClsEmail::SetReplacePatternX(XString &pattern, XString &replacement) {
    return SetReplacePattern(pattern.getUtf8(), replacement.getUtf8());
}

// Keeps the keys non-empty and unique, which findPattern relies on when it stops at the first
// match. Setting A, B and then A again leaves the order B, A. A null replacement is stored as
// empty text, so the pattern is replaced by nothing.
bool ClsEmail::SetReplacePattern(const char *pattern, const char *replacement) {
    FacadeContext ctx(*this, "SetReplacePattern");
    LogBase &log = getLog();
    // The pattern is taken as it stands: blanks are a pattern too.
    if (!pattern || !*pattern) {
        log.logError("Pattern is empty");
        return false;
    }
    if (!replacement)
        replacement = "";
    log.logData("pattern", pattern);
    log.logData("replace_string", replacement);
    // A pattern set again moves to the end with its new replacement.
    const int existing = findPattern(pattern);
    // removeAt hands the pair back, so it has to be deleted here or it would leak.
    if (existing >= 0)
        delete static_cast<StringPair *>(m_replacePatterns.removeAt(existing));
    m_replacePatterns.append(new StringPair(pattern, replacement));
    return true;
}

// out is cleared before the look-up, so after a false result it is empty and not the text of an
// earlier call.
bool ClsEmail::GetReplacePatternX(int index, XString &out) {
    FacadeContext ctx(*this, "GetReplacePattern");
    out.clear();
    StringPair *pair = patternAt(index);
    if (!pair) {
        getLog().logError("No pattern at the specified index");
        getLog().logDataInt("index", index);
        return false;
    }
    out.setFromUtf8(pair->getKey());
    return true;
}

bool ClsEmail::GetReplaceStringX(int index, XString &out) {
    FacadeContext ctx(*this, "GetReplaceString");
    out.clear();
    StringPair *pair = patternAt(index);
    if (!pair) {
        char text[64];
        std::snprintf(text, sizeof text, "No replace string found at index %d", index);
        getLog().logError(text);
        return false;
    }
    out.setFromUtf8(pair->getValue());
    return true;
}

// The key is compared untrimmed, just as SetReplacePattern stored it: a pattern set with a
// trailing blank is found only with that blank.
bool ClsEmail::GetReplaceString2X(XString &pattern, XString &out) {
    FacadeContext ctx(*this, "GetReplaceString2");
    LogBase &log = getLog();
    out.clear();
    const char *key = pattern.getUtf8();
    if (!*key) {
        log.logError("Pattern is empty");
        return false;
    }
    const int at = findPattern(key);
    if (at < 0) {
        log.logError("Pattern not found");
        log.logData("pattern", key);
        return false;
    }
    // patternAt needs no null test here, as findPattern returns only an index whose pair it has
    // just read.
    out.setFromUtf8(patternAt(at)->getValue());
    return true;
}

// Two logs are in use: the list of replacements goes to this object's own log, while the cloning
// itself reports to the log passed in. The patterns stay in place, so the call can be repeated for
// the next recipient.
Email2 *ClsEmail::cloneWithReplacements(LogBase &log) {
    LogBase &own = getLog();
    for (int i = 0; i < m_replacePatterns.getSize(); ++i) {
        StringPair *pair = patternAt(i);
        if (!pair)
            continue;
        std::string text = "Replacing [";
        text += pair->getKey();
        text += "] with [";
        text += pair->getValue();
        text += "]";
        own.logInfo(text.c_str());
    }
    return getEmail2()->cloneWithReplacements(m_replacePatterns, &log);
}

// Copies the e-mail together with its patterns, so that the copy can go through a mail merge by
// itself. Null means that the inner clone failed.
ClsEmail *ClsEmail::Clone() {
    FacadeContext ctx(*this, "Clone");
    Email2 *copy = getEmail2()->clone(&getLog());
    if (!copy) {
        getLog().logError("Clone failed!");
        return nullptr;
    }
    auto *clone = new ClsEmail(copy);
    // Going through SetReplacePattern gives the copy pairs of its own in the same order, so a
    // later change or delete in one list does not reach the other.
    for (int i = 0; i < m_replacePatterns.getSize(); ++i)
        if (StringPair *pair = patternAt(i))
            clone->SetReplacePattern(pair->getKey(), pair->getValue());
    return clone;
}

// Turns a clone into the reply or forward, so this e-mail stays as it was. Unlike Clone, it does
// not carry the replacement patterns over. The context only names the call in the log.
ClsEmail *ClsEmail::replyOrForward(const char *context, bool reply) {
    FacadeContext ctx(*this, context);
    Email2 *copy = getEmail2()->clone(&getLog());
    if (!copy) {
        getLog().logError("Clone failed!");
        return nullptr;
    }
    if (reply)
        copy->makeReply();
    else
        copy->makeForward();
    return new ClsEmail(copy);
}

ClsEmail *ClsEmail::CreateReply() {
    return replyOrForward("CreateReply", true);
}

ClsEmail *ClsEmail::CreateForward() {
    return replyOrForward("CreateForward", false);
}

// Works on this object's own e-mail and not on a copy, so a caller who still needs the readable
// bodies has to call Clone first.
bool ClsEmail::AesEncryptX(XString &password) {
    FacadeContext ctx(*this, "AesEncrypt");
    return getEmail2()->aesEncryptBodies(password.getUtf8());
}

// All or nothing: a wrong password fails and leaves every body as it was.
bool ClsEmail::AesDecryptX(XString &password) {
    FacadeContext ctx(*this, "AesDecrypt");
    return getEmail2()->aesDecryptBodies(password.getUtf8(), &getLog());
}

void ClsEmail::UnSpamify() {
    getEmail2()->unSpamify();
}

ClsStringArray *ClsEmail::ExtractBaseUrls() {
    auto *list = new ClsStringArray();
    // Has to be set before the first append, so that a URL found several times is listed once.
    list->put_Unique(true);
    ExtPtrArray urls; // owned StringBuffer
    getEmail2()->extractHttpUrls(urls);
    for (int i = 0; i < urls.getSize(); ++i)
        if (StringBuffer *url = urls.elementAtT<StringBuffer>(i))
            list->appendString(url->getString());
    // The array owns the buffers, so they are freed only after the loop has read them.
    urls.removeAllObjects();
    return list;
}

} // namespace vantrel
