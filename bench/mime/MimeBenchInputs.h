// The inputs of the MIME benchmarks and GMime 3's side of reading them: the messages of
// fuzz/corpus/mimeparse repeated to 50 MB, one 50 MB message with 20 base64 attachments, and
// one message with 5 000 small parts. VANTREL_BENCH_MIME_MB sets another size for the first
// two.
#pragma once
#include "bench/BenchInput.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef VANTREL_BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace vantrel::bench::mime {

// Reads the size in MB and shifts it to bytes: 50 gives 52,428,800 and "2" gives 2,097,152. atoi
// returns 0 for text that is no number, and std::max raises that or a negative value to 1, so the
// result is at least 1 MB.
inline size_t targetBytes() {
    const char *mb = std::getenv("VANTREL_BENCH_MIME_MB");
    return static_cast<size_t>(mb ? std::max(1, std::atoi(mb)) : 50) << 20;
}

struct Input {
    std::vector<std::string> messages; // the distinct messages
    std::vector<size_t> order;         // message indexes, repeated to the input size
    // Sum of the sizes of the messages named by order, so a repeated message counts each time. The
    // benchmarks report throughput from it.
    size_t bytes = 0;
};

inline Input repeatedCorpus() {
    Input in;
    std::vector<std::filesystem::path> paths;
    // With the error_code overloads a missing or unreadable directory ends the loop instead of
    // throwing, and the input is then empty.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(VANTREL_BENCH_MIME_MESSAGES, ec), end;
         !ec && it != end; it.increment(ec))
        paths.push_back(it->path());
    // Directory order is unspecified, so sorting keeps the message order the same from one machine
    // to the next.
    std::sort(paths.begin(), paths.end());
    for (const auto &path : paths) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        in.messages.push_back(text.str());
    }
    const size_t target = targetBytes();
    // Goes round the messages until the target is reached and stops in the middle of a round, so
    // the overshoot is less than one message. Only indexes are repeated; the texts are held once.
    while (in.bytes < target && !in.messages.empty())
        for (size_t i = 0; i < in.messages.size() && in.bytes < target; ++i) {
            in.order.push_back(i);
            in.bytes += in.messages[i].size();
        }
    return in;
}

inline std::string base64Lines(const std::vector<unsigned char> &bytes) {
    vantrel::ContentCoding coder;
    coder.setLineLength(76);
    vantrel::StringBuffer out;
    coder.encodeBase64(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

inline Input single(std::string text) {
    Input in;
    in.bytes = text.size();
    in.messages.push_back(std::move(text));
    in.order.push_back(0);
    return in;
}

inline Input attachments() {
    std::string text = "From: a@example.com\r\nTo: b@example.com\r\nSubject: attachments\r\n"
                       "MIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"==attach==\"\r\n\r\n"
                       "--==attach==\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                       "Twenty attachments follow.\r\n";
    // Base64 turns 3 bytes into 4 characters, so three quarters of the target, split over 20
    // attachments, encodes to about the target. The mask rounds down to a multiple of 8: at 1 MB,
    // 786,432 / 20 = 39,321 becomes 39,320; at 50 MB each is 1,966,080 bytes.
    const size_t each = (targetBytes() * 3 / 4 / 20) & ~size_t(7);
    for (int i = 0; i < 20; ++i) {
        text += "--==attach==\r\nContent-Type: application/octet-stream; name=\"file" +
                std::to_string(i) +
                ".bin\"\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"file" +
                std::to_string(i) + ".bin\"\r\n\r\n";
        // Adding i passes a different second argument for each attachment, yet the same ones in
        // each run.
        text += base64Lines(vantrel::bench::xorshiftBytes(each, 0x9E3779B97F4A7C15ull + i));
    }
    text += "--==attach==--\r\n";
    return single(std::move(text));
}

inline Input smallParts() {
    std::string text = "From: a@example.com\r\nSubject: many parts\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"==small==\"\r\n\r\n";
    for (int i = 0; i < 5000; ++i) {
        text += "--==small==\r\n";
        // Cycles through quoted-printable, base64 and unencoded text, giving 1,667, 1,667 and
        // 1,666 parts.
        switch (i % 3) {
        case 0:
            text += "Content-Type: text/plain; charset=iso-8859-1\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "Part " +
                    std::to_string(i) + ": caf=E9 cr=E8me br=FBl=E9e, =\r\nsoft break.\r\n";
            break;
        case 1:
            text += "Content-Type: application/octet-stream\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                    base64Lines(vantrel::bench::xorshiftBytes(96, 77 + i));
            break;
        default:
            text += "Content-Type: text/plain; charset=utf-8\r\n\r\nPart " + std::to_string(i) +
                    " in plain 7-bit text.\r\n";
            break;
        }
    }
    text += "--==small==--\r\n";
    return single(std::move(text));
}

// 0 selects the corpus, 1 the attachments and any other value the small parts. The first call
// builds all three whichever is asked for, so call it before the timed loop.
inline const Input &inputFor(int which) {
    static const Input corpus = repeatedCorpus();
    static const Input withAttachments = attachments();
    static const Input manyParts = smallParts();
    return which == 0 ? corpus : which == 1 ? withAttachments : manyParts;
}

#ifdef VANTREL_BENCH_HAVE_GMIME
// Rewinds the stream first, because an earlier parse has left it at its end. The caller owns the
// returned message, which may be null, and the stream stays the caller's.
inline GMimeMessage *gmimeParse(GMimeStream *stream) {
    g_mime_stream_reset(stream);
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    return message;
}

// Callback for g_mime_message_foreach. Containers are not a GMimePart and are passed over; writing
// a leaf's data wrapper to the stream is what decodes it. The content is borrowed from the part,
// so it is not released here.
inline void decodeToNull(GMimeObject *, GMimeObject *part, gpointer sink) {
    if (!GMIME_IS_PART(part))
        return;
    if (GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part)))
        g_mime_data_wrapper_write_to_stream(content, static_cast<GMimeStream *>(sink));
}

// Returns one stream per distinct message, at the same index as in messages, so that order can
// index both. The caller must unref each one.
inline std::vector<GMimeStream *> gmimeStreams(const Input &in) {
    std::vector<GMimeStream *> streams;
    for (const std::string &text : in.messages)
        streams.push_back(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
    return streams;
}

// GMime's parse of every message of the input with every leaf's content decoded to a null
// stream, as often as the benchmark asks.
inline void gmimeReadAll(benchmark::State &state, const Input &in) {
    auto streams = gmimeStreams(in);
    GMimeStream *sink = g_mime_stream_null_new();
    for (auto _ : state) {
        for (size_t i : in.order) {
            GMimeMessage *message = gmimeParse(streams[i]);
            if (!message)
                continue;
            g_mime_message_foreach(message, decodeToNull, sink);
            g_object_unref(message);
        }
    }
    g_object_unref(sink);
    for (GMimeStream *s : streams)
        g_object_unref(s);
    // One iteration is a whole pass over order, hence in.bytes for each.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}
#endif

} // namespace vantrel::bench::mime
