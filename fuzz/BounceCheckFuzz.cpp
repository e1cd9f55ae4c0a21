// libFuzzer target: the bounce classifier over an e-mail parsed from the input's MIME text. The
// type must be one the classifier gives; type 0 comes with empty texts.
#include "foundation/text/StringBuffer.h"
#include "include/mime/ClsEmail.h"
#include "mime/bounce/BounceCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    vantrel::StringBuffer mime;
    mime.appendN(data, static_cast<int>(size));
    vantrel::ClsEmail email;
    email.SetFromMimeText(mime, (size & 1) != 0);
    vantrel::BounceCheck check;
    if (size & 2)
        check.setAutoResponderSenders("auto@responder.example", nullptr);
    vantrel::StringBuffer address, text;
    const int type = check.checkEmail(*email.getEmail2(), address, text);
    switch (type) {
    case 0: case 1: case 2: case 3: case 6: case 7: case 9: case 10: case 11: case 12:
        break;
    default:
        std::abort();
    }
    if (type == 0 && (address.getSize() != 0 || text.getSize() != 0))
        std::abort();
    return 0;
}
