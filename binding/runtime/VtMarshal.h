#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/String.h>

#include "foundation/containers/DataBuffer.h"

#include <cstdint>

namespace vantrel {
class XString;
namespace platform {
struct SystemTime;
}
} // namespace vantrel

namespace Vantrel {

// The conversions of arguments and results between the public classes and the native facades.
// Every member is static.
class VtMarshal {
public:
    // Clears the XString and sets it to every code unit of the text (zero units included); null
    // and empty leave it empty. A null target does nothing. False, with the XString empty, when
    // the text is too long for it.
    static bool StringToX(const String &text, vantrel::XString *x);
    // StringToX into a new XString, for arguments whose length failure needs no separate answer
    // (the XString is then empty).
    static vantrel::XString ToX(const String &text);
    // StringToX for a path argument; also false for a path with a zero character inside, which
    // would name a different file once cut there.
    static bool PathToX(const String &path, vantrel::XString &x);
    // All code units of the text (zero units included); a null pointer gives the empty string.
    static String XToString(vantrel::XString *x);
    // Zero-terminated UTF-8, respectively bytes in the process's ANSI code page; null gives
    // the empty string.
    static String Utf8ToString(const char *utf8);
    static String AnsiToString(const char *ansi);

    // A copy of the first `count` bytes in a block from vtAlloc, released with free(). A count
    // of 0 or less, or above the array's length, becomes the length; an empty array gives null
    // with count 0. An array longer than INT32_MAX bytes gives null with count 0.
    static uint8_t *ManagedToUnmanaged(const ByteArray &data, int32_t &count);
    // A copy of `count` bytes; null or a count of 0 or less gives an empty array.
    static ByteArray UnmanagedToManaged(const void *data, int32_t count);
    static void free(void *block);

    // Byte arrays into and out of a native buffer. The append leaves the buffer unchanged and
    // returns false when the result would not fit a buffer (4 GiB - 1).
    static bool AppendToDb(const ByteArray &data, vantrel::DataBuffer &db);
    static ByteArray DbToByteArray(const vantrel::DataBuffer &db);
    // The bytes from `start`, at most `count` of them; empty when `start` is at or past the end.
    static ByteArray DbToByteArray(const vantrel::DataBuffer &db, uint32_t start, uint32_t count);
    // Points the buffer at the array's bytes without copying them, for an engine that only
    // reads its input; the array must outlive the buffer's use and stay unchanged. An array
    // longer than a buffer holds (4 GiB - 1) leaves the buffer empty, as AppendToDb does.
    static void BorrowIntoDb(const ByteArray &data, vantrel::DataBuffer &db);

    // The bytes `fill` writes into the buffer it is given, which starts empty over the result
    // array's own block of `room` bytes: an engine that knows its result's size writes straight
    // into the returned array, and nothing is copied. A result that outgrows the room moves to
    // a block of the buffer's own and is copied once, as does any result when `room` is larger
    // than a buffer holds (4 GiB - 1). Empty, with the block wiped, when `fill` fails.
    template <class Fill> static ByteArray FillByteArray(uint64_t room, Fill fill) {
        // Room past what a buffer holds is not made: the engine finds out on its own.
        ByteArray bytes(static_cast<size_t>(room <= UINT32_MAX ? room : 0));
        vantrel::DataBuffer out;
        out.borrowBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!fill(out)) {
            WipeBytes(bytes);
            return ByteArray();
        }
        if (out.isBorrowed() && out.getData2() == bytes.data()) {
            bytes.resize(out.getSize());
            return bytes;
        }
        WipeBytes(bytes);
        return DbToByteArray(out);
    }
    // Zeroes the array's bytes in a way the compiler keeps.
    static void WipeBytes(ByteArray &bytes);

    // A facade's date result. Throws std::out_of_range when the record is no valid date (the
    // all-zero record, for example); the day of the week is not read.
    static DateTime SystemTimeToDateTime(const vantrel::platform::SystemTime &st);
    // A date argument: the record is zeroed and given the date and the time to the second
    // (milliseconds stay 0) and the day of the week.
    static void DateTimeToSystemTime(const DateTime &dt, vantrel::platform::SystemTime &st);
};

} // namespace Vantrel
