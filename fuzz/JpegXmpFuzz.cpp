// libFuzzer target: the JPEG walks of the XMP container (load, an edit, save to memory, the
// saved image loaded again with the same packets). Seeds: the files of
// tests/data/xmp/make-fixtures.sh at 16 x 8 pixels (fuzz/corpus/jpeg).
#include "fuzz/XmpFuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return vantrel::fuzz::runXmpTarget(data, size, "jpg");
}
