#pragma once
#include "foundation/text/StringBuffer.h"
#include "mime/email/Email2.h"

#include <string>

namespace vantrel::test {

// What Python's email reads from a message, in tests/servers/pop3-box.py's describe() form:
// subject, sender, the plain body (CRs dropped, final line ends cut, line ends as "|") and a
// line per attachment with its name and decoded size.
inline std::string describeEmail(Email2 &email) {
    auto str = [](const StringBuffer &sb) {
        return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
    };
    StringBuffer subject;
    StringBuffer from;
    StringBuffer body;
    email.getSubject(subject);
    email.getFromAddress(from);
    email.getPlainTextBody(&email, body);
    std::string text;
    for (int i = 0; i < body.getSize(); ++i) {
        const char c = body.getString()[i];
        if (c != '\r')
            text += c;
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (char &c : text)
        c = c == '\n' ? '|' : c;
    std::string out = "subject: " + str(subject) + "\nfrom: " + str(from) + "\nbody: " + text + "\n";
    for (int i = 0; i < email.getNumAttachments(); ++i) {
        Email2 *part = email.getAttachment(i);
        StringBuffer name;
        part->getAttachmentFilename(name);
        out += "attachment: " + str(name) + " " + std::to_string(part->getBodyDb().getSize()) + "\n";
    }
    return out;
}

} // namespace vantrel::test
