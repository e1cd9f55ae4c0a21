// The FTP facade's operations on many files: deleting, downloading and uploading by pattern,
// uploading a local tree, and upload plans with a record of finished steps.
#include "include/web/ClsFtp2.h"

#include "foundation/containers/HashMap.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/files/ClsFileList.h"
#include "foundation/files/FileList.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "include/foundation/ClsStringTable.h"
#include "platform/files/File.h"
#include "platform/time/SysTime.h"
#include "web/ftp/Ftp2.h"
#include "web/ftp/FtpCallback.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

// The frame of the pattern operations: the elapsed whole seconds at the end, and the message
// of a count that failed.
class PatternRun {
public:
    // Declared right after the FacadeContext in each operation, so it is destroyed before it and
    // its closing lines still fall inside that context.
    explicit PatternRun(LogBase &log) : m_log(log), m_start(platform::getTickCount()) {}
    ~PatternRun() {
        if (fileFailed)
            m_log.logError("Not all files transferred");
        // The tick count is in milliseconds and the division drops the rest, so 2999 ms is logged
        // as 2.
        m_log.logDataInt("elapsedTimeInSeconds",
                         static_cast<int>((platform::getTickCount() - m_start) / 1000));
    }
    PatternRun(const PatternRun &) = delete;
    PatternRun &operator=(const PatternRun &) = delete;

    // Set with the count to -1 by a file that failed (not by a failed listing or walk).
    void failFile() {
        // Replaces the number of files already done: a run that handled ten files and failed on
        // the eleventh returns -1, not 10.
        count = -1;
        fileFailed = true;
    }

    // Files completed so far and the operation's return value, or -1 after a failure. Nothing may
    // increment it after failFile, as -1 would turn into 0 and look like success.
    int count = 0;
    // Kept apart from count, since a failed listing also gives -1 but must not log the message
    // about files not transferred.
    bool fileFailed = false;

private:
    LogBase &m_log;
    uint32_t m_start;
};

// A local directory in the walker's form: trimmed, '/' between components, a final '/'.
std::string normalisedDir(const char *dir) {
    // A null becomes an empty text. As an example, " C:\data\in " comes out as "C:/data/in/";
    // callers rely on the final '/' when they append "*" or a file name.
    StringBuffer d(dir ? dir : "");
    d.trimWhitespace();
    d.replaceChar('\\', '/');
    std::string s = d.getString();
    if (s.empty() || s.back() != '/')
        s.push_back('/');
    return s;
}

// The text with the first occurrence of `base` taken out.
std::string withoutFirst(const std::string &text, const std::string &base) {
    // Taking "/src/" out of "/src/a/b/" leaves "a/b/", the path relative to the base. A text
    // without the base comes back whole.
    const size_t at = text.find(base);
    return at == std::string::npos ? text : text.substr(0, at) + text.substr(at + base.size());
}

// S, then '/' unless S already ends with one, then the relative part.
std::string remoteJoin(const std::string &start, const std::string &relative) {
    // An empty relative part means the start directory itself, returned without an added '/'.
    // Otherwise "/home" and "a/b" give "/home/a/b", and "/" and "a" give "/a" with no doubled
    // slash.
    if (relative.empty())
        return start;
    return start + (start.empty() || start.back() != '/' ? "/" : "") + relative;
}

// Takes ownership of `list` and deletes it, so callers can pass a fresh result straight in. The
// strings are copied out before that, and a null list counts as empty.
std::vector<std::string> listing(ClsStringArray *list) {
    std::vector<std::string> out;
    if (list == nullptr)
        return out;
    for (int i = 0; i < list->get_Count(); ++i) {
        const char *s = list->stringAt(i);
        if (s != nullptr)
            out.emplace_back(s);
    }
    delete list;
    return out;
}

