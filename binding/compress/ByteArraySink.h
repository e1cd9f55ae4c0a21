// A DataSink that fills a public ByteArray, for engines that decode straight into the array
// returned to the caller.
#pragma once
#include <Vantrel/ByteArray.h>

#include "compress/pipeline/DataSink.h"

#include <cstdint>

namespace Vantrel {

// Appends to a lent ByteArray and offers its unused end for writing in place. The array is kept
// longer than the bytes accepted (the room handed out); finish() cuts it to them.
class ByteArraySink : public vantrel::DataSink {
public:
    explicit ByteArraySink(ByteArray &target);
    ~ByteArraySink() override;

    bool write(const void *data, uint32_t length) override;
    // The room left below 4 GiB - 1 bytes; true when that is above 0.
    bool freeSpace(uint32_t *space) override;
    // Lengthens the array (by at least half of what it holds) to make the room; null past the
    // ceiling.
    unsigned char *reserveTail(uint32_t length) override;
    bool commitTail(uint32_t length) override;

    // Drops the room behind the accepted bytes.
    void finish();

private:
    ByteArray &m_target;
    uint64_t m_used = 0;
};

} // namespace Vantrel
