// The e-mail bundle's XML form: 1 000 e-mails (the MIME benchmarks' messages, repeated) loaded
// from their bundle XML and written as it, beside GMime 3 parsing the same messages from MIME
// and writing them back as MIME.
#include "bench/mime/MimeBenchInputs.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantrel::bench::mime;

constexpr size_t kEmails = 1000;

// The order holds indices into the messages, so a message that occurs many times in the bundle is
// stored only once.
struct BundleInput {
    Input mime;      // the messages and the order that makes kEmails of them
    std::string xml; // the bundle's XML form
};

const BundleInput &bundleInput() {
    static const BundleInput input = [] {
        BundleInput in;
        const Input corpus = repeatedCorpus();
        in.mime.messages = corpus.messages;
        // Goes round the corpus until there are kEmails entries: with 300 messages, entry 300
        // would be message 0 again. The test for an empty corpus prevents a division by zero in
        // the remainder. The byte total counts every repetition.
        for (size_t i = 0; i < kEmails && !corpus.messages.empty(); ++i) {
            const size_t m = i % corpus.messages.size();
            in.mime.order.push_back(m);
            in.mime.bytes += corpus.messages[m].size();
        }
        vantrel::ClsEmailBundle bundle;
        for (size_t m : in.mime.order) {
            vantrel::StringBuffer text;
            text.appendN(in.mime.messages[m].data(), static_cast<int>(in.mime.messages[m].size()));
            auto *email = new vantrel::ClsEmail();
            email->SetFromMimeText(text, false);
            bundle.appendEmail(email);
        }
        vantrel::StringBuffer xml;
        bundle.GetXml(xml);
        // The size is passed along, so the copy does not depend on a terminating NUL.
        in.xml.assign(xml.getString(), static_cast<size_t>(xml.getSize()));
        return in;
    }();
    return input;
}

// The XML is put into an XString once, before the loop. Every pass fills a new bundle, and
// destroying it is part of the measured time. The rate counts the bytes of the MIME messages and
// not of the XML, so that it can be set beside GMime's.
void BM_LoadVantrel(benchmark::State &state) {
    const BundleInput &in = bundleInput();
    vantrel::XString xml;
    xml.setFromUtf8N(in.xml.data(), static_cast<int>(in.xml.size()));
    for (auto _ : state) {
        vantrel::ClsEmailBundle bundle;
        bundle.LoadXmlStringX(xml);
        benchmark::DoNotOptimize(bundle.get_MessageCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.mime.bytes));
}

// The bundle is loaded once before the loop, so only the writing is measured, each time into a new
// buffer.
void BM_WriteVantrel(benchmark::State &state) {
    const BundleInput &in = bundleInput();
    vantrel::XString xml;
    xml.setFromUtf8N(in.xml.data(), static_cast<int>(in.xml.size()));
    vantrel::ClsEmailBundle bundle;
    bundle.LoadXmlStringX(xml);
    for (auto _ : state) {
        vantrel::StringBuffer out;
        bundle.GetXml(out);
        benchmark::DoNotOptimize(out.getSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.mime.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
// There is one stream for each distinct message, and it is parsed again whenever its index comes
// up in the order. Releasing the message inside the loop matches the destruction of the bundle in
// BM_LoadVantrel.
void BM_LoadGmime(benchmark::State &state) {
    const BundleInput &in = bundleInput();
    auto streams = gmimeStreams(in.mime);
    for (auto _ : state) {
        for (size_t i : in.mime.order) {
            GMimeMessage *message = gmimeParse(streams[i]);
            benchmark::DoNotOptimize(message);
            if (message)
                g_object_unref(message);
        }
    }
    for (GMimeStream *s : streams)
        g_object_unref(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.mime.bytes));
}

void BM_WriteGmime(benchmark::State &state) {
    const BundleInput &in = bundleInput();
    auto streams = gmimeStreams(in.mime);
    // A failed parse leaves a null pointer in its place, so that the indices in the order still
    // match. The loops below skip such entries.
    std::vector<GMimeMessage *> messages;
    for (GMimeStream *s : streams)
        messages.push_back(gmimeParse(s));
    for (auto _ : state) {
        // All the messages of a pass are written one after another into a single memory stream, as
        // the bundle's XML also goes into one buffer.
        GMimeStream *out = g_mime_stream_mem_new();
        for (size_t i : in.mime.order)
            if (messages[i])
                g_mime_object_write_to_stream(GMIME_OBJECT(messages[i]), nullptr, out);
        benchmark::DoNotOptimize(g_mime_stream_length(out));
        g_object_unref(out);
    }
    for (GMimeMessage *m : messages)
        if (m)
            g_object_unref(m);
    for (GMimeStream *s : streams)
        g_object_unref(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.mime.bytes));
}
#endif

void registerAll() {
    benchmark::RegisterBenchmark("EmailBundleLoadXml/vantrel", BM_LoadVantrel)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmailBundleGetXml/vantrel", BM_WriteVantrel)
        ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_GMIME
    // GMime has to be initialised before any other use of it; doing it here puts it ahead of every
    // benchmark.
    g_mime_init();
    benchmark::RegisterBenchmark("EmailBundleLoadXml/gmime", BM_LoadGmime)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmailBundleGetXml/gmime", BM_WriteGmime)
        ->Unit(benchmark::kMillisecond);
#endif
}

// The comma expression calls registerAll during static initialisation, before main runs, and then
// yields true. The input itself is built only when a benchmark first needs it.
const bool g_registered = (registerAll(), true);

} // namespace
