// IMAP over TLS against this checkout's dovecot (tests/servers/dovecot.sh): our session beside
// libcurl's IMAP (one easy handle reused for every request) and Python's imaplib.
//   ImapFetch      UID FETCH of N messages of 100 KB, one by one (VANTREL_BENCH_IMAP_MESSAGES,
//                  default 500)
//   ImapSummaries  FLAGS, RFC822.SIZE, BODYSTRUCTURE and header of M messages in lists of 1000
//                  UIDs (VANTREL_BENCH_IMAP_SUMMARIES, default 5000); libcurl keeps at most
//                  300 KB of such an answer, too little for 1000 summaries, so it runs in
//   ImapSummaries100  the same in lists of 100
//   ImapBig        one 20 MB message over TLS ("vantrel") beside the same over plain IMAP
//                  ("plain", ours too) and over TLS by libcurl
//   ImapFetchHeaders  the public Imap's FetchHeaders of the M summary messages: a bundle of
//                  e-mails with their vtx-imap-* fields, beside imaplib with Python's email
//                  parsing each header, and libcurl's summaries in lists of 100 (no parsing)
//   ImapFetchBundle   the public Imap's FetchBundle of the N 100 KB messages as e-mails,
//                  beside imaplib with Python's email parsing each message, and libcurl's
//                  fetch of each (no parsing)
// Each run is timed from the connect to the last answer. The mailboxes of the user "bench-imap"
// are filled once by imaplib and kept; dovecot is started when it does not answer and stopped
// again when the program ends.
#include "bench/BenchServers.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "include/mail/ClsMessageSet.h"
#include "mail/imap/Imap.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/ImapResultSet.h"
#include "platform/tls/TlsPeerChain.h"

#include <Vantrel/EmailBundle.h>
#include <Vantrel/Imap.h>
#include <Vantrel/MessageSet.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if VANTREL_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

using vantrel::bench::secondsSince;
using vantrel::bench::countFromEnv;
using vantrel::bench::run;

// Times complete IMAP sessions of several clients against one local server, which Server starts
// and fills the first time a benchmark asks for it. A benchmark checks skipUnlessReady, reads the
// mailbox's UIDs over a separate untimed connection, and then opens a new session in every pass
// and reports the measured seconds itself. All clients get their UIDs from uidsOf, so they ask for
// the same messages. A failed step ends the benchmark with an error instead of a time.
constexpr const char *kUser = "bench-imap";
// The imaplib script further down has the user and password written out again, so a change here
// has to be made there too.
constexpr const char *kPassword = "vtpass-1";
// Sent by the libcurl summaries; the Python script repeats the same list and both have to stay
// equal for a fair comparison. BODY.PEEK reads without setting the Seen flag.
constexpr const char *kItems = "(FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])";

// Also tells the set-up script how many messages the mailbox should hold: if the number on the
// server differs, the mailbox is deleted and filled again.
int fetchCount() {
    return countFromEnv("VANTREL_BENCH_IMAP_MESSAGES", 500);
}

int summaryCount() {
    return countFromEnv("VANTREL_BENCH_IMAP_SUMMARIES", 5000);
}

// The standard output of a shell command, and whether it succeeded.
// Fills the mailboxes that do not hold what the benchmarks need: bench-fetch with N messages of
// 100 KB, bench-summary with M multipart messages, bench-big with one of 20 MB.
const char *const kSetup = R"PY(
import imaplib, random, sys
from email.message import EmailMessage
from email.policy import SMTP
imap = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
imap.login(sys.argv[2], sys.argv[3])
rng = random.Random(47)

def message(i, payload, parts):
    m = EmailMessage(policy=SMTP)
    m["From"] = "bench@example.test"
    m["To"] = "bench-imap@example.test"
    m["Subject"] = "benchmark message %d" % i
    m["Message-ID"] = "<bench-%d@example.test>" % i
    m.set_content("Message %d.\n" % i)
    for k in range(parts):
        m.add_attachment(rng.randbytes(payload), maintype="application", subtype="octet-stream",
                         filename="part %d (%d).bin" % (k, i))
    return m.as_bytes()

def fill(box, count, payload, parts):
    typ, data = imap.status(box, "(MESSAGES)")
    if typ == "OK" and b"MESSAGES %d)" % count in data[0]:
        return
    imap.delete(box)
    imap.create(box)
    for i in range(count):
        imap.append(box, None, None, message(i, payload, parts))

