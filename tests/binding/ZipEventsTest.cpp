// Zip's events: their order during adding, writing and extracting, the Abort and Exclude
// answers, handlers that throw, the table of objects with events and the bridge's flags.
#include <Vantrel/Zip.h>

#include "binding/runtime/ZipEventBridge.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Vantrel::ByteArray;
using Vantrel::EventArgs;
using Vantrel::Zip;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

// The events raised while adding carry paths on disk. Reducing them to the last component keeps
// the temporary directory out of the expected strings.
std::string base(const Vantrel::String &path) {
    return fs::path(path.utf8()).filename().string();
}

// Every event of the zip as "Name" or "Name:file", in the order raised; percentages and abort
// checks are counted apart, as how often they come depends on the sizes.
struct Recorder {
    std::vector<std::string> events;
    // Writing and extracting both report into this one list, so a test has to clear it between the
    // two to judge them apart.
    std::vector<int> percents;
    int abortChecks = 0;

    // The handlers keep a pointer to this recorder. It must not be copied or moved after
    // attaching, and it must live as long as the zip may still raise events.
    void attach(Zip &zip) {
        // Makes a handler for events that carry no file. The inner lambda copies the name pointer,
        // which stays valid because string literals are passed.
        auto plain = [this](const char *name) {
            return [this, name](Zip &, EventArgs &) { events.push_back(name); };
        };
        zip.OnAddFilesBegin.add(plain("AddFilesBegin"));
        zip.OnAddFilesEnd.add(plain("AddFilesEnd"));
        zip.OnWriteZipBegin.add(plain("WriteZipBegin"));
        zip.OnWriteZipEnd.add(plain("WriteZipEnd"));
        zip.OnUnzipBegin.add(plain("UnzipBegin"));
        zip.OnUnzipEnd.add(plain("UnzipEnd"));
        zip.OnToBeAdded.add([this](Zip &, Vantrel::ToBeAddedEventArgs &a) {
            events.push_back("ToBeAdded:" + base(a.get_FileName()));
        });
        zip.OnDirToBeAdded.add([this](Zip &, Vantrel::DirToBeAddedEventArgs &a) {
            events.push_back("DirToBeAdded:" + base(a.get_DirName()));
        });
        zip.OnFileAdded.add([this](Zip &, Vantrel::FileAddedEventArgs &a) {
            events.push_back("FileAdded:" + base(a.get_FileName()));
        });
        zip.OnToBeZipped.add([this](Zip &, Vantrel::ToBeZippedEventArgs &a) {
            // From here on the names are entry names inside the archive, which are recorded whole.
            events.push_back("ToBeZipped:" + a.get_FileName().utf8());
        });
        zip.OnFileZipped.add([this](Zip &, Vantrel::FileZippedEventArgs &a) {
            events.push_back("FileZipped:" + a.get_FileName().utf8());
        });
        zip.OnToBeUnzipped.add([this](Zip &, Vantrel::ToBeUnzippedEventArgs &a) {
            events.push_back("ToBeUnzipped:" + a.get_FileName().utf8());
        });
        zip.OnFileUnzipped.add([this](Zip &, Vantrel::FileUnzippedEventArgs &a) {
            events.push_back("FileUnzipped:" + a.get_FileName().utf8());
        });
        zip.OnWriteZipPercentDone.add([this](Zip &, Vantrel::WriteZipPercentDoneEventArgs &a) {
            percents.push_back(a.get_PercentDone());
        });
        zip.OnUnzipPercentDone.add([this](Zip &, Vantrel::UnzipPercentDoneEventArgs &a) {
            percents.push_back(a.get_PercentDone());
        });
        zip.OnAbortCheck.add([this](Zip &, Vantrel::AbortCheckEventArgs &) { ++abortChecks; });
    }
};

