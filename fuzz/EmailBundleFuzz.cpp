// libFuzzer target: XML text loaded into an e-mail bundle, the bundle sorted, written as XML
// and that XML loaded into a second bundle. The bundle's own XML must load; it may hold fewer
// e-mails, since an e-mail without header fields or body has no XML form.
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmailBundle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::XString text;
    text.setFromUtf8N(reinterpret_cast<const char *>(data), static_cast<int>(size));
    vantrel::ClsEmailBundle bundle;
    if (!bundle.LoadXmlStringX(text) || bundle.get_MessageCount() == 0)
        return 0;
    // The input length picks the sort and its direction.
    switch (size % 4) {
    case 0:
        bundle.SortBySubject((size & 4) != 0);
        break;
    case 1:
        bundle.SortBySender((size & 4) != 0);
        break;
    case 2:
        bundle.SortByRecipient((size & 4) != 0);
        break;
    default:
        bundle.SortByDate((size & 4) != 0);
        break;
    }
    vantrel::XString xml;
    bundle.GetXmlX(xml);
    vantrel::ClsEmailBundle again;
    if (!again.LoadXmlStringX(xml) || again.get_MessageCount() > bundle.get_MessageCount())
        std::abort();
    return 0;
}
