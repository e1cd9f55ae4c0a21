// The mail manager's facade (ClsMailMan) beside libcurl (with GMime 3 rendering and parsing the
// messages) and Python's smtplib, poplib and email:
//   MailManSendBundle  SendBundle of N e-mails of 20 KB on one session to postfix's smtp-sink
//                      (started on a free loopback port); the peers render each message from
//                      their own parsed form and send it on one session
//   MailManCopyMail    CopyMail of the N messages of 50 KB of a dovecot box, each parsed into
//                      an e-mail; the peers RETR each and parse it
//   MailManFetchMime   FetchMultipleMime of the same box's UIDLs (listed before the clock
//                      starts): the MIME texts alone; the peers RETR each
// SendBundle and FetchMultipleMime also run through the public MailMan, with EnableEvents on
// and handlers attached to OnSendPercentDone and OnReadPercentDone ("public-events"), and
// with events off ("public-quiet"), beside the facade they forward to.
// VANTREL_BENCH_MAILMAN_MESSAGES sets N (default 20; the full comparison uses 1000). Each run is
// timed from the call (or connect) to its end. The user "bench-mailman" is filled once by
// tests/servers/pop3-box.py and kept; dovecot is started when it does not answer and stopped
// again when the program ends.
#include "bench/BenchServers.h"
#include "bench/mail/SmtpSink.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/mail/ClsMailMan.h"
#include "include/foundation/ClsStringArray.h"

#include <Vantrel/Email.h>
#include <Vantrel/EmailBundle.h>
#include <Vantrel/MailMan.h>
#include <Vantrel/MailPercentDoneEventArgs.h>
#include <Vantrel/StringArray.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if VANTREL_BENCH_HAVE_CURL && VANTREL_BENCH_HAVE_GMIME
#include "bench/mime/MimeBenchInputs.h"

#include <curl/curl.h>
#include <gmime/gmime.h>
// Both libraries are needed for the libcurl peers, as GMime does the rendering and parsing. This
// macro guards the peer functions and, at the end, their registrations, so the two blocks stay in
// step.
#define VANTREL_MAILMAN_BENCH_CURL 1
#endif

