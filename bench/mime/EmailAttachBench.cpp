// The public Email class's attachment work: a 50 MB e-mail with 20 base64 attachments (the MIME
// benchmarks' input; VANTREL_BENCH_MIME_MB sets another size) read from its file with
// SetFromMimeText and saved with SaveAllAttachments, beside ripmime and munpack extracting the
// same file (each a process of its own, so the times are wall-clock times); and ZipAttachments
// of 20 attachments of 1 MB of text beside libzip writing the same archive in memory at level 6.
#include <Vantrel/Email.h>

#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"
#include "bench/mime/MimeBenchInputs.h"

#include <benchmark/benchmark.h>

#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawnp so
// that the children inherit the environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using vantrel::bench::BenchWorkspace;

// The steady clock never goes backwards, so a change of the system time cannot distort a
// measurement.
double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Created on first use and shared by the input files and the output directories of all the
// benchmarks here.
BenchWorkspace &space() {
    static BenchWorkspace workspace("vantrel-bench-emailattach");
    return workspace;
}

// The input written once: as it is (CR LF) and with LF line ends for munpack, which reads mail
// the way a Unix mailbox keeps it.
struct MailFiles {
    // These are paths, not contents.
    std::string crlf, lf;
    // Size of the CR LF text. The rates of all three programs use it, including munpack's, so that
    // they stay comparable although the LF file is smaller.
    size_t bytes = 0;
    bool ok = false;
};

const MailFiles &mailFiles() {
    static const MailFiles files = [] {
        MailFiles f;
        if (!space().made())
            return f;
        const vantrel::bench::mime::Input &in = vantrel::bench::mime::inputFor(1);
        const std::string &text = in.messages[0];
        std::string lf;
        lf.reserve(text.size());
        // Drops a CR only when an LF follows it: "a\r\nb\rc" becomes "a\nb\rc". A CR that stands
        // alone is part of the content and stays.
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
                lf += text[i];
        f.crlf = space().file("mail.eml");
        f.lf = space().file("mail-lf.eml");
        // Each stream is a temporary that is flushed and closed at the end of its statement, so
        // the size compared below is that of the finished file.
        std::ofstream(f.crlf, std::ios::binary) << text;
        std::ofstream(f.lf, std::ios::binary) << lf;
        f.bytes = text.size();
        f.ok = fs::file_size(f.crlf) == text.size();
        return f;
    }();
    return files;
}

// Sizes the string first and then fills it with a single read. The call lies inside the measured
// time, since the other programs also have to read their input from disk.
std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::string text(static_cast<size_t>(fs::file_size(path, ec)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Runs the program with its output thrown away; true when it exits with 0.
bool runQuiet(const std::vector<std::string> &argv) {
    // The pointers refer to the strings in argv, which have to stay alive until the process has
    // been spawned. The list ends with a null pointer because that is how the new program finds
    // its end.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // These actions take effect in the child only; the benchmark's own output stays where it is.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks the program up in PATH. The result is an error number, not -1 with errno, so zero is
    // the only success.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: pid is meaningful only after a successful spawn, and status only after
    // waitpid has returned that pid. A program ended by a signal counts as failed, as does one
    // that exits with another code.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// "command -v" is built into the shell, hence the detour through sh. The name becomes part of a
// command line and must be a plain program name.
bool haveProgram(const char *name) {
    return runQuiet({"sh", "-c", std::string("command -v ") + name});
}

// A fresh, empty output directory.
std::string freshDir(const char *name) {
    // Emptying the directory before every pass means that each program creates its files anew and
    // that the final count covers one pass only. The callers do this before they start the clock.
    const std::string dir = space().file(name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    return dir;
}

// Counts the entries left by the last pass, without descending into subdirectories, and reports
// them as a counter so that the programs' results can be compared. A directory that cannot be read
// stops the count.
void finishSave(benchmark::State &state, const std::string &dir) {
    std::error_code ec;
    size_t files = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++files;
    state.counters["files"] = static_cast<double>(files);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mailFiles().bytes));
}

void BM_EmailSaveVantrel(benchmark::State &state) {
    const MailFiles &files = mailFiles();
    if (!files.ok) {
        state.SkipWithError("the input file could not be written");
        return;
    }
    // Declared outside the loop because finishSave needs the directory of the last pass.
    std::string dir;
    for (auto _ : state) {
        dir = freshDir("out-vantrel");
        const auto started = std::chrono::steady_clock::now();
        Vantrel::Email email;
        // The steps are chained, so a failed read or a number of attachments other than 20
        // prevents the save and ends the benchmark. The time is taken before the e-mail object is
        // destroyed.
        const bool ok = email.SetFromMimeText(readAll(files.crlf)) &&
                        email.get_NumAttachments() == 20 && email.SaveAllAttachments(dir);
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("the e-mail was not read and saved");
            return;
        }
    }
    finishSave(state, dir);
}

// The flag selects the command line, the output directory and the form of the input: the LF file
// for munpack, the CR LF file for ripmime. The measured time includes starting the process and
// waiting for its end.
void peerSave(benchmark::State &state, const char *program, bool munpack) {
    const MailFiles &files = mailFiles();
    if (!files.ok) {
        state.SkipWithError("the input file could not be written");
        return;
    }
    // Checked before the loop, so a program that is not installed gives a skipped benchmark with a
    // clear reason.
    if (!haveProgram(program)) {
        state.SkipWithError((std::string(program) + " not found").c_str());
        return;
    }
    std::string dir;
    for (auto _ : state) {
        dir = freshDir(munpack ? "out-munpack" : "out-ripmime");
        const auto started = std::chrono::steady_clock::now();
        const bool ok = munpack ? runQuiet({"munpack", "-q", "-f", "-C", dir, files.lf})
                                : runQuiet({"ripmime", "-i", files.crlf, "-d", dir});
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError((std::string(program) + " failed").c_str());
            return;
        }
    }
    finishSave(state, dir);
}

