#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vantrel::test {

namespace {

// Time limits of the reachability probe; a local server answers in milliseconds.
constexpr int kConnectMs = 2000;
constexpr int kGreetingMs = 3000;

} // namespace

int portBase() {
    return portFromEnv("VANTREL_PORT_BASE", VANTREL_DEFAULT_PORT_BASE);
}

int portInBlock(int offset) {
    return portBase() + offset;
}

// Unset or empty gives the fallback silently; text that is not wholly a number from 1 to 65535,
// such as 80x or 70000, fails the running test and still returns the fallback.
int portFromEnv(const char *name, int fallback) {
    const char *text = getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    // strtol leaves errno alone on success, so an older error would otherwise be taken for a range
    // error.
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 65535) {
        ADD_FAILURE() << name << "=\"" << text << "\" is not a port number";
        return fallback;
    }
    return static_cast<int>(value);
}

namespace {

std::string envOr(const char *name, const std::string &fallback) {
    const char *text = getenv(name);
    return (text && *text) ? std::string(text) : fallback;
}

// A connected loopback socket, or -1 when nothing accepts within the limit.
int connectLoopback(int port) {
    // Non-blocking, so that poll can bound the connect. The socket stays that way for the caller,
    // who must close it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int rc;
        while ((rc = poll(&p, 1, kConnectMs)) < 0 && errno == EINTR) {
        }
        // A refused connection also ends the poll; SO_ERROR tells it from an established one.
        int err = 0;
        socklen_t len = sizeof err;
        if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            return fd;
    }
    close(fd);
    return -1;
}

// The server's first line (without CR LF), or an empty text when none comes in time.
std::string readGreeting(int fd) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingMs);
    while (line.find("\r\n") == std::string::npos && line.size() < 4096) {
        // The time left is worked out anew each turn, so a server that sends single bytes cannot
        // stretch the wait past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return {};
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return {};
        line.append(buf, static_cast<size_t>(n));
    }
    // The loop also ends at 4096 bytes without a line end, which counts as no greeting.
    size_t end = line.find("\r\n");
    return end == std::string::npos ? std::string() : line.substr(0, end);
}

bool greets(int port, const std::string &prefix) {
    int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    std::string greeting = readGreeting(fd);
    close(fd);
    // An empty greeting differs from a non-empty prefix, so a silent server fails here.
    return greeting.compare(0, prefix.size(), prefix) == 0;
}

CommandResult runDovecotScript(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"bash", serversScript("dovecot.sh")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

} // namespace

bool loopbackAccepts(int port) {
    int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int imapPort() {
    return portFromEnv("VANTREL_IMAP_PORT", portInBlock(0));
}

int imapsPort() {
    return portFromEnv("VANTREL_IMAPS_PORT", portInBlock(1));
}

int pop3Port() {
    return portFromEnv("VANTREL_POP3_PORT", portInBlock(2));
}

int pop3sPort() {
    return portFromEnv("VANTREL_POP3S_PORT", portInBlock(3));
}

std::string serversDir() {
    return envOr("VANTREL_SERVERS_DIR", VANTREL_DEFAULT_SERVERS_DIR);
}

// Follows serversDir(), so moving the state root moves the certificates too, unless their own
// variable is set.
std::string certsDir() {
    return envOr("VANTREL_CERTS_DIR", serversDir() + "/certs");
}

std::string testCaPath() {
    return certsDir() + "/ca.pem";
}

std::string serversScript(const std::string &name) {
    return std::string(VANTREL_TEST_SERVERS_DIR) + "/" + name;
}

// The TLS ports are only tried for a connection, because their greeting comes after the handshake.
bool dovecotReachable() {
    return greets(imapPort(), "* OK") && greets(pop3Port(), "+OK") &&
           loopbackAccepts(imapsPort()) && loopbackAccepts(pop3sPort());
}

std::string dovecotSkipReason() {
    if (dovecotReachable())
        return {};
    const std::string start = "start it with tests/servers/dovecot.sh start";
    // Where dovecot.sh looks for the program.
    if (findTool("dovecot").empty() && findTool("/usr/sbin/dovecot").empty() &&
        findTool("/usr/local/sbin/dovecot").empty())
        return "dovecot not found; install the Debian packages dovecot-core dovecot-imapd "
               "dovecot-pop3d, then " +
               start;
    return "dovecot test server not running; " + start;
}

bool ensureMailUser(const std::string &name) {
    return runDovecotScript({"adduser", name}).exitCode == 0;
}

bool deliverMessage(const std::string &message, std::string *fileName, const std::string &user) {
    TempDir dir;
    if (dir.path().empty())
        return false;
    std::string path = dir.file("message.eml");
    writeFileBytes(path, message);
    // writeFileBytes reports no failure; comparing the size read back catches a short write before
    // a cut message is delivered.
    if (readFileBytes(path).size() != message.size())
        return false;
    CommandResult r = runDovecotScript({"deliver", "--user", user, path});
    if (r.exitCode != 0)
        return false;
    if (fileName) {
        std::string name = r.output;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
            name.pop_back();
        *fileName = name;
    }
    return true;
}

bool clearInbox(const std::string &user) {
    return runDovecotScript({"clear", "--user", user}).exitCode == 0;
}

// On failure the port is not positive, which ready() reports as false, and startError() says why.
ImapScript::ImapScript(const std::string &mode, bool tls) {
    std::vector<std::string> argv{"python3",  serversScript("imap-script.py"),
                                  "--mode",   mode,
                                  "--record", m_dir.file("record")};
    if (tls) {
        runCommand({"bash", serversScript("certs.sh"), certsDir()});
        argv.insert(argv.end(), {"--tls", "--cert", certsDir() + "/server.pem", "--key",
                                 certsDir() + "/server.key"});
    }
    m_process = std::make_unique<ChildProcess>(argv, m_dir.file("script.out"));
    if (!m_process->started() || !m_process->waitForOutput("port ", 10000)) {
        m_error = "imap-script.py did not start: " + m_process->output();
        return;
    }
    // The output seen so far may stop inside the number, as "port 41" of "port 41234", so up to
    // about one second (50 times 20 ms) is given for the line end to arrive.
    for (int i = 0; i < 50 && m_process->output().find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string out = m_process->output();
    m_port = std::atoi(out.c_str() + out.find("port ") + 5);
    if (m_port <= 0)
        m_error = "no port in: " + out;
}

// A session that left no file reads as empty text.
std::string ImapScript::recorded(int n) const {
    return readFileBytes(m_dir.file("record/session-" + std::to_string(n) + ".raw"));
}

} // namespace vantrel::test
