#pragma once

namespace vantrel {

// The texts of the whole-archive password scheme of archives written with the library's own
// ciphers: the comment is the marker, two blanks, "[", the check value in base64 and "]". The
// check value is kCheckText encrypted (algorithm 3, 256-bit key) under the archive password,
// which opening and extracting decrypt and compare before anything else is done.
struct ZipPasswordMarker {
    static constexpr char kMarker[] =
        "This Zip has been encrypted with Vantrel Zip (vantrel.example).";
    // A comment is marked when it begins with this many characters of the marker.
    static constexpr int kMarkedPrefixLength = 13;
    static constexpr char kCheckText[] = "Vantrel Zip whole-archive check!";
    static constexpr int kCheckTextLength = sizeof kCheckText - 1;
    // The cipher and key length of the check value.
    static constexpr int kCheckAlgorithm = 3;
    static constexpr int kCheckKeyBits = 256;
};

static_assert(ZipPasswordMarker::kCheckTextLength == 32);

} // namespace vantrel
