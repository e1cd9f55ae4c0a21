/*
 * Exercises the registry wrapper against a registry kept as directories, so a test can check a key
 * both through the wrapper and on the file system. SetUp points the user and machine roots at two
 * directories inside a temporary one, and TearDown resets them. The tests share no keys, as a new
 * fixture object is built for each. The log collects errors and named values, and tests clear it
 * when they need to look at one call's output alone. The tests go from path handling and cleanup
 * after failed creates to values, product keys and class lookups.
 */
#include "foundation/core/VT_Registry.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringPair.h"
#include "platform/system/OsError.h"
#include "platform/system/Registry.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::platform;

namespace {

// Keeps the errors and named values written to it, one "name=value" or "error:text" a line.
class RecordingLog : public LogNull {
public:
    bool logError(const char *text) override {
        lines += std::string("error:") + text + "\n";
        return true;
    }
    bool logData(const char *name, const char *value) override {
        lines += std::string(name) + "=" + value + "\n";
        return true;
    }
    // Matches any part of the collected text; callers add the trailing newline where the whole
    // value has to match.
    bool has(const std::string &part) const { return lines.find(part) != std::string::npos; }
    std::string lines;
};

class VT_RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { setRegistryRoots(dir.file("hkcu").c_str(), dir.file("hklm").c_str()); }
    // Runs before the fixture's members are destroyed, so the roots are reset while the temporary
    // directory object still exists.
    void TearDown() override { setRegistryRoots(nullptr, nullptr); }

    bool exists(const std::string &relative) const {
        return std::filesystem::exists(dir.file(relative));
    }

    vantrel::test::TempDir dir;
    VT_Registry reg;
    RecordingLog log;
};

TEST_F(VT_RegistryTest, PathsSkipEmptyComponentsAndCreateMissingOnes) {
    HKEY created = reg.openOrCreateHkcuPath("Software/Example/Deep/Deeper", log);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(exists("hkcu/Software/Example/Deep/Deeper"));
    // Stored as "Name" and read below as "name", which shows that value names ignore case.
    ASSERT_EQ(reg.setStringValue(created, "Name", "value", log), 0);
    VT_Registry::closeKey(created);

    struct Case {
        const char *what;
        const char *path;
        bool found;
    };
    // Empty components are skipped, but a path with nothing else in it does not open the root: it
    // gives null. A component of dots is refused even where it would lead back to an existing key,
    // and so is ".values" with its leading dot.
    const Case cases[] = {
        {"plain", "Software/Example/Deep/Deeper", true},
        {"doubled, leading and trailing slashes", "/Software//Example/Deep/Deeper/", true},
        {"other case", "SOFTWARE/example/DEEP/deeper", true},
        {"only slashes", "///", false},
        {"empty", "", false},
        {"missing component", "Software/Missing/Deep", false},
        {"dot dot", "Software/Example/../Example/Deep/Deeper", false},
        {"hidden component", "Software/.values", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HKEY key = reg.openHkcuPath(c.path, true, log);
        EXPECT_EQ(key != nullptr, c.found);
        if (key) {
            StringBuffer out;
            EXPECT_TRUE(reg.readStringValue(key, "name", out, log));
            EXPECT_STREQ(out.getString(), "value");
        }
        // Also reached with a null key for the paths that were not found, so closing null has to
        // be harmless.
        VT_Registry::closeKey(key);
    }
    EXPECT_EQ(reg.openHkcuPath(nullptr, true, log), nullptr);
    // Refused components create nothing, anywhere.
    EXPECT_EQ(reg.openOrCreateHkcuPath("Software/../../escape", log), nullptr);
    EXPECT_EQ(reg.openOrCreateHkcuPath("Software/./x", log), nullptr);
    // From hkcu/Software two steps up end beside hkcu, and one step up ends inside it, so both
    // places are looked at.
    EXPECT_FALSE(exists("escape"));
    EXPECT_FALSE(exists("hkcu/escape"));
    // Refused and missing paths are reported by the null result alone, with nothing logged.
    EXPECT_TRUE(log.lines.empty()) << log.lines;
}

// Every key directory below the registry roots in `top` (the roots themselves left out, a
// create makes them when missing), as relative paths.
std::vector<std::string> keyDirectories(const std::string &top) {
    std::vector<std::string> out;
    for (const char *root : {"hkcu", "hklm"}) {
        const std::string dir = top + "/" + root;
        // The machine root may not have been made yet, and the directory iterator throws on a
        // missing directory.
        if (!std::filesystem::exists(dir))
            continue;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_directory())
                out.push_back(std::filesystem::relative(e.path(), top).string());
    }
    // Directory iteration has no fixed order, so the lists are sorted to make the before and after
    // comparison meaningful.
    std::sort(out.begin(), out.end());
    return out;
}

