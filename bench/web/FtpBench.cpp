// FTP against the vsftpd of tests/servers/vsftpd.sh (started here when it is not running and
// this process is root): a RETR and a STOR of VANTREL_BENCH_FTP_MB megabytes (default 1024)
// between a local file and the server, and a LIST of a directory of 10,000 files, in passive
// mode. Our public Ftp2 beside libcurl (one easy handle, its control connection kept) and
// Python's ftplib (the script times its transfer alone). Logins are not timed.
#include <Vantrel/Ftp2.h>

#include "bench/BenchServers.h"
#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>

#if VANTREL_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// The account with which all three clients log in. It must also exist as a system user on this
// machine, since the set-up looks it up and hands the remote directory to it with chown.
constexpr const char *kUser = "vtftp";
constexpr const char *kPassword = "vtpass-1";
// The Python script in runFtplib asserts the same count as a literal 10000, so the two have to
// change together, or the ftplib LIST is skipped with an error.
constexpr int kListEntries = 10000;

// Gives back what the command writes to standard output, or an empty string when the pipe cannot
// be opened. The exit status is dropped, so callers learn of success in another way: from a word
// echoed after &&, a number in the output or the size of the file the command was to write.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// Unset, zero, negative and non-numeric values all lead to 1024: "abc" parses as 0 and falls back,
// while "64" gives 64.
long megabytes() {
    const char *v = std::getenv("VANTREL_BENCH_FTP_MB");
    const long n = v ? std::strtol(v, nullptr, 10) : 1024;
    return n > 0 ? n : 1024;
}

// The server, its files and the local files, made once for all benchmarks of this file.
class FtpBenchServer {
public:
    // The first benchmark to call this waits for the whole set-up, before its timed loop; later
    // calls get the same object. A failed set-up is not tried again: each benchmark that finds
    // error() filled skips itself. The destructor runs at normal process exit.
    static FtpBenchServer &get() {
        static FtpBenchServer server;
        return server;
    }

    // Text here means that the set-up stopped part way, so port and paths may not be usable.
    // Callers check it before anything else.
    const std::string &error() const { return m_error; }
    int port() const { return m_port; }
    // The benchmark's directory below the FTP user's login directory.
    const std::string &remoteName() const { return m_remoteName; }
    // The same directory as remoteName(), but as a path on this machine's file system, so files
    // can be made and deleted there without FTP.
    const std::string &remotePath() const { return m_remotePath; }
    std::string localFile(const char *name) const { return m_work.file(name); }
    // The shift by 20 turns megabytes into bytes: 1024 gives 1073741824. The environment is read
    // at each call, so the variable must keep its value during a run to match the size of
    // source.bin.
    uint64_t bytes() const { return static_cast<uint64_t>(megabytes()) << 20; }
    // The directory of the LIST benchmarks.
    std::string listDir() const { return m_remoteName + "/many"; }