// A flat directory of files f1.txt .. fN.txt of a few kilobytes each.
void makeFiles(const std::string &dir, int n) {
    fs::create_directories(dir);
    // The sizes and letters differ by file: f1.txt has 4000 times 'b', f2.txt 8000 times 'c'.
    for (int i = 1; i <= n; ++i)
        vt::writeFileBytes(dir + "/f" + std::to_string(i) + ".txt",
                           std::string(4000 * i, static_cast<char>('a' + i)));
}

// An archive of f1.txt .. fN.txt in memory order, written to `path`.
void writeArchive(const std::string &path, int n) {
    // Entries hold 3000, 6000, 9000 bytes and so on. An ASSERT that fails in here ends this helper
    // alone; the calling test goes on after it.
    Zip zip;
    ASSERT_TRUE(zip.NewZip(path));
    for (int i = 1; i <= n; ++i)
        zip.AppendData("f" + std::to_string(i) + ".txt", bytes(std::string(3000 * i, 'q')));
    ASSERT_TRUE(zip.WriteZip()) << zip.get_LastErrorText().utf8();
}

std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    // A missing directory counts as empty, so "nothing was extracted" holds whether or not the
    // target directory was created.
    if (!fs::exists(dir))
        return names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order. The names are sorted so that they can be compared
    // with a fixed list, which may also contain subdirectories.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ZipEvents, AddWriteAndUnzipComeInOrder) {
    vt::TempDir dir;
    makeFiles(dir.file("src"), 2);
    // An empty subdirectory, so that the recursive walk also has a directory to announce.
    fs::create_directories(dir.file("src/d"));
    Zip zip;
    Recorder rec;
    rec.attach(zip);
    zip.put_EnableEvents(true);
    ASSERT_TRUE(zip.NewZip(dir.file("out.zip")));
    zip.put_AppendFromDir(dir.file("src"));

    ASSERT_TRUE(zip.AppendFiles("*", true));
    // The walk's order among the names is the file list's; each file is announced, then added.
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events.front(), "AddFilesBegin");
    EXPECT_EQ(rec.events.back(), "AddFilesEnd");
    // Drops the begin and end events. The size check above keeps this range valid, since with
    // fewer than two events the iterators would cross.
    std::vector<std::string> middle(rec.events.begin() + 1, rec.events.end() - 1);
    std::vector<std::string> sorted = middle;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"DirToBeAdded:d", "FileAdded:f1.txt", "FileAdded:f2.txt",
                                        "ToBeAdded:f1.txt", "ToBeAdded:f2.txt"}));
    // Sorting showed which events came, and this shows their pairing: directly before FileAdded
    // for a file stands ToBeAdded for the same file. The 10 is the length of "FileAdded:", so
    // substr leaves the bare name.
    for (size_t i = 0; i < middle.size(); ++i) {
        if (middle[i].rfind("FileAdded:", 0) == 0) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(middle[i - 1], "ToBeAdded:" + middle[i].substr(10));
        }
    }

    // A directory from disk is known as one only once written; the order is checked on files.
    std::unique_ptr<Vantrel::ZipEntry> d = zip.GetEntryByName("d");
    ASSERT_TRUE(d);
    ASSERT_TRUE(zip.DeleteEntry(d.get()));
    std::vector<std::string> names;
    // The expected order is read from the archive's own list and not assumed, because the
    // directory walk may find f2.txt before f1.txt.
    for (auto e = zip.FirstEntry(); e; e = e->NextEntry())
        names.push_back(e->get_FileName().utf8());
    ASSERT_EQ(names.size(), 2u);
    // Drops the events of AppendFiles, so that the comparison covers the write alone.
    rec.events.clear();
    ASSERT_TRUE(zip.WriteZip()) << zip.get_LastErrorText().utf8();
    EXPECT_EQ(rec.events, (std::vector<std::string>{
                              "WriteZipBegin", "ToBeZipped:" + names[0], "FileZipped:" + names[0],
                              "ToBeZipped:" + names[1], "FileZipped:" + names[1], "WriteZipEnd"}));
    ASSERT_FALSE(rec.percents.empty());
    // Percentages may repeat but never go back, and they do not pass 100.
    EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
    EXPECT_LE(rec.percents.back(), 100);

    rec.events.clear();
    rec.percents.clear();
    // The result is the number of entries extracted.
    EXPECT_EQ(zip.Unzip(dir.file("x")), 2);
    // Every entry is announced before the first one is extracted.
    std::vector<std::string> expected = {"UnzipBegin"};
    std::vector<std::string> all;
    for (auto e = zip.FirstEntry(); e; e = e->NextEntry())
        all.push_back(e->get_FileName().utf8());
    for (const auto &n : all)
        expected.push_back("ToBeUnzipped:" + n);
    // For two entries this makes six events: the begin, two announcements, two completions and the
    // end. Writing differs, as there each announcement is followed by its own completion.
    for (const auto &n : all)
        expected.push_back("FileUnzipped:" + n);
    expected.push_back("UnzipEnd");
    EXPECT_EQ(rec.events, expected);
    // This counter is not cleared between the steps, so it covers adding, writing and extracting
    // together.
    EXPECT_GE(rec.abortChecks, 1);
    EXPECT_FALSE(rec.percents.empty());
}

