/*
 * Tests a registry kept on disk, where a key is a directory and its values sit in a ".values" file
 * inside it. The fixture points HKCU and HKLM at paths in a temporary directory before each test
 * and drops them afterwards, so tests share no keys. Tests work through handles from regCreateKey
 * and regOpenKey, then look at the directories themselves where the layout matters. Two tests
 * fork: one to give up root rights, the other to write one key from two processes at once.
 */
#include "platform/system/Registry.h"
#include "platform/system/OsError.h"
#include "tests/support/TestSupport.h"

#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vantrel::platform;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Other users need search permission here: the child that ForeignMachineRootIsAccessDenied
        // turns into another user reaches hklm through this directory.
        chmod(dir.path().c_str(), 0755);
        hkcu = dir.file("hkcu");
        hklm = dir.file("hklm");
        setRegistryRoots(hkcu.c_str(), hklm.c_str());
    }
    // Runs before the members are destroyed, so the registry no longer points at the temporary
    // paths when dir goes away.
    void TearDown() override { setRegistryRoots(nullptr, nullptr); }

    // A key below HKCU, created with full rights.
    HKEY makeKey(const char *name) {
        HKEY key = nullptr;
        // A fatal ASSERT needs a function returning void, so a failure here is only recorded;
        // callers that use the handle check it for null themselves.
        EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, name, KEY_ALL_ACCESS, &key), kErrorSuccess);
        return key;
    }

    vantrel::test::TempDir dir;
    std::string hkcu;
    std::string hklm;
};

// Lists names in no fixed order, hidden files included but without "." and "..". A path that
// cannot be opened throws.
std::vector<std::string> listDir(const std::string &path) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path))
        names.push_back(e.path().filename().string());
    return names;
}

TEST_F(RegistryTest, KeyNamesIgnoreCaseAndKeepIt) {
    HKEY a = makeKey("MyKey");
    ASSERT_NE(a, nullptr);
    HKEY b = nullptr;
    EXPECT_EQ(regCreateKey(HKEY_CURRENT_USER, "MYKEY", KEY_ALL_ACCESS, &b), kErrorSuccess);
    HKEY c = nullptr;
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "mykey", KEY_READ, &c), kErrorSuccess);
    ASSERT_NE(c, nullptr);
    // The size counts the terminating zero: "x" takes 2 bytes. The value is written through handle
    // a and read through c, so it must belong to the key and not to the handle.
    EXPECT_EQ(regSetValue(a, "Name", REG_SZ, "x", 2), kErrorSuccess);
    std::vector<uint8_t> data;
    uint32_t type = 0;
    EXPECT_EQ(regGetValue(c, "NAME", &type, data), kErrorSuccess);
    EXPECT_EQ(type, REG_SZ);
    // One key directory, under the first spelling.
    std::vector<std::string> names;
    // Names starting with a dot are the registry's own files. No key can hide behind this filter,
    // because regCreateKey refuses a leading dot.
    for (const std::string &n : listDir(hkcu))
        if (n[0] != '.')
            names.push_back(n);
    EXPECT_EQ(names, std::vector<std::string>{"MyKey"});
    // Starts as a non-null value so that the null check below proves that a failed open clears its
    // output.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(regOpenKey(HKEY_CURRENT_USER, "Other", KEY_READ, &missing), kErrorFileNotFound);
    EXPECT_EQ(missing, nullptr);
    regCloseKey(a);
    regCloseKey(b);
    regCloseKey(c);
}

