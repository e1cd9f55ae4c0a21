#pragma once

namespace vantrel {

class DataBuffer;

// The self-extractor stub that the library carries: a 32-bit Windows GUI program (built by
// tools/sfx-stub/build.sh) in the VantrelBzip2 buffer format, stored as hexadecimal text in
// pieces of 80 digits (SfxStubCarrier.cpp, generated).
class SfxRuntime {
public:
    virtual ~SfxRuntime();

    // Appends the decoded text: the compressed stub with its 8-byte header.
    static void getStub(DataBuffer &out);

private:
    // The pieces of the text, ending with a null pointer.
    static const char *const *stubPieces();
};

} // namespace vantrel