// A create that fails part way removes the keys it made and keeps those that were there.
TEST_F(VT_RegistryTest, FailedCreateRemovesTheKeysItMade) {
    HKEY existing = reg.openOrCreateHkcuPath("Software/Existing", log);
    ASSERT_NE(existing, nullptr);
    ASSERT_EQ(reg.setStringValue(existing, "Kept", "yes", log), 0);
    VT_Registry::closeKey(existing);
    // Each added component is only 60 characters, so no single name is too long. Together they
    // make 4 + 100 * 61 = 6104 characters, which puts the failure on the whole path.
    std::string tooDeep = "Deep";
    for (int i = 0; i < 100; ++i)
        tooDeep += "/" + std::string(60, static_cast<char>('a' + i % 26));
    // 300 characters exceed the 255 that a registry key name may have.
    const std::string longName(300, 'n');
    struct Case {
        const char *what;
        HKEY root;
        std::string path;
    };
    // The failing part comes after components that could be created, so there is something to
    // undo. The two cases below Software/Existing also check that the undo stops at keys that were
    // there before, even when the path spells them in another case.
    const Case cases[] = {
        {"last component over the name limit", HKEY_CURRENT_USER, "Fresh/Mid/" + longName},
        {"path over the length limit", HKEY_CURRENT_USER, tooDeep},
        {"refused component after new ones", HKEY_CURRENT_USER, "Refused/Mid/../x"},
        {"hidden component after new ones", HKEY_CURRENT_USER, "Hidden/Mid/.values/x"},
        {"below existing keys", HKEY_CURRENT_USER, "Software/Existing/New/Deeper/" + longName},
        {"other case of existing keys", HKEY_CURRENT_USER, "SOFTWARE/existing/Other/" + longName},
        {"machine root", HKEY_LOCAL_MACHINE, "Fresh/Mid/" + longName},
    };
    const std::string top = dir.path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing whole lists catches both a key left behind and an existing key removed by
        // mistake.
        const std::vector<std::string> before = keyDirectories(top);
        EXPECT_EQ(reg.openOrCreatePath(c.root, c.path.c_str(), log), nullptr);
        EXPECT_EQ(keyDirectories(top), before);
    }
    for (const char *gone : {"hkcu/Fresh", "hkcu/Deep", "hkcu/Refused", "hkcu/Hidden", "hklm/Fresh",
                             "hkcu/Software/Existing/New", "hkcu/Software/Existing/Other"})
        EXPECT_FALSE(exists(gone)) << gone;
    StringBuffer out;
    // The directory lists do not look at values, so the kept value is read back separately.
    EXPECT_TRUE(reg.getHkcuString("Software/Existing", "Kept", out, log));
    EXPECT_STREQ(out.getString(), "yes");

    // The same path without the failing part is created as before.
    HKEY fresh = reg.openOrCreateHkcuPath("Fresh/Mid", log);
    ASSERT_NE(fresh, nullptr);
    VT_Registry::closeKey(fresh);
    EXPECT_TRUE(exists("hkcu/Fresh/Mid"));
}