fill("bench-fetch", int(sys.argv[4]), 74000, 1)
fill("bench-summary", int(sys.argv[5]), 600, 2)
fill("bench-big", 1, 15 * 1024 * 1024, 1)
imap.logout()
)PY";

// The checkout's dovecot and the bench user's mailboxes, made ready once for the whole run.
class Server {
public:
    // The server is made on the first call, which comes from skipUnlessReady before any timing,
    // and is destroyed at the end of the program.
    static Server &get() {
        static Server server;
        return server;
    }
    bool ready() const { return m_ready; }
    const char *why() const { return m_why.c_str(); }
    int imapPort() const { return m_imapPort; }
    int imapsPort() const { return m_imapsPort; }
    const std::string &caPath() const { return m_caPath; }

private:
    // Goes step by step and returns at the first failure, leaving m_ready false and the reason in
    // m_why for skipUnlessReady to show.
    Server() {
        const vantrel::bench::ServerKit &kit = vantrel::bench::serverKit();
        if (!kit.error.empty()) {
            m_why = kit.error;
            return;
        }
        m_imapPort = kit.port("VANTREL_IMAP_PORT", 0);
        m_imapsPort = kit.port("VANTREL_IMAPS_PORT", 1);
        m_caPath = kit.caPath();
        // Constructed in place here because the ports are not known until the server kit has been
        // read.
        m_dovecot.emplace(std::initializer_list<int>{m_imapPort, m_imapsPort},
                          "dovecot did not start (install dovecot-core dovecot-imapd)");
        if (!m_dovecot->up()) {
            m_why = m_dovecot->error();
            return;
        }
        if (!run(m_dovecot->script() + " adduser " + kUser + " >/dev/null 2>&1")) {
            m_why = "dovecot.sh adduser failed";
            return;
        }
        // mkstemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char path[] = "/tmp/vantrel-imap-bench-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0 || write(fd, kSetup, std::strlen(kSetup)) < 0) {
            m_why = "the set-up script could not be written";
            return;
        }
        ::close(fd);
        // The arguments are the script's sys.argv[1] to [5]: plain port, user, password and the
        // two message counts. Attachments are base64 with line ends, so 74000 random bytes become
        // about 101 KB and 15 MiB more than 20 MB. Filling is skipped for mailboxes that already
        // have the right count.
        const bool filled = run("python3 " + std::string(path) + " " + std::to_string(m_imapPort) +
                                " " + kUser + " " + kPassword + " " + std::to_string(fetchCount()) +
                                " " + std::to_string(summaryCount()));
        ::unlink(path);
        // The script file is already removed at this point, whether or not filling worked.
        if (!filled) {
            m_why = "python3 imaplib could not fill the mailboxes";
            return;
        }
        // Makes our TLS clients accept the test server's certificate. The setting is not tied to a
        // session, so it covers every Imap object opened later.
        vantrel::platform::setTlsExtraTrustFile(m_caPath.c_str());
        // Set last, so a ready server has its user, its mailboxes and its trust file in place.
        m_ready = true;
    }
    // Takes the trust file back while m_caPath, whose characters were handed over, still exists:
    // members are destroyed after this body has run.
    ~Server() { vantrel::platform::setTlsExtraTrustFile(nullptr); }

    bool m_ready = false;
    std::string m_why;
    std::string m_caPath;
    int m_imapPort = 0;
    int m_imapsPort = 0;
    // Holds the running server for as long as the Server object lives; empty if the kit could not
    // be read.
    std::optional<vantrel::bench::DovecotRun> m_dovecot;
};

// Our session, logged in with the mailbox selected; false when a step failed.
bool open(vantrel::Imap &imap, bool tls, const char *mailbox, vantrel::LogBase &log) {
    Server &server = Server::get();
    imap.setSsl(tls);
    vantrel::StringBuffer text;
    // The order is fixed: connect, log in, then select, and a failure stops the chain. Over TLS
    // the host is given by name, as the other clients do, since a certificate is checked against
    // the name.
    if (!imap.connect(tls ? "localhost" : "127.0.0.1", tls ? server.imapsPort() : server.imapPort(),
                      text, log) ||
        !imap.login(kUser, kPassword, text, log))
        return false;
    vantrel::ImapResultSet rs;
    // EXAMINE selects the mailbox read-only, so a run leaves the messages' flags as they were for
    // the next one.
    return imap.examineMailbox(mailbox, rs, log);
}

