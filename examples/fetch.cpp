// MailMan: fetches a POP3 mailbox with a progress handler that can cancel the fetch, then
// fetches it whole, reads the e-mails and saves them as a bundle that loads back. The mailbox
// is served by a small POP3 responder on a loopback port that the example starts itself; point
// MailHost, MailPort, PopUsername and PopPassword at a real server to fetch from it instead.
#include "examples/ExampleSupport.h"

#include <Vantrel/EmailBundle.h>
#include <Vantrel/MailMan.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using example::fail;

namespace {

// A POP3 server (RFC 1939) for the example only: one mailbox, any login, one connection at a
// time, nothing deleted.
class LoopbackPop3 {
public:
    explicit LoopbackPop3(std::vector<std::string> messages) : m_messages(std::move(messages)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), length) ||
            ::listen(m_listener, 4) ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &length))
            fail("cannot listen on a loopback port");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackPop3() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    LoopbackPop3(const LoopbackPop3 &) = delete;
    LoopbackPop3 &operator=(const LoopbackPop3 &) = delete;

    int port() const { return m_port; }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client >= 0) {
                session(client);
                ::close(client);
            }
        }
    }

    void session(int client) {
        send(client, "+OK example POP3 ready\r\n");
        std::string pending;
        char buffer[1024];
        for (;;) {
            const size_t end = pending.find("\r\n");
            if (end == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                pending.append(buffer, static_cast<size_t>(n));
                continue;
            }
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            if (!answer(client, line))
                return;
        }
    }

    // The reply to one command; false after QUIT.
    bool answer(int client, const std::string &line) {
        const std::string command = line.substr(0, line.find(' '));
        const int number = line.size() > command.size() ? std::atoi(line.c_str() + 5) : 0;
        const bool known = number >= 1 && number <= static_cast<int>(m_messages.size());
        if (command == "QUIT") {
            send(client, "+OK bye\r\n");
            return false;
        }
        if (command == "USER" || command == "PASS" || command == "NOOP" || command == "RSET" ||
            command == "DELE") {
            send(client, "+OK\r\n");
        } else if (command == "STAT") {
            size_t total = 0;
            for (const std::string &m : m_messages)
                total += m.size();
            send(client,
                 "+OK " + std::to_string(m_messages.size()) + " " + std::to_string(total) + "\r\n");
        } else if ((command == "LIST" || command == "UIDL") && number == 0) {
            std::string reply = "+OK\r\n";
            for (size_t i = 0; i < m_messages.size(); ++i)
                reply += std::to_string(i + 1) + " " + fact(command, i) + "\r\n";
            send(client, reply + ".\r\n");
        } else if ((command == "LIST" || command == "UIDL") && known) {
            send(client, "+OK " + std::to_string(number) + " " +
                             fact(command, static_cast<size_t>(number - 1)) + "\r\n");
        } else if ((command == "RETR" || command == "TOP") && known) {
            // The whole message for TOP too: a client takes what it asked for.
            send(client, "+OK\r\n" + m_messages[static_cast<size_t>(number - 1)] + ".\r\n");
        } else {
            send(client, "-ERR not here\r\n");
        }
        return true;
    }

    std::string fact(const std::string &command, size_t index) const {
        return command == "LIST" ? std::to_string(m_messages[index].size())
                                 : "example-" + std::to_string(index + 1);
    }

    static void send(int client, const std::string &bytes) {
        ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    std::vector<std::string> m_messages;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Four messages of about 300 KB each (no line is a lone "."), so that progress comes in steps.
std::vector<std::string> mailbox() {
    std::vector<std::string> messages;
    for (int i = 1; i <= 4; ++i) {
        std::string m = "From: Sender <sender@example.test>\r\nTo: reader@example.test\r\n"
                        "Subject: Report " +
                        std::to_string(i) + "\r\nMessage-ID: <report-" + std::to_string(i) +
                        "@example.test>\r\n\r\n";
        for (int line = 0; line < 4000; ++line)
            m += "Line " + std::to_string(line) + " of report " + std::to_string(i) +
                 std::string(60, '.') + "\r\n";
        messages.push_back(m);
    }
    return messages;
}

} // namespace

int main() {
    example::TempDir dir("vantrel-fetch");
    LoopbackPop3 server(mailbox());

    Vantrel::MailMan mailman;
    mailman.put_MailHost("127.0.0.1");
    mailman.put_MailPort(server.port());
    mailman.put_PopUsername("reader");
    mailman.put_PopPassword("secret");

    const int32_t count = mailman.CheckMail();
    if (count < 0)
        fail("CheckMail", mailman.get_LastErrorText());
    std::printf("%d messages waiting\n", count);

    // Progress comes through OnReadPercentDone while EnableEvents is on; a handler that sets
    // Abort cancels the fetch, which then returns what it fetched so far.
    bool cancel = true;
    int cancelledAt = -1;
    int lastPercent = -1;
    mailman.OnReadPercentDone.add([&](Vantrel::MailMan &, Vantrel::MailPercentDoneEventArgs &args) {
        if (args.get_PercentDone() / 25 != lastPercent / 25)
            std::printf("  %3d%%\n", args.get_PercentDone());
        lastPercent = args.get_PercentDone();
        if (cancel && args.get_PercentDone() >= 50) {
            cancel = false;
            cancelledAt = args.get_PercentDone();
            args.put_Abort(true);
        }
    });
    mailman.put_EnableEvents(true);

    std::unique_ptr<Vantrel::EmailBundle> part = mailman.CopyMail();
    if (!part)
        fail("CopyMail", mailman.get_LastErrorText());
    std::printf("cancelled at %d%% with %d of %d e-mails\n", cancelledAt, part->get_MessageCount(),
                count);
    if (part->get_MessageCount() >= count)
        fail("the cancelled fetch took every e-mail");

    // The whole mailbox; CopyMail leaves the messages on the server (TransferMail takes them).
    lastPercent = -1;
    std::unique_ptr<Vantrel::EmailBundle> all = mailman.CopyMail();
    if (!all || all->get_MessageCount() != count)
        fail("CopyMail", mailman.get_LastErrorText());
    for (int32_t i = 0; i < all->get_MessageCount(); ++i) {
        std::unique_ptr<Vantrel::Email> email = all->GetEmail(i);
        std::printf("%-12s %s\n", email->get_Uidl().utf8().c_str(),
                    email->get_Subject().utf8().c_str());
    }

    // One message as the bytes the server sent, then the bundle saved as XML and loaded back.
    const Vantrel::ByteArray mime = mailman.FetchMime("example-3");
    if (mime.empty())
        fail("FetchMime", mailman.get_LastErrorText());
    const std::string xmlPath = dir / "mailbox.xml";
    if (!all->SaveXml(xmlPath))
        fail("SaveXml", all->get_LastErrorText());
    std::unique_ptr<Vantrel::EmailBundle> loaded = mailman.LoadXmlFile(xmlPath);
    if (!loaded || loaded->get_MessageCount() != count)
        fail("LoadXmlFile", mailman.get_LastErrorText());
    std::printf("message 3 is %zu bytes; the saved bundle loads back with %d e-mails\n",
                mime.size(), loaded->get_MessageCount());
    return 0;
}
