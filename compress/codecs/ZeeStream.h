// Raw deflate stream (RFC 1951): no zlib or gzip header, no trailer.
#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;
class ZeeDeflateState;

// The stream record of the deflate compressor: the caller points nextIn/availIn at input and
// nextOut/availOut at free output space, and each deflate() step takes and gives what it can.
// One stream compresses one data stream; there is no reset. Compressing a whole buffer:
//   ZeeStream zs(6); zs.setLevel(6);                      // level 0-9
//   zs.nextIn = data; zs.availIn = size;                  // all input at once
//   bool done = false;
//   while (!done) { zs.nextOut = buf; zs.availOut = sizeof buf;
//       if (!zs.deflate(true, done)) break; out.append(buf, sizeof buf - zs.availOut); }
class ZeeStream {
public:
    static constexpr uint8_t kCheckByte = 0x6E;
    // Values of `status`.
    static constexpr int32_t kStatusBusy = 113;
    static constexpr int32_t kStatusFinished = 666;

    // Creates the compressor for the level (0 stores; 1-9; anything else acts as 6).
    explicit ZeeStream(int32_t level);
    virtual ~ZeeStream();
    ZeeStream(const ZeeStream &) = delete;
    ZeeStream &operator=(const ZeeStream &) = delete;

    // Stores the level in the compressor (below 0 or above 9 becomes 6) and returns `level`.
    // The match parameters and the block routine stay those of the constructor's level.
    int32_t setLevel(int32_t level);

    // One compression step; `finish` is true from the call that hands over the last input on.
    // Returns false (and logs into `log` when given) when the step refused to run: no state,
    // null pointers, no output space, input after the end, or nothing to do without finish.
    // `done` becomes true only once the whole stream, final block included, is delivered.
    bool deflate(bool finish, bool &done, LogBase *log = nullptr);

    uint32_t getAvailIn() const;
    uint32_t getAvailOut() const;

    // Moves up to `wanted` input bytes to `dest`; returns how many were moved.
    uint32_t readInput(uint8_t *dest, uint32_t wanted);
    // Copies as much pending compressed output as fits to nextOut.
    void flushPending();

    int32_t status = kStatusBusy;
    // Owned; null when it could not be allocated (every step then fails).
    ZeeDeflateState *state = nullptr;
    const uint8_t *nextIn = nullptr;
    uint32_t availIn = 0;
    uint8_t *nextOut = nullptr;
    uint32_t availOut = 0;

private:
    uint8_t m_magic = kCheckByte;
};

} // namespace vantrel
