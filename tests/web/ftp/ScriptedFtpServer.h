/*
 * Gives FTP client tests a real peer inside the test process. The constructor opens the listener
 * and starts the thread; serve accepts a control connection, and session cuts its bytes into
 * command lines, offers each to the handler and otherwise passes it to answer. A transfer needs a
 * PASV or PORT before it, because these leave the listener or address in the Session that openData
 * then uses up. m_lock guards the recorded commands and stored files, which the test reads while
 * the server thread writes them.
 */
#pragma once
// A small FTP server (RFC 959) on 127.0.0.1 for the client's tests: it answers every command
// with a plain default reply unless the test's handler answers it, serves `files` to RETR,
// keeps what STOR sends in `stored`, records every command line, and opens data connections in
// both modes. One thread serves the connections one after the other.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class ScriptedFtpServer {
public:
    // One control connection and its data connection settings.
    struct Session {
        int control = -1;
        // Open only between a PASV and the transfer that uses it; -1 otherwise.
        int pasvListener = -1;
        std::string portHost;
        // Port named by the last PORT command; 0 means that none is pending.
        int portPort = 0;
        // Filled in by serve(), so that a handler, which is handed the session, can reach the
        // server as well.
        ScriptedFtpServer *server = nullptr;

        // Sends the text as it is, so the caller supplies the CR LF. This lets a handler send
        // multi-line or malformed replies too.
        void reply(const std::string &raw) const { sendAll(control, raw); }
        // The data connection of the last PASV (accepted) or PORT (connected to); -1 when none
        // comes within 5 s.
        int openData() {
            // A waiting PASV listener is taken first. It accepts one connection and is closed
            // whether or not one came.
            if (pasvListener >= 0) {
                pollfd p{pasvListener, POLLIN, 0};
                int fd = ::poll(&p, 1, 5000) == 1 ? ::accept(pasvListener, nullptr, nullptr) : -1;
                ::close(pasvListener);
                // Without this reset openPassive or serve would close the same descriptor number
                // again, which may belong to another socket by then.
                pasvListener = -1;
                return fd;
            }
            if (portPort == 0)
                return -1;
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(static_cast<uint16_t>(portPort));
            ::inet_pton(AF_INET, portHost.c_str(), &sa.sin_addr);
            // Cleared before connecting, so each PORT is good for one attempt even if the
            // connection fails.
            portPort = 0;
            if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        // Closing the connection is what marks the end of the data for the client, so it comes
        // before the caller's final reply.
        void sendData(const std::string &bytes) {
            int fd = openData();
            if (fd < 0)
                return;
            sendAll(fd, bytes);
            ::close(fd);
        }
        // Reads until the client closes its end or an error occurs, and returns what arrived up to
        // then. Without a data connection the result is empty.
        std::string receiveData() {
            std::string out;
            int fd = openData();
            if (fd < 0)
                return out;
            char buf[65536];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                out.append(buf, static_cast<size_t>(n));
            ::close(fd);
            return out;
        }
    };

    // Answers the command and returns true, or returns false for the default reply.
    using Handler = std::function<bool(Session &, const std::string &verb, const std::string &arg)>;

    // The handler runs on the server thread, so whatever it shares with the test body needs its
    // own synchronisation.
    explicit ScriptedFtpServer(Handler handler = nullptr,
                               std::string greeting = "220 scripted server ready\r\n")
        : m_handler(std::move(handler)), m_greeting(std::move(greeting)) {
        // sin_port stays 0, which asks the system for a free port, so several servers can run side
        // by side.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(m_listener, 4);
        // The system's choice of port is known only after bind, so it is read back here.
        socklen_t len = sizeof sa;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        // Started last, when the listener and m_port are ready. As the socket already listens, a
        // client may connect as soon as the constructor returns.
        m_thread = std::thread([this] { serve(); });
    }
    // The thread sees m_stop within one 50 ms poll, though a transfer under way delays the join
    // until it ends. The listener is closed after the join because serve still polls it.
    ~ScriptedFtpServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    // The thread holds this object's address and the object owns the listener descriptor, so it
    // must not be copied.
    ScriptedFtpServer(const ScriptedFtpServer &) = delete;
    ScriptedFtpServer &operator=(const ScriptedFtpServer &) = delete;

    int port() const { return m_port; }
    // Every command line received so far, without its CR LF.
    std::vector<std::string> commands() const {
        // Returns a copy made under the lock. A command is recorded before it is answered, so a
        // client that has its reply can count on finding the command here.
        std::lock_guard<std::mutex> hold(m_lock);
        return m_commands;
    }
    // A name never stored gives an empty string, the same as a file stored with no bytes.
    std::string storedFile(const std::string &name) const {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_stored.find(name);
        return it == m_stored.end() ? std::string() : it->second;
    }

    // Set before the client connects.
    std::map<std::string, std::string> files;
    // LIST sends this text unchanged, so it must bring its own line ends.
    std::string listing;
    // The address a 227 reply names, comma-separated.
    std::string pasvAddress = "127,0,0,1";

    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL keeps a client that has
    // already closed from killing the test process with SIGPIPE; such an error just ends the
    // sending.
    static void sendAll(int fd, const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // The short wait bounds how long a stop request goes unnoticed.
            if (::poll(&p, 1, 50) != 1)
                continue;
            int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            Session s;
            s.control = fd;
            s.server = this;
            // In FTP the server speaks first, so the greeting goes out before any command is read.
            s.reply(m_greeting);
            session(s);
            // Left open when the client sent PASV but never started a transfer.
            if (s.pasvListener >= 0)
                ::close(s.pasvListener);
            ::close(fd);
        }
    }

    void session(Session &s) {
        // Keeps bytes between reads, as one recv may bring half a line or several lines. The
        // socket is read again only when no complete line is left.
        std::string buffer;
        char chunk[4096];
        while (!m_stop) {
            size_t lf = buffer.find('\n');
            if (lf == std::string::npos) {
                pollfd p{s.control, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1)
                    continue;
                ssize_t n = ::recv(s.control, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return;
                buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            std::string line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // Recorded ahead of the handler, so commands that a handler answers are listed as
                // well.
                m_commands.push_back(line);
            }
            // Splits at the first blank only: "retr a b.txt" becomes the verb "RETR" and the
            // argument "a b.txt". Without a blank the whole line is the verb.
            const size_t blank = line.find(' ');
            std::string verb = line.substr(0, blank);
            std::string arg = blank == std::string::npos ? std::string() : line.substr(blank + 1);
            for (char &c : verb)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // A handler that returns true has replied itself, and the session goes on, even after
            // QUIT.
            if (m_handler && m_handler(s, verb, arg))
                continue;
            if (!answer(s, verb, arg))
                return;
        }
    }

    // The default replies; false ends the session.
    bool answer(Session &s, const std::string &verb, const std::string &arg) {
        if (verb == "USER")
            s.reply("331 Password required.\r\n");
        else if (verb == "PASS")
            s.reply("230 Logged in.\r\n");
        else if (verb == "TYPE")
            s.reply("200 Type set.\r\n");
        else if (verb == "PWD")
            s.reply("257 \"/home/u\" is the current directory.\r\n");
        else if (verb == "SYST")
            s.reply("215 UNIX Type: L8\r\n");
        else if (verb == "RNFR")
            s.reply("350 Ready for RNTO.\r\n");
        else if (verb == "MKD")
            s.reply("257 \"" + arg + "\" created.\r\n");
        else if (verb == "QUIT") {
            s.reply("221 Bye.\r\n");
            return false;
        } else if (verb == "PASV")
            openPassive(s);
        else if (verb == "PORT") {
            // The last two numbers are the port's high and low byte, so 19,137 gives 5001. Nothing
            // is connected yet; openData does that when a transfer starts.
            int h[4] = {}, p[2] = {};
            std::sscanf(arg.c_str(), "%d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]);
            s.portHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                         std::to_string(h[2]) + "." + std::to_string(h[3]);
            s.portPort = p[0] * 256 + p[1];
            s.reply("200 PORT command successful.\r\n");
        } else if (verb == "LIST") {
            // The order matters to the client: 150 announces the data, the data connection opens
            // and closes, and then 226 reports the end.
            s.reply("150 Here comes the listing.\r\n");
            s.sendData(listing);
            s.reply("226 Directory send OK.\r\n");
        } else if (verb == "RETR") {
            // The argument must equal a key of files exactly, including any path and letter case.
            auto it = files.find(arg);
            if (it == files.end()) {
                s.reply("550 No such file.\r\n");
            } else {
                s.reply("150 Opening BINARY mode data connection for " + arg + " (" +
                        std::to_string(it->second.size()) + " bytes).\r\n");
                s.sendData(it->second);
                s.reply("226 Transfer complete.\r\n");
            }
        } else if (verb == "STOR" || verb == "APPE") {
            s.reply("150 Ok to send data.\r\n");
            // Received before the lock is taken, so a slow upload doesn't block a test that calls
            // commands().
            std::string data = s.receiveData();
            {
                std::lock_guard<std::mutex> hold(m_lock);
                // APPE to a name not yet stored starts from the empty string that operator[]
                // creates; STOR replaces what was there.
                m_stored[arg] = verb == "APPE" ? m_stored[arg] + data : data;
            }
            // Sent after storing, so a client that has this reply can already read the file
            // through storedFile.
            s.reply("226 Transfer complete.\r\n");
        } else if (verb == "CWD" || verb == "RMD" || verb == "DELE" || verb == "RNTO" ||
                   verb == "NOOP" || verb == "SITE") {
            s.reply("250 Okay.\r\n");
        } else {
            s.reply("500 Unknown command.\r\n");
        }
        return true;
    }

    // A second PASV replaces a listener that was not used.
    void openPassive(Session &s) {
        if (s.pasvListener >= 0)
            ::close(s.pasvListener);
        s.pasvListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s.pasvListener, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(s.pasvListener, 1);
        socklen_t len = sizeof sa;
        ::getsockname(s.pasvListener, reinterpret_cast<sockaddr *>(&sa), &len);
        const int p = ntohs(sa.sin_port);
        // The socket listens before this reply goes out, so the client may connect at once. Port
        // 5001 is written as 19,137. pasvAddress changes only the text; the listener stays on the
        // loopback address.
        s.reply("227 Entering Passive Mode (" + pasvAddress + "," + std::to_string(p / 256) + "," +
                std::to_string(p % 256) + ").\r\n");
    }

    Handler m_handler;
    std::string m_greeting;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::map<std::string, std::string> m_stored;
    std::thread m_thread;
};

} // namespace vantrel::test
