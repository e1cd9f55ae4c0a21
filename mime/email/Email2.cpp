// The e-mail object: construction, header and content fields, mail data, sizes and names.
#include "mime/email/Email2.h"
#include "crypto/certs/Certificate.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "mime/address/Rfc822Address.h"
#include "mime/email/EmailTreeWalk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace vantrel {

namespace {

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// while other static objects are still being constructed.
std::mutex &mailerLock() {
    static std::mutex lock;
    return lock;
}

// The reference may be used only while mailerLock is held, as setDefaultMailer and
// getDefaultMailer do.
std::string &mailerText() {
    static std::string text = Email2::kBuiltInMailer;
    return text;
}

// The counter of generateEmlFilename: 0..999, taken and advanced in one atomic step.
std::atomic<int> g_emlCounter{0};

int takeEmlCounter() {
    int current = g_emlCounter.load();
    int next;
    do {
        // After 999 comes 0. When another thread took the number first, the failed exchange
        // reloads current, and next is worked out again from it, so two threads cannot take the
        // same step.
        next = current + 1 > 999 ? 0 : current + 1;
    } while (!g_emlCounter.compare_exchange_weak(current, next));
    return current;
}

bool startsWithNoCase(const char *text, const char *prefix) {
    return strnicmpNullSafe(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// Only the upper end is limited, which is enough for sums of sizes: 2147483648 becomes 2147483647
// rather than a negative number.
int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Makes sure the text ends in ';' before a further parameter is appended.
void endWithSemicolon(StringBuffer &text) {
    if (text.lastChar() != ';')
        text.appendChar(';');
}

// A file name parameter. Text that a quoted string cannot carry as it is (8-bit text, a quote,
// a backslash or a control byte) is written in the RFC 2231 form, name*=utf-8''%XX...: RFC 2047
// words are not allowed inside quoted strings.
void appendNameParam(StringBuffer &text, const char *lead, const char *attribute,
                     const std::string &value) {
    // The lead carries the blank or folded line break that goes before the attribute, and the
    // parameter ends in ';', which the caller strips if nothing follows. The value must be UTF-8,
    // because the extended form is labelled so.
    bool plain = true;
    for (unsigned char c : value)
        plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    endWithSemicolon(text);
    text.append(lead);
    text.append(attribute);
    if (plain) {
        text.append("=\"");
        text.append(value);
        text.append("\";");
        return;
    }
    text.append("*=utf-8''");
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : value) {
        // The bytes C3 A4 followed by ".txt" become %C3%A4.txt, and a blank becomes %20. The test
        // of c itself is needed because strchr also finds the terminating zero, which would let a
        // zero byte through unescaped.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            (c && std::strchr("!#$&+-.^_`|~", c))) {
            text.appendChar(static_cast<char>(c));
        } else {
            text.appendChar('%');
            text.appendChar(kHex[c >> 4]);
            text.appendChar(kHex[c & 15]);
        }
    }
    text.appendChar(';');
}

} // namespace

Email2::Email2() {
    platform::getSystemTime(m_date);
    minimizeMemory();
}

Email2::Email2(DefaultMessage) : Email2() {
    m_header.replaceField("MIME-Version", "1.0");
    setDateNow();
    setDefaultXMailer();
    generateMessageId();
    setContentType("text/plain", "", "", "", Charset(), "", "", "");
    setTransferEncoding("7bit");
    // replaceField puts the field at the end, so this second call moves X-Mailer behind the
    // content fields and gives the order that the class declaration promises.
    setDefaultXMailer();
    m_header.replaceField("X-Priority", "3 (Normal)");
}

Email2::~Email2() {
    // The sub-parts of the whole tree are detached into one list and deleted with empty part
    // lists, so that no destructor recurses.
    std::vector<Email2 *> pending;
    for (int i = 0; i < m_parts.getSize(); ++i)
        if (Email2 *child = getPart(i))
            pending.push_back(child);
    // The slots are emptied without deleting what they point to, since the pending list now holds
    // those nodes. The same must happen to each node before its delete, or its destructor would
    // take its children a second time.
    m_parts.removeAll();
    while (!pending.empty()) {
        Email2 *node = pending.back();
        pending.pop_back();
        for (int i = 0; i < node->m_parts.getSize(); ++i)
            if (Email2 *child = node->getPart(i))
                pending.push_back(child);
        node->m_parts.removeAll();
        delete node;
    }
    m_to.removeAllObjects();
    m_cc.removeAllObjects();
    m_bcc.removeAllObjects();
    m_signerCerts.removeAllObjects();
    m_encryptCerts.removeAllObjects();
    delete m_from;
    delete m_signingCert;
    delete m_encryptCert;
}

