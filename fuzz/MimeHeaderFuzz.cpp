// libFuzzer target: header blocks through the loader, the cached content values of a part built
// from the fields, the address-list parser, and the header writer. The written text must load
// back into as many fields as were written, so that no value can start a field of its own.
#include "foundation/charsets/Charset.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "mime/address/Rfc822Address.h"
#include "mime/header/MimeField.h"
#include "mime/header/MimeHeader.h"
#include "mime/message/MimeMessage2.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    vantrel::MimeHeader header;
    header.loadMimeHeaderText(text.c_str());

    vantrel::MimeMessage2 node;
    vantrel::ExtPtrArray addresses;
    for (int i = 0; i < header.getNumFields(); ++i) {
        const vantrel::MimeField *field = header.getFieldAt(i);
        node.addHeaderField(field->getName(), field->getValue(), false);
        if (field->nameEquals("to") || field->nameEquals("cc") || field->nameEquals("from"))
            vantrel::Rfc822Address::parseAddressList(field->getValue(), addresses, (i & 1) != 0);
    }
    vantrel::Rfc822Address::parseAddressList(text.c_str(), addresses, true);
    vantrel::StringBuffer out;
    for (int i = 0; i < addresses.getSize(); ++i) {
        const auto *a = addresses.elementAtT<vantrel::Rfc822Address>(i);
        a->appendFormattedDecoded(out);
        a->toXml(out);
    }
    addresses.removeAllObjects();
    node.refreshAllCached();
    out.clear();
    node.getName(out);
    node.getFilename(out);
    node.getBoundary(out);
    (void)node.isMultipartSigned();
    (void)node.isEnvelopedData();

    // The input length picks the charset the header is written in.
    static const char *const kCharsets[] = {nullptr,       "utf-8",  "iso-8859-1", "shift_jis",
                                            "iso-2022-jp", "koi8-r", "utf-16"};
    vantrel::Charset charset;
    if (const char *name = kCharsets[size % 7])
        charset.setByName(name);
    vantrel::StringBuffer written;
    header.getMimeHeaderText(written, nullptr, charset);
    vantrel::MimeHeader again;
    again.loadMimeHeaderText(written.getString());
    if (again.getNumFields() != header.getNumFields())
        std::abort();
    return 0;
}