TEST_F(RegistryTest, ValuesRoundTripByType) {
    HKEY key = makeKey("Values");
    ASSERT_NE(key, nullptr);
    const uint32_t number = 0xA1B2C3D4;
    // Zeros at the start, middle and end would shorten the data if it were ever handled as a C
    // string.
    const uint8_t binary[] = {0, 1, 0, 0xFF, 0};
    struct Case {
        const char *what;
        const char *name;
        uint32_t type;
        const void *data;
        uint32_t size;
    };
    const Case cases[] = {
        {"string with its zero byte", "Text", REG_SZ, "hello", 6},
        {"dword", "Number", REG_DWORD, &number, 4},
        {"binary with zero bytes", "Blob", REG_BINARY, binary, sizeof binary},
        {"empty binary", "Empty", REG_BINARY, nullptr, 0},
        {"default value", "", REG_SZ, "def", 4},
    };
    for (const Case &c : cases)
        ASSERT_EQ(regSetValue(key, c.name, c.type, c.data, c.size), kErrorSuccess) << c.what;
    // A second loop, so that each value is read only after all five are stored; a write that
    // disturbed an earlier value would show up here.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 99 matches no type in the table, so the comparison below can only pass if the call wrote
        // the type.
        uint32_t type = 99, size = 0;
        // Without a buffer the call succeeds and reports just the type and the length.
        ASSERT_EQ(regQueryValue(key, c.name, &type, nullptr, &size), kErrorSuccess);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.size);
        // One guard byte follows the data: "hello" has size 6, the buffer has 7 bytes, and buf[6]
        // must still be 0xEE at the end. It also gives the empty value a real buffer to point at.
        std::vector<uint8_t> buf(size + 1, 0xEE);
        if (size > 0) {
            // One byte too few, such as 5 for "hello", must give kErrorMoreData and put the needed
            // 6 back into small.
            uint32_t small = size - 1;
            EXPECT_EQ(regQueryValue(key, c.name, &type, buf.data(), &small), kErrorMoreData);
            EXPECT_EQ(small, size);
        }
        ASSERT_EQ(regQueryValue(key, c.name, &type, buf.data(), &size), kErrorSuccess);
        // The empty value has a null data pointer, which must not reach memcmp.
        if (size > 0) {
            EXPECT_EQ(memcmp(buf.data(), c.data, size), 0);
        }
        EXPECT_EQ(buf[size], 0xEE) << "written past the value's length";
    }
    // Replacing keeps one value; deleting removes it.
    EXPECT_EQ(regSetValue(key, "TEXT", REG_SZ, "b", 2), kErrorSuccess);
    std::string name;
    std::vector<uint8_t> data;
    uint32_t count = 0;
    while (regEnumValue(key, count, name, nullptr, data) == kErrorSuccess)
        ++count;
    // Five table entries and still five values: "TEXT" replaced "Text" instead of adding a sixth.
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(regDeleteValue(key, "text"), kErrorSuccess);
    EXPECT_EQ(regDeleteValue(key, "text"), kErrorFileNotFound);
    EXPECT_EQ(regGetValue(key, "Text", nullptr, data), kErrorFileNotFound);
    // No temporary files are left behind by the atomic replacement.
    for (const std::string &f : listDir(hkcu + "/Values"))
        EXPECT_TRUE(f == ".values" || f == ".lock") << f;
    regCloseKey(key);
}

TEST_F(RegistryTest, EnumerationHandlesLongNamesAndData) {
    HKEY key = makeKey("Big");
    ASSERT_NE(key, nullptr);
    // Longer than a usual file name may be (255 bytes), which works because value names are stored
    // inside the values file and not as names of files.
    std::string longName(3000, 'n');
    std::vector<uint8_t> bigData(100000, 'd');
    ASSERT_EQ(regSetValue(key, longName, REG_BINARY, bigData.data(), 100000), kErrorSuccess);
    std::string name;
    std::vector<uint8_t> data;
    uint32_t type = 0;
    ASSERT_EQ(regEnumValue(key, 0, name, &type, data), kErrorSuccess);
    EXPECT_EQ(name, longName);
    EXPECT_EQ(data, bigData);
    // The index just past the last value ends an enumeration with its own code, distinct from a
    // failed lookup.
    EXPECT_EQ(regEnumValue(key, 1, name, &type, data), kErrorNoMoreItems);
    regCloseKey(key);
}

