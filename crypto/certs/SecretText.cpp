#include "crypto/certs/SecretText.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/SecureZero.h"

namespace vantrel {

namespace {

void wipeBytes(const void *bytes, int count) {
    if (count > 0)
        platform::secureWipe(const_cast<void *>(bytes), static_cast<size_t>(count));
}

} // namespace

void wipeText(StringBuffer &text) {
    wipeBytes(text.getString(), text.getSize());
    text.clear();
}

void wipeXString(XString &text) {
    wipeBytes(text.getUtf8SbRaw().getString(), text.getUtf8SbRaw().getSize());
    wipeBytes(text.getAnsiSbRaw().getString(), text.getAnsiSbRaw().getSize());
    const DataBuffer &units = text.getUnicodeDbRaw();
    wipeBytes(units.getData2(), static_cast<int>(units.getSize()));
    text.clear();
}

} // namespace vantrel