TEST(ZipEvents, NoHandlerRunsWhileEventsAreOff) {
    vt::TempDir dir;
    makeFiles(dir.file("src"), 2);
    Zip zip;
    Recorder rec;
    // The handlers are attached but put_EnableEvents is never called. The three operations must
    // work as usual, and events must be off by default.
    rec.attach(zip);
    ASSERT_TRUE(zip.NewZip(dir.file("out.zip")));
    zip.put_AppendFromDir(dir.file("src"));
    ASSERT_TRUE(zip.AppendFiles("*", false));
    ASSERT_TRUE(zip.WriteZip());
    EXPECT_EQ(zip.Unzip(dir.file("x")), 2);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(rec.percents.empty());
    EXPECT_EQ(rec.abortChecks, 0);
}

TEST(ZipEvents, ExcludeAndAbortAnswers) {
    vt::TempDir dir;
    const std::string path = dir.file("in.zip");
    writeArchive(path, 3);

    // Exclude while writing leaves the entry out of the written archive.
    {
        Zip zip;
        ASSERT_TRUE(zip.OpenZip(path));
        zip.OnToBeZipped.add([](Zip &, Vantrel::ToBeZippedEventArgs &a) {
            // The answer is true for f2.txt and false for the others, so two of the three entries
            // are written.
            a.put_Exclude(a.get_FileName().utf8() == "f2.txt");
        });
        zip.put_EnableEvents(true);
        // The output goes to another name, which leaves in.zip with its three entries for the next
        // block.
        zip.put_FileName(dir.file("less.zip"));
        ASSERT_TRUE(zip.WriteZip()) << zip.get_LastErrorText().utf8();
        Zip back;
        ASSERT_TRUE(back.OpenZip(dir.file("less.zip")));
        EXPECT_EQ(back.get_NumEntries(), 2);
        EXPECT_FALSE(back.GetEntryByName("f2.txt"));
        EXPECT_TRUE(back.GetEntryByName("f3.txt"));
    }
    // Abort after the first extracted entry stops the extraction there.
    {
        Zip zip;
        ASSERT_TRUE(zip.OpenZip(path));
        int unzipped = 0;
        zip.OnFileUnzipped.add([&](Zip &, Vantrel::FileUnzippedEventArgs &a) {
            ++unzipped;
            // The flag is set after f1.txt is complete, so that file stays on disk while f2.txt
            // and f3.txt are never started.
            a.put_Abort(true);
        });
        zip.put_EnableEvents(true);
        zip.Unzip(dir.file("x"));
        EXPECT_EQ(unzipped, 1);
        EXPECT_EQ(filesIn(dir.file("x")), (std::vector<std::string>{"f1.txt"}));
    }
    // Exclude while adding skips that file only: the next one starts with a clear flag.
    {
        makeFiles(dir.file("src"), 3);
        Zip zip;
        zip.put_AppendFromDir(dir.file("src"));
        bool first = true;
        zip.OnToBeAdded.add([&](Zip &, Vantrel::ToBeAddedEventArgs &a) {
            // Of the three files, the first is excluded. If the flag were carried over, the second
            // call would already find it set; it has to be cleared before the event, and two
            // entries remain.
            EXPECT_FALSE(a.get_Exclude());
            a.put_Exclude(first);
            first = false;
        });
        zip.put_EnableEvents(true);
        ASSERT_TRUE(zip.AppendFiles("*.txt", false));
        EXPECT_EQ(zip.get_NumEntries(), 2);
    }
}

