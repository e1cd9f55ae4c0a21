/*
 * Makes and reads raw deflate streams with the linked zlib, taking and returning whole strings.
 * The window bits of -15 select the raw format, without zlib header or checksum, on both sides.
 * Each function owns its stream state from init to end. Failures while compressing are reported to
 * the running test, while a rejected stream on the way back is an empty optional.
 */
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrel::test {

std::string zlibRawDeflate(const std::string &in, int level, int strategy) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
        ADD_FAILURE() << "deflateInit2 failed";
        return {};
    }
    // The bound makes room for the worst case, so that the single Z_FINISH call below can complete
    // the stream; total_out then cuts the string to what was written.
    std::string out(deflateBound(&zs, static_cast<uLong>(in.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        ADD_FAILURE() << "zlib deflate did not finish";
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string zlibRawDeflateZeros(uint64_t size) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        ADD_FAILURE() << "deflateInit2 failed";
        return {};
    }
    const std::string zeros(1u << 20, '\0');
    std::string out;
    char piece[1 << 16];
    uint64_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        const uint64_t n = std::min<uint64_t>(left, zeros.size());
        left -= n;
        // Z_FINISH goes with the last piece only: 2.5 MiB goes in as 1, 1 and 0.5 MiB. A size of 0
        // finishes at once with no input.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.data()));
        zs.avail_in = static_cast<uInt>(n);
        // A completely filled buffer may mean that more output is waiting, so deflate runs again
        // until it leaves room.
        do {
            zs.next_out = reinterpret_cast<Bytef *>(piece);
            zs.avail_out = sizeof piece;
            deflate(&zs, flush);
            out.append(piece, sizeof piece - zs.avail_out);
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

std::optional<std::string> zlibRawInflate(const std::string &in, bool requireAllInput) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[32768];
    int rc = Z_OK;
    // Z_OK means progress was made; without input or at the end zlib stops returning it.
    do {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof(buf);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof(buf) - zs.avail_out);
    } while (rc == Z_OK);
    // A stream that is cut short ends the loop with an error code other than Z_STREAM_END and is
    // rejected as well.
    const bool ok = rc == Z_STREAM_END && (!requireAllInput || zs.avail_in == 0);
    inflateEnd(&zs);
    if (!ok)
        return std::nullopt;
    return out;
}

} // namespace vantrel::test
