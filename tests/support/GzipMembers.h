#pragma once
// gzip members (RFC 1952) written by the linked zlib, for the tests of our readers.
#include <zlib.h>

#include <cstdint>
#include <string>

namespace vantrel::test {

struct MemberSpec {
    std::string data;
    std::string extra; // FEXTRA when not empty
    std::string name;  // FNAME when not empty
    std::string comment;
    bool headerCrc = false;
    uint32_t mtime = 0;
    int level = 6;
};

// One member as zlib's gzip writer makes it (deflateInit2 with window bits 31 and the header
// of deflateSetHeader).
inline std::string gzipMember(const MemberSpec &spec) {
    z_stream zs{};
    deflateInit2(&zs, spec.level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    gz_header h{};
    std::string extra = spec.extra;
    std::string name = spec.name;
    std::string comment = spec.comment;
    h.time = spec.mtime;
    h.os = 3;
    if (!extra.empty()) {
        h.extra = reinterpret_cast<Bytef *>(extra.data());
        h.extra_len = static_cast<uInt>(extra.size());
    }
    if (!name.empty())
        h.name = reinterpret_cast<Bytef *>(name.data());
    if (!comment.empty())
        h.comment = reinterpret_cast<Bytef *>(comment.data());
    h.hcrc = spec.headerCrc ? 1 : 0;
    deflateSetHeader(&zs, &h);
    std::string out(deflateBound(&zs, static_cast<uLong>(spec.data.size())) + 1024 + extra.size() +
                        name.size() + comment.size(),
                    '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(spec.data.data()));
    zs.avail_in = static_cast<uInt>(spec.data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline std::string gzipMember(const std::string &data) {
    MemberSpec spec;
    spec.data = data;
    return gzipMember(spec);
}

// The bytes with the one at `offsetFromEnd` (1 = the last byte) changed.
inline std::string flipFromEnd(std::string s, size_t offsetFromEnd) {
    s[s.size() - offsetFromEnd] = static_cast<char>(s[s.size() - offsetFromEnd] ^ 0x01);
    return s;
}

} // namespace vantrel::test
