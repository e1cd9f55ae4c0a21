/*
 * Tells tests where the local HTTP servers listen and log, why a test must be skipped when one is
 * down, and which log lines belong to it. Ports come from the environment or fall back to the
 * shared port block. A test puts a tag from uniqueTag() into its requests and later passes the
 * same tag to logLinesWith(), which is how runs sharing one log file keep their lines apart.
 */
#include "tests/support/HttpServers.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace vantrel::test {

namespace {

bool allAccept(std::initializer_list<int> ports) {
    for (int p : ports) {
        if (!loopbackAccepts(p))
            return false;
    }
    return true;
}

// Reachability is decided first, so a server that answers is accepted even when its program cannot
// be found here. The lookup in /usr/sbin is there because Debian puts daemons in that directory,
// which is often not on an ordinary user's PATH.
std::string reason(bool reachable, const char *tool, const char *package, const char *script) {
    if (reachable)
        return {};
    const std::string start = std::string("start it with tests/servers/") + script + " start";
    if (findTool(tool).empty() && findTool(std::string("/usr/sbin/") + tool).empty())
        return std::string(tool) + " not found; install the Debian package " + package + ", then " +
               start;
    return std::string(tool) + " test server not running; " + start;
}

} // namespace

int nginxPort(NginxServer server) {
    // The enum values are offsets from the first port, so their order must match the ports the
    // server is set up with: ShortKeepAlive is the first port + 3.
    return portFromEnv("VANTREL_NGINX_PORT", portInBlock(52)) + static_cast<int>(server);
}

std::string nginxDir() {
    return serversDir() + "/nginx";
}

int httpOddPort() {
    return portFromEnv("VANTREL_HTTP_ODD_PORT", portInBlock(50));
}

int httpOddTlsPort() {
    return httpOddPort() + 1;
}

std::string httpOddLog() {
    return serversDir() + "/http-odd/requests.log";
}

int tinyproxyPort() {
    return portFromEnv("VANTREL_TINYPROXY_PORT", portInBlock(56));
}

std::string tinyproxyLog() {
    return serversDir() + "/tinyproxy/tinyproxy.log";
}

std::string nginxSkipReason() {
    return reason(
        allAccept({nginxPort(NginxServer::Plain), nginxPort(NginxServer::Tls),
                   nginxPort(NginxServer::WrongHost), nginxPort(NginxServer::ShortKeepAlive)}),
        "nginx", "nginx", "nginx.sh");
}

std::string httpOddSkipReason() {
    return reason(allAccept({httpOddPort(), httpOddTlsPort()}), "python3", "python3",
                  "http-odd.sh");
}

std::string tinyproxySkipReason() {
    return reason(allAccept({tinyproxyPort()}), "tinyproxy", "tinyproxy", "tinyproxy.sh");
}

std::vector<std::string> logLinesWith(const std::string &path, const std::string &tag,
                                      size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // The list starts empty on each pass because the whole file is read again; keeping it
        // would count lines twice. After the deadline the caller gets what was found, possibly
        // fewer than expected.
        std::vector<std::string> lines;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(tag) != std::string::npos)
                lines.push_back(line);
        }
        if (lines.size() >= expected || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string uniqueTag() {
    // The servers' logs outlive a run and process ids come round again (pid_max is often
    // 32768), so the tag carries a random part; the closing "z" keeps "...x1" from matching
    // inside "...x12".
    static std::atomic<int> counter{0};
    // Made once per process and shared by all its tags; the atomic counter then tells calls apart,
    // also between threads. The buffer holds 16 hexadecimal digits and the terminator.
    static const std::string run = [] {
        std::random_device rd;
        char text[17];
        std::snprintf(text, sizeof text, "%08x%08x", rd(), rd());
        return std::string(text);
    }();
    return "vt" + std::to_string(::getpid()) + "r" + run + "x" + std::to_string(++counter) + "z";
}

} // namespace vantrel::test