// The local name of a listed remote name: : " | < > ? * as '_', then the part after the last
// '/' or '\'. Empty when that leaves no file name inside the directory ("", "." or "..").
std::string localNameOf(const char *listed) {
    std::string name = listed ? listed : "";
    for (char &c : name)
        if (c == ':' || c == '"' || c == '|' || c == '<' || c == '>' || c == '?' || c == '*')
            c = '_';
    // Cutting at either separator keeps a server's name from choosing another local directory:
    // "dir/a:b?.txt" becomes "a_b_.txt", and "x/" becomes empty.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    // Tested after the cut, so that "a/.." is caught as well as a plain "..".
    if (name == "." || name == "..")
        name.clear();
    return name;
}

} // namespace

// Deletes the files, not the directories, that the pattern lists, and returns how many. It stops
// at the first file that fails; those deleted before it stay deleted although the result is -1.
int ClsFtp2::DeleteMatching(XString &pattern, FtpCallback *sink) {
    FacadeContext ctx(*this, "DeleteMatching");
    PatternRun run(getLog());
    StringBuffer p;
    if (!wireText(pattern, p)) {
        run.count = -1;
        return run.count;
    }
    p.trimWhitespace();
    getLog().logData("pattern", p.getString());
    auto monitor = monitorFor(sink, 0);
    StringBuffer raw;
    if (!m_engine->listWithPattern(p.getString(), getLog(), monitor.get(), raw)) {
        run.count = -1;
        return run.count;
    }
    // The names are copied out before the first deletion, so the loop below works from a fixed
    // list and does not depend on the engine's entry indices while the directory changes.
    std::vector<std::string> names;
    for (int i = 0; i < m_engine->getEntryCount(); ++i) {
        StringBuffer name;
        if (!m_engine->probeIsDirectory(i, getLog()) && m_engine->getEntryName(i, name))
            names.emplace_back(name.getString());
    }
    getLog().logDataInt("fileCount", static_cast<int>(names.size()));
    for (const auto &name : names) {
        getLog().logData("filename", name.c_str());
        if (!m_engine->deleteFile(name.c_str(), getLog())) {
            run.failFile();
            break;
        }
        ++run.count;
    }
    return run.count;
}

// Lists the pattern, adds up the sizes, then downloads each file into localDir. A failed transfer
// ends the run, while a name with no usable local form is skipped and makes the result -1 only at
// the end.
int ClsFtp2::MGetFiles(XString &pattern, XString &localDir, FtpCallback *sink) {
    FacadeContext ctx(*this, "MGetFiles");
    PatternRun run(getLog());
    StringBuffer p;
    StringBuffer dir;
    if (!wireText(pattern, p) || !utf8Text(localDir, dir)) {
        run.count = -1;
        return run.count;
    }
    p.trimWhitespace();
    dir.trimWhitespace();
    getLog().logData("pattern", p.getString());
    getLog().logData("localDir", dir.getString());
    // Files are written by explicit paths below the directory; the current directory stays.
    platform::FileStatus status;
    // Checked before the listing, so a missing local directory costs no exchange with the server.
    if (dir.getSize() == 0 || !platform::getFileStatus(dir.getString(), status, true) ||
        !status.isDirectory) {
        getLog().logError("Failed to set current directory on local system.");
        getLog().logData("localDir", dir.getString());
        run.count = -1;
        return run.count;
    }
    {
        // The listing has a monitor of its own, gone at the end of this block, because the total
        // for the transfers is known only once the listing has been read.
        auto listingMonitor = monitorFor(sink, 0);
        StringBuffer raw;
        if (!m_engine->listWithPattern(p.getString(), getLog(), listingMonitor.get(), raw)) {
            run.count = -1;
            return run.count;
        }
    }
    std::vector<std::string> names;
    uint64_t total = 0;
    for (int i = 0; i < m_engine->getEntryCount(); ++i) {
        StringBuffer name;
        if (m_engine->probeIsDirectory(i, getLog()) || !m_engine->getEntryName(i, name))
            continue;
        names.emplace_back(name.getString());
        uint32_t low = 0;
        uint32_t high = 0;
        m_engine->getEntrySize64(i, low, high);
        // The sum of the listed sizes, so the progress total is only as good as what the server
        // reported.
        total += (static_cast<uint64_t>(high) << 32) | low;
    }
    getLog().logDataInt("fileCount", static_cast<int>(names.size()));
    getLog().logData("totalByteCount", std::to_string(total).c_str());
    auto monitor = monitorFor(sink, total);
    const std::string base = normalisedDir(dir.getString());
    // Remembered instead of calling failFile at once: the loop goes on, and its ++run.count would
    // lift a count of -1 back to 0.
    bool refusedName = false;
    for (const auto &name : names) {
        getLog().logData("filename", name.c_str());
        const std::string local = localNameOf(name.c_str());
        if (local.empty()) {
            // A name such as ".." or "x/" leaves no file of its own inside the directory.
            getLog().logError("The listed name gives no file name inside the local directory.");
            refusedName = true;
            continue;
        }
        // Listed names are ANSI but the local path is UTF-8, so the name is converted before it is
        // joined to the base.
        XString localX;
        localX.setFromAnsi(local.c_str());
        const std::string path = base + localX.getUtf8();
        // The server is asked for the name exactly as listed; only the local name had characters
        // replaced.
        if (!m_engine->retrieveToFile(name.c_str(), monitor.get(), false, path.c_str(), getLog(),
                                      true)) {
            run.failFile();
            break;
        }
        ++run.count;
    }
    if (refusedName)
        run.failFile();
    // The count is negative here if a transfer failed or a name was refused, and then the rest of
    // the progress total is not consumed.
    finish(monitor.get(), run.count >= 0);
    return run.count;
}