Email2 *Email2::createDefault() {
    return new (std::nothrow) Email2(DefaultMessage{});
}

Email2 *Email2::createStrippedDefault() {
    // The same fields as a default message with the message-level fields removed; made
    // directly, so that no Message-ID (and host-name look-up) is made only to be dropped.
    auto *part = new (std::nothrow) Email2();
    if (!part)
        return nullptr;
    part->setContentType("text/plain", "", "", "", Charset(), "", "", "");
    part->setTransferEncoding("7bit");
    return part;
}

// Works on the header alone: m_date keeps its value although the Date field goes.
void Email2::removeMessageLevelFields() {
    for (const char *name : {"Date", "X-Mailer", "X-Priority", "MIME-Version", "Message-ID"})
        m_header.removeField(name);
}

// Goes through removeHeaderField, unlike removeMessageLevelFields, so that the cached transfer
// encoding is cleared together with its field.
void Email2::removeContainerFields() {
    for (const char *name : {"X-Mailer", "Mime-Version", "Date", "Message-ID",
                             "Content-Transfer-Encoding", "X-Priority"})
        removeHeaderField(name);
}

void Email2::setDefaultMailer(const char *text) {
    std::lock_guard<std::mutex> guard(mailerLock());
    mailerText() = text ? text : kBuiltInMailer;
}

// Returns a copy made under the lock; a reference would let the caller read the text while another
// thread replaces it.
std::string Email2::getDefaultMailer() {
    std::lock_guard<std::mutex> guard(mailerLock());
    return mailerText();
}

// Covers the cached texts only; the body, the header fields and the recipient lists are left as
// they are.
void Email2::minimizeMemory() {
    for (StringBuffer *sb :
         {&m_pendingFromName, &m_contentType, &m_disposition, &m_transferEncoding, &m_contentId,
          &m_name, &m_protocol, &m_micalg, &m_boundary, &m_smimeType, &m_filename, &m_typeParam,
          &m_fallbackCharsetName, &m_signingCertText, &m_encryptCertText, &m_signedText})
        sb->minimizeMemoryUsage();
}

// Works from its own copy of the text, so the process-wide lock is not held while the header
// changes. With an empty mailer text replaceField only removes the field.
void Email2::setDefaultXMailer() {
    const std::string mailer = getDefaultMailer();
    m_header.replaceField("X-Mailer", mailer.c_str());
}

bool Email2::getHeaderField(const char *name, StringBuffer &out) const {
    return name && m_header.getField(name, out);
}

// The field value is taken as UTF-8. When the field is absent, the output keeps what it held.
bool Email2::getHeaderFieldX(const char *name, XString &out) const {
    StringBuffer value;
    if (!getHeaderField(name, value))
        return false;
    out.setFromUtf8(value.getString());
    return true;
}

bool Email2::getHeaderNameAt(int index, StringBuffer &out) const {
    return m_header.getNameAt(index, out);
}

bool Email2::getHeaderValueAt(int index, StringBuffer &out) const {
    return m_header.getValueAt(index, out);
}

void Email2::getHeaderText(StringBuffer &out) const {
    m_header.getMimeHeaderText(out, nullptr, m_charset);
}

void Email2::setHeaderField(const char *name, const char *value) {
    if (!name || !*name)
        return;
    // The value is copied before anything changes, and without CR and LF it cannot start a further
    // header line.
    StringBuffer clean(value ? value : "");
    clean.removeCharOccurances('\r');
    clean.removeCharOccurances('\n');
    const char *v = clean.getString();
    if (stricmpNullSafe(name, "Content-Transfer-Encoding") == 0)
        setTransferEncoding(v);
    else if (stricmpNullSafe(name, "Content-ID") == 0)
        setContentId(v);
    else if (stricmpNullSafe(name, "Date") == 0)
        setDate(v);
    else if (stricmpNullSafe(name, "From") == 0)
        setFrom(v);
    else if (stricmpNullSafe(name, "Reply-To") == 0)
        setReplyTo(v);
    else
        m_header.replaceField(name, v);
    // A list the caller names is the caller's own, wherever the e-mail came from.
    if (stricmpNullSafe(name, "VTX-FileDistList") == 0)
        m_fileDistListFromText = false;
    if (stricmpNullSafe(name, "VTX-Bcc") == 0)
        m_bccFieldFromText = false;
}

