// DNS answer messages (RFC 1035) walked for MX records.
#include "platform/net/DnsMx.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Sorts whatever records the parser leaves, ignoring its result, and traps if a preference is
// lower than the one before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<vantrel::platform::MxRecord> records;
    vantrel::platform::parseMxAnswer(data, static_cast<int>(size), records);
    vantrel::platform::sortMxRecords(records);
    // Starting at 1 lets empty and single-record lists pass; equal preferences also pass.
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i - 1].preference > records[i].preference)
            __builtin_trap();
    return 0;
}