// A throwing handler stops the operation; the exception reaches the caller once the archive
// code has cleaned up, and the object stays usable.
TEST(ZipEvents, HandlerExceptionAbortsAndReachesTheCaller) {
    vt::TempDir dir;
    const std::string path = dir.file("in.zip");
    writeArchive(path, 3);
    // The failing writes below aim at this existing archive, so its bytes show whether a
    // broken-off write touched it.
    const std::string original = vt::readFileBytes(path);
    fs::create_directories(dir.file("tmp"));

    const struct {
        const char *event;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*attach)(Zip &);
    } writeCases[] = {
        {"ToBeZipped",
         [](Zip &z) {
             z.OnToBeZipped.add([](Zip &, Vantrel::ToBeZippedEventArgs &a) {
                 // Throws at the second entry, when the first one has already been through the
                 // writer.
                 if (a.get_FileName().utf8() == "f2.txt")
                     throw std::runtime_error("stop");
             });
         }},
        {"FileZipped",
         [](Zip &z) {
             z.OnFileZipped.add(
                 [](Zip &, Vantrel::FileZippedEventArgs &) { throw std::runtime_error("stop"); });
         }},
        {"WriteZipPercentDone",
         [](Zip &z) {
             z.OnWriteZipPercentDone.add([](Zip &, Vantrel::WriteZipPercentDoneEventArgs &a) {
                 // The limit below 100 makes sure that the throw comes while the write is still
                 // under way and not at its final report.
                 if (a.get_PercentDone() < 100)
                     throw std::runtime_error("stop");
             });
         }},
        {"WriteZipBegin",
         [](Zip &z) {
             z.OnWriteZipBegin.add([](Zip &, EventArgs &) { throw std::runtime_error("stop"); });
         }},
    };
    makeFiles(dir.file("src"), 3);
    for (const auto &c : writeCases) {
        // Entries read from files, so the write reports percentages while it runs.
        Zip zip;
        ASSERT_TRUE(zip.NewZip(path));
        zip.put_AppendFromDir(dir.file("src"));
        ASSERT_TRUE(zip.AppendFiles("*.txt", false));
        // Temporary files get a directory of their own, so that one left behind after the throw is
        // visible as an entry in it.
        zip.put_TempDir(dir.file("tmp"));
        c.attach(zip);
        zip.put_EnableEvents(true);
        EXPECT_THROW(zip.WriteZip(), std::runtime_error) << c.event;
        EXPECT_EQ(vt::readFileBytes(path), original) << c.event;
        EXPECT_TRUE(filesIn(dir.file("tmp")).empty()) << c.event;
        // The full listing shows that no partial archive remained next to in.zip either.
        EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"in.zip", "src", "tmp"}))
            << c.event;
        // The next write, events off, goes through.
        zip.put_EnableEvents(false);
        // Another name again, because in.zip has to keep its original bytes for the remaining
        // cases.
        zip.put_FileName(dir.file("later.zip"));
        EXPECT_TRUE(zip.WriteZip()) << c.event << zip.get_LastErrorText().utf8();
        // The aborted write must not have dropped entries from the object: the three are still
        // listed after the second write.
        EXPECT_EQ(zip.get_NumEntries(), 3) << c.event;
        // Removed so that the directory listing expected above also holds in the next round.
        fs::remove(dir.file("later.zip"));
    }

    // Extracting stops at the throwing entry.
    {
        Zip zip;
        ASSERT_TRUE(zip.OpenZip(path));
        int unzipped = 0;
        zip.OnFileUnzipped.add([&](Zip &, Vantrel::FileUnzippedEventArgs &) {
            ++unzipped;
            throw std::runtime_error("stop");
        });
        zip.put_EnableEvents(true);
        EXPECT_THROW(zip.Unzip(dir.file("x")), std::runtime_error);
        EXPECT_EQ(unzipped, 1);
        // f1.txt is there because its event is raised after it was extracted; the throw keeps
        // f2.txt and f3.txt from following.
        EXPECT_EQ(filesIn(dir.file("x")), (std::vector<std::string>{"f1.txt"}));
    }
    {
        Zip zip;
        ASSERT_TRUE(zip.OpenZip(path));
        zip.OnToBeUnzipped.add(
            [](Zip &, Vantrel::ToBeUnzippedEventArgs &) { throw std::runtime_error("stop"); });
        zip.put_EnableEvents(true);
        EXPECT_THROW(zip.Unzip(dir.file("y")), std::runtime_error);
        // All announcements come before the first extraction, so a throw in one of them leaves no
        // file at all.
        EXPECT_TRUE(filesIn(dir.file("y")).empty());
    }
    // Adding stops: nothing after the throwing file is listed.
    {
        makeFiles(dir.file("src"), 3);
        Zip zip;
        zip.put_AppendFromDir(dir.file("src"));
        int announced = 0;
        zip.OnToBeAdded.add([&](Zip &, Vantrel::ToBeAddedEventArgs &) {
            ++announced;
            throw std::runtime_error("stop");
        });
        zip.put_EnableEvents(true);
        EXPECT_THROW(zip.AppendFiles("*.txt", false), std::runtime_error);
        // One announcement and no entry: the exception ended the walk at the first file, before
        // that file was listed.
        EXPECT_EQ(announced, 1);
        EXPECT_EQ(zip.get_NumEntries(), 0);
        // The class lock was released: another object can still be made and switched.
        Zip other;
        other.put_EnableEvents(true);
        EXPECT_EQ(Zip::LookupZip(other.GetMyHashCode()), &other);
    }
}