TEST_F(VT_RegistryTest, ValuesAndTheirErrors) {
    HKEY key = reg.openOrCreateHklmPath("Software/Values", log);
    ASSERT_NE(key, nullptr);
    // On a little-endian machine the bytes in memory are 43 42 41 00, which read as text give
    // "CBA" and a terminating zero. The string read further down relies on this.
    uint32_t number = 0x00414243;
    EXPECT_EQ(reg.setDwordValue(key, "Number", &number, log), 0);
    // A null name addresses the default value of the key, and queryValue() below reads it the same
    // way.
    EXPECT_EQ(reg.setStringValue(key, nullptr, "default", log), 0);
    EXPECT_EQ(reg.setStringValue(key, "Text", nullptr, log), -1);
    // A value stored without a terminating zero is read no further than its length.
    ASSERT_EQ(regSetValue(key, "Raw", REG_BINARY, "abc", 3), kErrorSuccess);
    // The caller owns the returned buffer and has to release it with vtFree().
    char *raw = reg.queryValue(key, "raw", log);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw, "abc");
    vtFree(raw);
    char *def = reg.queryValue(key, nullptr, log);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def, "default");
    vtFree(def);
    ASSERT_EQ(regSetValue(key, "Empty", REG_BINARY, nullptr, 0), kErrorSuccess);
    log.lines.clear();
    // An existing value of length zero gives null without a log entry, while the missing value
    // below gives null and is logged. The log is the way to tell them apart.
    EXPECT_EQ(reg.queryValue(key, "Empty", log), nullptr);
    EXPECT_TRUE(log.lines.empty()) << log.lines;

    EXPECT_EQ(reg.queryValue(key, "Missing", log), nullptr);
    StringBuffer expected;
    // The expected text comes from the same system error lookup, so the test does not depend on
    // its wording.
    expected.appendOsErrorText(kErrorFileNotFound);
    EXPECT_TRUE(log.has(std::string("RegistryQueryError=") + expected.getString() + "\n"))
        << log.lines;
    EXPECT_TRUE(log.has("ValueName=Missing\n"));
    VT_Registry::closeKey(key);

    StringBuffer out;
    EXPECT_TRUE(reg.getHklmString("Software/Values", "Number", out, log));
    EXPECT_STREQ(out.getString(), "CBA");
    // Unlike queryValue(), this call refuses a null name instead of reading the default value.
    EXPECT_FALSE(reg.getHklmString("Software/Values", nullptr, out, log));
    // The value was written under the machine root, so the user root must not find it.
    EXPECT_FALSE(reg.getHkcuString("Software/Values", "Number", out, log));
    // The path does not exist yet; setting a value creates the missing keys.
    EXPECT_TRUE(reg.setHklmString("Software/New/Key", "v", "w", log));
    out.clear();
    EXPECT_TRUE(reg.getHklmString("software/new/key", "V", out, log));
    EXPECT_STREQ(out.getString(), "w");
    // Closing a predefined root must not make it unusable, which the next read confirms.
    VT_Registry::closeKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.getHklmString("software/new/key", "V", out, log));
}

TEST_F(VT_RegistryTest, EnumValuesKeepsValuesLargerThanFixedBuffers) {
    HKEY key = reg.openOrCreateHkcuPath("Enum", log);
    ASSERT_NE(key, nullptr);
    // The long name and text are there to show truncation: the comparisons below check all 1200
    // and 9000 characters.
    std::string longName(1200, 'N');
    std::string longText(9000, 't');
    ASSERT_EQ(reg.setStringValue(key, "short", "one", log), 0);
    ASSERT_EQ(reg.setStringValue(key, longName.c_str(), longText.c_str(), log), 0);
    ExtPtrArray out;
    EXPECT_TRUE(reg.enumValues(key, &out, log));
    // Asserted rather than expected, because the element reads below need both entries.
    ASSERT_EQ(out.getSize(), 2);
    // The entries come back in the order they were set; sorted by name, the long one would be
    // first.
    EXPECT_STREQ(out.elementAtT<StringPair>(0)->getKey(), "short");
    EXPECT_STREQ(out.elementAtT<StringPair>(0)->getValue(), "one");
    EXPECT_EQ(out.elementAtT<StringPair>(1)->getKey(), longName);
    EXPECT_EQ(out.elementAtT<StringPair>(1)->getValue(), longText);
    out.removeAllObjects();
    VT_Registry::closeKey(key);
}