TEST_F(RegistryTest, RefusesNamesThatLeaveTheKey) {
    HKEY parent = makeKey("Parent");
    ASSERT_NE(parent, nullptr);
    struct Case {
        const char *what;
        // A string_view carries its length, so the NUL case really passes three bytes; a plain C
        // string would end after "a".
        std::string_view name;
    };
    const Case cases[] = {
        {"empty", ""},          {"dot", "."},
        {"dot dot", ".."},      {"leading dot", ".values"},
        {"slash", "a/../../x"}, {"NUL", std::string_view("a\0b", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, so the null check shows that neither refused call handed out a
        // handle.
        HKEY key = nullptr;
        EXPECT_EQ(regOpenKey(parent, c.name, KEY_READ, &key), kErrorInvalidName);
        EXPECT_EQ(regCreateKey(parent, c.name, KEY_ALL_ACCESS, &key), kErrorInvalidName);
        EXPECT_EQ(key, nullptr);
    }
    // A NUL in a value name is reported as a bad parameter, whereas in a key name it is a bad
    // name.
    EXPECT_EQ(regSetValue(parent, std::string_view("a\0b", 3), REG_SZ, "x", 2),
              kErrorInvalidParameter);
    // Only hkcu may exist: this test never uses HKLM, and its directory is not made by setting the
    // roots.
    EXPECT_EQ(listDir(dir.path()).size(), 1u);
    regCloseKey(parent);
}

TEST_F(RegistryTest, CreateTellsWhetherItMadeTheKeyAndDeleteRemovesIt) {
    HKEY parent = nullptr;
    bool created = false;
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "Parent", KEY_ALL_ACCESS, &parent, &created),
              kErrorSuccess);
    EXPECT_TRUE(created);
    HKEY again = nullptr;
    // created is still true from the first call, so the EXPECT_FALSE below shows that opening an
    // existing key writes the flag too.
    ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, "PARENT", KEY_ALL_ACCESS, &again, &created),
              kErrorSuccess);
    EXPECT_FALSE(created);
    regCloseKey(again);

    HKEY withValues = nullptr;
    ASSERT_EQ(regCreateKey(parent, "WithValues", KEY_ALL_ACCESS, &withValues), kErrorSuccess);
    ASSERT_EQ(regSetValue(withValues, "v", REG_SZ, "x", 2), kErrorSuccess);
    regCloseKey(withValues);
    HKEY withChild = nullptr;
    HKEY child = nullptr;
    ASSERT_EQ(regCreateKey(parent, "WithChild", KEY_ALL_ACCESS, &withChild), kErrorSuccess);
    ASSERT_EQ(regCreateKey(withChild, "Child", KEY_ALL_ACCESS, &child), kErrorSuccess);
    regCloseKey(child);
    regCloseKey(withChild);

    struct Case {
        const char *what;
        HKEY parent;
        std::string_view name;
        uint32_t rc;
        const char *gone; // directory that no longer exists afterwards, or null
    };
    // Values do not stop a deletion but a subkey does, and a refused name or null parent has its
    // own code. The first case removes WithValues for good; the lookup after the loop relies on
    // that.
    const Case cases[] = {
        {"key with values, other case", parent, "withvalues", kErrorSuccess, "Parent/WithValues"},
        {"key with a subkey", parent, "WithChild", kErrorAccessDenied, nullptr},
        {"missing key", parent, "Missing", kErrorFileNotFound, nullptr},
        {"refused name", parent, "..", kErrorInvalidName, nullptr},
        {"empty root", HKEY_CLASSES_ROOT, "CLSID", kErrorAccessDenied, nullptr},
        {"no parent", nullptr, "Parent", kErrorInvalidHandle, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(regDeleteKey(c.parent, c.name), c.rc);
        if (c.gone) {
            EXPECT_FALSE(std::filesystem::exists(hkcu + "/" + c.gone));
        }
    }
    // The denied deletion must not have removed part of the tree on its way.
    EXPECT_TRUE(std::filesystem::exists(hkcu + "/Parent/WithChild/Child"));
    HKEY key = nullptr;
    EXPECT_EQ(regOpenKey(parent, "WithValues", KEY_READ, &key), kErrorFileNotFound);
    regCloseKey(parent);
}

TEST_F(RegistryTest, DamagedValuesFileIsAnErrorNotACrash) {
    HKEY key = makeKey("Damaged");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(regSetValue(key, "v", REG_BINARY, "abcdef", 6), kErrorSuccess);
    std::string path = hkcu + "/Damaged/.values";
    std::string bytes = vantrel::test::readFileBytes(path);
    // A data length far past the end of the file.
    bytes[bytes.size() - 7] = '\x7F';
    vantrel::test::writeFileBytes(path, bytes);
    std::vector<uint8_t> data;
    EXPECT_EQ(regGetValue(key, "v", nullptr, data), kErrorInvalidData);
    // Adding an unrelated value fails too, so a damaged file is reported instead of being replaced
    // with success while "v" is lost.
    EXPECT_EQ(regSetValue(key, "w", REG_SZ, "x", 2), kErrorInvalidData);
    regCloseKey(key);
}

TEST_F(RegistryTest, EmptyRootsAndAccessMasks) {
    HKEY key = nullptr;
    // These two roots behave as permanently empty: lookups find nothing, and creating or setting
    // is denied.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_USERS}) {
        EXPECT_EQ(regOpenKey(root, "CLSID", KEY_READ, &key), kErrorFileNotFound);
        EXPECT_EQ(regCreateKey(root, "CLSID", KEY_ALL_ACCESS, &key), kErrorAccessDenied);
        EXPECT_EQ(regSetValue(root, "v", REG_SZ, "x", 2), kErrorAccessDenied);
        std::vector<uint8_t> data;
        EXPECT_EQ(regGetValue(root, "v", nullptr, data), kErrorFileNotFound);
    }
    regCloseKey(makeKey("Masked"));
    // Rights belong to the handle, not the key: the key was created with full rights, but this
    // handle may only read.
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Masked", KEY_READ, &key), kErrorSuccess);
    EXPECT_EQ(regSetValue(key, "v", REG_SZ, "x", 2), kErrorAccessDenied);
    regCloseKey(key);
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Masked", KEY_QUERY_VALUE, &key), kErrorSuccess);
    HKEY child = nullptr;
    EXPECT_EQ(regCreateKey(key, "Child", KEY_ALL_ACCESS, &child), kErrorAccessDenied);
    regCloseKey(key);
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Masked", KEY_SET_VALUE, &key), kErrorSuccess);
    std::vector<uint8_t> data;
    // "v" was never stored, since the write above was denied. Getting kErrorAccessDenied and not
    // kErrorFileNotFound shows that rights are checked before the lookup.
    EXPECT_EQ(regGetValue(key, "v", nullptr, data), kErrorAccessDenied);
    regCloseKey(key);
    // Predefined roots survive closing.
    EXPECT_EQ(regCloseKey(HKEY_LOCAL_MACHINE), kErrorSuccess);
    EXPECT_EQ(registryRootDirectory(HKEY_LOCAL_MACHINE), hklm);
}

