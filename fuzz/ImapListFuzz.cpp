// The IMAP facade's text parsers from arbitrary bytes: the lines of a LIST answer into mailboxes,
// an RFC 822 date into APPEND's date-time, and a text as a mailbox name and as search criteria.
// Mailbox names on the wire are always 7-bit, and a date-time is empty or names its month.
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "include/mail/ClsImap.h"
#include "include/mail/ClsMailbox.h"
#include "include/mail/ClsMailboxes.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    ExtPtrArray lines;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        end = end == std::string::npos ? bytes.size() : end + 1;
        lines.append(new StringBuffer(bytes.data() + at, static_cast<int>(end - at), 0));
        at = end;
    }
    ClsMailboxes boxes;
    ClsImap::parseListAnswer(lines, boxes);
    lines.removeAllObjects();
    for (int i = 0; i < boxes.getCount(); ++i) {
        StringBuffer wire;
        ClsImap::encodeMailboxName(boxes.getMailbox(i)->getName().getString(), wire);
        if (!wire.is7bit())
            __builtin_trap();
    }

    const std::string text = bytes.substr(0, bytes.find('\0'));
    StringBuffer date;
    ClsImap::appendDate(text.c_str(), date);
    if (date.getSize() > 0 && !date.containsChar('-'))
        __builtin_trap();
    StringBuffer wire;
    ClsImap::encodeMailboxName(text.c_str(), wire);
    if (!wire.is7bit())
        __builtin_trap();
    StringBuffer criteria;
    StringBuffer charset;
    ClsImap::searchCriteria(text.c_str(), criteria, charset);
    return 0;
}