    // Undoes as much as the constructor did. An empty m_remotePath means that no directory was
    // chosen yet, and the error_code overload keeps a failed removal from throwing out of the
    // destructor.
    ~FtpBenchServer() {
        std::error_code ec;
        if (!m_remotePath.empty())
            fs::remove_all(m_remotePath, ec);
        if (m_started)
            run("bash " + script() + " stop >/dev/null 2>&1");
    }

private:
    // The checks run in order: workspace, server kit, running server, remote directory, local
    // source file. Each one that fails leaves its text in m_error and returns, and the members set
    // up to then stay set for the destructor to act on.
    FtpBenchServer() : m_work("vantrel-ftp-bench") {
        if (!m_work.made()) {
            m_error = m_work.error();
            return;
        }
        const vantrel::bench::ServerKit &kit = vantrel::bench::serverKit();
        if (!kit.error.empty()) {
            m_error = kit.error;
            return;
        }
        const std::string dir = kit.serversDir;
        // The main vsftpd instance has place 60 of the checkout's block.
        m_port = kit.portBase + 60;
        // As run() hides the exit status, the shell echoes a word when the status call succeeds. A
        // server found running is used as it is, and m_started stays false so that it is left
        // running at the end.
        if (run("bash " + script() + " status && echo up").find("up") == std::string::npos) {
            if (::geteuid() != 0) {
                m_error = "vsftpd not running and not root (tests/servers/vsftpd.sh start)";
                return;
            }
            run("bash " + script() + " start >/dev/null 2>&1");
            // Set before the second status check, so the destructor also sends a stop after a
            // start that did not bring the server up.
            m_started = true;
            if (run("bash " + script() + " status && echo up").find("up") == std::string::npos) {
                m_error = "tests/servers/vsftpd.sh did not start vsftpd";
                return;
            }
        }
        // The process id keeps two benchmark processes running at the same time out of each
        // other's directories: process 4321 uses bench-4321.
        m_remoteName = "bench-" + std::to_string(::getpid());
        m_remotePath = std::string(dir) + "/vsftpd/root/" + m_remoteName;
        // Looked up just to learn whether the user exists, because the chown further down needs an
        // owner it can resolve.
        const passwd *pw = ::getpwnam(kUser);
        std::error_code ec;
        fs::create_directories(m_remotePath + "/many", ec);
        if (ec || pw == nullptr) {
            m_error = "cannot make the benchmark's directory on the server";
            return;
        }
        const std::string source = localFile("source.bin");
        run("head -c " + std::to_string(bytes()) + " /dev/urandom > '" + source + "'");
        // When the file is missing, file_size sets ec and returns the largest possible value,
        // which differs from bytes() too, so a missing file and a short one both end here.
        if (fs::file_size(source, ec) != bytes()) {
            m_error = "cannot make the local source file";
            return;
        }
        fs::copy_file(source, m_remotePath + "/source.bin", ec);
        // Each temporary stream creates an empty file and closes it at the end of the statement,
        // from entry-0.txt to entry-9999.txt.
        for (int i = 0; i < kListEntries; ++i)
            std::ofstream(m_remotePath + "/many/entry-" + std::to_string(i) + ".txt");
        // Until here the tree belongs to the user running the benchmark. The FTP user has to be
        // able to create the -up.bin files of the STOR runs in it. The colon with no group after
        // it selects the user's login group.
        run("chown -R " + std::string(kUser) + ": '" + m_remotePath + "'");
    }

    static std::string script() {
        return std::string(VANTREL_SOURCE_DIR) + "/tests/servers/vsftpd.sh";
    }

    // Declared first, so it exists before the other members and is destroyed after them;
    // localFile() depends on it.
    vantrel::bench::BenchWorkspace m_work;
    std::string m_error;
    int m_port = 0;
    bool m_started = false;
    std::string m_remoteName;
    std::string m_remotePath;
};

using Clock = std::chrono::steady_clock;

// Taken from the steady clock, so a change of the system time during a transfer does not alter the
// result.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Before each timed transfer, untimed: the file of the last one is gone (each side writes a
// new file) and the written data has reached the disk, so no side pays for another's writes.
void prepare(int what, const std::string &side) {
    // The names must match those the transfers write: side "curl" means curl.bin for a RETR (what
    // is 0) and curl-up.bin for a STOR (1). A LIST (2) writes no file and gets the sync alone. In
    // the first iteration there is nothing to delete, which fs::remove does not report as an
    // error.
    FtpBenchServer &s = FtpBenchServer::get();
    std::error_code ec;
    if (what == 0)
        fs::remove(s.localFile((side + ".bin").c_str()), ec);
    else if (what == 1)
        fs::remove(s.remotePath() + "/" + side + "-up.bin", ec);
    ::sync();
}