// Checks, as an ordinary user, that HKLM owned by someone else cannot be written; answers the
// number of failed checks.
int checkForeignMachineRoot() {
    // Failures are counted instead of asserted because this also runs in a forked child, whose
    // gtest results would not reach the parent. At most 4 can add up, so the count never collides
    // with exit code 100.
    int failures = 0;
    HKEY key = nullptr;
    failures +=
        regCreateKey(HKEY_LOCAL_MACHINE, "Software", KEY_ALL_ACCESS, &key) != kErrorAccessDenied;
    // The key exists and is readable, yet asking for more rights than the user has must fail as a
    // whole.
    failures +=
        regOpenKey(HKEY_LOCAL_MACHINE, "Existing", KEY_ALL_ACCESS, &key) != kErrorAccessDenied;
    failures += regSetValue(HKEY_LOCAL_MACHINE, "v", REG_SZ, "x", 2) != kErrorAccessDenied;
    if (regOpenKey(HKEY_LOCAL_MACHINE, "Existing", KEY_READ, &key) != kErrorSuccess) {
        ++failures;
    } else {
        std::vector<uint8_t> data;
        failures += regGetValue(key, "Path", nullptr, data) != kErrorSuccess;
        regCloseKey(key);
    }
    return failures;
}

TEST_F(RegistryTest, ForeignMachineRootIsAccessDenied) {
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, "Existing", KEY_ALL_ACCESS, &key), kErrorSuccess);
    ASSERT_EQ(regSetValue(key, "Path", REG_SZ, "/q", 3), kErrorSuccess);
    regCloseKey(key);
    // Explicit modes make the result independent of the umask: other users can read the key and
    // its values but not write them.
    chmod(hklm.c_str(), 0755);
    chmod((hklm + "/Existing").c_str(), 0755);
    chmod((hklm + "/Existing/.values").c_str(), 0644);
    // An ordinary user can be locked out of its own directories by mode bits. Root passes those
    // checks, so it needs the child below.
    if (geteuid() != 0) {
        chmod(hklm.c_str(), 0555);
        chmod((hklm + "/Existing").c_str(), 0555);
        EXPECT_EQ(checkForeignMachineRoot(), 0);
        // Write permission has to come back, or the entries in these directories could not be
        // removed afterwards.
        chmod((hklm + "/Existing").c_str(), 0755);
        chmod(hklm.c_str(), 0755);
        return;
    }
    // As root, the check runs in a child that has become the user nobody.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user ID has changed, the process may no longer change its
        // group.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(100);
        // _exit runs no destructors or exit handlers, so the child leaves the fixture and its
        // temporary directory to the parent.
        _exit(checkForeignMachineRoot());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "cannot switch to the user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyLoseNothing) {
    // Created before the fork, so that both children just open the key and compete only over its
    // values.
    regCloseKey(makeKey("Shared"));
    const int perProcess = 150;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            // Each child opens its own handle after the fork instead of sharing an inherited one.
            HKEY key = nullptr;
            if (regOpenKey(HKEY_CURRENT_USER, "shared", KEY_ALL_ACCESS, &key) != kErrorSuccess)
                _exit(1);
            for (int i = 0; i < perProcess; ++i) {
                // The prefix keeps the names apart, "p0_0" to "p0_149" and "p1_0" to "p1_149", so
                // no write may replace another and all 300 must survive.
                std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                if (regSetValue(key, name, REG_SZ, name.c_str(),
                                static_cast<uint32_t>(name.size() + 1)) != kErrorSuccess)
                    _exit(2);
            }
            _exit(0);
        }
    }
    // Both writers must have finished before the values are read back.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(regOpenKey(HKEY_CURRENT_USER, "Shared", KEY_READ, &key), kErrorSuccess);
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < perProcess; ++i) {
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            std::vector<uint8_t> data;
            ASSERT_EQ(regGetValue(key, name, nullptr, data), kErrorSuccess) << name;
            // Each value holds its own name, which exposes mixed-up data; the last byte is the
            // stored terminating zero and is left out.
            EXPECT_EQ(std::string(data.begin(), data.end() - 1), name);
        }
    }
    regCloseKey(key);
}

} // namespace
