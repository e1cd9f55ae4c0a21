// mbox files from arbitrary bytes: each is read as it stands and with every LF made CR LF,
// which must give the same e-mails (line ends are normalised before the split).
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mail/mailman/MailMan.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vantrel;

namespace {

std::string summary(const MailBundle &bundle) {
    std::string out;
    for (int i = 0; i < bundle.getNumEmails(); ++i) {
        StringBuffer subject;
        bundle.getEmail(i)->getSubject(subject);
        out += std::string(subject.getString(), static_cast<size_t>(subject.getSize())) + "\n";
        out += std::to_string(bundle.getEmail(i)->getBodyDb().getSize()) + "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    MailMan mm;
    // The first byte chooses whether a filter runs over the messages.
    if (data[0] & 1)
        mm.setFilter("Subject like \"*a*\" or body contains \"From\"");
    LogNull log;
    DataBuffer plain;
    plain.append(data + 1, static_cast<uint32_t>(size - 1));
    DataBuffer crlf;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n')
            crlf.appendChar('\r');
        crlf.appendChar(data[i]);
    }
    std::unique_ptr<MailBundle> a(mm.loadMbxData(plain, false, &log));
    std::unique_ptr<MailBundle> b(mm.loadMbxData(crlf, false, &log));
    if (!a || !b || summary(*a) != summary(*b))
        std::abort();
    return 0;
}