// Uploads the local files that match the pattern into the current remote directory, without
// descending into subdirectories. It stops at the first failure, and files already sent stay on
// the server.
int ClsFtp2::MPutFiles(XString &pattern, FtpCallback *sink) {
    FacadeContext ctx(*this, "MPutFiles");
    PatternRun run(getLog());
    StringBuffer p;
    if (!utf8Text(pattern, p)) {
        run.count = -1;
        return run.count;
    }
    p.trimWhitespace();
    XString spec;
    spec.setFromUtf8(p.getString());
    FileList walk;
    walk.setPattern(spec);
    walk.setRecurse(false);
    if (!walk.buildList()) {
        getLog().logError("Failed to add files, directory may not exist.");
        getLog().logData("sourceFiles", p.getString());
        run.count = -1;
        return run.count;
    }
    struct LocalFile {
        std::string path;
        std::string name;
    };
    // The walk finishes before the first upload, since the monitor needs the combined size of the
    // files at its start.
    std::vector<LocalFile> files;
    uint64_t total = 0;
    for (walk.reset(); walk.hasMoreFiles(); walk.next()) {
        if (walk.isDirectory())
            continue;
        // The full path is for reading the file; the bare name becomes the remote name, so no
        // local directory part reaches the server.
        files.push_back({walk.getFullPathUtf8(), walk.getFilenameUtf8()});
        total += walk.getFileSize64();
    }
    getLog().logDataInt("fileCount", static_cast<int>(files.size()));
    getLog().logData("totalByteCount", std::to_string(total).c_str());
    auto monitor = monitorFor(sink, total);
    for (const auto &f : files) {
        getLog().logData("filename", f.path.c_str());
        XString nameX;
        nameX.setFromUtf8(f.name.c_str());
        StringBuffer wire;
        // A file name that cannot be sent counts as a failed file and ends the run, just like a
        // failed upload.
        if (!wireText(nameX, wire) ||
            !m_engine->putFileFromPath(wire.getString(), f.path.c_str(), monitor.get(), getLog())) {
            run.failFile();
            break;
        }
        ++run.count;
    }
    finish(monitor.get(), run.count >= 0);
    return run.count;
}