namespace {

using vantrel::bench::countFromEnv;
using vantrel::bench::run;
using vantrel::bench::secondsSince;
using vantrel::bench::SmtpSink;

constexpr const char *kUser = "bench-mailman";
// The Python script below spells this password out as a literal, so a change here has to be made
// there too. The user name, by contrast, reaches the script as an argument.
constexpr const char *kPassword = "vtpass-1";
// Serves both as the size asked of pop3-box.py and as the bytes per message in the throughput
// figures, which therefore count this nominal size and not the bytes received.
constexpr int kFetchBytes = 50000;

// Read from the environment at each call, while the box is filled once with the value seen then.
// The fetch benchmarks compare what they get with this number, so it must stay the same for the
// whole process.
int messageCount() {
    return countFromEnv("VANTREL_BENCH_MAILMAN_MESSAGES", 20);
}

vantrel::XString x(const char *utf8) {
    vantrel::XString s;
    s.setFromUtf8(utf8);
    return s;
}

// The checkout's dovecot with the bench user's box, made ready once for the whole run.
class Box {
public:
    // The static is built on the first call and lives until the program exits, which also keeps
    // the server object in it alive. A failed setup is remembered and not tried again: later
    // callers get the same reason.
    static Box &get() {
        static Box box;
        return box;
    }
    bool ready() const { return m_ready; }
    // The pointer borrows from m_why and stays valid as long as the static Box does. The text is
    // empty when the box is ready.
    const char *why() const { return m_why.c_str(); }
    int port() const { return m_port; }

private:
    // Each step that fails stores its reason and returns, so m_ready turns true only after the
    // kit, the server and the mailbox are all in order.
    Box() {
        const vantrel::bench::ServerKit &kit = vantrel::bench::serverKit();
        if (!kit.error.empty()) {
            m_why = kit.error;
            return;
        }
        // Set before the server is started, so port() has its value even if a later step fails. It
        // stays 0 only when the server kit itself reported an error.
        m_port = kit.port("VANTREL_POP3_PORT", 2);
        // The list type is spelled out because emplace forwards its arguments and cannot deduce a
        // bare braced list.
        m_dovecot.emplace(std::initializer_list<int>{m_port},
                          "dovecot did not start (install dovecot-core dovecot-pop3d)");
        if (!m_dovecot->up()) {
            m_why = m_dovecot->error();
            return;
        }
        // With the default count this runs "fill bench-mailman --sized 20 50000". The count has to
        // match messageCount(), or the later checks on the number of messages would fail.
        const std::string fill = "python3 " + vantrel::bench::ServerKit::script("pop3-box.py") +
                                 " fill " + kUser + " --sized " + std::to_string(messageCount()) +
                                 " " + std::to_string(kFetchBytes) + " >/dev/null";
        if (!run(fill)) {
            m_why = "pop3-box.py could not fill the mailbox";
            return;
        }
        m_ready = true;
    }
    bool m_ready = false;
    std::string m_why;
    int m_port = 0;
    // Optional because the server object can be built only once the port is known; it stays empty
    // if the kit reported an error.
    std::optional<vantrel::bench::DovecotRun> m_dovecot;
};

// True means the benchmark has been marked as skipped and the caller must return at once. The
// first call also sets up the Box, so that cost falls before any timed loop.
bool skipWithoutBox(benchmark::State &state) {
    if (Box::get().ready())
        return false;
    state.SkipWithError(Box::get().why());
    return true;
}

bool skipWithoutSink(benchmark::State &state) {
    if (SmtpSink::get().ready())
        return false;
    state.SkipWithError(SmtpSink::kMissing);
    return true;
}

// The facade's settings for the sink and the box.
void pointFacade(vantrel::ClsMailMan &m) {
    vantrel::XString host = x("127.0.0.1");
    m.put_SmtpHostX(host);
    m.put_SmtpPort(SmtpSink::get().port());
    m.put_MailHostX(host);
    // Asking for the port builds the Box if nothing has yet, so a send benchmark goes through the
    // mailbox setup here as well, still before its clock starts.
    m.put_MailPort(Box::get().port());
    vantrel::XString user = x(kUser), password = x(kPassword);
    m.put_PopUsernameX(user);
    m.put_PopPasswordX(password);
    m.put_ReadTimeout(30);
    m.put_ConnectTimeout(5);
}

// N e-mails read from the 20 KB message, in a bundle.
std::unique_ptr<vantrel::ClsEmailBundle> sendBundle(int n) {
    auto bundle = std::make_unique<vantrel::ClsEmailBundle>();
    const vantrel::StringBuffer text(vantrel::bench::smtpBenchMessage().c_str());
    for (int i = 0; i < n; ++i) {
        // Every e-mail is parsed separately from the same text, so the bundle holds n distinct
        // objects. Nothing here deletes them after appendEmail.
        auto *email = new vantrel::ClsEmail();
        email->SetFromMimeText(text, false);
        bundle->appendEmail(email);
    }
    return bundle;
}

// Call this after the loop, when state.iterations() is final. For example, 3 iterations of 20
// messages of 50000 bytes give 60 items and 3000000 bytes, which Google Benchmark turns into
// rates. The cast comes first so the products are computed in 64 bits.
void setCounts(benchmark::State &state, int n, int64_t bytesEach) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * bytesEach);
}

void MailManSendBundle_vantrel(benchmark::State &state) {
    if (skipWithoutSink(state))
        return;
    const int n = messageCount();
    // Built once and sent again in each iteration, so parsing the messages is not part of the
    // measured time.
    const auto bundle = sendBundle(n);
    // One facade serves all iterations, whereas the libcurl peer creates a new handle in each.
    vantrel::ClsMailMan m;
    pointFacade(m);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!m.SendBundle(bundle.get(), nullptr)) {
            state.SkipWithError("SendBundle failed");
            return;
        }
        state.SetIterationTime(secondsSince(start));
    }
    setCounts(state, n, static_cast<int64_t>(vantrel::bench::smtpBenchMessage().size()));
}