TEST(ZipEvents, TableHoldsEachObjectOnceWhileItsEventsAreOn) {
    Vantrel::EventTable<Zip> &table = Vantrel::zipEventTable();
    // The table is shared by the Zip objects of the whole process, so sizes are compared with this
    // starting value and not with fixed numbers.
    const size_t before = table.size();
    Zip zip;
    Zip other;
    EXPECT_NE(zip.GetMyHashCode(), other.GetMyHashCode());
    // An object has its id from the start but can be looked up only while its events are on.
    EXPECT_EQ(Zip::LookupZip(zip.GetMyHashCode()), nullptr);

    zip.put_EnableEvents(true);
    // Switching on twice must not add a second row, or the single switch-off below would leave one
    // behind.
    zip.put_EnableEvents(true);
    EXPECT_EQ(table.size(), before + 1);
    zip.put_EnableEvents(false);
    EXPECT_EQ(table.size(), before);
    EXPECT_EQ(Zip::LookupZip(zip.GetMyHashCode()), nullptr);
    zip.put_EnableEvents(true);
    EXPECT_EQ(table.size(), before + 1);
    EXPECT_EQ(Zip::LookupZip(zip.GetMyHashCode()), &zip);

    int begins = 0;
    zip.OnWriteZipBegin.add([&](Zip &sender, EventArgs &) {
        // The sender is the object itself, found through the table, and not a copy.
        EXPECT_EQ(&sender, &zip);
        ++begins;
    });
    zip.AppendData("a", bytes("a"));
    vt::TempDir dir;
    zip.put_FileName(dir.file("a.zip"));
    ASSERT_TRUE(zip.WriteZip());
    EXPECT_EQ(begins, 1);

    // Dispose leaves the table: the next write runs without events.
    zip.Dispose();
    EXPECT_EQ(table.size(), before);
    // The property still reads true although the object has left the table. Delivery depends on
    // the table, so this value alone does not mean that handlers will run.
    EXPECT_TRUE(zip.get_EnableEvents());
    ASSERT_TRUE(zip.WriteZip());
    EXPECT_EQ(begins, 1);

    {
        Zip gone;
        // Goes out of scope with its events on. The destructor has to take it out of the table, or
        // a later lookup would return a pointer to a dead object.
        gone.put_EnableEvents(true);
        EXPECT_EQ(table.size(), before + 1);
    }
    EXPECT_EQ(table.size(), before);
}