// Adds up the file sizes below a directory for PutTree's progress total, using an explicit stack
// instead of recursion. A file whose status cannot be read adds nothing, so the result is an
// estimate and not a check.
uint64_t ClsFtp2::localTreeSize(const char *dirUtf8) {
    uint64_t total = 0;
    std::vector<std::string> stack{normalisedDir(dirUtf8)};
    while (!stack.empty()) {
        const std::string d = stack.back();
        stack.pop_back();
        // Each directory on the stack ends with '/', so adding "*" gives a pattern for its direct
        // entries.
        for (const auto &f : listing(ClsFileList::getFiles((d + "*").c_str()))) {
            platform::FileStatus status;
            if (platform::getFileStatus(f.c_str(), status, true))
                total += status.size;
        }
        for (const auto &sub : listing(ClsFileList::getDirectories((d + "*").c_str())))
            stack.push_back(normalisedDir(sub.c_str()));
    }
    return total;
}

// Walks a local tree and writes the steps to `plan`: "c," changes the remote directory, "p,"
// uploads a file and "d," creates a directory. Unless planOnly is set, the steps are also carried
// out along the way. PutPlan reads the same format.
bool ClsFtp2::PutTree(XString &localDir, StringBuffer &plan, bool planOnly, FtpCallback *sink) {
    plan.clear();
    StringBuffer dirText;
    if (!utf8Text(localDir, dirText))
        return false;
    const std::string base = normalisedDir(dirText.getString());
    auto monitor = monitorFor(sink, localTreeSize(base.c_str()));
    XString startX;
    // Needed for planOnly as well, because the remote directories in the plan are built from this
    // starting point.
    if (!GetCurrentRemoteDir(startX))
        return false;
    const std::string start = startX.getUtf8();
    std::string text;
    // A directory is pushed while its parent is being handled, so its "d," line comes before the
    // "c," line that enters it. With start "/home" and a subdirectory x, the order is "c,/home",
    // "d,/home/x", "c,/home/x".
    std::vector<std::string> stack{base};
    bool ok = true;
    while (!stack.empty() && ok) {
        const std::string d = stack.back();
        stack.pop_back();
        std::string relative = withoutFirst(d, base);
        if (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        const std::string remoteDir = remoteJoin(start, relative);
        // Written before the change is tried, so after a failure the plan ends with the step that
        // failed. The "p," lines work the same way.
        text += "c," + remoteDir + "\r\n";
        if (!planOnly) {
            XString x;
            x.setFromUtf8(remoteDir.c_str());
            if (!ChangeRemoteDir(x)) {
                ok = false;
                break;
            }
        }
        for (const auto &f : listing(ClsFileList::getFiles((d + "*").c_str()))) {
            // A path containing a backslash is cut at its last backslash, any other at its last
            // '/': both "C:\src\a.txt" and "/src/a.txt" give "a.txt".
            const size_t cut = f.find('\\') != std::string::npos ? f.rfind('\\') : f.rfind('/');
            const std::string name = cut == std::string::npos ? f : f.substr(cut + 1);
            text += "p," + f + "," + name + "\r\n";
            if (planOnly)
                continue;
            XString nameX;
            nameX.setFromUtf8(name.c_str());
            StringBuffer wire;
            if (!wireText(nameX, wire) ||
                !m_engine->putFileFromPath(wire.getString(), f.c_str(), monitor.get(), getLog())) {
                // Leaves only the file loop; the test of `ok` after it ends the walk before
                // subdirectories are created.
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        for (const auto &sub : listing(ClsFileList::getDirectories((d + "*").c_str()))) {
            const std::string next = normalisedDir(sub.c_str());
            stack.push_back(next);
            // normalisedDir left a final '/', which is removed so that the plan shows "/home/x"
            // and not "/home/x/".
            std::string subRelative = withoutFirst(next, base);
            if (!subRelative.empty())
                subRelative.pop_back();
            const std::string remoteSub = remoteJoin(start, subRelative);
            text += "d," + remoteSub + "\r\n";
            if (!planOnly) {
                XString x;
                x.setFromUtf8(remoteSub.c_str());
                // An existing directory does no harm.
                CreateRemoteDir(x);
            }
        }
    }
    // Handed over after a failure too, so the caller can see how far the upload got.
    plan.append(text);
    return finish(monitor.get(), ok);
}

// Carries out a plan of "c,", "d," and "p," lines in order. With a done file, finished steps are
// appended to it, and a later call with the same plan and file skips those it finds there.
bool ClsFtp2::PutPlan(XString &plan, XString &doneFile) {
    StringBuffer donePath;
    if (!utf8Text(doneFile, donePath))
        return false;
    donePath.trimWhitespace();
    // An empty name turns the record off: the whole plan runs and nothing is written.
    const bool resume = donePath.getSize() > 0;
    // Lines are compared with '/' for every backslash, the form they are recorded in.
    HashMap done(5000);
    if (resume) {
        StringTable table;
        // The result is not looked at, as the first run of a plan has no done file to load yet.
        table.loadFromFile(donePath.getString());
        for (int i = 0; i < table.numStrings(); ++i) {
            StringBuffer line;
            table.getString(i, line);
            done.addKey(line.getString());
        }
    }
    StringBuffer text(plan.getUtf8());
    // Plans end their lines with CRLF. Dropping the CR leaves clean lines after the split at LF,
    // so a path does not end in a stray '\r'.
    text.removeCharOccurances('\r');
    StringTable lines;
    lines.splitAndAppend(text.getString(), '\n', false, false);
    XString doneX;
    doneX.setFromUtf8(donePath.getString());
    for (int i = 0; i < lines.numStrings(); ++i) {
        StringBuffer line;
        lines.getString(i, line);
        // A separate copy for comparing and recording; the step itself uses the line as given,
        // with its backslashes.
        StringBuffer recorded(line);
        recorded.replaceChar('\\', '/');
        // A "c," line runs even if recorded, because uploads go to the current remote directory
        // and a new session does not start there. With "c,/a" and "p,x,x" recorded but "p,y,y"
        // not, the run enters /a, skips x and uploads y.
        if (resume && !line.beginsWith("c,") && done.containsKey(recorded.getString()))
            continue;
        if (line.beginsWith("c,")) {
            XString dir;
            dir.setFromUtf8(line.getString() + 2);
            // Ends the plan, since the uploads that follow would otherwise land in the wrong
            // directory.
            if (!ChangeRemoteDir(dir))
                return false;
        } else if (line.beginsWith("d,")) {
            XString dir;
            dir.setFromUtf8(line.getString() + 2);
            // The result is ignored so that a directory which already exists does not stop the
            // plan.
            CreateRemoteDir(dir);
        } else if (line.beginsWith("p,")) {
            StringTable fields;
            // For "p,/src/a.txt,a.txt" the fields are 0 "p", 1 the local path and 2 the remote
            // name.
            fields.splitAndAppend(line.getString(), ',', false, false);
            if (fields.numStrings() >= 3) {
                StringBuffer local;
                StringBuffer remote;
                fields.getString(1, local);
                fields.getString(2, remote);
                XString localX;
                XString remoteX;
                localX.setFromUtf8(local.getString());
                remoteX.setFromUtf8(remote.getString());
                // A failed upload returns before the line is recorded, so the next run with the
                // same done file tries it again.
                if (!PutFile(localX, remoteX, nullptr))
                    return false;
            }
        } else {
            // Lines with any other start, blank ones included, are passed over and not recorded.
            continue;
        }
        if (resume) {
            // Appended after each step and not once at the end, so a run that breaks off keeps the
            // record of the steps before it.
            recorded.append("\r\n");
            // A done file that cannot be written only loses the record.
            FileSys::appendFileX(doneX, recorded.getString(),
                                 static_cast<uint64_t>(recorded.getSize()), nullptr);
        }
    }
    return true;
}

} // namespace vantrel