void Email2::removeHeaderField(const char *name) {
    if (!name)
        return;
    // The field itself goes first, for every name; the branches below then drop the state kept
    // beside it, so that getters and later rendering do not bring back a removed value.
    m_header.removeField(name);
    if (stricmpNullSafe(name, "to") == 0) {
        clearTo();
    } else if (stricmpNullSafe(name, "cc") == 0) {
        clearCc();
    } else if (stricmpNullSafe(name, "content-type") == 0) {
        // A multipart node with parts keeps its type and boundary: without them its parts
        // would be written between bare "--" lines and read back as one body.
        const bool keepMultipart = isMultipart() && getNumParts() > 0;
        for (StringBuffer *sb : {&m_name, &m_protocol, &m_micalg, &m_smimeType})
            sb->clear();
        m_charset.clear();
        m_formatFlowed = false;
        if (keepMultipart) {
            // The field was already taken out above, so it is written anew here. The boundary has
            // to survive because the sub-parts are separated by it.
            rebuildContentType();
            return;
        }
        m_contentType.clear();
        m_boundary.clear();
    } else if (stricmpNullSafe(name, "content-disposition") == 0) {
        m_disposition.clear();
        m_filename.clear();
    } else if (stricmpNullSafe(name, "content-transfer-encoding") == 0) {
        m_transferEncoding.clear();
    } else if (stricmpNullSafe(name, "content-id") == 0) {
        m_contentId.clear();
    } else if (stricmpNullSafe(name, "from") == 0) {
        m_pendingFromName.clear();
        delete m_from;
        m_from = nullptr;
    }
}

void Email2::setContentType(const char *contentType, const char *name, const char *protocol,
                            const char *micalg, const Charset &charset, const char *boundary,
                            const char *smimeType, const char *typeParam) {
    // The arguments may be this node's own cached values: copy them before clearing.
    auto copy = [](const char *text) { return std::string(text ? text : ""); };
    std::string type = copy(contentType);
    const std::string nameV = copy(name), protocolV = copy(protocol), micalgV = copy(micalg),
                      boundaryV = copy(boundary), smimeV = copy(smimeType), typeV = copy(typeParam);
    Charset cs;
    cs.copy(charset);
    // An empty type keeps the current one, so a caller can change parameters alone; a node that
    // has no type yet becomes text/plain.
    if (type.empty())
        type = m_contentType.getSize() ? m_contentType.getString() : "text/plain";
    m_contentType.setString(type.c_str());
    for (StringBuffer *sb :
         {&m_name, &m_protocol, &m_micalg, &m_boundary, &m_smimeType, &m_typeParam})
        sb->clear();

    StringBuffer text(type.c_str());
    const char *t = type.c_str();
    // A type parameter that starts with "text" also qualifies, so a multipart/related node with
    // type="text/html" carries a charset. For the types that fail this test the charset argument
    // is not used, and m_charset stays as it was.
    if (startsWithNoCase(t, "text") || startsWithNoCase(typeV.c_str(), "text") ||
        m_contentType.containsSubstringNoCase("multipart/signed") ||
        startsWithNoCase(t, "message")) {
        // Code page 0 stands for no charset. The parameter is then left out, but the cached
        // charset is still overwritten, which clears an earlier one.
        if (cs.getCodePage() != 0) {
            text.append("; charset=\"");
            text.append(cs.getName());
            text.append("\";");
        }
        m_charset.copy(cs);
    } else {
        text.appendChar(';');
    }
    // Writes one parameter and its cached field together. The fields were cleared above, so an
    // empty value leaves both the header and the cache without it. The parameters with a line
    // break and tab in their lead are folded onto lines of their own.
    auto param = [&](const std::string &value, StringBuffer &field, const char *lead, bool quoted) {
        if (value.empty())
            return;
        endWithSemicolon(text);
        text.append(lead);
        if (quoted)
            text.appendChar('"');
        text.append(value);
        text.append(quoted ? "\";" : ";");
        field.setString(value.c_str());
    };
    param(typeV, m_typeParam, " type=", true);
    param(boundaryV, m_boundary, "\r\n\tboundary=", true);
    if (!nameV.empty()) {
        appendNameParam(text, "\r\n\t", "name", nameV);
        m_name.setString(nameV.c_str());
    }
    param(protocolV, m_protocol, "\r\n\tprotocol=", true);
    param(micalgV, m_micalg, "\r\n\tmicalg=", false);
    param(smimeV, m_smimeType, "\r\n\tsmime-type=", false);
    // setFormatFlowed changes only the flag, so the header shows it after the next call of this
    // method or of rebuildContentType. Only an exact text/plain gets the parameter.
    if (m_formatFlowed && stricmpNullSafe(t, "text/plain") == 0) {
        endWithSemicolon(text);
        text.append("\r\n\tformat=flowed;");
    }
    // Each parameter ends in ';', so the last one leaves a separator with nothing behind it:
    // text/plain; charset="utf-8"; loses its final semicolon here.
    text.trimWhitespace();
    if (text.lastChar() == ';') {
        text.shorten(1);
        text.trimTrailingWhitespace();
    }
    m_header.replaceField("Content-Type", text.getString());
}