TEST_F(VT_RegistryTest, CompanyAndProductValues) {
    EXPECT_TRUE(reg.setProductString("Maker", "Mailvane", "QueueDir", "/var/q", log));
    EXPECT_TRUE(exists("hklm/Software/Maker/Mailvane"));
    StringBuffer out;
    // Company, product and value name all differ in case from what was stored.
    EXPECT_TRUE(reg.getProductValueReadOnly("maker", "MAILVANE", "queuedir", out, log));
    EXPECT_STREQ(out.getString(), "/var/q");
    ExtPtrArray pairs;
    EXPECT_TRUE(reg.enumProductValuesReadOnly("Maker", "Mailvane", &pairs, log));
    EXPECT_EQ(pairs.getSize(), 1);
    pairs.removeAllObjects();
    // The read-only calls must leave the object with full access again, as the same object goes on
    // to delete a value.
    EXPECT_EQ(reg.getAccessMask(), KEY_ALL_ACCESS);
    EXPECT_TRUE(reg.deleteProductValue("Maker", "Mailvane", "QueueDir", log));
    // The value is gone after the first delete, so a second one reports failure.
    EXPECT_FALSE(reg.deleteProductValue("Maker", "Mailvane", "QueueDir", log));
    out.clear();
    EXPECT_FALSE(reg.getProductValue("Maker", "Mailvane", "QueueDir", out, log));
    EXPECT_FALSE(reg.setProductString(nullptr, "Mailvane", "v", "x", log));
}

TEST_F(VT_RegistryTest, ReadOnlyLookupOfUnknownCompanyCreatesNothing) {
    // Makes sure the Software key and one company exist, so that the lookups below fail at the
    // company and then at the product, not earlier.
    EXPECT_TRUE(reg.setProductString("Maker", "Other", "v", "x", log));
    log.lines.clear();
    StringBuffer out;
    EXPECT_FALSE(reg.getProductValueReadOnly("Nobody", "Mailvane", "QueueDir", out, log));
    EXPECT_TRUE(log.has("error:Failed to open company key\n")) << log.lines;
    EXPECT_TRUE(log.has("companyName=Nobody\n"));
    // The text speaks of creating, but a read-only lookup must not do so; the directory check that
    // follows settles it.
    EXPECT_TRUE(log.has("error:Failed to open or create Vantrel company registry key\n"));
    EXPECT_FALSE(exists("hklm/Software/Nobody"));
    // The access mask has to be restored on the failure path as well, not only after a successful
    // read.
    EXPECT_EQ(reg.getAccessMask(), KEY_ALL_ACCESS);

    // A known company with an unknown product: the product key is not created either.
    log.lines.clear();
    EXPECT_FALSE(reg.getProductValueReadOnly("Maker", "Mailvane", "QueueDir", out, log));
    EXPECT_TRUE(log.has("error:Failed to open or create Vantrel product registry key\n"));
    EXPECT_TRUE(log.has("product=Mailvane\n"));
    EXPECT_FALSE(exists("hklm/Software/Maker/Mailvane"));
    EXPECT_EQ(reg.getAccessMask(), KEY_ALL_ACCESS);
}

TEST_F(VT_RegistryTest, ClassLookupsAnswerNotFound) {
    const CLSID clsid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(reg.getInprocServerForClsid(&clsid, log), nullptr);
    EXPECT_EQ(reg.getInprocServerForClsid(nullptr, log), nullptr);
    // The text form of the structure above: the first two of the eight trailing bytes make up the
    // fourth group, 0102, and the other six the last one.
    EXPECT_EQ(reg.getInprocServerForClsidText("{12345678-9ABC-DEF0-0102-030405060708}", log),
              nullptr);
    EXPECT_EQ(reg.getInprocServerForClsidText("", log), nullptr);
    EXPECT_EQ(reg.getInprocServerForProgId("Some.Class", log), nullptr);
    // The classes root cannot be opened here, in line with the null answers of the class lookups
    // above.
    EXPECT_EQ(reg.openHkcrPath("CLSID", true, log), nullptr);
}

} // namespace