// A handler of AppendFiles runs while the class lock is held and may use another Zip.
TEST(ZipEvents, HandlerMayUseAnotherZipDuringAppendFiles) {
    vt::TempDir dir;
    makeFiles(dir.file("src"), 2);
    Zip zip;
    zip.put_AppendFromDir(dir.file("src"));
    size_t innerSize = 0;
    int innerBegins = 0;
    // For each added file a second Zip is created, enabled, filled, written and destroyed, all
    // inside the outer AppendFiles call. Any step that waited for a lock the outer call holds
    // would never return.
    zip.OnFileAdded.add([&](Zip &, Vantrel::FileAddedEventArgs &a) {
        Zip inner;
        inner.OnWriteZipBegin.add([&](Zip &, EventArgs &) { ++innerBegins; });
        inner.put_EnableEvents(true);
        inner.AppendData(base(a.get_FileName()), bytes("x"));
        innerSize += inner.WriteToMemory().size();
        inner.put_FileName(dir.file("inner.zip"));
        inner.WriteZip();
    });
    zip.put_EnableEvents(true);
    ASSERT_TRUE(zip.AppendFiles("*.txt", false));
    EXPECT_EQ(zip.get_NumEntries(), 2);
    EXPECT_GT(innerSize, 0u);
    // Two files with one WriteZip each give two begins, so WriteToMemory raises no WriteZipBegin.
    EXPECT_EQ(innerBegins, 2);
}

