// An mbox file (RFC 4155) of about 100 MB (VANTREL_BENCH_MBOX_MB) read whole: the mail
// manager's loadMbxFile beside GMime 3's parser in its mbox mode with every leaf's content
// decoded (the e-mails loadMbxFile builds hold their bodies decoded). The file mixes plain
// messages, quoted ">From " lines and multipart ones with base64 attachments.
#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"
#include "bench/mime/MimeBenchInputs.h"
#include "foundation/log/LogNull.h"
#include "mail/mailman/MailMan.h"
#include "mime/bundle/MailBundle.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Builds one synthetic mbox on disk and times two parsers reading it whole. makeMbox composes the
// text from pseudo-random bytes, MboxFile writes it out and counts its messages, and mboxFile
// hands that single object to both benchmarks before their timed loops start. A failure to write
// the file is kept as text in the object and turns into a skipped benchmark. Both benchmarks
// compare the number of messages they parsed with the stored count, so a parser that loses or
// splits messages reports an error instead of a speed.
size_t mboxBytes() {
    const char *text = std::getenv("VANTREL_BENCH_MBOX_MB");
    const long mb = text ? std::atol(text) : 0;
    // Unset, non-numeric, zero and negative values all fall back to 100, which gives 100 << 20 =
    // 104857600 bytes.
    return static_cast<size_t>(mb > 0 ? mb : 100) << 20;
}

std::string base64Lines(const std::vector<unsigned char> &bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t column = 0;
    // Only whole groups of three bytes are encoded, so no padding is needed: 2000 bytes give 666
    // groups and the last 2 bytes are left out. Adding to i instead of subtracting from size()
    // keeps an empty vector from wrapping around.
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        // Takes the 24 bits six at a time from the top: 0x4D616E yields 19, 22, 5 and 46, which is
        // "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(table[(v >> shift) & 63]);
        // A line is full after 19 groups, 76 characters for 57 bytes.
        if ((column += 4) == 76) {
            out.push_back('\n');
            column = 0;
        }
    }
    // The closing newline makes the boundary that makeMbox appends next start on its own line.
    return out + "\n";
}

// The file's text: messages of 2 KB to 60 KB, every third one multipart with an attachment.
std::string makeMbox(size_t target) {
    std::string out;
    // Attachments are cut from the front of this buffer and need up to 2000 + 255 * 230 = 60650
    // bytes, so it must not become shorter than that.
    const std::vector<unsigned char> noise = vantrel::bench::xorshiftBytes(1 << 16, 122);
    // The size is tested only between messages, so the text ends with a whole message and may run
    // past the target.
    for (int n = 0; out.size() < target; ++n) {
        out += "From sender" + std::to_string(n % 13) + "@example.test Mon Jan  1 00:00:00 2024\n";
        out += "From: Sender " + std::to_string(n % 13) + " <sender" + std::to_string(n % 13) +
               "@example.test>\nTo: reader@example.test\nSubject: message " + std::to_string(n) +
               "\nDate: Mon, 1 Jan 2024 00:00:00 +0000\nMessage-ID: <" + std::to_string(n) +
               "@example.test>\nMIME-Version: 1.0\n";
        const size_t size = 2000 + (noise[n % noise.size()] * 230u);
        std::string text;
        for (size_t i = 0; text.size() < size; ++i) {
            // The ">" keeps this line from counting as a separator when MboxFile searches for
            // "\nFrom ".
            text += i % 9 == 4 ? ">From a quoted line\n" : "";
            for (int w = 0; w < 10; ++w)
                text += "word" + std::to_string(noise[(n + i * 10 + w) % noise.size()]) + " ";
            text += "\n";
        }
        // The boundary ("b0", "b3", ...) cannot turn up inside a part: the text has no hyphen and
        // neither does the base64 alphabet.
        if (n % 3 == 0) {
            const std::vector<unsigned char> data(noise.begin(), noise.begin() + size);
            out += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(n) +
                   "\"\n\n--b" + std::to_string(n) + "\nContent-Type: text/plain; charset=us-ascii\n\n" +
                   text + "--b" + std::to_string(n) +
                   "\nContent-Type: application/octet-stream; name=\"data.bin\"\n"
                   "Content-Disposition: attachment; filename=\"data.bin\"\n"
                   "Content-Transfer-Encoding: base64\n\n" +
                   base64Lines(data) + "--b" + std::to_string(n) + "--\n\n";
        } else {
            out += "Content-Type: text/plain; charset=us-ascii\n\n" + text + "\n";
        }
    }
    return out;
}

// The file, written once for the whole run.
struct MboxFile {
    MboxFile() : workspace("vantrel-mbox-bench") {
        if (!workspace.made()) {
            error = workspace.error();
            return;
        }
        path = workspace.file("bench.mbox");
        const std::string text = makeMbox(mboxBytes());
        bytes = text.size();
        FILE *f = std::fopen(path.c_str(), "wb");
        // A short write counts as a failure too, since the message count would not fit a truncated
        // file.
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
            error = "cannot write " + path;
        if (f)
            std::fclose(f);
        // Header lines read "From:" and quoted ones ">From", so only separators match. The first
        // separator has no newline before it, hence the extra increment below: three messages give
        // two matches plus one.
        for (size_t at = text.find("\nFrom "); at != std::string::npos; at = text.find("\nFrom ", at + 1))
            ++messages;
        ++messages;
    }
    vantrel::bench::BenchWorkspace workspace;
    std::string path;
    std::string error;
    size_t bytes = 0;
    int messages = 0;
};

const MboxFile &mboxFile() {
    // Built on the first call and shared afterwards, because the library may call a benchmark
    // function several times while it settles on an iteration count.
    static const MboxFile file;
    return file;
}

void MboxLoad_vantrel(benchmark::State &state) {
    const MboxFile &file = mboxFile();
    if (!file.error.empty()) {
        state.SkipWithError(file.error.c_str());
        return;
    }
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::MailMan mm;
        std::unique_ptr<vantrel::MailBundle> bundle(mm.loadMbxFile(file.path.c_str(), false, &log));
        if (!bundle || bundle->getNumEmails() != file.messages) {
            state.SkipWithError("loadMbxFile read another number of messages");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
void MboxLoad_gmime(benchmark::State &state) {
    const MboxFile &file = mboxFile();
    if (!file.error.empty()) {
        state.SkipWithError(file.error.c_str());
        return;
    }
    // GMime has to be initialised before its other calls.
    g_mime_init();
    GMimeStream *sink = g_mime_stream_null_new();
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        // The stream owns the descriptor and closes it when its last reference goes, so there is
        // no close() here.
        GMimeStream *stream = g_mime_stream_fs_new(fd);
        GMimeParser *parser = g_mime_parser_new_with_stream(stream);
        g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
        int count = 0;
        while (!g_mime_parser_eos(parser)) {
            GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
            if (!message)
                break;
            g_mime_message_foreach(message, vantrel::bench::mime::decodeToNull, sink);
            g_object_unref(message);
            ++count;
        }
        g_object_unref(parser);
        g_object_unref(stream);
        // Leaves the loop instead of returning, so that the sink is still released.
        if (count != file.messages) {
            state.SkipWithError("GMime read another number of messages");
            break;
        }
    }
    g_object_unref(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes));
}
BENCHMARK(MboxLoad_gmime)->Name("MboxLoad/gmime")->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(MboxLoad_vantrel)->Name("MboxLoad/vantrel")->Unit(benchmark::kMillisecond);

} // namespace
