// Pages built to make a converter slow or deep convert and free in about the time of an
// ordinary page of the same size: nothing is searched twice and nothing recurses.
#include "include/markup/ClsHtmlToXml.h"

#include "foundation/text/XString.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using vantrel::ClsHtmlToXml;
using vantrel::XString;

namespace {

// The CPU seconds a conversion of the page to XML text and the freeing of everything take; the
// XML text's size goes to `written`.
double convertSeconds(const std::string &page, size_t &written) {
    const double start = vantrel::test::threadCpuSeconds();
    {
        auto h = std::make_unique<ClsHtmlToXml>();
        h->setHtmlUtf8(page.c_str());
        XString xml;
        EXPECT_TRUE(h->ToXml(xml));
        written = static_cast<size_t>(xml.getSizeUtf8());
    }
    return vantrel::test::threadCpuSeconds() - start;
}

std::string repeated(const std::string &unit, size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

} // namespace

TEST(HtmlLimits, ConvertInTheTimeOfAnOrdinaryPage) {
    const std::string sample =
        vantrel::test::readFileBytes(vantrel::test::dataPath("html/page.html"));
    ASSERT_FALSE(sample.empty());
    struct Case {
        const char *what;
        std::string page;
        // A lower bound of the XML's size, showing that every element was written.
        size_t minWritten;
    };
    const Case cases[] = {
        // Each level and each sibling holds a few words, as the elements of a page do.
        {"a million nested elements", repeated("<div>a few words ", 1000000), 36000000},
        {"a million siblings", "<body>" + repeated("<p>a few words</p>", 1000000), 36000000},
        {"a hundred thousand declarations without a comment end", repeated("<!x>", 100000),
         2500000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string ordinary = repeated(sample, c.page.size() / sample.size() + 1);
        size_t written = 0;
        size_t ordinaryWritten = 0;
        double seconds = convertSeconds(c.page, written);
        double baseline = convertSeconds(ordinary, ordinaryWritten);
        // A busy machine may slow one run: the faster of up to three runs each decides. The
        // factor is loose: a walk that searched or recursed per element took thousands of times.
        for (int retry = 0; retry < 2 && seconds > 10 * baseline; ++retry) {
            seconds = std::min(seconds, convertSeconds(c.page, written));
            baseline = std::min(baseline, convertSeconds(ordinary, ordinaryWritten));
        }
        EXPECT_GE(written, c.minWritten);
        EXPECT_LE(seconds, 10 * baseline) << seconds << " s against " << baseline << " s";
    }
}
