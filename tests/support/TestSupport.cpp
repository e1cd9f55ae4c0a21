/*
 * Gives the tests their contact with the system: environment changes that undo themselves,
 * programs run with captured output, file and hex helpers, temporary directories, and a second run
 * of a test without root rights. TempDirs are listed under a mutex with the process that made
 * them, because a forked child inherits copies of the objects; exitChild() uses that to remove
 * just the child's own. runUnprivileged() starts this same program again for one test, and
 * reportChild() turns its exit status into the result of the test in the parent.
 */
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace vantrel::test {

// Keeps the pointer to the name, so the name must outlive the guard; the old value is copied,
// since setenv may replace it. A null value removes the variable.
EnvGuard::EnvGuard(const char *name, const char *value) : m_name(name) {
    if (const char *old = getenv(name)) {
        m_hadOld = true;
        m_old = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvGuard::~EnvGuard() {
    if (m_hadOld)
        setenv(m_name, m_old.c_str(), 1);
    else
        unsetenv(m_name);
}

std::string findTool(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory. Directories can pass the X_OK test
        // as well, hence the check for a regular file.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Captures standard output alone; standard error goes where this process's goes. When the program
// is not found or cannot be started, the result comes back as it was constructed; an exit code of
// -1 marks a program ended by a signal.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &input) {
    CommandResult result;
    if (argv.empty())
        return result;
    std::string program = findTool(argv[0]);
    if (program.empty())
        return result;

    // Standard input comes from a temporary file so that a large input cannot dead-lock
    // against a program that writes before it has read everything.
    char inName[] = "/tmp/vantrel-test-in-XXXXXX";
    int inFd = mkstemp(inName);
    if (inFd < 0)
        return result;
    // The open descriptor keeps the file alive, and without a name nothing is left to remove on
    // the ways out.
    unlink(inName);
    size_t off = 0;
    while (off < input.size()) {
        ssize_t n = write(inFd, input.data() + off, input.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    // The child shares this file offset and would otherwise start reading at the end.
    lseek(inFd, 0, SEEK_SET);

    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inFd);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);

    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, the read loop below would never see the end of the
    // output.
    close(outPipe[1]);
    close(inFd);
    if (rc != 0) {
        close(outPipe[0]);
        return result;
    }
    // Drained before waitpid: a child with more output than the pipe holds would block on its
    // write and never exit.
    char buf[65536];
    for (;;) {
        ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(outPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string toHex(const void *bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    const auto *p = static_cast<const unsigned char *>(bytes);
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::string toHex(const std::string &bytes) {
    return toHex(bytes.data(), bytes.size());
}

std::string dataPath(const std::string &relative) {
    return std::string(VANTREL_TEST_DATA_DIR) + "/" + relative;
}

// A file that cannot be opened gives the same empty text as an empty one.
std::string readFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFileBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// The TempDirs that stand, with the process that made each.
struct LiveDirs {
    std::mutex lock;
    std::vector<std::pair<std::string, pid_t>> dirs;
};

LiveDirs &liveDirs() {
    static LiveDirs *const live = new LiveDirs; // never destroyed: TempDirs may outlive statics
    return *live;
}

// Removes the tree; where that fails, gives every directory in it back its owner's permissions
// (a test may have made some unwritable or unsearchable) and tries again.
void removeTree(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (!ec)
        return;
    // The top directory comes first, or the walk might not be able to open it.
    chmod(path.c_str(), 0700);
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        // Made searchable before the walk enters it; symbolic links are not followed.
        if (fs::is_directory(it->symlink_status(statusError)))
            chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path, ec);
}

} // namespace

// When mkdtemp fails the path stays empty, nothing is registered and the destructor does nothing;
// an empty path() tells the caller.
TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/vantrel-test-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return;
    m_path = name.data();
    LiveDirs &live = liveDirs();
    std::lock_guard<std::mutex> guard(live.lock);
    live.dirs.emplace_back(m_path, getpid());
}

TempDir::~TempDir() {
    if (m_path.empty())
        return;
    removeTree(m_path);
    LiveDirs &live = liveDirs();
    std::lock_guard<std::mutex> guard(live.lock);
    for (auto it = live.dirs.begin(); it != live.dirs.end(); ++it) {
        if (it->first == m_path) {
            live.dirs.erase(it);
            break;
        }
    }
}

// Ends a forked child without running destructors: those of the TempDirs copied from the parent
// would delete directories the parent still uses. If process 100 made A and its child 101 made B,
// a call in 101 removes B alone.
void exitChild(int status) {
    const pid_t self = getpid();
    LiveDirs &live = liveDirs();
    {
        std::lock_guard<std::mutex> guard(live.lock);
        for (const auto &[path, owner] : live.dirs)
            if (owner == self)
                removeTree(path);
    }
    std::_Exit(status);
}

std::string TempDir::file(const std::string &name) const {
    return m_path + "/" + name;
}

// A last odd digit is dropped: "abc" gives the one byte 0xab. Text such as "zz" makes stoi throw.
std::string fromHex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A dash marks an empty field, which keeps the later ones in their places: "a - c" gives a, an
// empty text and c. A blank line gives an empty list.
std::vector<std::vector<std::string>> fieldsPerLine(const std::string &output) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        std::string w;
        while (words >> w)
            fields.push_back(w == "-" ? std::string() : w);
        lines.push_back(fields);
    }
    return lines;
}

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// Exit statuses of the child before it runs the test.
constexpr int kCannotSwitch = 125;
constexpr int kCannotExec = 126;

// The child's verdict as this test's; the GTEST_ macros return from here.
void reportChild(int status, const std::string &test) {
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << test << " as the user nobody ended by signal " << WTERMSIG(status);
        return;
    }
    switch (WEXITSTATUS(status)) {
    case 0:
        return;
    case kCannotSwitch:
        GTEST_SKIP() << "runs as root and cannot switch to the user nobody";
    case kChildSkipped:
        GTEST_SKIP() << "skipped when run as the user nobody (its reason is in the output above)";
    case kCannotExec:
        ADD_FAILURE() << "could not run this program again as the user nobody";
        return;
    case kChildRanNoTest:
        ADD_FAILURE() << "the run as the user nobody did not find " << test;
        return;
    default:
        ADD_FAILURE() << test << " failed as the user nobody (its output is above)";
    }
}

} // namespace