void Email2::setDisposition(const char *disposition, const char *filename) {
    m_disposition.setString(disposition ? disposition : "");
    m_filename.setString(filename ? filename : "");
    StringBuffer value(m_disposition);
    // A null filename leaves the parameter out, while an empty one is written as filename="". For
    // "attachment" and "a.txt" the value becomes attachment; filename="a.txt" once the closing
    // semicolon is cut off.
    if (filename) {
        appendNameParam(value, " ", "filename", filename);
        value.shorten(1);
    }
    m_header.replaceField("Content-Disposition", value.getString());
}

void Email2::setTransferEncoding(const char *encoding) {
    m_transferEncoding.setString(encoding ? encoding : "");
    // Only the cached value is trimmed, so comparisons need not deal with blanks; the header
    // receives the text as given.
    m_transferEncoding.trim();
    m_header.replaceField("Content-Transfer-Encoding", encoding ? encoding : "");
}

void Email2::setContentId(const char *id) {
    m_contentId.setString(id ? id : "");
    m_header.replaceField("Content-ID", id ? id : "");
}

// The texts are appended and the charset is replaced, so the caller should pass empty buffers.
void Email2::getContentTypeParams(StringBuffer &contentType, StringBuffer &name,
                                  StringBuffer &protocol, StringBuffer &micalg, Charset &charset,
                                  StringBuffer &boundary, StringBuffer &smimeType,
                                  StringBuffer &typeParam) const {
    contentType.appendSb(m_contentType);
    name.appendSb(m_name);
    protocol.appendSb(m_protocol);
    micalg.appendSb(m_micalg);
    charset.copy(m_charset);
    boundary.appendSb(m_boundary);
    smimeType.appendSb(m_smimeType);
    typeParam.appendSb(m_typeParam);
}

void Email2::getEffectiveCharset(Charset &out) const {
    if (m_charset.getCodePage() != 0)
        out.copy(m_charset);
    else if (m_header.getHeaderCodePage() != 0)
        out.setByCodePage(static_cast<int32_t>(m_header.getHeaderCodePage()));
    else
        out.clear();
}

void Email2::rebuildContentType() {
    setContentType(m_contentType.getString(), m_name.getString(), m_protocol.getString(),
                   m_micalg.getString(), m_charset, m_boundary.getString(), m_smimeType.getString(),
                   m_typeParam.getString());
}

// Passes every other cached value back unchanged, so only the type parameter differs in the
// rebuilt field.
void Email2::setContentTypeTypeParam(const char *type) {
    const StringBuffer copy(type ? type : "");
    setContentType(m_contentType.getString(), m_name.getString(), m_protocol.getString(),
                   m_micalg.getString(), m_charset, m_boundary.getString(), m_smimeType.getString(),
                   copy.getString());
}

// The charset must be stored first, because rebuildContentType reads it from m_charset. For a type
// that carries no charset parameter it is cached without showing in the header.
void Email2::setCharset(const Charset &charset) {
    m_charset.copy(charset);
    rebuildContentType();
}

void Email2::setCharsetByName(const char *name) {
    Charset cs;
    cs.setByName(name);
    setCharset(cs);
}

