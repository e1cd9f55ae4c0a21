// E-mail .eml files: 1 000 e-mails (the MIME benchmarks' messages, repeated, as the bundle
// benchmark takes them) read from their files with LoadEml and written with SaveEml, beside
// GMime 3 parsing the same files from a file stream and writing each message to a file.
#include "bench/BenchWorkspace.h"
#include "bench/mime/MimeBenchInputs.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantrel::bench::mime;
using vantrel::bench::BenchWorkspace;

// Times reading and writing of .eml files over one shared set of files on disk. emlFiles writes
// the set on first use, and the benchmarks then ask usable whether it is complete before they
// start their loops. The load benchmarks parse the files inside the timed loop; the save
// benchmarks parse them beforehand and time only the writing. Rates are based on the size of the
// source texts, for saving too.
constexpr size_t kEmails = 1000;

// `bytes` is summed before the files are written, so it is right only when `paths` has kEmails
// entries, which usable() checks.
struct EmlFiles {
    BenchWorkspace work{"vantrel-eml-bench"};
    std::vector<std::string> paths; // kEmails files, the corpus messages in turn
    size_t bytes = 0;
    std::string error;
};

void writeEmlFiles(EmlFiles &f) {
    const Input corpus = repeatedCorpus();
    std::vector<std::string> texts;
    // The test for an empty corpus also keeps the modulo below from dividing by zero. With 300
    // messages, file 300 would hold message 0 again.
    for (size_t i = 0; i < kEmails && !corpus.messages.empty(); ++i) {
        texts.push_back(corpus.messages[i % corpus.messages.size()]);
        f.bytes += texts.back().size();
    }
    // When the workspace was not made, `paths` stays empty and usable() turns the benchmarks away.
    if (f.work.made())
        for (const std::string &name : f.work.writeNumbered("in", texts, f.error))
            f.paths.push_back(f.work.file(name));
}

const EmlFiles &emlFiles() {
    static EmlFiles files;
    // `files` is constructed first and then filled in place; the second static makes the filling
    // happen once, however often the function is called.
    static const bool written = (writeEmlFiles(files), true);
    (void)written;
    return files;
}

// Must be called before the timed loop, and the caller must return on false. An empty `error` with
// too few paths is reported as a missing corpus.
bool usable(benchmark::State &state, const EmlFiles &f) {
    if (!f.work.usable(state))
        return false;
    if (f.paths.size() != kEmails) {
        state.SkipWithError(f.error.empty() ? "no corpus messages" : f.error.c_str());
        return false;
    }
    return true;
}

// Both save benchmarks use these names, so a later iteration or the other library overwrites the
// earlier output.
std::string outPath(const EmlFiles &f, size_t i) {
    return f.work.file("out" + std::to_string(i) + ".eml");
}

void BM_LoadVantrel(benchmark::State &state) {
    const EmlFiles &f = emlFiles();
    if (!usable(state, f))
        return;
    for (auto _ : state) {
        for (const std::string &path : f.paths) {
            // A new object per file, so its construction and destruction are part of the time, as
            // is the conversion of the path.
            vantrel::ClsEmail email;
            vantrel::XString name;
            name.setFromUtf8(path.c_str());
            benchmark::DoNotOptimize(email.LoadEmlX(name));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

void BM_SaveVantrel(benchmark::State &state) {
    const EmlFiles &f = emlFiles();
    if (!usable(state, f))
        return;
    // Loaded outside the timed loop. The pointers keep the e-mail objects in place while the
    // vector grows.
    std::vector<std::unique_ptr<vantrel::ClsEmail>> emails;
    for (const std::string &path : f.paths) {
        emails.push_back(std::make_unique<vantrel::ClsEmail>());
        vantrel::XString name;
        name.setFromUtf8(path.c_str());
        emails.back()->LoadEmlX(name);
    }
    for (auto _ : state)
        for (size_t i = 0; i < emails.size(); ++i)
            benchmark::DoNotOptimize(emails[i]->SaveEml(outPath(f, i).c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

#ifdef VANTREL_BENCH_HAVE_GMIME
// Gives null when the file cannot be opened. Otherwise the caller owns the message and has to
// unref it.
GMimeMessage *gmimeLoad(const std::string &path) {
    GMimeStream *stream = g_mime_stream_fs_open(path.c_str(), O_RDONLY, 0, nullptr);
    if (!stream)
        return nullptr;
    GMimeMessage *message = gmimeParse(stream);
    g_object_unref(stream);
    return message;
}

void BM_LoadGmime(benchmark::State &state) {
    const EmlFiles &f = emlFiles();
    if (!usable(state, f))
        return;
    for (auto _ : state) {
        for (const std::string &path : f.paths) {
            GMimeMessage *message = gmimeLoad(path);
            benchmark::DoNotOptimize(message);
            // Releasing the message is timed, as the destructor of the e-mail object is in
            // BM_LoadVantrel.
            if (message)
                g_object_unref(message);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}

void BM_SaveGmime(benchmark::State &state) {
    const EmlFiles &f = emlFiles();
    if (!usable(state, f))
        return;
    // A failed load stays in the list as null, so index i keeps matching file i; the loops below
    // test for it.
    std::vector<GMimeMessage *> messages;
    for (const std::string &path : f.paths)
        messages.push_back(gmimeLoad(path));
    for (auto _ : state) {
        for (size_t i = 0; i < messages.size(); ++i) {
            // O_TRUNC empties the file left by the previous iteration, so a shorter text leaves no
            // old tail. The mode 0600 matters only when the file is created.
            GMimeStream *out = g_mime_stream_fs_open(outPath(f, i).c_str(),
                                                     O_WRONLY | O_CREAT | O_TRUNC, 0600, nullptr);
            if (!out)
                continue;
            if (messages[i])
                g_mime_object_write_to_stream(GMIME_OBJECT(messages[i]), nullptr, out);
            // Dropping the stream closes the file, so closing is timed too.
            g_object_unref(out);
        }
    }
    for (GMimeMessage *m : messages)
        if (m)
            g_object_unref(m);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
#endif

void registerAll() {
    benchmark::RegisterBenchmark("EmailLoadEml/vantrel", BM_LoadVantrel)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmailSaveEml/vantrel", BM_SaveVantrel)
        ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_GMIME
    // Comes before any benchmark body can run, since those parse and write with GMime.
    g_mime_init();
    benchmark::RegisterBenchmark("EmailLoadEml/gmime", BM_LoadGmime)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EmailSaveEml/gmime", BM_SaveGmime)
        ->Unit(benchmark::kMillisecond);
#endif
}

// Runs during static initialisation. It only registers; the files are written when the first
// benchmark asks for them.
const bool g_registered = (registerAll(), true);

} // namespace