// Must be called inside a running test, as current_test_info() is null outside one. Here means the
// caller goes on with the test body; Done means the outcome is already reported and the caller
// must return. In the child the effective user is not root, so the same call gives Here and the
// body runs there.
Privilege runUnprivileged() {
    if (geteuid() != 0)
        return Privilege::Here;
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    // Opened while still root: the build directory may be out of nobody's reach, the open
    // file is not.
    const int exe = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (exe < 0) {
        ADD_FAILURE() << "cannot open /proc/self/exe: " << std::strerror(errno);
        return Privilege::Done;
    }
    std::string filter = "--gtest_filter=" + test;
    std::string marker = std::string(kUnprivilegedChildEnv) + "=1";
    std::vector<char *> args = {const_cast<char *>("vantrel-test"), filter.data(), nullptr};
    std::vector<char *> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(marker.data());
    env.push_back(nullptr);
    // Puts the parent's buffered text out ahead of the child's.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Groups go before the user, since after setresuid the process may no longer change them.
        // Setting the saved ids too keeps the child from turning back into root.
        if (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0 || geteuid() == 0)
            _exit(kCannotSwitch);
        fexecve(exe, args.data(), env.data());
        _exit(kCannotExec);
    }
    close(exe);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return Privilege::Done;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reportChild(status, test);
    return Privilege::Done;
}

} // namespace vantrel::test
