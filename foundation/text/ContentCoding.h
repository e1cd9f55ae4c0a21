#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {

class DataBuffer;
class LogBase;
class StringBuffer;

// Base64 (RFC 4648 alphabet, RFC 2045 line form), quoted-printable (RFC 2045) and RFC 2047
// encoded words: the transfer encodings of MIME bodies and header values.
//
// Buffers returned by the allocating members come from vtAlloc and are released with vtFree;
// they carry a zero byte after the counted length. Appending members leave what the output
// already holds. An output that would outgrow the 32-bit sizes of StringBuffer and DataBuffer
// is refused: the member returns false or null and logs when a log is given.
class ContentCoding : public VantrelObject {
public:
    ContentCoding();
    ~ContentCoding() override;

    // The number of encoded characters after which the line-breaking encoders break a line;
    // values of 10 and below become 10. 72 after construction.
    void setLineLength(int length);
    int getLineLength() const { return m_lineLength; }

    // Appends base64 in lines of getLineLength() characters (rounded up to a multiple of 4),
    // each ended by CR LF, and a closing CR LF even after a full last line. Nothing for empty
    // input.
    bool encodeBase64(const void *bytes, uint32_t length, StringBuffer &out,
                      LogBase *log = nullptr) const;
    // Appends base64 on one line.
    bool encodeBase64NoCrLf(const void *bytes, uint32_t length, StringBuffer &out,
                            LogBase *log = nullptr) const;
    // Base64 on one line in a new buffer; null (and *outLength 0) for empty input or a null
    // outLength.
    char *encodeBase64NoCrLfAlloc(const void *bytes, uint32_t length, uint32_t *outLength) const;
    // The same as a static member: the B encoding of encoded words.
    static char *encodeB(const void *bytes, uint32_t length, uint32_t *outLength);

    // Lenient decoding: blanks, TABs, CR and LF are skipped, "=" or a zero byte ends the input,
    // bytes below '+' or above 'z' count as '+' and the other non-alphabet bytes count as 127.
    // A new buffer, null for empty input or a null outLength.
    static unsigned char *decodeBase64(const char *text, uint32_t length, uint32_t *outLength);
    // Strict decoding: as above, but any byte outside the alphabet fails the decode (null, ok
    // false). *ok is true after an empty input (null result) or a successful decode.
    static unsigned char *decodeBase64Checked(const char *text, uint32_t length,
                                              uint32_t *outLength, bool *ok);
    // Appends the lenient decoding of the zero-terminated text.
    static bool decodeBase64ToSb(StringBuffer &out, const char *text, LogBase *log = nullptr);
    // Strict decoding whose result replaces the content of `out`; on failure `out` is left as
    // it was. An empty input empties `out` and succeeds.
    static bool decodeBase64ToDb(const char *text, uint32_t length, DataBuffer &out,
                                 LogBase *log = nullptr);

    // Appends the quoted-printable form, with soft line breaks after getLineLength() columns.
    // CR LF pairs stay line ends; a blank or TAB before a line end or at the end, "=", control
    // and 8-bit bytes become "=XX"; "." and "From " at a line start are escaped too, and so is
    // an "F" that would make "=FF" read back as the decoder's sign-extended form "=FFFFFFxx".
    bool encodeQuotedPrintable(const void *bytes, uint32_t length, StringBuffer &out,
                               LogBase *log = nullptr) const;
    // A new buffer with the decoded bytes. Input stops at its first zero byte; soft line
    // breaks are removed, trailing whitespace of each line is dropped, every line end becomes
    // CR LF, 8-bit bytes are kept and an "=" without two hexadecimal digits is kept as it is.
    // Null for empty input or a null outLength.
    static unsigned char *decodeQuotedPrintable(const void *bytes, uint32_t length,
                                                uint32_t *outLength);
    // The decoding replaces the content of `out`; false (and `out` unchanged) without result.
    static bool decodeQuotedPrintableToDb(const void *bytes, uint32_t length, DataBuffer &out,
                                          LogBase *log = nullptr);

    // The Q encoding of RFC 2047 in a new buffer: blank becomes "_", "=", "?", "_", controls
    // and 8-bit bytes become "=XX". Null for empty input or a null outLength.
    static char *encodeQ(const void *bytes, uint32_t length, uint32_t *outLength);
    // Q decoding; a length below 1 means up to the terminating zero. "_" is a blank, "=XX" with
    // upper-case hexadecimal digits is that byte, another "=" stays, controls, blanks, "?" and
    // 0x7F-0x9F are dropped. Null when the text is empty.
    static unsigned char *decodeQ(const char *text, int32_t length, uint32_t *outLength);

    // Appends "=?charset?B?...?=". The charset must be an RFC 2047 token; another name is
    // refused with a log entry. Nothing (and true) for empty bytes.
    static bool appendEncodedWordB(const void *bytes, uint32_t length, const char *charset,
                                   StringBuffer &out, LogBase *log = nullptr);
    // Appends "=?charset?Q?...?="; a null or empty charset is written as "utf-8".
    static bool appendEncodedWordQ(const void *bytes, uint32_t length, const char *charset,
                                   StringBuffer &out, LogBase *log = nullptr);
    // One word, B for the CJK, Thai, Turkish and Arabic charsets and Q otherwise. A value that
    // already holds "?Q?" or "?B?" in its first 100 bytes and has no bare line breaks is
    // appended as it is.
    static bool appendEncodedWord(const void *bytes, uint32_t length, const char *charset,
                                  StringBuffer &out, LogBase *log = nullptr);
    // A header value as encoded words joined by CR LF TAB, cut into pieces of at most 12 (B) or
    // 17 (Q) UTF-16 units without splitting a character; values below 24 (B) or 35 (Q) bytes
    // are one word. A charset not in the table is read as UTF-8.
    static bool encodeFoldedB(const void *bytes, uint32_t length, const char *charset,
                              StringBuffer &out, LogBase *log = nullptr);
    static bool encodeFoldedQ(const void *bytes, uint32_t length, const char *charset,
                              StringBuffer &out, LogBase *log = nullptr);

    // Replaces every encoded word of the header text by its text in UTF-8. Whitespace between
    // two adjacent encoded words is dropped; a malformed "=?" is kept as it is and the scan
    // goes on. A word whose charset cannot be converted yet stays as it is, with a log entry.
    static void decodeEncodedWordsToUtf8(StringBuffer &text, LogBase *log = nullptr);
    // Appends the text with every encoded word replaced by its raw decoded bytes.
    static bool decodeEncodedWords(const StringBuffer &text, DataBuffer &out,
                                   LogBase *log = nullptr);
    // Like decodeEncodedWordsToUtf8, but each "," that comes out of a word becomes "_COMMA_",
    // so that a decoded display name does not split an address list; `escaped` tells whether
    // that happened.
    static void decodeEncodedWordsEscapeCommas(StringBuffer &text, bool &escaped,
                                               LogBase *log = nullptr);

    // Appends the [start, end) offsets of each encoded word of the header text, as the decoders
    // above find them, so that a caller can treat the bytes outside the words apart.
    static void findEncodedWords(const char *text, size_t length,
                                 std::vector<std::pair<size_t, size_t>> &words);

private:
    bool encodeBase64Lines(const void *bytes, uint32_t length, int lineLength, StringBuffer &out,
                           LogBase *log) const;

    int m_lineLength = 72;
};

} // namespace vantrel
