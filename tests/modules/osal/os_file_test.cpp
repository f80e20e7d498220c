/*
 * Tests the OS layer's file handles and directory searches against the real file system. Each
 * fixture installs the process OS layer for PStr, creates a fresh directory under /tmp and points
 * TMPDIR at it, so temporary files land there. TearDown restores TMPDIR, makes every entry
 * writable again and deletes the directory. File tests cover seeking, reading, writing,
 * truncation, refused paths, removal, sharing between handles and unlinked temporary files. Search
 * tests step POsDirEnum with GetEntry and Next and compare names and types as sets, because the
 * system's order is not fixed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "osal_imp.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a fresh directory of its own, which is also the temporary directory.
class OsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed before any PStr is built, so every path below uses this layer.
        PStr::SetOsal(osal);
        // The array must be writable, because mkdtemp replaces the XXXXXX in place.
        char pattern[] = "/tmp/osal_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // An empty string means TMPDIR was unset; TearDown then unsets it rather than restoring
        // it.
        previousTmp = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "";
        setenv("TMPDIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (previousTmp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", previousTmp.c_str(), 1);
        }
        // Read-only entries must be writable again for removal of their contents.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            // Owner read, write and execute are added to whatever the test set; the top directory
            // itself is not visited and keeps its mode.
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove_all(dir);
    }

    std::string PathOf(const std::string& name) const { return dir + "/" + name; }
    PStr Path(const std::string& name) const { return PStr(PathOf(name).c_str()); }

    void MakeFile(const std::string& name, const std::string& bytes) const {
        // Creates or truncates the file and writes the bytes exactly, with no newline translation.
        std::ofstream(PathOf(name), std::ios::binary) << bytes;
    }
    // Gives the whole file as bytes, or an empty string when it cannot be opened.
    std::string Contents(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // directory_iterator skips "." and "..", so 0 means the directory holds nothing visible.
    int EntriesIn(const std::string& path) const {
        int n = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path)) ++n;
        return n;
    }

    Posal* const osal = ProcessOsal();
    std::string dir;
    std::string previousTmp;
};

// The position after a seek, learned by reading the byte found there ('0' + position).
int PositionOf(POsFile* file) {
    char c = 0;
    int n = -1;
    EXPECT_EQ(file->Read(&c, 1, &n), kOk);
    // The read also moves the position on by one, so each seek case starts again from a known
    // place.
    return n == 1 ? c - '0' : -1;
}

// The file is opened with second argument 1, which the fixed-size tests also use.
TEST_F(OsFileTest, SeekTable) {
    // From position 3 of "0123456789": whence 0 start, 1 end, 2 current.
    struct Case {
        int whence, offset, answer, position;  // position -1: at the end, nothing to read
    };
    // Seek returns 1 when it moves and 0 when it refuses, leaving the position at 3. {1, -2} lands
    // at 10 - 2 = 8, while {1, -11} would reach -1 and is refused. {2, -4} gives 3 - 4 = -1 and is
    // refused too. {1, 5} goes to 15, past the end, which is allowed but leaves nothing to read.
    const Case cases[] = {
        {0, 0, 1, 0},   {0, 7, 1, 7},   {0, -1, 0, 3}, {1, 0, 1, -1}, {1, -2, 1, 8},
        {1, -10, 1, 0}, {1, -11, 0, 3}, {2, 0, 1, 3},  {2, 4, 1, 7},  {2, -3, 1, 0},
        {2, -4, 0, 3},  {1, 5, 1, -1},  {3, 0, 0, 3},  {-1, 0, 0, 3},
    };
    MakeFile("digits", "0123456789");
    POsFile* file = osal->OpenFile(Path("digits"), 1, 0);
    ASSERT_NE(file, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "whence " << c.whence << " offset " << c.offset);
        // Every case starts from position 3.
        ASSERT_EQ(file->Seek(0, 3), 1);
        ReportCounter reports;
        EXPECT_EQ(file->Seek(c.whence, c.offset), c.answer);
        // A whence outside 0 to 2 is refused and also reported.
        const bool badWhence = c.whence < 0 || c.whence > 2;
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(badWhence ? 1 : 0));
        EXPECT_EQ(PositionOf(file), c.position);
    }
    file->Release();
}

TEST_F(OsFileTest, SeekRefusesPositionsFromFourGiB) {
    MakeFile("small", "ab");
    POsFile* file = osal->OpenFile(Path("small"), 1, 0);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Seek(0, INT32_MAX), 1);
    // From current position INT32_MAX, adding INT32_MAX gives 2^32 - 2; one more is still
    // accepted, but reaching 2^32 is refused.
    EXPECT_EQ(file->Seek(2, INT32_MAX), 1);  // 2^32 - 2
    EXPECT_EQ(file->Seek(2, 1), 1);          // 2^32 - 1
    EXPECT_EQ(file->Seek(2, 1), 0);          // 2^32
    // Seeking to the end afterwards shows the handle still works after the refusal.
    EXPECT_EQ(file->Seek(1, 0), 1);
    EXPECT_EQ(PositionOf(file), -1);
    file->Release();
}

TEST_F(OsFileTest, ReadsAtAndAcrossTheEnd) {
    MakeFile("five", "abcde");
    POsFile* file = osal->OpenFile(Path("five"), 0, 0);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    int n = -1;
    EXPECT_EQ(file->Read(buffer, 3, &n), kOk);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(file->Read(buffer, 16, &n), kOk);  // across the end: the shorter count
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(buffer, 2), "de");
    EXPECT_EQ(file->Read(buffer, 16, &n), kOk);  // at the end: nothing
    EXPECT_EQ(n, 0);
    int size = -1;
    EXPECT_EQ(file->GetSize(&size), kOk);
    EXPECT_EQ(size, 5);
    file->Release();
}

TEST_F(OsFileTest, WriteToReadOnlyHandleFailsWith210) {
    MakeFile("kept", "abc");
    POsFile* file = osal->OpenFile(Path("kept"), 1, 0);
    ASSERT_NE(file, nullptr);
    int written = -1;
    // The third OpenFile argument 0 opens read-only, so nothing is written and written is set to
    // 0.
    EXPECT_EQ(file->Write("xyz", 3, &written), kWriteFailed);
    EXPECT_EQ(written, 0);
    file->Release();
    EXPECT_EQ(Contents("kept"), "abc");
}

TEST_F(OsFileTest, WrittenBytesReadBackAndFlush) {
    POsFile* file = osal->NewFile(Path("new"), 0);
    ASSERT_NE(file, nullptr);
    int written = -1;
    EXPECT_EQ(file->Write("hello", 5, &written), kOk);
    EXPECT_EQ(written, 5);
    // After Flush another reader sees the bytes, and the same handle can seek back and read them.
    EXPECT_EQ(file->Flush(), kOk);
    EXPECT_EQ(Contents("new"), "hello");
    ASSERT_EQ(file->Seek(0, 0), 1);
    char buffer[8] = {};
    int n = -1;
    EXPECT_EQ(file->Read(buffer, 8, &n), kOk);
    EXPECT_EQ(std::string(buffer, n), "hello");
    file->Release();
}

TEST_F(OsFileTest, NewFileEmptiesAnExistingFile) {
    MakeFile("old", "previous contents");
    POsFile* file = osal->NewFile(Path("old"), 0);
    ASSERT_NE(file, nullptr);
    int size = -1;
    EXPECT_EQ(file->GetSize(&size), kOk);
    EXPECT_EQ(size, 0);
    file->Release();
    EXPECT_EQ(Contents("old"), "");
}

TEST_F(OsFileTest, MissingEmptyAndDirectoryPathsAreRefused) {
    fs::create_directory(PathOf("sub"));
    EXPECT_EQ(osal->OpenFile(Path("missing"), 0, 0), nullptr);
    // A null PStr and an empty path are both refused, even when opening for writing.
    EXPECT_EQ(osal->OpenFile(PStr(), 0, 0), nullptr);
    EXPECT_EQ(osal->OpenFile(PStr(""), 0, 1), nullptr);
    EXPECT_EQ(osal->NewFile(PStr(), 0), nullptr);
    // NewFile does not create missing directories.
    EXPECT_EQ(osal->NewFile(Path("missing/inside"), 0), nullptr);
    for (int writable : {0, 1}) EXPECT_EQ(osal->OpenFile(Path("sub"), 0, writable), nullptr);
    EXPECT_EQ(osal->NewFile(Path("sub"), 0), nullptr);
    // RemoveFile answers kAbsent for a directory, a missing file and a null path alike.
    EXPECT_EQ(osal->RemoveFile(Path("sub")), kAbsent);
    EXPECT_EQ(osal->RemoveFile(Path("missing")), kAbsent);
    EXPECT_EQ(osal->RemoveFile(PStr()), kAbsent);
}

TEST_F(OsFileTest, RemoveFileDeletesAClosedFileAndRefusesAnOpenOne) {
    MakeFile("doomed", "x");
    POsFile* file = osal->OpenFile(Path("doomed"), 0, 0);
    ASSERT_NE(file, nullptr);
    // An open handle blocks removal, and the file stays on disk.
    EXPECT_EQ(osal->RemoveFile(Path("doomed")), kAbsent);
    EXPECT_TRUE(fs::exists(PathOf("doomed")));
    file->Release();
    EXPECT_EQ(osal->RemoveFile(Path("doomed")), kOk);
    EXPECT_FALSE(fs::exists(PathOf("doomed")));
}

// Every handle lets others open the file for reading only: a second open succeeds exactly when
// neither it nor any open handle writes.
TEST_F(OsFileTest, SharingTable) {
    struct Case {
        const char* first;  // "read", "write" (OpenFile) or "new" (NewFile)
        const char* second;
        bool secondOpens;
    };
    const Case cases[] = {
        {"read", "read", true},   {"read", "write", false},  {"read", "new", false},
        {"write", "read", false}, {"write", "write", false}, {"write", "new", false},
        {"new", "read", false},   {"new", "write", false},   {"new", "new", false},
    };
    // "new" makes the file with NewFile; otherwise OpenFile opens it writable only for "write".
    auto open = [this](const std::string& how) {
        if (how == "new") return osal->NewFile(Path("shared"), 0);
        return osal->OpenFile(Path("shared"), 0, how == "write");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // The content is restored in each case, because a "new" open from the previous round
        // empties it.
        MakeFile("shared", "content");
        POsFile* first = open(c.first);
        ASSERT_NE(first, nullptr);
        POsFile* second = open(c.second);
        EXPECT_EQ(second != nullptr, c.secondOpens);
        if (second != nullptr) second->Release();
        // A first "new" has already emptied the file itself, so only the other cases can show that
        // a refused second open left the content alone.
        if (std::string(c.first) != "new") {
            EXPECT_EQ(Contents("shared"), "content");  // a refused NewFile empties nothing
        }
        first->Release();
        POsFile* again = open(c.second);  // once the first is closed, the second opens
        EXPECT_NE(again, nullptr);
        if (again != nullptr) again->Release();
    }
}

TEST_F(OsFileTest, TemporaryFileHasNoNameAndVanishesOnRelease) {
    // The name given is not used: no entry appears in the directory.
    POsFile* file = osal->NewFile(PStr("abcdef"), kNewFileTemporary);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(EntriesIn(dir), 0);  // made in $TMPDIR and unlinked at once
    int written = -1;
    ASSERT_EQ(file->Write("temporary", 9, &written), kOk);
    ASSERT_EQ(file->Seek(0, 0), 1);
    char buffer[16] = {};
    int n = -1;
    EXPECT_EQ(file->Read(buffer, 16, &n), kOk);
    // The one handle both writes and, after a seek to 0, reads back its unnamed file.
    EXPECT_EQ(std::string(buffer, n), "temporary");
    file->Release();
    EXPECT_EQ(EntriesIn(dir), 0);
}

TEST_F(OsFileTest, TemporaryFilesAreIndependent) {
    // One file asks for kNewFileRandom as well; writing to it leaves the other's size at 0.
    POsFile* first = osal->NewFile(PStr(), kNewFileTemporary | kNewFileRandom);
    POsFile* second = osal->NewFile(PStr(), kNewFileTemporary);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int written = 0;
    ASSERT_EQ(first->Write("one", 3, &written), kOk);
    int size = -1;
    EXPECT_EQ(second->GetSize(&size), kOk);
    EXPECT_EQ(size, 0);
    first->Release();
    second->Release();
}

TEST_F(OsFileTest, TemporaryFileFallsBackToTheCurrentDirectory) {
    // $TMPDIR names no directory: the file is made as ./pmr0.tmp and unlinked as well.
    setenv("TMPDIR", PathOf("missing").c_str(), 1);
    const fs::path before = fs::current_path();
    // Working inside the fixture directory keeps the fallback file there, so EntriesIn can check
    // it. EXPECT rather than ASSERT lets the working directory be restored even if NewFile fails.
    fs::current_path(dir);
    POsFile* file = osal->NewFile(PStr("x"), kNewFileTemporary);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(EntriesIn("."), 0);
    if (file != nullptr) file->Release();
    fs::current_path(before);
}

// The names and types a search yields, in any order (the system's order).
std::set<std::pair<std::string, int>> Search(Posal* osal, const std::string& pattern) {
    std::set<std::pair<std::string, int>> found;
    POsDirEnum* search = osal->NewDirEnum(PStr(pattern.c_str()));
    EXPECT_NE(search, nullptr);
    if (search == nullptr) return found;
    POsDirEntry entry;
    // The enumeration starts on its first match, so GetEntry runs before the first Next; Next
    // returns 1 while there is another entry. Only patterns with at least one match suit this
    // helper.
    for (int more = 1; more == 1; more = search->Next()) {
        EXPECT_EQ(search->GetEntry(&entry), kOk);
        EXPECT_NE(entry.type, kDirEntryNone);
        // A null name Text is recorded as an empty string.
        found.insert({entry.name.Text() != nullptr ? entry.name.Text() : "", entry.type});
    }
    search->Release();
    return found;
}

TEST_F(OsFileTest, SearchReportsDirectoriesFilesAndReadOnlyFiles) {
    fs::create_directory(PathOf("dir"));
    fs::create_directory(PathOf("locked"));
    MakeFile("file", "");
    MakeFile("readonly", "");
    chmod(PathOf("readonly").c_str(), 0444);
    chmod(PathOf("locked").c_str(), 0555);  // a read-only directory is still a directory
    const std::set<std::pair<std::string, int>> expected = {
        {".", 1}, {"..", 1}, {"dir", 1}, {"locked", 1}, {"file", 2}, {"readonly", 6}};
    EXPECT_EQ(Search(osal, PathOf("*")), expected);
}

TEST_F(OsFileTest, SearchOfTwoFilesStepsThroughBoth) {
    MakeFile("a.x", "");
    MakeFile("b.x", "");
    POsDirEnum* search = osal->NewDirEnum(Path("*.x"));
    ASSERT_NE(search, nullptr);
    POsDirEntry first, second, after;
    EXPECT_EQ(search->GetEntry(&first), kOk);
    EXPECT_EQ(search->Next(), 1);
    EXPECT_EQ(search->GetEntry(&second), kOk);
    EXPECT_EQ(search->Next(), 0);
    // After Next returns 0, GetEntry still answers kOk but gives an empty entry.
    EXPECT_EQ(search->GetEntry(&after), kOk);  // past the end: no entry
    search->Release();
    const std::set<std::string> names = {first.name.Text(), second.name.Text()};
    EXPECT_EQ(names, (std::set<std::string>{"a.x", "b.x"}));
    EXPECT_EQ(first.type, kDirEntryFile);
    EXPECT_EQ(second.type, kDirEntryFile);
    EXPECT_EQ(after.type, kDirEntryNone);
    EXPECT_EQ(after.name == "", 1);
}

TEST_F(OsFileTest, SearchMatchingNothingHasNoEntry) {
    MakeFile("present", "");
    for (const std::string& pattern :
         {PathOf("absent*"), PathOf("missing/*"), PathOf(""), std::string("/no/such/dir/*")}) {
        SCOPED_TRACE(pattern);
        POsDirEnum* search = osal->NewDirEnum(PStr(pattern.c_str()));
        ASSERT_NE(search, nullptr);
        POsDirEntry entry;
        // Stale values show that GetEntry overwrites the entry even when nothing matched.
        entry.type = 99;
        entry.name = "stale";
        EXPECT_EQ(search->GetEntry(&entry), kOk);
        EXPECT_EQ(entry.type, kDirEntryNone);
        EXPECT_EQ(entry.name == "", 1);
        // Next keeps answering 0 on repeated calls.
        EXPECT_EQ(search->Next(), 0);
        EXPECT_EQ(search->Next(), 0);
        search->Release();
    }
}

TEST_F(OsFileTest, SearchPatternTable) {
    for (const char* name : {"a.txt", "b.txt", "c.dat", "noext", "x[1]", ".hidden"}) {
        MakeFile(name, "");
    }
    using Names = std::set<std::string>;
    const std::pair<const char*, Names> cases[] = {
        {"*.txt", {"a.txt", "b.txt"}},
        {"?.dat", {"c.dat"}},
        {"a.txt", {"a.txt"}},
        {"x[1]", {"x[1]"}},  // '[' is an ordinary character
        {"*.*", {".", "..", "a.txt", "b.txt", "c.dat", "noext", "x[1]", ".hidden"}},
        {".h*", {".hidden"}},
    };
    for (const auto& [pattern, expected] : cases) {
        SCOPED_TRACE(pattern);
        Names names;
        for (const auto& [name, type] : Search(osal, PathOf(pattern))) names.insert(name);
        EXPECT_EQ(names, expected);
    }
}

TEST_F(OsFileTest, SearchWithoutDirectoryLooksInTheCurrentOne) {
    MakeFile("here.txt", "");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    // A pattern with no directory part is searched in the current directory, restored right after.
    const auto found = Search(osal, "*.txt");
    fs::current_path(before);
    EXPECT_EQ(found, (std::set<std::pair<std::string, int>>{{"here.txt", 2}}));
}

TEST_F(OsFileTest, SearchAtTheRoot) {
    // /tmp, which the fixture itself uses, is listed as a directory at the root.
    EXPECT_EQ(Search(osal, "/*").count({"tmp", kDirEntryDirectory}), 1u);
    EXPECT_EQ(Search(osal, "/tm?"), (std::set<std::pair<std::string, int>>{{"tmp", 1}}));
}

TEST_F(OsFileTest, EmptyPatternIsReportedAndMatchesNothing) {
    ReportCounter reports;
    // A null pattern still gives an enumerator: it is reported once and matches nothing.
    POsDirEnum* search = osal->NewDirEnum(PStr());
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(search->Next(), 0);
    search->Release();
}

}  // namespace
