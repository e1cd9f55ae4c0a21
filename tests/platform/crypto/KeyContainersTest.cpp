/*
 * Exercises the store of key containers through its free functions, whose first argument picks the
 * machine set (true) or the user set (false) and which return 0 on success. The fixture points
 * both sets at paths in a temporary directory before each test and resets them afterwards, so the
 * tests share no containers. The tests compare the returned codes with what lies on disk: file
 * names, modes and leftover entries.
 */
#include "platform/crypto/KeyContainers.h"
#include "platform/system/OsError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vantrel::platform;

namespace {

class KeyContainersTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = dir.file("user/keys");
        machine = dir.file("machine/keys");
        setKeyContainerRoots(user.c_str(), machine.c_str());
    }
    void TearDown() override { setKeyContainerRoots(nullptr, nullptr); }

    vantrel::test::TempDir dir;
    std::string user;
    std::string machine;
};

int modeOf(const std::string &path) {
    struct stat st;
    // -1 matches no real mode, so a missing file fails the comparison instead of passing by
    // chance.
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

} // namespace

TEST_F(KeyContainersTest, OneFilePerContainerUnderPercentEncodedNames) {
    struct Case {
        std::string name;
        std::string file;
    };
    // The slash and the dots of "../escape" are escaped, so it stays one file name inside the set.
    // Bytes outside ASCII are escaped one by one: C3 BC becomes %C3%BC.
    const Case cases[] = {
        {"plain-name_1", "plain-name_1"},
        {"with blank", "with%20blank"},
        {"../escape", "%2E%2E%2Fescape"},
        {".hidden", "%2Ehidden"},
        {"100%", "100%25"},
        {"J\xC3\xBCrgen", "J%C3%BCrgen"},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(keyContainerCreate(false, c.name), 0u);
        EXPECT_EQ(keyContainerCreate(false, c.name), kNteExists);
        EXPECT_EQ(modeOf(user + "/" + c.file), 0600);
        EXPECT_EQ(keyContainerOpen(false, c.name), 0u);
        EXPECT_EQ(keyContainerOpen(true, c.name), kNteBadKeyset);
        expected.push_back(c.name);
    }
    EXPECT_EQ(modeOf(user), 0700);
    EXPECT_EQ(modeOf(dir.file("user")), 0700);
    std::set<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(user))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files.size(), std::size(cases));
    EXPECT_FALSE(std::filesystem::exists(dir.file("user/escape")));

    // A file that the encoding cannot have made is no container.
    vantrel::test::writeFileBytes(user + "/%41bad", "");
    // %41 would decode to A, but a letter is stored as it is, so encoding the name again would not
    // give this file.
    std::vector<std::string> names;
    ASSERT_EQ(keyContainerList(false, names), 0u);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(keyContainerOpen(false, ""), kNteBadKeyset);
    // The vector still holds the six user names; a successful listing must replace them, not add
    // to them.
    ASSERT_EQ(keyContainerList(true, names), 0u);
    EXPECT_TRUE(names.empty());
}

TEST_F(KeyContainersTest, KeysAreReplacedWholeAndDeletedWithTheirContainer) {
    ASSERT_EQ(keyContainerCreate(true, "k"), 0u);
    std::vector<uint8_t> key;
    ASSERT_EQ(keyContainerReadKey(true, "k", key), 0u);
    EXPECT_TRUE(key.empty());
    const std::vector<uint8_t> first(3000, 0x41);
    // Shorter than the first key: an overwrite in place without truncation would leave 3000 bytes
    // to read back.
    const std::vector<uint8_t> second = {1, 2, 3};
    EXPECT_EQ(keyContainerWriteKey(true, "missing", first), kNteBadKeyset);
    ASSERT_EQ(keyContainerWriteKey(true, "k", first), 0u);
    ASSERT_EQ(keyContainerWriteKey(true, "k", second), 0u);
    ASSERT_EQ(keyContainerReadKey(true, "k", key), 0u);
    EXPECT_EQ(key, second);
    EXPECT_EQ(modeOf(machine + "/k"), 0600);
    size_t entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(machine)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
    EXPECT_EQ(keyContainerDelete(true, "k"), 0u);
    EXPECT_EQ(keyContainerDelete(true, "k"), kNteBadKeyset);
    EXPECT_EQ(keyContainerReadKey(true, "k", key), kNteBadKeyset);
}

TEST_F(KeyContainersTest, AMachineSetThatMayNotBeChangedAnswersAccessDenied) {
    // Root is not bound by permission bits, so the refusals below need an ordinary user.
    VT_RUN_UNPRIVILEGED();
    ASSERT_EQ(keyContainerCreate(true, "existing"), 0u);
    ASSERT_EQ(chmod(machine.c_str(), 0555), 0);
    EXPECT_EQ(keyContainerCreate(true, "new"), kErrorAccessDenied);
    // The directory's mode does not protect the content of a file in it; the refusal shows that a
    // key is replaced through a new directory entry, which 0555 forbids.
    EXPECT_EQ(keyContainerWriteKey(true, "existing", {1}), kErrorAccessDenied);
    EXPECT_EQ(keyContainerDelete(true, "existing"), kErrorAccessDenied);
    EXPECT_EQ(keyContainerOpen(true, "existing"), 0u);
    chmod(machine.c_str(), 0700);
}
