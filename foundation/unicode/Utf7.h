// UTF-7 (RFC 2152) and the modified UTF-7 of IMAP mailbox names (RFC 3501 section 5.1.3).
#pragma once

namespace vantrel {

class DataBuffer;

// All four append to `out` and never clear it; an empty input appends nothing and returns true.
// UTF-16 text is little-endian. A leading U+FEFF is not encoded.

// UTF-16LE to UTF-7 (code page 65000). Only letters, digits, the characters '(),-./:? and blank,
// tab, CR and LF are written directly; everything else is base64-encoded, and every base64 run
// is closed with '-'. False when the input has an odd length (the final byte is not encoded).
bool encodeUtf7(const DataBuffer &utf16le, DataBuffer &out);

// UTF-7 to UTF-16LE. Converts everything; false when the input is ill-formed (a byte of 0x80 or
// more, which becomes U+FFFD, a run that gives no character, or non-zero leftover bits).
bool decodeUtf7(const DataBuffer &utf7, DataBuffer &out);

// UTF-16LE to modified UTF-7: printable ASCII other than '&' is written directly, '&' as "&-",
// everything else in runs of base64 with ',' for '/', each run closed with '-'. The result is
// pure ASCII. False when the input has an odd length.
bool encodeImapUtf7(const DataBuffer &utf16le, DataBuffer &out);

// Modified UTF-7 to UTF-16LE, with the same result rules as decodeUtf7.
bool decodeImapUtf7(const DataBuffer &imapUtf7, DataBuffer &out);

} // namespace vantrel