// Our side: one logged-in session for all iterations.
void runOurs(benchmark::State &state, int what) {
    FtpBenchServer &s = FtpBenchServer::get();
    if (!s.error().empty()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    Vantrel::Ftp2 ftp;
    ftp.put_Hostname("127.0.0.1");
    ftp.put_Port(s.port());
    ftp.put_Username(kUser);
    ftp.put_Password(kPassword);
    ftp.put_Passive(true);
    ftp.put_ReadTimeout(120);
    // Entering the directory here lets the loop name remote files without a path, and makes "*"
    // match the 10000 entries when what is 2.
    if (!ftp.Connect() ||
        !ftp.ChangeRemoteDir(what == 2 ? s.listDir().c_str() : s.remoteName().c_str())) {
        state.SkipWithError("login failed");
        return;
    }
    for (auto _ : state) {
        bool ok = false;
        // Has to stay ahead of the clock reading, or the deletion and the sync would count as
        // transfer time.
        prepare(what, "ours");
        const auto start = Clock::now();
        if (what == 0) {
            ok = ftp.GetFile("source.bin", s.localFile("ours.bin"));
        } else if (what == 1) {
            ok = ftp.PutFile(s.localFile("source.bin"), "ours-up.bin");
        } else {
            // Lists each time; the count then comes from the listing's cache.
            ok = ftp.GetTextDirListing("*").utf8().size() > 0 &&
                 ftp.get_NumFilesAndDirs() == kListEntries;
        }
        // With UseManualTime the library counts this value in place of its own measurement, which
        // would include prepare().
        state.SetIterationTime(secondsSince(start));
        if (!ok) {
            state.SkipWithError(ftp.get_LastErrorText().utf8().c_str());
            return;
        }
    }
    if (what < 2)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes()));
    else
        state.SetItemsProcessed(state.iterations() * kListEntries);
}

// Python's ftplib: one process per iteration, which prints the seconds of the transfer alone.
void runFtplib(benchmark::State &state, int what) {
    FtpBenchServer &s = FtpBenchServer::get();
    if (!s.error().empty()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    // The arguments arrive in the order of the command line built below. The clock starts after
    // login and cwd and is read before quit. An exception, such as a failed assert, ends the
    // script before it prints a time.
    static const char *const script =
        "import ftplib,sys,time\n"
        "port,user,pw,d,what,local=sys.argv[1:7]\n"
        "f=ftplib.FTP()\n"
        "f.connect('127.0.0.1',int(port))\n"
        "f.login(user,pw)\n"
        "f.cwd(d)\n"
        "t=time.perf_counter()\n"
        "if what=='0':\n"
        "  with open(local,'wb') as o: f.retrbinary('RETR source.bin',o.write,65536)\n"
        "elif what=='1':\n"
        "  with open(local,'rb') as i: f.storbinary('STOR py-up.bin',i,65536)\n"
        "else:\n"
        "  lines=[]\n"
        "  f.retrlines('LIST',lines.append)\n"
        "  assert len(lines)==10000\n"
        "print(time.perf_counter()-t)\n"
        "f.quit()\n";
    const std::string dir = what == 2 ? s.listDir() : s.remoteName();
    // A RETR writes py.bin and a STOR reads source.bin. A LIST uses no local file, but the script
    // unpacks six arguments and so still needs a path.
    const std::string local = what == 0 ? s.localFile("py.bin") : s.localFile("source.bin");
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    FILE *f = std::fopen(s.localFile("peer-ftplib.py").c_str(), "w");
    if (f == nullptr) {
        state.SkipWithError("cannot write the ftplib script");
        return;
    }
    std::fputs(script, f);
    std::fclose(f);
    const std::string command = python + " '" + s.localFile("peer-ftplib.py") + "' " +
                                std::to_string(s.port()) + " " + kUser + " " + kPassword + " '" +
                                dir + "' " + std::to_string(what) + " '" + local + "'";
    for (auto _ : state) {
        prepare(what, "py");
        const std::string out = run(command);
        // Output of "0.84" and a newline gives 0.84. Empty output gives 0, so a script that died
        // before printing is caught by the check below.
        const double seconds = std::strtod(out.c_str(), nullptr);
        if (seconds <= 0) {
            state.SkipWithError("ftplib failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (what < 2)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes()));
    else
        state.SetItemsProcessed(state.iterations() * kListEntries);
}

void FtpRetr_vantrel(benchmark::State &state) {
    runOurs(state, 0);
}
void FtpStor_vantrel(benchmark::State &state) {
    runOurs(state, 1);
}
void FtpList10k_vantrel(benchmark::State &state) {
    runOurs(state, 2);
}
void FtpRetr_ftplib(benchmark::State &state) {
    runFtplib(state, 0);
}
void FtpStor_ftplib(benchmark::State &state) {
    runFtplib(state, 1);
}
void FtpList10k_ftplib(benchmark::State &state) {
    runFtplib(state, 2);
}
BENCHMARK(FtpRetr_vantrel)->Name("FtpRetr/vantrel")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FtpStor_vantrel)->Name("FtpStor/vantrel")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FtpList10k_vantrel)
    ->Name("FtpList10k/vantrel")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FtpRetr_ftplib)->Name("FtpRetr/ftplib")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FtpStor_ftplib)->Name("FtpStor/ftplib")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FtpList10k_ftplib)
    ->Name("FtpList10k/ftplib")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#if VANTREL_BENCH_HAVE_CURL

