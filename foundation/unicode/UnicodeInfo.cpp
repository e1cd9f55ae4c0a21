/*
 * Sorts UTF-16 units into per-script counters and turns the counts into one charset choice. Each
 * analysis starts from zero and passes its units one by one through a range classifier; the total
 * kept beside the counters also includes units the classifier ignores. The choice reads only these
 * stored numbers, so the analysis has to run first, and it tries the narrow charsets before
 * falling back to UTF-8.
 */
#include "foundation/unicode/UnicodeInfo.h"
#include "foundation/charsets/Charset.h"

namespace vantrel {

namespace {

constexpr int kIgnored = -1;

inline bool in(char16_t u, char16_t low, char16_t high) {
    return u >= low && u <= high;
}

// The counter of one unit, or kIgnored for units that only count towards the total.
int classify(char16_t u) {
    using B = UnicodeInfo::Block;
    // The first three tests check an upper bound only, so their order matters: U+00E9 fails the
    // first and stops at the second.
    if (u < 0x80)
        return B::kAscii;
    if (u <= 0xFF)
        return B::kLatin1;
    if (u <= 0x2FF)
        return B::kLatinExtended;
    if (in(u, 0x370, 0x3FF))
        return B::kGreek;
    if (in(u, 0x400, 0x4FF))
        return B::kCyrillic;
    if (in(u, 0x590, 0x5FF))
        return B::kHebrew;
    if (in(u, 0x600, 0x6FF))
        return B::kArabic;
    if (in(u, 0xE00, 0xE7F))
        return B::kThai;
    if (in(u, 0xAC00, 0xD7AF))
        return B::kHangul;
    if (in(u, 0x4E00, 0x9FAF))
        return B::kCjk;
    if (in(u, 0x3040, 0x30FF) || in(u, 0x2F00, 0x2FDF))
        return B::kKana;
    // CJK symbols and punctuation, geometric shapes and miscellaneous symbols, combining half
    // marks and small forms, full-width forms: used with every script, so they decide nothing.
    if (in(u, 0x3200, 0x32FF) || in(u, 0x25A0, 0x26FF) || in(u, 0xFE20, 0xFE6F) ||
        in(u, 0xFF00, 0xFFEF) || in(u, 0x3000, 0x303F))
        return kIgnored;
    if (in(u, 0x3400, 0x4DBF))
        return B::kCjk;
    if (in(u, 0x1100, 0x11FF))
        return B::kHangul;
    return B::kOther;
}

} // namespace

UnicodeInfo::UnicodeInfo() = default;

UnicodeInfo::~UnicodeInfo() = default;

void UnicodeInfo::analyze(const char16_t *text, int32_t count) {
    m_total = count;
    for (int32_t &c : m_counts)
        c = 0;
    if (!text || count < 1)
        return;
    for (int32_t i = 0; i < count; ++i) {
        int block = classify(text[i]);
        if (block != kIgnored)
            ++m_counts[block];
    }
}

int32_t UnicodeInfo::getBlockCount(uint32_t index) const {
    return index < kBlockCount ? m_counts[index] : 0;
}

void UnicodeInfo::chooseCharset(Charset &out) const {
    // Ignored units are part of m_total, so ASCII text with one U+3002 fails all three equalities
    // below and ends as UTF-8.
    const int32_t ascii = m_counts[kAscii];
    const int32_t latin1 = m_counts[kLatin1];
    if (m_total <= 0 || ascii == m_total) {
        out.clear();
        return;
    }
    if (ascii + latin1 == m_total) {
        out.setByCodePage(28591);
        return;
    }
    if (ascii + latin1 + m_counts[kLatinExtended] == m_total) {
        out.setByCodePage(28592);
        return;
    }
    // kCjk is left out so that Han mixed with kana or Hangul still passes as one script: 3 kana
    // and 5 Han units give nonZero 1 and code page 932.
    const Block scripts[] = {kGreek, kHebrew, kArabic, kKana, kHangul, kThai, kCyrillic};
    int nonZero = 0;
    for (Block b : scripts)
        if (m_counts[b] != 0)
            ++nonZero;
    if (nonZero < 2) {
        struct Pick {
            Block block;
            int32_t codePage;
        };
        // The first non-zero counter wins, so kana and Hangul must stand before kCjk; Han without
        // either gives 936.
        const Pick picks[] = {{kKana, 932},     {kHangul, 949},   {kCjk, 936},
                              {kHebrew, 28598}, {kArabic, 28596}, {kCyrillic, 28595},
                              {kGreek, 28597},  {kThai, 874}};
        for (const Pick &p : picks) {
            if (m_counts[p.block] != 0) {
                out.setByCodePage(p.codePage);
                return;
            }
        }
    }
    out.setByCodePage(65001);
}

} // namespace vantrel
