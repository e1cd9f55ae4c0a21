// Where this checkout's test servers listen and keep their state, as tests/servers/env.sh derives
// them from the checkout's path (or as the environment sets them), for the benchmarks that talk
// to the servers of tests/servers/.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace vantrel::bench {

struct ServerKit {
    int portBase = 0;
    std::string serversDir;
    // Empty when the values were read; else why not.
    std::string error;

    // A server's port: the variable when set (VANTREL_NGINX_PORT ...), else its place in the
    // block.
    int port(const char *variable, int offset) const {
        const char *text = std::getenv(variable);
        if (text && *text) {
            const int value = std::atoi(text);
            if (value > 0 && value < 65536)
                return value;
        }
        return portBase + offset;
    }
    // The test CA that issued the servers' certificates.
    std::string caPath() const {
        const char *certs = std::getenv("VANTREL_CERTS_DIR");
        return (certs && *certs ? std::string(certs) : serversDir + "/certs") + "/ca.pem";
    }
    // The path of a script of the server kit.
    static std::string script(const std::string &name) {
        return std::string(VANTREL_SOURCE_DIR) + "/tests/servers/" + name;
    }
};

// Read once, from tests/servers/env.sh.
inline const ServerKit &serverKit() {
    static const ServerKit kit = [] {
        ServerKit k;
        const std::string command = "bash -c 'source \"" + ServerKit::script("env.sh") +
                                    "\" && echo \"$VANTREL_PORT_BASE $VANTREL_SERVERS_DIR\"'";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) {
            k.error = "cannot run tests/servers/env.sh";
            return k;
        }
        char line[4200] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        char dir[4097] = {};
        if (!got || std::sscanf(line, "%d %4096s", &k.portBase, dir) != 2 || k.portBase <= 0) {
            k.error = "tests/servers/env.sh gave no port block";
            return k;
        }
        k.serversDir = dir;
        return k;
    }();
    return kit;
}

// A count from the environment, or the fallback when it is unset or not positive.
inline int countFromEnv(const char *name, int fallback) {
    const char *text = std::getenv(name);
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command; true when it exits 0. Its standard output goes to `output` when given.
inline bool run(const std::string &command, std::string *output = nullptr) {
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return false;
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    const int rc = pclose(p);
    if (output)
        *output = out;
    return rc == 0;
}

// A loopback port nothing listens on right now (the system picks it).
inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Whether something accepts connections on the loopback port.
inline bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return ok;
}

// This checkout's dovecot for the benchmarks of one file: started (tests/servers/dovecot.sh)
// when one of the ports does not answer, and then stopped again when the object goes.
class DovecotRun {
public:
    // `missing` is the error when dovecot does not start.
    DovecotRun(std::initializer_list<int> ports, const char *missing)
        : m_script("bash " + ServerKit::script("dovecot.sh")) {
        for (int port : ports) {
            if (accepts(port))
                continue;
            if (!run(m_script + " start >/dev/null 2>&1")) {
                m_error = missing;
                return;
            }
            m_started = true;
            return;
        }
    }
    ~DovecotRun() {
        if (m_started)
            run(m_script + " stop >/dev/null 2>&1");
    }
    DovecotRun(const DovecotRun &) = delete;
    DovecotRun &operator=(const DovecotRun &) = delete;

    bool up() const { return m_error.empty(); }
    const std::string &error() const { return m_error; }
    // "bash <path of dovecot.sh>", for its other commands (adduser ...).
    const std::string &script() const { return m_script; }

private:
    std::string m_script;
    std::string m_error;
    bool m_started = false;
};

} // namespace vantrel::bench
