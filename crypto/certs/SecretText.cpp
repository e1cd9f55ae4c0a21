/*
 * Overwrites secrets held in text and data objects with zeros before emptying them, because
 * clearing alone need not erase the bytes.
 */
#include "crypto/certs/SecretText.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/crypto/SecureZero.h"

namespace vantrel {

namespace {

// A count of zero or less does nothing; cast to size_t, a negative one would become a huge length.
void wipeBytes(const void *bytes, int count) {
    if (count > 0)
        platform::secureWipe(const_cast<void *>(bytes), static_cast<size_t>(count));
}

} // namespace

void wipeText(StringBuffer &text) {
    // The whole block: a shorter text set over a longer one leaves the rest behind its end.
    if (text.getBufferSize() > 0)
        wipeBytes(text.pCharAt(0), text.getBufferSize());
    text.clear();
}

void wipeData(DataBuffer &buffer) {
    if (buffer.getData2())
        platform::secureWipe(buffer.getData2(), buffer.getCapacity());
    buffer.clear();
}

// The password may be held as UTF-8, ANSI and Unicode units at once, so each form is wiped, and
// that has to happen before clear drops them.
void wipeXString(XString &text) {
    wipeBytes(text.getUtf8SbRaw().getString(), text.getUtf8SbRaw().getSize());
    wipeBytes(text.getAnsiSbRaw().getString(), text.getAnsiSbRaw().getSize());
    const DataBuffer &units = text.getUnicodeDbRaw();
    wipeBytes(units.getData2(), static_cast<int>(units.getSize()));
    text.clear();
}

} // namespace vantrel