// libcurl expects the number of bytes handled and aborts the transfer on any other count than it
// passed. As fwrite counts items, the result is multiplied by the item size.
size_t toFile(char *data, size_t size, size_t n, void *user) {
    return std::fwrite(data, size, n, static_cast<FILE *>(user)) * size;
}

// At the end of the file this returns 0, which tells libcurl that the upload data is complete.
size_t fromFile(char *data, size_t size, size_t n, void *user) {
    return std::fread(data, size, n, static_cast<FILE *>(user)) * size;
}

size_t toString(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

void runCurl(benchmark::State &state, int what) {
    FtpBenchServer &s = FtpBenchServer::get();
    if (!s.error().empty()) {
        state.SkipWithError(s.error().c_str());
        return;
    }
    CURL *curl = curl_easy_init();
    const std::string base = "ftp://127.0.0.1:" + std::to_string(s.port()) + "/";
    const std::string userpwd = std::string(kUser) + ":" + kPassword;
    curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
    // PASV, as our side and ftplib use.
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 0L);
    // One CWD takes the whole directory path. For the LIST directory the default method would send
    // two, one for bench-<pid> and one for many.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // URL paths are taken from the login directory on, as RFC 1738 says.
    bool ok = true;
    for (auto _ : state) {
        CURLcode rc = CURLE_OK;
        prepare(what, "curl");
        const auto start = Clock::now();
        if (what == 0) {
            FILE *out = std::fopen(s.localFile("curl.bin").c_str(), "wb");
            const std::string url = base + s.remoteName() + "/source.bin";
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, toFile);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
            rc = curl_easy_perform(curl);
            // Closed before the time is taken, so writing out the stdio buffer counts as part of
            // the download.
            std::fclose(out);
        } else if (what == 1) {
            FILE *in = std::fopen(s.localFile("source.bin").c_str(), "rb");
            const std::string url = base + s.remoteName() + "/curl-up.bin";
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, fromFile);
            curl_easy_setopt(curl, CURLOPT_READDATA, in);
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(s.bytes()));
            rc = curl_easy_perform(curl);
            std::fclose(in);
        } else {
            std::string listing;
            // The slash at the end makes libcurl treat the path as a directory and send LIST
            // instead of RETR.
            const std::string url = base + s.listDir() + "/";
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, toString);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
            rc = curl_easy_perform(curl);
            // Tests bytes, not lines: 10000 entries need more than 10000 characters, so an empty
            // listing fails.
            ok = listing.size() > static_cast<size_t>(kListEntries);
        }
        state.SetIterationTime(secondsSince(start));
        if (rc != CURLE_OK || !ok) {
            // Leaves the loop with break, not return, so that the handle is still cleaned up
            // below.
            state.SkipWithError(curl_easy_strerror(rc));
            break;
        }
    }
    curl_easy_cleanup(curl);
    if (what < 2)
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes()));
    else
        state.SetItemsProcessed(state.iterations() * kListEntries);
}

void FtpRetr_libcurl(benchmark::State &state) {
    runCurl(state, 0);
}
void FtpStor_libcurl(benchmark::State &state) {
    runCurl(state, 1);
}
void FtpList10k_libcurl(benchmark::State &state) {
    runCurl(state, 2);
}
BENCHMARK(FtpRetr_libcurl)->Name("FtpRetr/libcurl")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FtpStor_libcurl)->Name("FtpStor/libcurl")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FtpList10k_libcurl)
    ->Name("FtpList10k/libcurl")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#endif

} // namespace
