// Sending many 20 KB messages on one SMTP session to postfix's smtp-sink: our session beside
// libcurl's SMTP and Python's smtplib. VANTREL_BENCH_SMTP_MESSAGES sets the count per session
// (default 50; the full comparison uses 1000).
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mail/smtp/SmtpConnImpl.h"

#include <benchmark/benchmark.h>

#include "bench/BenchServers.h"
#include "bench/mail/SmtpSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#if VANTREL_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

using vantrel::bench::secondsSince;
using Sink = vantrel::bench::SmtpSink;

// Times one SMTP session that sends the same message n times, with three clients talking to one
// shared sink. The benchmarks first check that the sink is ready, then read the message count and
// report each session's seconds through SetIterationTime. Our client and libcurl run in this
// process, while smtplib runs in a Python process that gets the message through a temporary file
// and prints its own time. All three compute their rates from the same count and message size, so
// the figures can be compared directly.
const std::string &message() {
    return vantrel::bench::smtpBenchMessage();
}

// Unset, non-numeric, zero and negative values all give 50, so the session loops always have at
// least one message to send.
int messageCount() {
    const char *text = std::getenv("VANTREL_BENCH_SMTP_MESSAGES");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 50;
}

void SmtpSend_vantrel(benchmark::State &state) {
    Sink &sink = Sink::get();
    if (!sink.ready()) {
        state.SkipWithError("smtp-sink did not start (install the Debian package postfix)");
        return;
    }
    const int n = messageCount();
    vantrel::LogNull log;
    // Built once before the loop, so copying the message into the buffer is not part of the
    // measured time.
    vantrel::StringBuffer from("bench@example.test"), to("sink@example.test"),
        mime(message().c_str());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Each iteration opens a session of its own, so the cost of connecting is spread over n
        // messages.
        vantrel::SmtpConnImpl conn;
        if (!conn.smtpConnect("127.0.0.1", sink.port(), nullptr, nullptr, nullptr, nullptr, 5,
                              10000, log)) {
            state.SkipWithError("connect failed");
            break;
        }
        for (int i = 0; i < n; ++i)
            if (!conn.sendMime(from, to, mime, log, nullptr)) {
                state.SkipWithError("send failed");
                return;
            }
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    // Counts the message text alone, without the SMTP commands and replies around it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n *
                            static_cast<int64_t>(message().size()));
}

#if VANTREL_BENCH_HAVE_CURL
// Read position in a message that it does not own. The value of at stays between 0 and the text's
// size, which keeps the subtraction in readUpload from wrapping.
struct Upload {
    const std::string *text;
    size_t at;
};

// libcurl's read callback: copies as much as fits and moves the position on. Returning 0 tells
// libcurl that the message is complete. With a buffer of 16384 bytes, a text of 20000 is delivered
// as 16384, then 3616, then 0.
size_t readUpload(char *buffer, size_t size, size_t count, void *user) {
    auto *u = static_cast<Upload *>(user);
    size_t n = std::min(size * count, u->text->size() - u->at);
    std::memcpy(buffer, u->text->data() + u->at, n);
    u->at += n;
    return n;
}

void SmtpSend_libcurl(benchmark::State &state) {
    Sink &sink = Sink::get();
    if (!sink.ready()) {
        state.SkipWithError("smtp-sink did not start (install the Debian package postfix)");
        return;
    }
    const int n = messageCount();
    const std::string url = "smtp://127.0.0.1:" + std::to_string(sink.port());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        CURL *curl = curl_easy_init();
        // libcurl keeps a pointer to this list and does not copy it, so it may be freed only after
        // the last transfer.
        curl_slist *rcpt = curl_slist_append(nullptr, "<sink@example.test>");
        Upload upload{&message(), 0};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<bench@example.test>");
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        // Makes the transfer a mail to be sent, with its text pulled through readUpload.
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        bool ok = true;
        // The easy handle keeps its connection between transfers: one session for all.
        for (int i = 0; i < n && ok; ++i) {
            // Without this the second message would start at the end of the text, and readUpload
            // would return 0 at once.
            upload.at = 0;
            ok = curl_easy_perform(curl) == CURLE_OK;
        }
        curl_slist_free_all(rcpt);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("libcurl send failed");
            break;
        }
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n *
                            static_cast<int64_t>(message().size()));
}
// Placed inside the condition because the function exists only when libcurl is there.
BENCHMARK(SmtpSend_libcurl)
    ->Name("SmtpSend/libcurl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

// Python's smtplib: one interpreter per iteration, which times its own session (connect to
// QUIT, as the other two are timed).
void SmtpSend_smtplib(benchmark::State &state) {
    Sink &sink = Sink::get();
    if (!sink.ready()) {
        state.SkipWithError("smtp-sink did not start (install the Debian package postfix)");
        return;
    }
    const int n = messageCount();
    char path[] = "/tmp/vantrel-smtp-bench-XXXXXX";
    int fd = mkstemp(path);
    // A partly written message counts as a failure, since smtplib would then send less than the
    // byte rate assumes.
    if (fd < 0 ||
        write(fd, message().data(), message().size()) != static_cast<ssize_t>(message().size())) {
        // The file exists only if mkstemp succeeded, so only then is there something to close and
        // remove.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path);
        }
        state.SkipWithError("the message file could not be written");
        return;
    }
    ::close(fd);
    // The program stands between double quotes for the shell and therefore uses only single quotes
    // itself. With -c the arguments after it begin at sys.argv[1]: message file, port and count.
    // Its clock starts after the file has been read, so neither that nor the interpreter's start
    // is measured.
    const std::string command =
        "python3 -c \"import smtplib, sys, time\n"
        "msg = open(sys.argv[1], 'rb').read()\n"
        "t = time.perf_counter()\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[2]))\n"
        "for i in range(int(sys.argv[3])): s.sendmail('bench@example.test', "
        "['sink@example.test'], msg)\n"
        "s.quit()\n"
        "print(time.perf_counter() - t)\" " +
        std::string(path) + " " + std::to_string(sink.port()) + " " + std::to_string(n);
    for (auto _ : state) {
        FILE *p = popen(command.c_str(), "r");
        double seconds = -1;
        // The time is read before pclose, which waits for Python to end. A nonzero exit status
        // fails the iteration even if a number was printed.
        if (!p || std::fscanf(p, "%lf", &seconds) != 1 || pclose(p) != 0 || seconds < 0) {
            state.SkipWithError("python3 smtplib failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    ::unlink(path);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n *
                            static_cast<int64_t>(message().size()));
}

} // namespace

// Manual time is needed because the function reports its own seconds for each session.
BENCHMARK(SmtpSend_vantrel)
    ->Name("SmtpSend/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SmtpSend_smtplib)
    ->Name("SmtpSend/smtplib")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