void BM_EmailSaveRipmime(benchmark::State &state) {
    peerSave(state, "ripmime", false);
}

void BM_EmailSaveMunpack(benchmark::State &state) {
    peerSave(state, "munpack", true);
}

// 20 files of 1 MB of words: text deflate has to work on.
const std::vector<std::vector<unsigned char>> &zipInputs() {
    static const std::vector<std::vector<unsigned char>> inputs = [] {
        std::vector<std::vector<unsigned char>> all;
        for (int i = 0; i < 20; ++i) {
            // The second argument differs for every file, so the 20 attachments are not built from
            // the same request.
            std::vector<unsigned char> noise = vantrel::bench::xorshiftBytes(1 << 20, 1234 + i);
            // Maps the noise onto 16 letters and the space. Byte 14 is divisible by 7 and becomes
            // a space; byte 17 leaves 1 when divided by 16 and becomes 'b'. With 17 symbols in
            // place of 256, the text can be compressed.
            for (size_t k = 0; k < noise.size(); ++k)
                noise[k] = (noise[k] % 7 == 0) ? ' ' : static_cast<unsigned char>('a' + noise[k] % 16);
            all.push_back(std::move(noise));
        }
        return all;
    }();
    return inputs;
}

void BM_EmailZipVantrel(benchmark::State &state) {
    const auto &inputs = zipInputs();
    int64_t archive = 0;
    for (auto _ : state) {
        Vantrel::Email email;
        // Adding the attachments happens before the clock starts; only ZipAttachments is measured.
        for (size_t i = 0; i < inputs.size(); ++i)
            email.AddDataAttachment("file" + std::to_string(i) + ".txt", inputs[i]);
        const auto started = std::chrono::steady_clock::now();
        const bool ok = email.ZipAttachments("all.zip");
        state.SetIterationTime(secondsSince(started));
        // On success the archive has taken the place of the 20 attachments, so exactly one is left
        // and its size can be read at index 0.
        if (!ok || email.get_NumAttachments() != 1) {
            state.SkipWithError("ZipAttachments failed");
            return;
        }
        archive = email.GetAttachmentSize(0);
    }
    state.counters["archive"] = static_cast<double>(archive);
    // The rate counts the uncompressed input, 20 files of 1048576 bytes, and not the archive.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 20 * (1 << 20)));
}

#if VANTREL_BENCH_HAVE_LIBZIP
// libzip writes the archive into a buffer source, from which the bytes are then read out.
void BM_EmailZipLibzip(benchmark::State &state) {
    const auto &inputs = zipInputs();
    int64_t archive = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
        // Opening the archive hands one reference to libzip, which zip_close or zip_discard
        // releases. The extra reference keeps the buffer alive so that the finished archive can
        // still be read from it.
        zip_source_keep(target);
        zip_t *z = zip_open_from_source(target, ZIP_TRUNCATE, &error);
        bool ok = z != nullptr;
        for (size_t i = 0; ok && i < inputs.size(); ++i) {
            // The final 0 tells libzip not to free the data. It reads straight from the inputs,
            // which must stay unchanged until zip_close.
            zip_source_t *src = zip_source_buffer(z, inputs[i].data(), inputs[i].size(), 0);
            const std::string name = "file" + std::to_string(i) + ".txt";
            const zip_int64_t at = src ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            // A successful zip_file_add takes over the source; after a failure it still belongs to
            // the caller and has to be freed here.
            if (at < 0 && src)
                zip_source_free(src);
            ok = at >= 0 &&
                 zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 6) == 0;
        }
        // The compressing and writing happen in zip_close, so it belongs to the measured time.
        // When it fails the archive is still open, and zip_discard releases it.
        if (z && zip_close(z) != 0) {
            zip_discard(z);
            ok = false;
        }
        std::vector<unsigned char> bytes;
        if (ok && zip_source_open(target) == 0) {
            // The position at the end of the source is the archive's size. The second seek returns
            // to the start for the read.
            zip_source_seek(target, 0, SEEK_END);
            bytes.resize(static_cast<size_t>(zip_source_tell(target)));
            zip_source_seek(target, 0, SEEK_SET);
            ok = zip_source_read(target, bytes.data(), bytes.size()) ==
                 static_cast<zip_int64_t>(bytes.size());
            zip_source_close(target);
        }
        zip_source_free(target);
        zip_error_fini(&error);
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("libzip failed");
            return;
        }
        archive = static_cast<int64_t>(bytes.size());
    }
    state.counters["archive"] = static_cast<double>(archive);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 20 * (1 << 20)));
}
#endif

} // namespace

// Manual time makes the library use the values given to SetIterationTime. Without it, emptying
// directories and adding attachments would count too. The part of the name before the slash is
// shared by the benchmarks that belong together.
BENCHMARK(BM_EmailSaveVantrel)->Name("EmailSaveAll/vantrel")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmailSaveRipmime)->Name("EmailSaveAll/ripmime")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmailSaveMunpack)->Name("EmailSaveAll/munpack")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmailZipVantrel)->Name("EmailZipAttachments/vantrel")->UseManualTime()->Unit(benchmark::kMillisecond);
#if VANTREL_BENCH_HAVE_LIBZIP
BENCHMARK(BM_EmailZipLibzip)->Name("EmailZipAttachments/libzip")->UseManualTime()->Unit(benchmark::kMillisecond);
#endif
