// Composing one e-mail and rendering it as MIME text, ours beside GMime 3 (a message built
// from GMimeTextPart and GMimePart objects, written by g_mime_object_write_to_stream) when it
// is linked. Two messages: a 1 MB HTML body with 20 attachments of 1 MB, and a short HTML
// body with 10 000 attachments of 512 bytes. The HTML is quoted-printable and the attachments
// base64 in both. MB/s count the HTML and attachment bytes put in.
#include "bench/BenchInput.h"
#include "foundation/text/StringBuffer.h"
#include "mime/email/Email2.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#ifdef VANTREL_BENCH_HAVE_GMIME
#include <gmime/gmime.h>
#endif

namespace {

// Measures the cost of building an e-mail object from ready inputs and rendering it into memory.
// makeMessage prepares an input, large and many keep one each as a static, and the compose
// functions only read them. The benchmark functions fetch their input before the timed loop and
// repeat the whole composition inside it, so object set-up, encoding and tear-down are timed but
// input generation is not. A constant at the end calls registerAll during static initialisation,
// which pairs the benchmark functions with the inputs.
struct Message {
    std::string html;
    std::vector<std::string> names;
    std::vector<std::vector<unsigned char>> attachments;
    size_t inputBytes = 0;
};

// Latin text with a few 8-bit letters and markup, to `size` bytes.
std::string htmlOf(size_t size) {
    std::string html = "<html><head><title>Report</title></head><body>\n";
    // The literal is split after \x9F because the letter e is a hex digit and would otherwise be
    // read as part of the escape.
    const std::string paragraph =
        "<p>Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln: the <b>quarterly</b> figures, <a href=\"https://example.com/q\">"
        "details</a> and notes follow in this paragraph of ordinary text.</p>\n";
    // Stops before a paragraph would bring the text to `size`, so the result is close to it, not
    // exact. For 4096, 47 opening bytes and 26 paragraphs of 153 make 4025, and the closing tags
    // bring that to 4040.
    while (html.size() + paragraph.size() < size)
        html += paragraph;
    return html + "</body></html>\n";
}

// names[i] belongs to attachments[i]; the compose functions walk both with one index, so the two
// vectors must grow together.
Message makeMessage(size_t htmlSize, int count, size_t attachmentSize) {
    Message m;
    m.html = htmlOf(htmlSize);
    // Counts the real HTML length, not htmlSize. For many() the total is 4040 + 10000 * 512 =
    // 5124040 bytes.
    m.inputBytes = m.html.size();
    for (int i = 0; i < count; ++i) {
        m.names.push_back("file" + std::to_string(i) + ".bin");
        m.attachments.push_back(vantrel::bench::xorshiftBytes(attachmentSize, 1000 + i));
        m.inputBytes += attachmentSize;
    }
    return m;
}

// Built on the first call and kept until exit, so repeated runs of a benchmark share one input.
const Message &large() {
    static const Message m = makeMessage(1u << 20, 20, 1u << 20);
    return m;
}

const Message &many() {
    static const Message m = makeMessage(4096, 10000, 512);
    return m;
}

size_t composeVantrel(const Message &m) {
    std::unique_ptr<vantrel::Email2> email(vantrel::Email2::createDefault());
    email->setHeaderField("Subject", "Quarterly report");
    email->setFrom("Ann Example <ann@example.com>");
    email->addTo("Bob Example", "bob@example.com");
    email->setHtmlBodyUtf8(m.html.data(), static_cast<uint32_t>(m.html.size()));
    vantrel::StringBuffer type;
    // The same `type` buffer is handed to each call, and the lengths are narrowed to the 32 bits
    // the interface takes.
    for (size_t i = 0; i < m.attachments.size(); ++i)
        email->addDataAttachment(m.names[i].c_str(), "application/octet-stream",
                                 m.attachments[i].data(),
                                 static_cast<uint32_t>(m.attachments[i].size()), type);
    vantrel::StringBuffer out;
    email->getMime(email.get(), out, "VTX-", nullptr, 0, false);
    return static_cast<size_t>(out.getSize());
}

// The input comes as a function, not as a reference, so registering builds nothing and a benchmark
// that is filtered out never creates its message.
void BM_Vantrel(benchmark::State &state, const Message &(*input)()) {
    const Message &m = input();
    size_t written = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(written = composeVantrel(m));
    // The rate counts input bytes, so the growth from base64 does not raise it; that growth shows
    // in out_MB, taken from the last iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.inputBytes));
    state.counters["out_MB"] = static_cast<double>(written) / (1 << 20);
}

#ifdef VANTREL_BENCH_HAVE_GMIME
// The containers take their own references, so the local one is dropped after each hand-over and
// the final unref of the message frees the tree.
size_t composeGmime(const Message &m) {
    GMimeMessage *message = g_mime_message_new(TRUE);
    g_mime_message_set_subject(message, "Quarterly report", "utf-8");
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, "Ann Example", "ann@example.com");
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, "Bob Example", "bob@example.com");
    GMimeMultipart *mixed = g_mime_multipart_new_with_subtype("mixed");
    GMimeTextPart *html = g_mime_text_part_new_with_subtype("html");
    // Takes a NUL-terminated string, which is enough because htmlOf puts no NUL in the text.
    g_mime_text_part_set_text(html, m.html.c_str());
    g_mime_part_set_content_encoding(GMIME_PART(html), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    g_mime_multipart_add(mixed, GMIME_OBJECT(html));
    g_object_unref(html);
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        GMimePart *part = g_mime_part_new_with_type("application", "octet-stream");
        g_mime_part_set_filename(part, m.names[i].c_str());
        GMimeStream *data = g_mime_stream_mem_new_with_buffer(
            reinterpret_cast<const char *>(m.attachments[i].data()), m.attachments[i].size());
        // DEFAULT says the stream holds raw bytes. The BASE64 set on the part below is what makes
        // the writer encode them.
        GMimeDataWrapper *wrapper =
            g_mime_data_wrapper_new_with_stream(data, GMIME_CONTENT_ENCODING_DEFAULT);
        g_mime_part_set_content(part, wrapper);
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_object_unref(wrapper);
        g_object_unref(data);
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    g_object_unref(mixed);
    GMimeStream *out = g_mime_stream_mem_new();
    g_mime_object_write_to_stream(GMIME_OBJECT(message), nullptr, out);
    // The byte array belongs to the stream, so its length must be read before the stream is
    // released.
    const size_t written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out))->len;
    g_object_unref(out);
    g_object_unref(message);
    return written;
}

void BM_Gmime(benchmark::State &state, const Message &(*input)()) {
    const Message &m = input();
    size_t written = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(written = composeGmime(m));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.inputBytes));
    state.counters["out_MB"] = static_cast<double>(written) / (1 << 20);
}
#endif

void registerAll() {
    benchmark::RegisterBenchmark("EmailComposeLarge/vantrel", BM_Vantrel, large)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmailComposeManyParts/vantrel", BM_Vantrel, many)
        ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_GMIME
    // GMime must be initialised before its first use, and the benchmark bodies run only after
    // registration.
    g_mime_init();
    benchmark::RegisterBenchmark("EmailComposeLarge/gmime", BM_Gmime, large)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmailComposeManyParts/gmime", BM_Gmime, many)
        ->Unit(benchmark::kMillisecond);
#endif
}

// The comma expression gives the void call a value, so that initialising a constant can run it
// before main.
const bool g_registered = (registerAll(), true);

} // namespace