// Compares the prefix only, so every multipart subtype counts, including those without a test of
// their own below.
bool Email2::isMultipart() const {
    return startsWithNoCase(m_contentType.getString(), "multipart");
}

bool Email2::isMultipartMixed() const {
    return m_contentType.equalsIgnoreCase("multipart/mixed");
}

bool Email2::isMultipartAlternative() const {
    return m_contentType.equalsIgnoreCase("multipart/alternative");
}

bool Email2::isMultipartRelated() const {
    return m_contentType.equalsIgnoreCase("multipart/related");
}

bool Email2::isMultipartDigest() const {
    return m_contentType.equalsIgnoreCase("multipart/digest");
}

bool Email2::isMultipartReport() const {
    return m_contentType.equalsIgnoreCase("multipart/report");
}

bool Email2::isMultipartSigned() const {
    return m_contentType.equalsIgnoreCase("multipart/signed");
}

bool Email2::isMessageRfc822() const {
    return m_contentType.equalsIgnoreCase("message/rfc822");
}

// May give null for an empty slot, so callers test the result, as the destructor does.
Email2 *Email2::getPart(int index) const {
    return m_parts.elementAtT<Email2>(index);
}

void Email2::setBodySb(const StringBuffer &text) {
    m_body.clear();
    m_body.appendSb(text);
}

// The header receives the text as given, not one formed again from the parsed date. m_date is what
// getDateTime and generateEmlFilename use.
void Email2::setDate(const char *text) {
    DateParser::parseRfc822Date(text ? text : "", &m_date);
    m_header.replaceField("Date", text ? text : "");
}

void Email2::setDateNow() {
    StringBuffer now;
    DateParser::getCurrentDateTimeRfc822(now);
    setDate(now.getString());
}

// The counts cover a message whose S/MIME layers were removed, the content type one that still has
// them. The substring test also accepts spellings such as application/x-pkcs7-signature.
bool Email2::isReceivedSigned() const {
    return m_numSignedParts > 0 || m_contentType.containsSubstringNoCase("pkcs7-signature");
}

bool Email2::isReceivedEncrypted() const {
    return m_numEncryptedParts > 0 || m_contentType.containsSubstringNoCase("pkcs7-mime");
}

namespace {

// Moves the pointers rather than copying certificates: the final removeAll forgets them in the
// source list without deleting them, so each has one owner. The two lists must be different
// objects, or the first step would delete what is about to be moved.
void adoptCerts(ExtPtrArray &into, ExtPtrArray &from) {
    into.removeAllObjects();
    for (int i = 0; i < from.getSize(); ++i)
        if (void *cert = from.elementAt(i))
            into.append(cert);
    from.removeAll();
}

// The text and the kept certificate must describe the same certificate. Both are dropped first,
// and the copy is made only once the encoding succeeded. If the clone fails, the text remains and
// certFromText can still build a certificate from it.
void keepCert(StringBuffer &text, Certificate *&kept, const Certificate *cert, LogBase &log) {
    text.clear();
    delete kept;
    kept = nullptr;
    if (cert && cert->getEncoded(text, log))
        kept = cert->clone();
}

// Setting the text already held changes nothing, so writing back what getSigningCertText returned
// does not lose the kept certificate and its link to a private key. Any other text makes that
// certificate stale, and it is deleted.
void setCertText(StringBuffer &text, Certificate *&kept, const char *value) {
    if (text.equals(value ? value : ""))
        return;
    text.setString(value);
    delete kept;
    kept = nullptr;
}

// The text decides whether there is a certificate at all. A clone of the kept one is preferred
// because it keeps the key link; if cloning fails, the certificate is built from the text and
// lacks that link.
Certificate *certFromText(const StringBuffer &text, const Certificate *kept, LogBase &log) {
    if (text.getSize() == 0)
        return nullptr;
    if (kept)
        if (Certificate *copy = kept->clone())
            return copy;
    auto *cert = new (std::nothrow)
        Certificate(text.getString(), static_cast<uint32_t>(text.getSize()), log);
    // A missing context means the text could not be read as a certificate, so the object is
    // deleted and the caller gets null.
    if (cert && !cert->getContext()) {
        delete cert;
        return nullptr;
    }
    return cert;
}

} // namespace