// The UIDLs of the box, as the facade lists them.
std::unique_ptr<vantrel::ClsStringArray> boxUidls(vantrel::ClsMailMan &m) {
    // Takes ownership of the returned list. A null list and one whose count differs from
    // messageCount() both come back as nullptr, so a box with too many or too few messages stops
    // the benchmark before it measures anything.
    std::unique_ptr<vantrel::ClsStringArray> uidls(m.GetUidls());
    if (!uidls || uidls->get_Count() != messageCount())
        return nullptr;
    return uidls;
}

void MailManCopyMail_vantrel(benchmark::State &state) {
    if (skipWithoutBox(state))
        return;
    const int n = messageCount();
    vantrel::ClsMailMan m;
    pointFacade(m);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<vantrel::ClsEmailBundle> got(m.CopyMail(nullptr));
        // The clock is read before the result is checked, and the bundle is destroyed only at the
        // end of the loop body, so neither the check nor the freeing of n e-mails is timed.
        const double seconds = secondsSince(start);
        if (!got || got->get_MessageCount() != n) {
            state.SkipWithError("CopyMail failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    setCounts(state, n, kFetchBytes);
}

void MailManFetchMime_vantrel(benchmark::State &state) {
    if (skipWithoutBox(state))
        return;
    const int n = messageCount();
    vantrel::ClsMailMan m;
    pointFacade(m);
    // Listed once through the same facade that fetches; the list is then reused unchanged by every
    // iteration.
    const auto uidls = boxUidls(m);
    if (!uidls) {
        state.SkipWithError("the UIDL listing failed");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<vantrel::ClsStringArray> got(
            m.FetchMultipleMime(uidls.get(), nullptr, false));
        const double seconds = secondsSince(start);
        // A short result counts as a failure, because setCounts assumes that all n messages
        // arrived in each iteration.
        if (!got || got->get_Count() != n) {
            state.SkipWithError("FetchMultipleMime failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    setCounts(state, n, kFetchBytes);
}

// The public class on the same sink and box; with `events`, handlers that count the
// percentages they are given.
struct PublicMailMan {
    Vantrel::MailMan mailman;
    // A sum of the percentages, not a number of calls: events at 25, 50, 75 and 100 leave 250.
    // Zero after a run therefore means that no event carried a percentage above zero.
    int64_t percents = 0;

    explicit PublicMailMan(bool events) {
        mailman.put_SmtpHost("127.0.0.1");
        mailman.put_SmtpPort(SmtpSink::get().port());
        mailman.put_MailHost("127.0.0.1");
        mailman.put_MailPort(Box::get().port());
        mailman.put_PopUsername(kUser);
        mailman.put_PopPassword(kPassword);
        mailman.put_ReadTimeout(30);
        mailman.put_ConnectTimeout(5);
        mailman.put_EnableEvents(events);
        // Without events no handler is attached either, so the quiet variant measures neither the
        // reporting nor the callbacks.
        if (events) {
            // The lambda holds this object's address, so the object must not be copied or moved
            // once built with events on; the callers construct it in place as a local. Both
            // handlers add to the same total.
            auto count = [this](Vantrel::MailMan &, Vantrel::MailPercentDoneEventArgs &args) {
                percents += args.get_PercentDone();
            };
            mailman.OnSendPercentDone.add(count);
            mailman.OnReadPercentDone.add(count);
        }
    }
};

void publicSendBundle(benchmark::State &state, bool events) {
    if (skipWithoutSink(state))
        return;
    const int n = messageCount();
    Vantrel::EmailBundle bundle;
    {
        // Parsed once and added n times, unlike the facade's bundle, which parses each copy. The
        // Email is gone when this block ends, before the first send, so the bundle must not depend
        // on it afterwards.
        Vantrel::Email email;
        email.SetFromMimeText(vantrel::bench::smtpBenchMessage().c_str());
        for (int i = 0; i < n; ++i)
            bundle.AddEmail(&email);
    }
    PublicMailMan m(events);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!m.mailman.SendBundle(&bundle)) {
            state.SkipWithError("SendBundle failed");
            return;
        }
        state.SetIterationTime(secondsSince(start));
    }
    // Checked over all iterations together. A run with events on that saw no progress would really
    // have measured the quiet case, so it is reported as an error.
    if (events && m.percents == 0)
        state.SkipWithError("no send progress event came");
    setCounts(state, n, static_cast<int64_t>(vantrel::bench::smtpBenchMessage().size()));
}

void publicFetchMime(benchmark::State &state, bool events) {
    if (skipWithoutBox(state))
        return;
    const int n = messageCount();
    PublicMailMan m(events);
    const std::unique_ptr<Vantrel::StringArray> uidls = m.mailman.GetUidls();
    if (!uidls || uidls->get_Count() != n) {
        state.SkipWithError("the UIDL listing failed");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<Vantrel::StringArray> got = m.mailman.FetchMultipleMime(uidls.get());
        const double seconds = secondsSince(start);
        if (!got || got->get_Count() != n) {
            state.SkipWithError("FetchMultipleMime failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (events && m.percents == 0)
        state.SkipWithError("no read progress event came");
    setCounts(state, n, kFetchBytes);
}

void MailManSendBundle_publicEvents(benchmark::State &state) {
    publicSendBundle(state, true);
}
void MailManSendBundle_publicQuiet(benchmark::State &state) {
    publicSendBundle(state, false);
}
void MailManFetchMime_publicEvents(benchmark::State &state) {
    publicFetchMime(state, true);
}
void MailManFetchMime_publicQuiet(benchmark::State &state) {
    publicFetchMime(state, false);
}

#if VANTREL_MAILMAN_BENCH_CURL
// A read cursor over a rendered message that it does not own. `at` is the offset of the next
// unread byte and never passes `size`.
struct Upload {
    const char *data;
    size_t size;
    size_t at;
};

// libcurl calls this until it returns 0, which marks the end of the message. With 20000 bytes and
// a 16384-byte buffer it returns 16384, then 3616, then 0.
size_t readUpload(char *buffer, size_t size, size_t count, void *user) {
    auto *u = static_cast<Upload *>(user);
    const size_t n = std::min(size * count, u->size - u->at);
    std::memcpy(buffer, u->data + u->at, n);
    u->at += n;
    return n;
}

// Each of the N messages parsed by GMime before the clock starts, then rendered by GMime and
// sent by one libcurl easy handle (which keeps its session) inside it.
void MailManSendBundle_libcurl(benchmark::State &state) {
    if (skipWithoutSink(state))
        return;
    // GMime has to be initialised before any of its other calls.
    g_mime_init();
    const int n = messageCount();
    const std::string &text = vantrel::bench::smtpBenchMessage();
    std::vector<GMimeMessage *> messages;
    for (int i = 0; i < n; ++i) {
        GMimeStream *stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
        messages.push_back(vantrel::bench::mime::gmimeParse(stream));
        g_object_unref(stream);
    }
    const std::string url = "smtp://127.0.0.1:" + std::to_string(SmtpSink::get().port());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The handle is created and cleaned up inside the clock, so each iteration pays for
        // connecting and for closing the session, as the Python peer does.
        CURL *curl = curl_easy_init();
        // libcurl keeps the pointer and does not copy the list, so it may be freed only after the
        // last transfer.
        curl_slist *rcpt = curl_slist_append(nullptr, "<sink@example.test>");
        // CURLOPT_READDATA is given this variable's address, so it is declared outside the message
        // loop and refilled in place for each message.
        Upload upload{nullptr, 0, 0};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<bench@example.test>");
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            char *rendered =
                g_mime_object_to_string(GMIME_OBJECT(messages[static_cast<size_t>(i)]), nullptr);
            // The assignment also puts the offset back to 0; otherwise the next transfer would
            // start at the end of the previous message.
            upload = Upload{rendered, std::strlen(rendered), 0};
            ok = curl_easy_perform(curl) == CURLE_OK;
            g_free(rendered);
        }
        curl_slist_free_all(rcpt);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("libcurl send failed");
            // Leaves the loop instead of the function, so that the parsed messages are still
            // released below.
            break;
        }
        state.SetIterationTime(secondsSince(start));
    }
    for (GMimeMessage *message : messages)
        g_object_unref(message);
    setCounts(state, n, static_cast<int64_t>(text.size()));
}

// Returning the full byte count tells libcurl that the data was taken; any other value would abort
// the transfer.
size_t appendBytes(char *data, size_t size, size_t count, void *user) {
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// RETR of every message on one easy handle; with `parse`, GMime parses each as it arrives and
// the messages are kept until the run ends, as a bundle keeps them.
void curlFetch(benchmark::State &state, bool parse) {
    if (skipWithoutBox(state))
        return;
    g_mime_init();
    const int n = messageCount();
    const std::string base = "pop3://127.0.0.1:" + std::to_string(Box::get().port()) + "/";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        std::vector<GMimeMessage *> messages;
        CURL *curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_USERNAME, kUser);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, kPassword);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBytes);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
        bool ok = true;
        for (int i = 1; i <= n && ok; ++i) {
            // POP3 numbers its messages from 1, and the number as the URL's path makes libcurl
            // retrieve that message: with 20 messages the paths run from /1 to /20.
            const std::string url = base + std::to_string(i);
            // appendBytes only ever appends, so without this each message would be parsed together
            // with the ones before it.
            text.clear();
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            ok = curl_easy_perform(curl) == CURLE_OK;
            if (ok && parse) {
                // The memory stream copies the bytes, so reusing `text` for the next message does
                // not disturb messages already parsed.
                GMimeStream *stream = g_mime_stream_mem_new_with_buffer(text.data(), text.size());
                GMimeMessage *message = vantrel::bench::mime::gmimeParse(stream);
                g_object_unref(stream);
                ok = message != nullptr;
                if (message)
                    messages.push_back(message);
            }
        }
        curl_easy_cleanup(curl);
        // Read after the cleanup, so closing the session is timed, but before the messages are
        // released, so freeing them is not.
        const double seconds = secondsSince(start);
        // Comes before the failure check, so messages parsed before an error are released too.
        for (GMimeMessage *message : messages)
            g_object_unref(message);
        if (!ok) {
            state.SkipWithError("libcurl fetch failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    setCounts(state, n, kFetchBytes);
}

void MailManCopyMail_libcurl(benchmark::State &state) {
    curlFetch(state, true);
}
void MailManFetchMime_libcurl(benchmark::State &state) {
    curlFetch(state, false);
}
#endif

// Python in one interpreter per iteration, which times its own session (connect to QUIT, as
// the others are timed). "send": smtplib's send_message of N messages that email parsed before
// the clock; "copy": poplib's RETR of each message, parsed by email; "fetch": RETR alone.
const char *const kPython = R"PY(
import email, email.policy, poplib, smtplib, sys, time
mode, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if mode == "send":
    raw = open(sys.argv[4], "rb").read()
    messages = [email.message_from_bytes(raw, policy=email.policy.SMTP) for _ in range(count)]
    t = time.perf_counter()
    s = smtplib.SMTP("127.0.0.1", port)
    for m in messages:
        s.send_message(m, "bench@example.test", ["sink@example.test"])
    s.quit()
else:
    t = time.perf_counter()
    box = poplib.POP3("127.0.0.1", port)
    box.user(sys.argv[4])
    box.pass_("vtpass-1")
    kept = []
    for n in range(1, count + 1):
        lines = box.retr(n)[1]
        if mode == "copy":
            kept.append(email.message_from_bytes(b"\r\n".join(lines) + b"\r\n",
                                                 policy=email.policy.default))
        else:
            kept.append(lines)
    box.quit()
print(time.perf_counter() - t)
)PY";

// Runs the script above once per iteration. `mode` must be "send", "copy" or "fetch"; it selects
// the server here and the branch taken in the script.
void python(benchmark::State &state, const char *mode) {
    const bool send = std::strcmp(mode, "send") == 0;
    if (send ? skipWithoutSink(state) : skipWithoutBox(state))
        return;
    const int n = messageCount();
    // Writable arrays, because mkstemp replaces the six X's in place with the name it chose; the
    // command and the unlink calls below rely on that.
    char script[] = "/tmp/vantrel-mailman-py-XXXXXX";
    char message[] = "/tmp/vantrel-mailman-msg-XXXXXX";
    const int fd = mkstemp(script);
    bool written = fd >= 0 && write(fd, kPython, std::strlen(kPython)) > 0;
    if (fd >= 0)
        ::close(fd);
    const std::string &text = vantrel::bench::smtpBenchMessage();
    // Created in every mode, though only "send" passes its path on, so a failure here fails the
    // fetch modes too.
    const int mfd = mkstemp(message);
    written = written && mfd >= 0 &&
              write(mfd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (mfd >= 0)
        ::close(mfd);
    // The last argument depends on the mode: the message file for "send", the user name otherwise.
    // A copy run becomes: python3 SCRIPT copy PORT 20 bench-mailman.
    const std::string command = "python3 " + std::string(script) + " " + mode + " " +
                                std::to_string(send ? SmtpSink::get().port() : Box::get().port()) +
                                " " + std::to_string(n) + " " +
                                (send ? std::string(message) : std::string(kUser));
    for (auto _ : state) {
        std::string out;
        double seconds = -1;
        // The script prints a single number, its own elapsed seconds, so interpreter start-up and
        // imports stay out of the result. Unwritten files, a failed command and output that is not
        // a number all end the run here, so the initial -1 is never reported.
        if (!written || !run(command, &out) || std::sscanf(out.c_str(), "%lf", &seconds) != 1) {
            state.SkipWithError("python3 failed");
            // Leaves only the loop, so the temporary files are still removed.
            break;
        }
        state.SetIterationTime(seconds);
    }
    ::unlink(script);
    ::unlink(message);
    setCounts(state, n, send ? static_cast<int64_t>(text.size()) : kFetchBytes);
}

void MailManSendBundle_smtplib(benchmark::State &state) {
    python(state, "send");
}
void MailManCopyMail_poplib(benchmark::State &state) {
    python(state, "copy");
}
void MailManFetchMime_poplib(benchmark::State &state) {
    python(state, "fetch");
}

} // namespace

// UseManualTime makes the reported time the one passed to SetIterationTime, which every function
// here must therefore call in each completed iteration. The names share the form
// operation/implementation, so a filter such as MailManSendBundle selects all the variants to
// compare.
#define VANTREL_MAILMAN_BENCH(fn, name)                                                            \
    BENCHMARK(fn)->Name(name)->UseManualTime()->Unit(benchmark::kMillisecond)

VANTREL_MAILMAN_BENCH(MailManSendBundle_vantrel, "MailManSendBundle/vantrel");
VANTREL_MAILMAN_BENCH(MailManSendBundle_smtplib, "MailManSendBundle/smtplib");
VANTREL_MAILMAN_BENCH(MailManCopyMail_vantrel, "MailManCopyMail/vantrel");
VANTREL_MAILMAN_BENCH(MailManCopyMail_poplib, "MailManCopyMail/poplib");
VANTREL_MAILMAN_BENCH(MailManFetchMime_vantrel, "MailManFetchMime/vantrel");
VANTREL_MAILMAN_BENCH(MailManFetchMime_poplib, "MailManFetchMime/poplib");
VANTREL_MAILMAN_BENCH(MailManSendBundle_publicEvents, "MailManSendBundle/public-events");
VANTREL_MAILMAN_BENCH(MailManSendBundle_publicQuiet, "MailManSendBundle/public-quiet");
VANTREL_MAILMAN_BENCH(MailManFetchMime_publicEvents, "MailManFetchMime/public-events");
VANTREL_MAILMAN_BENCH(MailManFetchMime_publicQuiet, "MailManFetchMime/public-quiet");
#if VANTREL_MAILMAN_BENCH_CURL
VANTREL_MAILMAN_BENCH(MailManSendBundle_libcurl, "MailManSendBundle/libcurl");
VANTREL_MAILMAN_BENCH(MailManCopyMail_libcurl, "MailManCopyMail/libcurl");
VANTREL_MAILMAN_BENCH(MailManFetchMime_libcurl, "MailManFetchMime/libcurl");
#endif