// The UIDs of the mailbox, read before timing.
std::vector<int> uidsOf(const char *mailbox) {
    // Uses the plain port and a session of its own. An empty list is returned for a failure as
    // well as for an empty mailbox.
    vantrel::Imap imap;
    vantrel::LogNull log;
    std::vector<int> uids;
    vantrel::ImapResultSet rs;
    if (!open(imap, false, mailbox, log) || !imap.searchUid("", "ALL", rs, log))
        return uids;
    vantrel::ExtIntArray ids;
    rs.getSearchIds(ids);
    for (int i = 0; i < ids.getSize(); ++i)
        uids.push_back(ids.elementAt(i));
    return uids;
}

// The comma lists of at most `per` UIDs each.
std::vector<std::string> uidLists(const std::vector<int> &uids, int per = 1000) {
    // The set turns the UIDs into comma lists: 5000 UIDs give 5 lists at 1000 each, or 50 lists at
    // 100.
    vantrel::ClsMessageSet set;
    for (int uid : uids)
        set.InsertId(uid);
    vantrel::ExtPtrArray chunks;
    set.toCommaListChunks(per, chunks);
    std::vector<std::string> lists;
    // Copies the text into a std::string, so the lists do not depend on the StringBuffer objects
    // once `chunks` is emptied.
    for (int i = 0; i < chunks.getSize(); ++i)
        lists.emplace_back(chunks.elementAtT<vantrel::StringBuffer>(i)->getString());
    chunks.removeAllObjects();
    return lists;
}

// Returns true when the caller has to stop. The first call may take long, as it starts and fills
// the server, so it belongs before the loop.
bool skipUnlessReady(benchmark::State &state) {
    if (Server::get().ready())
        return false;
    state.SkipWithError(Server::get().why());
    return true;
}

// Fetches each message and takes its text out of the answer; the bytes of the messages.
int64_t fetchEach(vantrel::Imap &imap, const std::vector<int> &uids, vantrel::LogBase &log) {
    // Stops at the first message that cannot be fetched or read and returns -1, which callers tell
    // from a byte count by its sign.
    int64_t bytes = 0;
    for (int uid : uids) {
        vantrel::ImapResultSet rs;
        vantrel::StringBuffer message;
        // getMessage reports five flags beside the text; they are not needed here.
        bool s, d, f, a, r;
        if (!imap.fetchMessageUid(uid, rs, log) || !rs.getMessage(message, s, d, f, a, r, &log))
            return -1;
        bytes += message.getSize();
    }
    return bytes;
}

void ImapFetch_vantrel(benchmark::State &state) {
    if (skipUnlessReady(state))
        return;
    const std::vector<int> uids = uidsOf("bench-fetch");
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vantrel::Imap imap;
        vantrel::LogNull log;
        // open runs first, and only then does the same condition store the byte count and test its
        // sign.
        if (!open(imap, true, "bench-fetch", log) || (bytes = fetchEach(imap, uids, log)) < 0) {
            state.SkipWithError("our fetch failed");
            return;
        }
        // The time is taken before the session object is destroyed, so closing the connection is
        // not counted.
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * uids.size()));
    // `bytes` is the total of the last pass; it stands for each of them, as all passes fetch the
    // same messages.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// Fetches and parses the summaries in lists of `per` UIDs. The smaller size exists so that the