void Email2::setCerts(ExtPtrArray &signers, ExtPtrArray &encryptedFor) {
    adoptCerts(m_signerCerts, signers);
    adoptCerts(m_encryptCerts, encryptedFor);
}

void Email2::setSigningCertText(const char *text) {
    setCertText(m_signingCertText, m_signingCert, text);
}

void Email2::setEncryptCertText(const char *text) {
    setCertText(m_encryptCertText, m_encryptCert, text);
}

void Email2::setSigningCertFrom(const Certificate *cert, LogBase &log) {
    keepCert(m_signingCertText, m_signingCert, cert, log);
}

void Email2::setEncryptCertFrom(const Certificate *cert, LogBase &log) {
    keepCert(m_encryptCertText, m_encryptCert, cert, log);
}

Certificate *Email2::getSigningCert(LogBase &log) const {
    return certFromText(m_signingCertText, m_signingCert, log);
}

Certificate *Email2::getEncryptCert(LogBase &log) const {
    return certFromText(m_encryptCertText, m_encryptCert, log);
}

int32_t Email2::estimateSize() const {
    int64_t total = 0;
    forEachEmailNode(this, [&](const Email2 &node) {
        // The multiplication is done in 64 bits. Ten fields and a 1000-byte body give 600 + 1000 =
        // 1600; signing makes that 3600, and encryption 3600 * 100 / 80 = 4500. The signing
        // allowance is added first so that it is scaled too. The two send flags are read from this
        // node, not from its sub-parts.
        total += int64_t{60} * node.m_header.getNumFields() + node.m_body.getSize();
    });
    if (m_sendSigned)
        total += 2000;
    if (m_sendEncrypted)
        total = total * 100 / 80;
    return clampToInt32(total);
}

int32_t Email2::getSize() const {
    // A message fetched as header only has no body to measure, so the recorded size is returned as
    // it stands and the tree is not walked.
    if (m_header.hasField("VTZ-HeaderOnly")) {
        StringBuffer size;
        m_header.getField("VTZ-Size", size);
        return size.intValue();
    }
    int64_t total = 0;
    forEachEmailNode(this, [&](const Email2 &node) {
        total += node.m_body.getSize();
        for (int i = 0; i < node.m_header.getNumFields(); ++i) {
            StringBuffer name, value;
            node.m_header.getNameAt(i, name);
            node.m_header.getValueAt(i, value);
            // The 4 stands for the colon, the blank and the CR LF: "Subject" with the value "Hi"
            // counts 7 + 2 + 4 = 13.
            total += int64_t{name.getSize()} + value.getSize() + 4;
        }
    });
    return clampToInt32(total);
}

void Email2::generateEmlFilename(StringBuffer &out) const {
    // The mask keeps the tick to the six hex digits of the format, and the counter fits in three,
    // as 999 is 3e7. A tick of 0xa1b2 with counter 7 ends the name in 00a1b2007.
    const uint32_t tick = platform::getTickCount() & 0xFFFFFF;
    // Every call pauses for at least a millisecond, which adds up when many names are made in a
    // loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int counter = takeEmlCounter();
    char name[64];
    std::snprintf(name, sizeof name, "e_%04d%02d%02d_%02d%02d%02d_%06x%03x.eml", m_date.wYear,
                  m_date.wMonth, m_date.wDay, m_date.wHour, m_date.wMinute, m_date.wSecond,
                  static_cast<unsigned>(tick), static_cast<unsigned>(counter));
    out.append(name);
}

bool Email2::hasExecutableAttachment() const {
    bool found = false;
    forEachEmailNode(this, [&](const Email2 &node) {
        // Only the text from the last dot counts, in any case: "photo.jpg.EXE" matches and
        // "setup.exe.txt" does not. The return below leaves just this node; the walk goes on to
        // the others.
        const char *dot = std::strrchr(node.m_name.getString(), '.');
        if (!dot)
            return;
        for (const char *ext : {".scr", ".vbs", ".pif", ".exe"})
            if (stricmpNullSafe(dot, ext) == 0)
                found = true;
    });
    return found;
}

// "body" is matched in any case and comes before the header, so a header field of that name cannot
// be reached here. A null name leaves the output unchanged.
void Email2::getTermValue(const char *name, StringBuffer &out) {
    if (stricmpNullSafe(name, "body") == 0)
        getFirstBodyText(this, out);
    else if (name)
        m_header.getField(name, out);
}

} // namespace vantrel
