// The .Z data of the classic Unix compress utility: adaptive LZW, block mode.
#pragma once
#include <cstdint>

namespace vantrel {

class DataSource;
class Output;

// The .Z stream: optionally the magic 1F 9D, one flags byte (bits 0-4 the maximum code width,
// bit 7 block mode), then codes of 9 to 16 bits packed least significant bit first, in groups
// of eight codes of one width; a width change or a CLEAR (code 256) pads out the current group.
// Both functions keep every table and counter in the call, so concurrent calls are independent.
namespace lzw {

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x9D;
// The writer's flags: maximum width 16, block mode.
constexpr uint8_t kWriterFlags = 0x90;
constexpr int kMaxWidth = 16;

} // namespace lzw

// Compresses everything the source delivers, with widths up to 16 bits and a CLEAR whenever the
// compression ratio falls once the table is full; the output equals that of `compress -c`.
// 0 on success; -1 when the output takes fewer bytes than given or a read fails.
int lzwCompress(DataSource &source, Output &output, bool withMagic);

// Expands a stream written by lzwCompress or any compress. 0 on success; -1 for a missing or
// wrong magic, a maximum width above 16, a code that names no string yet, a read error or a
// short write. The output keeps what was written before a failure. Bits at the end that make no
// whole code are ignored. Whatever the codes, the tables and the string stack are never
// accessed outside their bounds.
int lzwUncompress(DataSource &source, Output &output, bool withMagic);

} // namespace vantrel
