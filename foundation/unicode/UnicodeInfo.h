#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

class Charset;

// Counts the UTF-16 units of a text per Unicode block and picks the charset in which the text
// is best sent: none for ASCII, a Latin or single-script charset where one fits, else UTF-8.
class UnicodeInfo : public VantrelObject {
public:
    // Block indexes for getBlockCount.
    enum Block : uint32_t {
        kLatin1 = 0,
        kGreek = 1,
        kHebrew = 2,
        kArabic = 3,
        kKana = 4,
        kHangul = 5,
        kCjk = 6,
        kThai = 7,
        kCyrillic = 8,
        kLatinExtended = 9,
        kAscii = 10,
        kOther = 11,
        kBlockCount = 12
    };

    UnicodeInfo();
    ~UnicodeInfo() override;

    // Resets the counts and classifies each of the `count` units; surrogates count as other,
    // and a few punctuation, symbol and full-width ranges are counted in the total only.
    void analyze(const char16_t *text, int32_t count);
    // 0 for an index of kBlockCount or more.
    int32_t getBlockCount(uint32_t index) const;
    int32_t getTotal() const { return m_total; }
    // Sets the charset from the counts, or clears it when no charset is needed.
    void chooseCharset(Charset &out) const;

private:
    int32_t m_total = 0;
    int32_t m_counts[kBlockCount] = {};
};

} // namespace vantrel