// While one thread's AppendFiles holds the class lock, another thread's events still arrive.
TEST(ZipEvents, EventsOfAnotherThreadDoNotWaitForTheClassLock) {
    vt::TempDir dir;
    // Exactly one file, because the handler below assigns to the same std::thread. A second run
    // would assign over a thread that is still joinable, which terminates the program.
    makeFiles(dir.file("src"), 1);
    Zip other;
    other.AppendData("x", bytes("x"));
    other.put_FileName(dir.file("other.zip"));
    // Carries the news from the writer thread to the handler that waits for it.
    std::promise<void> raised;
    std::future<void> seen = raised.get_future();
    bool once = false;
    other.OnWriteZipBegin.add([&](Zip &, EventArgs &) {
        // A promise can be fulfilled once; a second set_value would throw inside the handler.
        if (!once)
            raised.set_value();
        once = true;
    });
    other.put_EnableEvents(true);

    Zip zip;
    zip.put_AppendFromDir(dir.file("src"));
    bool arrived = false;
    std::thread writer;
    zip.OnFileAdded.add([&](Zip &, Vantrel::FileAddedEventArgs &) {
        writer = std::thread([&] { other.WriteZip(); });
        // The wait happens inside the handler, so AppendFiles cannot return and the class lock
        // stays held. The time limit turns an event that is stuck behind that lock into a failed
        // check instead of a hanging test.
        arrived = seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    zip.put_EnableEvents(true);
    ASSERT_TRUE(zip.AppendFiles("*.txt", false));
    // Joined after AppendFiles has returned, when a writer that did wait for the lock can go on
    // and finish.
    writer.join();
    EXPECT_TRUE(arrived);
}

// A file of more than 4 GiB (sparse, nothing is read) is announced with the largest size.
TEST(ZipEvents, SizesAbove4GiBSaturate) {
    vt::TempDir dir;
    fs::create_directories(dir.file("src"));
    const std::string big = dir.file("src/big.bin");
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The file is extended without writing data. Its size is 5368709127 bytes, and cutting that to
    // 32 bits would give 1073741831, a plausible but wrong number.
    const bool sized = ::ftruncate(fd, (5LL << 30) + 7) == 0;
    ::close(fd);
    // Not every file system can hold such a file, and that says nothing about the events, so the
    // test is skipped and not failed.
    if (!sized)
        GTEST_SKIP() << "the temporary directory holds no 5 GiB sparse file";
    Zip zip;
    zip.put_AppendFromDir(dir.file("src"));
    std::vector<uint32_t> sizes;
    zip.OnToBeAdded.add(
        [&](Zip &, Vantrel::ToBeAddedEventArgs &a) { sizes.push_back(a.get_FileSize()); });
    zip.OnFileAdded.add(
        [&](Zip &, Vantrel::FileAddedEventArgs &a) { sizes.push_back(a.get_FileSize()); });
    zip.put_EnableEvents(true);
    ASSERT_TRUE(zip.AppendFiles("*", false));
    // One value comes from ToBeAdded and one from FileAdded, both held at 4294967295, the largest
    // a uint32_t can carry.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
}

// The bridge on its own: flags are cleared before each event and set only by an answer; an id
// that is not in the table raises nothing.
TEST(ZipEvents, BridgeFlags) {
    Zip zip;
    int raised = 0;
    bool answer = false;
    // Captures the answer by reference, so the loop below can change it between calls without
    // attaching a new handler.
    zip.OnToBeZipped.add([&](Zip &, Vantrel::ToBeZippedEventArgs &a) {
        ++raised;
        EXPECT_EQ(a.get_FileSize(), 0xFFFFFFFFu);
        a.put_Exclude(answer);
    });
    zip.OnAbortCheck.add([&](Zip &, Vantrel::AbortCheckEventArgs &a) {
        ++raised;
        a.put_Abort(true);
    });

    // Uses the real id of the zip, but its events are still off, so the id is not in the table.
    // The flag is set to true before both calls to show that it is cleared even when no handler
    // runs.
    Vantrel::ZipEventBridge stranger(zip.GetMyHashCode());
    bool flag = true;
    stranger.ToBeZipped("n", 0xFFFFFFFFu, &flag);
    EXPECT_FALSE(flag);
    flag = true;
    stranger.AbortCheck(&flag);
    EXPECT_FALSE(flag);
    EXPECT_EQ(raised, 0);

    zip.put_EnableEvents(true);
    Vantrel::ZipEventBridge bridge;
    bridge.setMyZip(zip.GetMyHashCode());
    // The false between two trues shows that an earlier answer does not stick.
    for (bool wanted : {true, false, true}) {
        answer = wanted;
        // Starts at the opposite of the expected value, so a call that left the flag alone would
        // fail the check.
        flag = !wanted;
        bridge.ToBeZipped("n", 0xFFFFFFFFu, &flag);
        EXPECT_EQ(flag, wanted);
    }
    // Without a flag the event is still raised and the answer goes nowhere: three calls from the
    // loop and this one make 4. The abort check below differs, since its answer is its whole
    // purpose.
    bridge.ToBeZipped("n", 0xFFFFFFFFu, nullptr);
    EXPECT_EQ(raised, 4);
    // An abort check without a flag raises nothing.
    bridge.AbortCheck(nullptr);
    EXPECT_EQ(raised, 4);
    // The lower-case method leads to the same event as AbortCheck: the handler runs once more,
    // giving 5, and its answer lands in the flag.
    bridge.abortCheck(&flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(raised, 5);
}