// result can be set beside libcurl's.
void summaries(benchmark::State &state, int per) {
    if (skipUnlessReady(state))
        return;
    const std::vector<std::string> lists = uidLists(uidsOf("bench-summary"), per);
    int64_t count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vantrel::Imap imap;
        vantrel::LogNull log;
        if (!open(imap, true, "bench-summary", log)) {
            state.SkipWithError("our session failed");
            return;
        }
        // Started again in each pass, so that the final multiplication by the iterations does not
        // count messages twice.
        count = 0;
        for (const std::string &list : lists) {
            vantrel::ImapResultSet rs;
            vantrel::ExtPtrArray summaries;
            if (!imap.fetchSummaries(list.c_str(), true, rs, log) ||
                !rs.parseSummaries(true, summaries)) {
                state.SkipWithError("our summaries failed");
                return;
            }
            // Counts what was parsed rather than what was asked for, so the item rate reflects the
            // server's real answers.
            count += summaries.getSize();
            // Releases the parsed summaries before the next list; this is within the time, like
            // the parsing.
            summaries.removeAllObjects();
        }
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void ImapSummaries_vantrel(benchmark::State &state) {
    summaries(state, 1000);
}

void ImapSummaries100_vantrel(benchmark::State &state) {
    summaries(state, 100);
}

// The two variants differ only in the port and the encryption, so the gap between them is the
// price of TLS in our session.
void bigFetch(benchmark::State &state, bool tls) {
    if (skipUnlessReady(state))
        return;
    const std::vector<int> uids = uidsOf("bench-big");
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vantrel::Imap imap;
        vantrel::LogNull log;
        if (!open(imap, tls, "bench-big", log) || (bytes = fetchEach(imap, uids, log)) < 0) {
            state.SkipWithError("our fetch failed");
            return;
        }
        state.SetIterationTime(secondsSince(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void ImapBig_vantrel(benchmark::State &state) {
    bigFetch(state, true);
}

void ImapBig_plain(benchmark::State &state) {
    bigFetch(state, false);
}

// The public Imap over TLS, logged in and with the mailbox examined; false when a step failed.
bool openPublic(Vantrel::Imap &imap, const char *mailbox) {
    Server &server = Server::get();
    // The TLS switch and the port are set before Connect, which is given the host name alone.
    imap.put_Ssl(true);
    imap.put_Port(server.imapsPort());
    return imap.Connect("localhost") && imap.Login(kUser, kPassword) &&
           imap.ExamineMailbox(mailbox);
}

// A many-message fetch of the mailbox's messages through the public class, timed from the
// connect to the bundle of e-mails with their vtx-imap-* fields.
template <class Fetch> void publicFetch(benchmark::State &state, const char *mailbox, Fetch fetch) {
    // `fetch` gets the connected Imap and the set of UIDs and returns the bundle, so the two
    // public benchmarks share everything except that one call.
    if (skipUnlessReady(state))
        return;
    // Filled once before the loop; neither reading the UIDs nor building the set is timed.
    Vantrel::MessageSet set;
    for (int uid : uidsOf(mailbox))
        set.InsertId(uid);
    int64_t count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Vantrel::Imap imap;
        if (!openPublic(imap, mailbox)) {
            state.SkipWithError("our session failed");
            return;
        }
        std::unique_ptr<Vantrel::EmailBundle> bundle = fetch(imap, set);
        // Taken before the count is checked and before the bundle and the session are released.
        state.SetIterationTime(secondsSince(start));
        // No bundle counts as zero messages, which the next test reports as an error.
        count = bundle ? bundle->get_MessageCount() : 0;
        // A partial bundle would look like a fast run, so every requested message has to be there.
        if (count != set.get_Count()) {
            state.SkipWithError("our fetch missed messages");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void ImapFetchHeaders_vantrel(benchmark::State &state) {
    publicFetch(state, "bench-summary", [](Vantrel::Imap &imap, Vantrel::MessageSet &set) {
        return imap.FetchHeaders(&set);
    });
}

void ImapFetchBundle_vantrel(benchmark::State &state) {
    publicFetch(state, "bench-fetch", [](Vantrel::Imap &imap, Vantrel::MessageSet &set) {
        return imap.FetchBundle(&set);
    });
}

#if VANTREL_BENCH_HAVE_CURL
// Counts the data and drops it. libcurl takes any return value other than the size it passed as a
// write error and ends the transfer.
size_t countBytes(char *, size_t size, size_t count, void *user) {
    *static_cast<int64_t *>(user) += static_cast<int64_t>(size * count);
    return size * count;
}

// One easy handle for the whole run, which keeps its connection and selected mailbox.
CURL *curlHandle(int64_t &bytes) {
    // The handle keeps the address of `bytes`, so the caller's variable has to outlive it. The
    // caller also has to release the handle with curl_easy_cleanup.
    Server &server = Server::get();
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_USERNAME, kUser);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, kPassword);
    curl_easy_setopt(curl, CURLOPT_CAINFO, server.caPath().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    return curl;
}

std::string curlUrl(const char *mailbox) {
    // The imaps scheme means TLS from the first byte, as on the port our own session uses.
    return "imaps://localhost:" + std::to_string(Server::get().imapsPort()) + "/" + mailbox;
}

void curlFetch(benchmark::State &state, const char *mailbox) {
    if (skipUnlessReady(state))
        return;
    const std::vector<int> uids = uidsOf(mailbox);
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Cleared for each pass before the handle is made, so the count is that of one pass.
        bytes = 0;
        CURL *curl = curlHandle(bytes);
        bool ok = true;
        for (size_t i = 0; i < uids.size() && ok; ++i) {
            // The UID suffix, as in bench-fetch;UID=7, makes libcurl fetch that one message.
            // libcurl copies string options, so `url` may end with each round.
            const std::string url = curlUrl(mailbox) + ";UID=" + std::to_string(uids[i]);
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            // The first call connects, logs in and selects the mailbox; the later ones reuse all
            // of that and only send the fetch. The loop stops at the first failure.
            ok = curl_easy_perform(curl) == CURLE_OK;
        }
        // Read before the cleanup, so that closing the session stays out of the time, as it does
        // for our own client.
        const double seconds = secondsSince(start);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("libcurl fetch failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * uids.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void ImapFetch_libcurl(benchmark::State &state) {
    curlFetch(state, "bench-fetch");
}

void ImapBig_libcurl(benchmark::State &state) {
    curlFetch(state, "bench-big");
}

void ImapSummaries100_libcurl(benchmark::State &state) {
    if (skipUnlessReady(state))
        return;
    const std::vector<int> uids = uidsOf("bench-summary");
    const std::vector<std::string> lists = uidLists(uids, 100);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int64_t bytes = 0;
        CURL *curl = curlHandle(bytes);
        const std::string url = curlUrl("bench-summary");
        // This URL names only the mailbox, which libcurl selects; the command to run there comes
        // from the custom request.
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        bool ok = true;
        for (size_t i = 0; i < lists.size() && ok; ++i) {
            // Replaces the default command, giving for example UID FETCH 1,2,3 followed by kItems.
            const std::string request = "UID FETCH " + lists[i] + " " + kItems;
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.c_str());
            ok = curl_easy_perform(curl) == CURLE_OK;
        }
        const double seconds = secondsSince(start);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("libcurl summaries failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // Items are messages and not lists, so the rate can be compared with the other clients'.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * uids.size()));
}

BENCHMARK(ImapFetch_libcurl)
    ->Name("ImapFetch/libcurl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapBig_libcurl)->Name("ImapBig/libcurl")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ImapSummaries100_libcurl)
    ->Name("ImapSummaries100/libcurl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Registers the summaries function a second time, so that it appears beside the FetchHeaders
// results; ImapFetchBundle below does the same with the plain fetch.
BENCHMARK(ImapSummaries100_libcurl)
    ->Name("ImapFetchHeaders/libcurl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapFetch_libcurl)
    ->Name("ImapFetchBundle/libcurl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

// imaplib in one interpreter per iteration, which times its own session the same way.
const char *const kImaplib = R"PY(
import imaplib, ssl, sys, time
mode, port, ca, box = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
uids = open(sys.argv[5]).read().split()
t = time.perf_counter()
imap = imaplib.IMAP4_SSL("localhost", port, ssl_context=ssl.create_default_context(cafile=ca))
imap.login("bench-imap", "vtpass-1")
imap.select(box, readonly=True)
if mode == "fetch":
    for uid in uids:
        typ, data = imap.uid("FETCH", uid, "(FLAGS BODY.PEEK[])")
        assert typ == "OK" and data[0][1]
elif mode == "bundle":
    import email, email.policy
    for uid in uids:
        typ, data = imap.uid("FETCH", uid, "(FLAGS BODY.PEEK[])")
        assert typ == "OK" and data[0][1]
        email.message_from_bytes(data[0][1], policy=email.policy.default).get_body()
elif mode == "headers":
    import email, email.policy
    for uid in uids:
        typ, data = imap.uid("FETCH", uid, "(FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])")
        assert typ == "OK"
        for item in data:
            if isinstance(item, tuple):
                email.message_from_bytes(item[1], policy=email.policy.default)["Subject"]
else:
    for uid in uids:
        typ, data = imap.uid("FETCH", uid, "(FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])")
        assert typ == "OK"
print(time.perf_counter() - t)
imap.logout()
)PY";

// Runs the script above in a new interpreter for each pass. `mode` selects its branch, and any
// value other than fetch, bundle and headers takes the last one, which fetches summaries without
// parsing them.
void imaplib(benchmark::State &state, const char *mode, const char *mailbox) {
    if (skipUnlessReady(state))
        return;
    const std::vector<int> uids = uidsOf(mailbox);
    // The fetches take UIDs one by one, the summaries their lists of 1000.
    std::string list;
    // The script splits the file at white space and sends each word as one request. A comma list
    // has no blanks, so it remains a single word.
    if (std::string(mode) == "fetch" || std::string(mode) == "bundle") {
        for (int uid : uids)
            list += std::to_string(uid) + "\n";
    } else {
        for (const std::string &l : uidLists(uids))
            list += l + "\n";
    }
    char script[] = "/tmp/vantrel-imaplib-XXXXXX";
    char uidFile[] = "/tmp/vantrel-imaplib-uids-XXXXXX";
    const int fd = mkstemp(script);
    const int ufd = mkstemp(uidFile);
    // A short write of the UIDs counts as a failure, as the run would otherwise fetch fewer
    // messages than reported.
    const bool written = fd >= 0 && ufd >= 0 && write(fd, kImaplib, std::strlen(kImaplib)) > 0 &&
                         write(ufd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    // Both files are closed before Python opens them.
    if (fd >= 0)
        ::close(fd);
    if (ufd >= 0)
        ::close(ufd);
    // The words become sys.argv[1] to [5]: mode, port, CA file, mailbox and UID file. They are
    // joined without quotes, so the CA path must not contain blanks.
    const std::string command = "python3 " + std::string(script) + " " + mode + " " +
                                std::to_string(Server::get().imapsPort()) + " " +
                                Server::get().caPath() + " " + mailbox + " " + uidFile;
    for (auto _ : state) {
        std::string out;
        double seconds = -1;
        // The script prints only its own elapsed seconds, from before the connect to the last
        // answer, so starting the interpreter is not counted. A failed assertion makes it exit
        // with an error and print no time.
        if (!written || !run(command, &out) || std::sscanf(out.c_str(), "%lf", &seconds) != 1) {
            state.SkipWithError("python3 imaplib failed");
            // Leaves the loop instead of returning, so that the temporary files are still deleted.
            break;
        }
        state.SetIterationTime(seconds);
    }
    ::unlink(script);
    ::unlink(uidFile);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * uids.size()));
}

void ImapFetch_imaplib(benchmark::State &state) {
    imaplib(state, "fetch", "bench-fetch");
}

void ImapSummaries_imaplib(benchmark::State &state) {
    imaplib(state, "summaries", "bench-summary");
}

// Asks for the same items as the summaries run and also parses each header and reads its subject,
// to match a call that returns e-mails.
void ImapFetchHeaders_imaplib(benchmark::State &state) {
    imaplib(state, "headers", "bench-summary");
}

void ImapFetchBundle_imaplib(benchmark::State &state) {
    imaplib(state, "bundle", "bench-fetch");
}

} // namespace

// UseManualTime makes the library use the seconds passed to SetIterationTime instead of its own
// clock, which would include closing the sessions and starting Python.
BENCHMARK(ImapFetch_vantrel)
    ->Name("ImapFetch/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapFetch_imaplib)
    ->Name("ImapFetch/imaplib")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapSummaries_vantrel)
    ->Name("ImapSummaries/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapSummaries_imaplib)
    ->Name("ImapSummaries/imaplib")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// There is no imaplib entry for this size, since its function always makes lists of 1000.
BENCHMARK(ImapSummaries100_vantrel)
    ->Name("ImapSummaries100/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapBig_vantrel)->Name("ImapBig/vantrel")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ImapBig_plain)->Name("ImapBig/plain")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ImapFetchHeaders_vantrel)
    ->Name("ImapFetchHeaders/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapFetchHeaders_imaplib)
    ->Name("ImapFetchHeaders/imaplib")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapFetchBundle_vantrel)
    ->Name("ImapFetchBundle/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ImapFetchBundle_imaplib)
    ->Name("ImapFetchBundle/imaplib")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
