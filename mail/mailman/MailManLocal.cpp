// The mail manager's local sources: mbox files (the "From " separated form, RFC 4155) and the
// library's XML bundle form.
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "mail/mailman/MailMan.h"
#include "mime/bundle/MailBundle.h"
#include "mime/bundle/XmlToBundle.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

namespace {

bool startsWithNoCase(const char *text, const char *prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// An mbox message is text from anywhere: the library's own "VTX-" and "VTZ-" fields, which
// steer sending and mark header-only fetches, are not taken from it.
void dropLibraryFields(Email2 &email) {
    std::vector<std::string> names;
    for (int i = 0; i < email.getNumHeaderFields(); ++i) {
        StringBuffer name;
        if (email.getHeaderNameAt(i, name) &&
            (startsWithNoCase(name.getString(), "VTX-") || startsWithNoCase(name.getString(), "VTZ-")))
            names.emplace_back(name.getString());
    }
    for (const std::string &name : names)
        email.removeHeaderField(name.c_str());
    email.setFileDistListFromText(false);
}

// The bytes with every NUL made a line end and every line end made CR LF. A CR is dropped
// whether or not an LF follows it. Runs without those three bytes are copied whole.
// `buffer` receives the text, which the returned view covers.
std::string_view normalizeLineEnds(const unsigned char *data, size_t size,
                                   std::unique_ptr<char[]> &buffer) {
    if (size == 0)
        return {};
    // At most two bytes out for each byte in; the buffer is written once, never cleared.
    buffer.reset(new char[size * 2]);
    char *to = buffer.get();
    const unsigned char *p = data;
    const unsigned char *const end = data + size;
    while (p < end) {
        const unsigned char *run = p;
        while (p < end && *p != '\n' && *p != '\r' && *p != 0)
            ++p;
        std::memcpy(to, run, static_cast<size_t>(p - run));
        to += p - run;
        if (p == end)
            break;
        if (*p != '\r') {
            *to++ = '\r';
            *to++ = '\n';
        }
        ++p;
    }
    return std::string_view(buffer.get(), static_cast<size_t>(to - buffer.get()));
}

} // namespace

MailBundle *MailMan::loadMbxFile(const char *path, bool unwrap, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    DataBuffer data;
    if (!data.loadFileAnsi(path, &lg)) {
        logFilter(lg);
        return new MailBundle();
    }
    return loadMbxData(data, unwrap, &lg);
}

MailBundle *MailMan::loadMbxData(const DataBuffer &data, bool unwrap, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    logFilter(lg);
    auto bundle = std::make_unique<MailBundle>();
    std::unique_ptr<char[]> buffer;
    const std::string_view text = normalizeLineEnds(data.getData2(), data.getSize(), buffer);
    if (text.empty())
        return bundle.release();

    // A message starts at offset 0 and at the "F" of every CR LF "From "; the CR LF stays with
    // the message before.
    static const char kSeparator[] = "\r\nFrom ";
    size_t start = 0;
    while (start < text.size()) {
        const size_t next = text.find(kSeparator, start);
        const size_t end = next == std::string_view::npos ? text.size() : next + 2;
        const size_t lineEnd = text.find("\r\n", start);
        // The "From " line goes; a last piece without a line end is no message.
        if (lineEnd != std::string_view::npos && lineEnd < end) {
            const size_t body = lineEnd + 2;
            StringBuffer mime;
            mime.appendN(text.data() + body, static_cast<int>(end - body));
            Email2 *email = Email2::createFromMimeText(mime, unwrap, true, &lg);
            if (email) {
                dropLibraryFields(*email);
                if (filterKeeps(*email))
                    bundle->addEmail(email);
                else
                    delete email;
            }
        }
        start = end;
    }
    return bundle.release();
}

MailBundle *MailMan::loadXmlText(const StringBuffer &xml, bool unwrap, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    MailBundle read;
    if (!readEmailsFromXml(xml, unwrap, true, read, lg))
        return nullptr;
    logFilter(lg);
    std::vector<std::unique_ptr<Email2>> emails;
    for (int i = read.getNumEmails() - 1; i >= 0; --i)
        emails.emplace_back(read.detachEmail(i));
    auto bundle = std::make_unique<MailBundle>();
    for (auto it = emails.rbegin(); it != emails.rend(); ++it) {
        if (*it && filterKeeps(**it))
            bundle->addEmail(it->release());
    }
    return bundle.release();
}

} // namespace vantrel
