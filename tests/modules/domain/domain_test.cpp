// The file-system data domain through a running engine: the template and instance answers, the
// browser and its cursors, sources and their file streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "c_str.h"
#include "i_brows.h"
#include "i_eng.h"
#include "i_src.h"
#include "i_strm.h"
#include "p_domain.h"
#include "p_engine.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_stream.h"
#include "p_stream_contract.h"
#include "posal.h"

namespace {

namespace fs = std::filesystem;

// A running engine and a fresh directory for the files of one test.
class DomainTest : public ::testing::Test {
  protected:
    // mkdtemp replaces the trailing six X characters in place, so the string's own buffer is
    // passed and the finished name is copied into dir afterwards. The domain instance is made
    // through the engine with subkind 2, and every test reaches its files through that instance's
    // browser.
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        std::string pattern = (fs::temp_directory_path() / "domain_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        domain = static_cast<PDataDomain*>(engine->NewInstance(kKindDataDomain, 2));
        ASSERT_NE(domain, nullptr);
        browser = domain->GetBrowser();
        ASSERT_NE(browser, nullptr);
    }

    // The engine is finalized before the directory goes. Shut-down frees whatever instances,
    // sources, cursors and streams a test left behind, so tests need not release their own.
    void TearDown() override {
        VekFinalize(engine);
        fs::remove_all(dir);
    }

    // Asks the engine for every module of the data-domain kind with subkind 2 and expects exactly
    // one, the registered template. It uses EXPECT rather than ASSERT because the function returns
    // a value, and it answers null on any other count so the caller's ASSERT_NE stops the test.
    PDataDomain* Template() {
        PAry<PModule*> found;
        engine->FindModules(kKindDataDomain, 2, &found);
        EXPECT_EQ(found.Count(), 1);
        return found.Count() == 1 ? static_cast<PDataDomain*>(found[0]) : nullptr;
    }

    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    // A source on a file of the test directory.
    PSource* SourceOn(const std::string& name) {
        // Every test passes 0 as the second argument, and each source names a file inside the
        // test's own directory.
        return browser->CreateSource(PathOf(name).c_str(), 0);
    }

    // The temporary ofstream is destroyed at the end of the statement, so the bytes are flushed
    // and the file is closed before the next line runs.
    void MakeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    // Reads every byte of the file; a missing file gives an empty string.
    std::string Contents(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Turns a PStr without text into the empty string, so EXPECT_EQ can compare any PStr with a
    // std::string.
    static std::string Text(const PStr& s) { return s.Text() != nullptr ? s.Text() : ""; }

    PEngine* engine = nullptr;
    PDataDomain* domain = nullptr;
    PDomainBrowser* browser = nullptr;
    fs::path dir;
};

// ----- the domain

TEST_F(DomainTest, TemplateStandsThirdInTheFindableList) {
    // The cast reaches the engine's internal findable list, where the data-domain template must
    // sit at index 2.
    auto* imp = static_cast<PEngineImp*>(engine);
    ASSERT_GT(imp->findable.Count(), 2);
    EXPECT_EQ(imp->findable[2], Template());
}

// One answer of a domain operation: a result code, or whether a pointer came back.
struct SlotCase {
    const char* name;
    std::function<int(PDataDomain*, PSource*)> call;
    // A result code, or for pointer-returning calls the 1 or 0 that NonNull makes.
    int templateAnswer;
    // True when exactly one report is expected from the template's call.
    bool templateReports;
    int instanceAnswer;
    bool instanceReports;
};

// Folds a pointer answer into 1 or 0 so it fits the table's int columns.
int NonNull(const void* p) { return p != nullptr ? 1 : 0; }

TEST_F(DomainTest, TemplateAndInstanceAnswerEverySlotAsSpecified) {
    // A single source is shared by every row; only GetSourceNode and AddNodeRef actually use it.
    PSource* source = SourceOn("slot");
    // Read each row as template answer and report, then instance answer and report. For example,
    // CreateInstance gives a non-null pointer from the template with no report, but null from the
    // instance with one report. Reserved3 gives kNotImplemented with a report from the template,
    // but kOk silently from the instance.
    const std::vector<SlotCase> cases = {
        {"CreateInstance", [](PDataDomain* d, PSource*) { return NonNull(d->CreateInstance()); }, 1,
         false, 0, true},
        {"CreateObject(0)", [](PDataDomain* d, PSource*) { return NonNull(d->CreateObject(0)); }, 0,
         false, 0, true},
        {"CreateObject(1)", [](PDataDomain* d, PSource*) { return NonNull(d->CreateObject(1)); }, 0,
         true, 0, true},
        {"GetIoHelper", [](PDataDomain* d, PSource*) { return NonNull(d->GetIoHelper()); }, 0,
         false, 0, false},
        {"Reserved1", [](PDataDomain* d, PSource*) { return d->Reserved1(7); }, kNotImplemented,
         false, kNotImplemented, true},
        {"Reserved2", [](PDataDomain* d, PSource*) { return d->Reserved2(7); }, kNotImplemented,
         true, kNotImplemented, false},
        {"Reserved3", [](PDataDomain* d, PSource*) { return d->Reserved3(7); }, kNotImplemented,
         true, kOk, false},
        {"GetSourceNode", [](PDataDomain* d, PSource* s) { return NonNull(d->GetSourceNode(s)); },
         0, true, 0, false},
        {"DeleteSource(null)", [](PDataDomain* d, PSource*) { return d->DeleteSource(nullptr); },
         kNotImplemented, true, kOk, true},
        {"AddNodeRef(null)", [](PDataDomain* d, PSource* s) { return d->AddNodeRef(nullptr, s); },
         kNotImplemented, true, kOk, true},
        {"ReleaseNodeRef(null)",
         [](PDataDomain* d, PSource*) { return d->ReleaseNodeRef(nullptr); }, kNotImplemented, true,
         kOk, true},
        {"GetBrowser", [](PDataDomain* d, PSource*) { return NonNull(d->GetBrowser()); }, 0, true,
         1, false},
    };
    PDataDomain* domainTemplate = Template();
    ASSERT_NE(domainTemplate, nullptr);
    ReportCounter reports;
    for (const SlotCase& c : cases) {
        // Reset before each call, so each count belongs to that one call alone.
        reports.Reset();
        EXPECT_EQ(c.call(domainTemplate, source), c.templateAnswer) << "template " << c.name;
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(c.templateReports ? 1 : 0))
            << "template " << c.name;
        reports.Reset();
        EXPECT_EQ(c.call(domain, source), c.instanceAnswer) << "instance " << c.name;
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(c.instanceReports ? 1 : 0))
            << "instance " << c.name;
    }
}

TEST_F(DomainTest, DescribeAndDomainInfoTellTemplateFromInstance) {
    PDataDomain* domainTemplate = Template();
    PModuleInfo info{};
    EXPECT_EQ(domainTemplate->Describe(&info), kOk);
    // Template and instance give the same description except for isTemplate. Only isTemplate and
    // instantiable are checked again after the second Describe overwrites info.
    EXPECT_EQ(info.kind, 4);
    EXPECT_EQ(info.subkind, 2);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.instantiable, 1);
    EXPECT_EQ(info.isTemplate, 1);
    EXPECT_EQ(domain->Describe(&info), kOk);
    EXPECT_EQ(info.isTemplate, 0);
    EXPECT_EQ(info.instantiable, 1);

    // Template and instance both give the same seven words.
    for (PDataDomain* d : {domainTemplate, domain}) {
        PDomainInfo words{};
        EXPECT_EQ(d->GetDomainInfo(&words), kOk);
        const int expected[7] = {2, 3, 3, 0, 1, 1, 1};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(words.words[i], expected[i]) << i;
    }
}

// DeleteInstance answers kOk but frees nothing yet. The instance keeps its browser and can still
// make sources until VekFinalize runs in TearDown.
TEST_F(DomainTest, ReleasedInstanceStaysUsableUntilShutDown) {
    EXPECT_EQ(engine->DeleteInstance(domain), kOk);
    EXPECT_EQ(domain->GetBrowser(), browser);
    EXPECT_NE(SourceOn("after-release"), nullptr);
}

// Each instance owns its own browser, and each browser points back to the domain that made it.
TEST_F(DomainTest, GetBrowserAnswersTheSameBrowserTwice) {
    EXPECT_EQ(domain->GetBrowser(), browser);
    EXPECT_EQ(browser->GetDomain(), domain);
    auto* other = static_cast<PDataDomain*>(engine->NewInstance(kKindDataDomain, 2));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, domain);
    EXPECT_NE(other->GetBrowser(), browser);
}

// Nothing here is freed by the test: shut-down frees instances, browsers, cursors and sources,
// and the leak check of the sanitizer build holds it to that.
TEST_F(DomainTest, ShutDownFreesEverythingTheDomainMade) {
    // Each round leaves a domain, its browser, a source and two cursors open. DeleteInstance is
    // the only release the test makes.
    for (int i = 0; i < 3; ++i) {
        auto* d = static_cast<PDataDomain*>(engine->NewInstance(kKindDataDomain, 2));
        ASSERT_NE(d, nullptr);
        PDomainBrowser* b = d->GetBrowser();
        PSource* s = b->CreateSource(PathOf("kept").c_str(), 0);
        ASSERT_NE(s, nullptr);
        // Cursor handles are non-negative; -1 is the answer that means no cursor.
        EXPECT_GE(b->OpenRootCursor(0), 0);
        EXPECT_GE(b->OpenSourceCursor(s), 0);
        EXPECT_EQ(engine->DeleteInstance(d), kOk);
    }
}

// ----- sources

TEST_F(DomainTest, SourceKeepsItsPathAndDomain) {
    PSource* source = SourceOn("a");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetDomain(), domain);
    PStr path;
    EXPECT_EQ(source->GetPath(&path), kOk);
    EXPECT_EQ(Text(path), PathOf("a"));
    // The source's Reserved1 answers kOk. DeleteSource of a live source also answers kOk.
    EXPECT_EQ(source->Reserved1(), kOk);
    EXPECT_EQ(domain->DeleteSource(source), kOk);
}

TEST_F(DomainTest, CreateSourceOfNullPathAnswersNull) {
    EXPECT_EQ(browser->CreateSource(nullptr, 0), nullptr);
}

// The path is passed to the file system as given. The backslash makes no subdirectory "a"; the
// file is literally named a\b inside the test directory.
TEST_F(DomainTest, BackslashIsAnOrdinaryCharacterOfAFileName) {
    PSource* source = SourceOn("a\\b");
    PStream* stream = source->OpenStream(1, 0, 0);
    ASSERT_NE(stream, nullptr);
    stream->Release();
    EXPECT_TRUE(fs::is_regular_file(dir / "a\\b"));
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(DomainTest, IoHelperDescribesASourceAndRefusesItsRecord) {
    PSource* source = SourceOn("io");
    // The helper is one object per source, so repeated calls answer the same pointer.
    PIoHelper* helper = source->GetIoHelper();
    ASSERT_NE(helper, nullptr);
    EXPECT_EQ(helper, source->GetIoHelper());
    PIoInfo info{};
    EXPECT_EQ(helper->Describe(&info), kOk);
    EXPECT_EQ(info.kind, 4);
    EXPECT_EQ(info.subkind, 2);
    EXPECT_EQ(info.type, 0);
    // The cast goes through the concrete source class because the helper's object pointer is the
    // address of that class. Under multiple inheritance, that address can differ from the PSource
    // pointer.
    EXPECT_EQ(helper->GetObject(), static_cast<void*>(static_cast<PDDomFilesysSrc*>(source)));
    // The id starts at -1, and SetId answers the id it stores.
    EXPECT_EQ(helper->GetId(), -1);
    EXPECT_EQ(helper->SetId(12), 12);
    EXPECT_EQ(helper->GetId(), 12);
    EXPECT_EQ(helper->Write(nullptr, nullptr), kNotImplemented);
    EXPECT_EQ(helper->Read(nullptr, nullptr), kNotImplemented);
    PAry<PIoHelper*> references;
    EXPECT_EQ(helper->GetReferences(&references), kOk);
    EXPECT_EQ(references.Count(), 0);
    EXPECT_EQ(helper->GetFlag(), 0);
    // DestroyObject and Release both answer or return without freeing the source; the last line
    // shows the helper is still reachable through it.
    EXPECT_EQ(helper->DestroyObject(), kOk);
    helper->Release();
    EXPECT_EQ(source->GetIoHelper(), helper);  // neither destroyed nor released the source
}

// ----- opening streams

struct OpenCase {
    // Mode 1 creates or empties the file; every other mode opens an existing file.
    int mode;
    int randomAccess;
    int writable;
    bool fileExists;  // a 4-byte file is there beforehand
    bool opens;
    // Fields run in the order writable, seekable, size.
    PStreamInfo info;  // when it opens
};

TEST_F(DomainTest, OpenStreamOverModeAccessAndFileExistence) {
    // Seekable follows randomAccess. Writable follows the request, except in mode 1, which is
    // always writable. Size is the existing file's 4 bytes, except in mode 1, which truncates it
    // to 0. For example, {0, 0, 1, true} opens with writable 1, seekable 0, size 4.
    const OpenCase cases[] = {
        {1, 0, 0, false, true, {1, 0, 0}},  // create: writable whatever is asked
        {1, 1, 0, true, true, {1, 1, 0}},   // create empties an existing file
        {1, 0, 1, false, true, {1, 0, 0}}, {0, 1, 0, false, false, {}},  // open needs the file
        {0, 0, 1, false, false, {}},       {0, 1, 0, true, true, {0, 1, 4}},
        {0, 0, 1, true, true, {1, 0, 4}},  {0, 1, 1, true, true, {1, 1, 4}},
        {2, 0, 0, true, true, {0, 0, 4}},  // every mode but 1 opens
    };
    int n = 0;
    for (const OpenCase& c : cases) {
        // Each case gets its own file, so a file made or created by an earlier case cannot change
        // whether this one exists.
        const std::string name = "open" + std::to_string(n++);
        if (c.fileExists) MakeFile(name, "abcd");
        PSource* source = SourceOn(name);
        PStream* stream = source->OpenStream(c.mode, c.randomAccess, c.writable);
        SCOPED_TRACE(name);
        ASSERT_EQ(stream != nullptr, c.opens);
        if (stream == nullptr) {
            // A failed open must not leave a file behind.
            EXPECT_FALSE(fs::exists(dir / name));
            continue;
        }
        // The -7 sentinels make GetInfo prove it writes every field.
        PStreamInfo info{-7, -7, -7};
        EXPECT_EQ(stream->GetInfo(&info), kOk);
        EXPECT_EQ(info.writable, c.info.writable);
        EXPECT_EQ(info.seekable, c.info.seekable);
        EXPECT_EQ(info.size, c.info.size);
        EXPECT_EQ(stream->GetSource(), source);
        // A fresh stream stands at 0, even on an existing 4-byte file.
        EXPECT_EQ(stream->Tell(), 0);
        stream->Release();
    }
}

// A source holds at most one open stream. Any further open, in any mode, answers null until the
// stream is released or closed through CloseStream, and either one frees the slot.
TEST_F(DomainTest, SourceOpensOneStreamAtATime) {
    PSource* source = SourceOn("once");
    PStream* first = source->OpenStream(1, 1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(source->OpenStream(0, 1, 0), nullptr);
    EXPECT_EQ(source->OpenStream(1, 1, 1), nullptr);
    first->Release();
    PStream* again = source->OpenStream(0, 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(source->CloseStream(again), kOk);
    EXPECT_NE(again = source->OpenStream(0, 1, 0), nullptr);
    again->Release();
}

// Closing a stream that belongs to another source, or a null one, answers kOk. Each such close
// makes one report, two in all, and changes nothing: sa stays open and sb stays writable.
TEST_F(DomainTest, CloseStreamOfAnotherStreamChangesNothing) {
    PSource* a = SourceOn("a");
    PSource* b = SourceOn("b");
    PStream* sa = a->OpenStream(1, 1, 1);
    PStream* sb = b->OpenStream(1, 1, 1);
    ASSERT_NE(sa, nullptr);
    ASSERT_NE(sb, nullptr);
    {
        ReportCounter reports;
        EXPECT_EQ(a->CloseStream(sb), kOk);
        EXPECT_EQ(a->CloseStream(nullptr), kOk);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    }
    EXPECT_EQ(a->OpenStream(0, 1, 0), nullptr);  // still open
    int32_t put = 0;
    EXPECT_EQ(sb->Write("x", 1, &put), kOk);
    sa->Release();
    sb->Release();
}

// Deleting the source detaches its stream rather than closing it. GetSource answers null, writes
// still reach the file, and the later Release leaves exactly those bytes.
TEST_F(DomainTest, DeletingASourceLeavesItsOpenStreamSafeToRelease) {
    PSource* source = SourceOn("orphan");
    PStream* stream = source->OpenStream(1, 1, 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(domain->DeleteSource(source), kOk);
    EXPECT_EQ(stream->GetSource(), nullptr);
    int32_t put = 0;
    EXPECT_EQ(stream->Write("abc", 3, &put), kOk);
    EXPECT_EQ(put, 3);
    stream->Release();
    EXPECT_EQ(Contents("orphan"), "abc");
}

// ----- reading, writing and seeking

TEST_F(DomainTest, WriteSeekBackAndReadGiveTheBytesBack) {
    PSource* source = SourceOn("rw");
    PStream* stream = source->OpenStream(1, 1, 1);
    ASSERT_NE(stream, nullptr);
    int32_t put = 0;
    // Seek answers 1 when it moves. Whence 0 counts from the start and 2 from the current
    // position. From 11, Seek(6, 0) lands at 6, and a 16-byte read then delivers the 5 remaining
    // bytes with kOk.
    EXPECT_EQ(stream->Write("hello world", 11, &put), kOk);
    EXPECT_EQ(put, 11);
    EXPECT_EQ(stream->Tell(), 11);
    EXPECT_EQ(stream->Seek(6, 0), 1);
    EXPECT_EQ(stream->Tell(), 6);
    char buffer[16] = {};
    int32_t got = 0;
    EXPECT_EQ(stream->Read(buffer, 16, &got), kOk);
    EXPECT_EQ(got, 5);
    EXPECT_EQ(std::string(buffer, got), "world");
    EXPECT_EQ(stream->Tell(), 11);
    EXPECT_EQ(stream->Flush(), kOk);
    PStreamInfo info{};
    EXPECT_EQ(stream->GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 11);
    stream->Release();
    EXPECT_EQ(Contents("rw"), "hello world");
}

TEST_F(DomainTest, FileStreamKeepsTheStreamContract) {
    int made = 0;
    // The factory writes the content to a fresh file and opens it read-only with random access.
    // The disposer fetches the source before Release because the stream is not used after it, then
    // deletes the source.
    ExpectStreamContract({"file-system source",
                          [&](const std::vector<uint8_t>& content) {
                              const std::string name = "contract" + std::to_string(made++);
                              MakeFile(name, std::string(content.begin(), content.end()));
                              return SourceOn(name)->OpenStream(0, 1, 0);
                          },
                          [&](PStream* stream) {
                              PSource* source = stream->GetSource();
                              stream->Release();
                              domain->DeleteSource(source);
                          },
                          1, StreamContract::FromEnd::kUnsupported});
}

TEST_F(DomainTest, ReadAtTheEndAnswersEndOfDataWithTellUnmoved) {
    MakeFile("end", "0123456789");
    PStream* stream = SourceOn("end")->OpenStream(0, 1, 0);
    ASSERT_NE(stream, nullptr);
    // From 6 in a 10-byte file, the first read delivers 4 bytes with kOk. Only the following read,
    // with nothing left, answers kEndOfData, with 0 bytes and Tell still at 10.
    EXPECT_EQ(stream->Seek(6, 0), 1);
    char buffer[10];
    int32_t got = -1;
    EXPECT_EQ(stream->Read(buffer, 10, &got), kOk);  // 4 of 10 remain
    EXPECT_EQ(got, 4);
    EXPECT_EQ(stream->Tell(), 10);
    got = -1;
    EXPECT_EQ(stream->Read(buffer, 10, &got), kEndOfData);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream->Tell(), 10);
    stream->Release();
}

// A zero-length read or write answers kOk with a count of 0. It does not move the position, and
// mode 0 with writable set leaves the file's two bytes untouched.
TEST_F(DomainTest, ZeroByteReadAndWriteAnswerZero) {
    MakeFile("zero", "ab");
    PStream* stream = SourceOn("zero")->OpenStream(0, 1, 1);
    ASSERT_NE(stream, nullptr);
    char buffer[1];
    int32_t count = -1;
    EXPECT_EQ(stream->Read(buffer, 0, &count), kOk);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(stream->Write(buffer, 0, &count), kOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream->Tell(), 0);
    stream->Release();
    EXPECT_EQ(Contents("zero"), "ab");
}

// Mode 1 empties an existing file at once, so the size is 0 before anything is written.
TEST_F(DomainTest, CreateModeTruncatesAnExistingFile) {
    MakeFile("trunc", "old contents");
    PStream* stream = SourceOn("trunc")->OpenStream(1, 0, 0);
    ASSERT_NE(stream, nullptr);
    PStreamInfo info{};
    EXPECT_EQ(stream->GetInfo(&info), kOk);
    EXPECT_EQ(info.size, 0);
    int32_t put = 0;
    EXPECT_EQ(stream->Write("new", 3, &put), kOk);
    stream->Release();
    EXPECT_EQ(Contents("trunc"), "new");
}

// Seek answers 1 only when it moves, and a failed seek leaves Tell where it was. From 8, Seek(-1,
// 0) is a negative start, and Seek(-9, 2) would land at -1; both answer 0. Whence 1, from the end,
// answers 0 with one report.
TEST_F(DomainTest, SeekMovesThePositionOnlyWhenTheFileMoves) {
    MakeFile("seek", "0123456789");
    PStream* stream = SourceOn("seek")->OpenStream(0, 1, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Seek(5, 0), 1);
    EXPECT_EQ(stream->Seek(3, 2), 1);
    EXPECT_EQ(stream->Tell(), 8);
    EXPECT_EQ(stream->Seek(-1, 0), 0);
    EXPECT_EQ(stream->Tell(), 8);
    EXPECT_EQ(stream->Seek(-9, 2), 0);
    EXPECT_EQ(stream->Tell(), 8);
    {
        ReportCounter reports;
        EXPECT_EQ(stream->Seek(0, 1), 0);  // from the end is not offered
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
    EXPECT_EQ(stream->Tell(), 8);
    char c = 0;
    int32_t got = 0;
    // Reading '8' proves the file's own offset agrees with Tell after the failed seeks.
    EXPECT_EQ(stream->Read(&c, 1, &got), kOk);  // the file stands where Tell says
    EXPECT_EQ(c, '8');
    stream->Release();
}

TEST_F(DomainTest, StreamIsALeaf) {
    PStream* stream = SourceOn("leaf")->OpenStream(1, 0, 0);
    ASSERT_NE(stream, nullptr);
    // A file stream has no underlying stream: it refuses one with kAbsent, even itself.
    EXPECT_EQ(stream->SetUnderlying(stream), kAbsent);
    EXPECT_EQ(stream->GetUnderlying(), nullptr);
    stream->Release();
}

// A file whose answers the test sets, for the failures a real file does not show on demand.
class ScriptedFile final : public POsFile {
  public:
    // Always reports a size of 0 and success.
    int GetSize(int* size) override {
        *size = 0;
        return 0;
    }
    // Ignores n and answers whatever the test set in writeCount and writeResult.
    int Write(const void*, int n, int* written) override {
        *written = writeCount;
        return writeResult;
    }
    int Read(void*, int, int* read) override {
        *read = readCount;
        return readResult;
    }
    // Answers seekAnswer. 1 is the default, the same answer the stream's Seek gives when it moves.
    int Seek(int, int) override { return seekAnswer; }
    int Flush() override { return 0; }
    // Must not be called before released points somewhere.
    void Release() override { *released = true; }

    int readResult = kOk;
    int readCount = 0;
    int writeResult = kOk;
    int writeCount = 0;
    int seekAnswer = 1;
    bool* released = nullptr;
};

// A stream on a scripted file, in the state of one whose source is gone.
PDDomFilesysStream* OrphanStream(ScriptedFile* file) {
    // The counter exists only while the stream is made with a null source, and is gone before the
    // test's own checks.
    ReportCounter quiet;  // a stream is normally made with its source
    return new PDDomFilesysStream(nullptr, file, true, true);
}

// The count passes on what the file delivered, even on failure, and Tell advances by it. Two reads
// deliver 0 then 3 (Tell 3), and a failed write of 2 brings Tell to 5. Failed seeks then leave
// Tell at 5.
TEST_F(DomainTest, FileFailuresComeThroughTheStream) {
    bool released = false;
    ScriptedFile file;
    file.released = &released;
    PDDomFilesysStream* stream = OrphanStream(&file);
    char buffer[8];
    int32_t count = -1;

    file.readResult = kReadFailed;  // failed, nothing delivered
    EXPECT_EQ(stream->Read(buffer, 8, &count), kReadFailed);
    EXPECT_EQ(count, 0);
    file.readCount = 3;  // failed after delivering some
    EXPECT_EQ(stream->Read(buffer, 8, &count), kReadFailed);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(stream->Tell(), 3);

    file.writeResult = kWriteFailed;
    file.writeCount = 2;
    EXPECT_EQ(stream->Write(buffer, 8, &count), kWriteFailed);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stream->Tell(), 5);

    file.seekAnswer = 0;
    EXPECT_EQ(stream->Seek(1, 0), 0);
    EXPECT_EQ(stream->Seek(1, 2), 0);
    EXPECT_EQ(stream->Tell(), 5);

    // With no source to hand it back to, Release reaches the file's own Release.
    stream->Release();  // a stream without source frees itself
    EXPECT_TRUE(released);
}

// The position is held at INT32_MAX. Seek(1, 2) from there would overflow, so it answers 0. A read
// answers kEndOfData and a write kWriteFailed, both with count 0, even though the file would give
// 4 bytes.
TEST_F(DomainTest, PositionNeverPassesTheLargestInt) {
    bool released = false;
    ScriptedFile file;
    file.released = &released;
    PDDomFilesysStream* stream = OrphanStream(&file);
    EXPECT_EQ(stream->Seek(INT32_MAX, 0), 1);
    EXPECT_EQ(stream->Seek(1, 2), 0);
    EXPECT_EQ(stream->Tell(), INT32_MAX);
    char buffer[4];
    int32_t count = -1;
    file.readCount = 4;
    EXPECT_EQ(stream->Read(buffer, 4, &count), kEndOfData);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream->Write(buffer, 4, &count), kWriteFailed);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream->Tell(), INT32_MAX);
    stream->Release();
}

// ----- the browser

TEST_F(DomainTest, BrowserOffersOneRootAndOneAttribute) {
    EXPECT_EQ(browser->GetAttributeCount(), 1);
    PStr name;
    // The single attribute is asked for at index 1.
    EXPECT_EQ(browser->GetAttributeName(1, &name), kOk);
    EXPECT_EQ(Text(name), "Name");
    EXPECT_EQ(browser->GetRootCount(), 1);
}

// A handle is the lowest free slot in the cursor table. With slots 0 and 2 freed, the next opens
// take 0, then 2, and only then a new slot 3.
TEST_F(DomainTest, CursorHandlesAreReusedFromTheLowestFreeSlot) {
    PSource* source = SourceOn("cursor");
    EXPECT_EQ(browser->OpenRootCursor(0), 0);
    EXPECT_EQ(browser->OpenSourceCursor(source), 1);
    EXPECT_EQ(browser->OpenRootCursor(0), 2);
    EXPECT_EQ(browser->CloseCursor(0), kOk);
    EXPECT_EQ(browser->CloseCursor(2), kOk);
    EXPECT_EQ(browser->OpenRootCursor(0), 0);
    EXPECT_EQ(browser->OpenRootCursor(0), 2);
    EXPECT_EQ(browser->OpenRootCursor(0), 3);
}

TEST_F(DomainTest, CursorsStandOnTheRootLabelAndOnSourcePaths) {
    // The cast reaches the browser's cursor table. A root cursor's path is a single backslash, and
    // a source cursor's path is the source's full path.
    auto* imp = static_cast<PDDomFilesysBrowser*>(browser);
    PSource* source = SourceOn("on");
    const int root = browser->OpenRootCursor(0);
    const int onSource = browser->OpenSourceCursor(source);
    EXPECT_EQ(Text(imp->cursors[root]->path), "\\");
    EXPECT_EQ(Text(imp->cursors[onSource]->path), PathOf("on"));
}

// Unoffered operations leave their outputs untouched: the value stays empty and the entry keeps
// -7. The failed child open adds no cursor, so the table holds only the root cursor.
TEST_F(DomainTest, OperationsTheFileSystemDoesNotOfferAnswerAsSpecified) {
    const int cursor = browser->OpenRootCursor(0);
    PStr value;
    PBrowserEntryInfo entry{{-7, -7}};
    EXPECT_EQ(browser->GetAttributeValue(cursor, 1, &value), kNotImplemented);
    EXPECT_EQ(value.Length(), 0);
    EXPECT_EQ(browser->GetEntryInfo(cursor, &entry), kNotImplemented);
    EXPECT_EQ(entry.words[0], -7);
    EXPECT_EQ(browser->CreateSourceAt(cursor), nullptr);
    EXPECT_EQ(browser->OpenChildCursor(cursor), -1);
    EXPECT_EQ(browser->Reserved1(cursor), kOk);
    EXPECT_EQ(static_cast<PDDomFilesysBrowser*>(browser)->cursors.Count(), 1);
}

// Closing a free slot, or -1, answers kOk silently. A handle outside the table, here 2 with two
// slots or INT32_MIN, answers kOk with one report each. The table keeps its size, so the next
// opens reuse slot 1 and then add slot 2.
TEST_F(DomainTest, ClosingNoCursorChangesNothing) {
    EXPECT_EQ(browser->OpenRootCursor(0), 0);
    EXPECT_EQ(browser->OpenRootCursor(0), 1);
    EXPECT_EQ(browser->CloseCursor(1), kOk);
    ReportCounter reports;
    EXPECT_EQ(browser->CloseCursor(1), kOk);   // already closed
    EXPECT_EQ(browser->CloseCursor(-1), kOk);  // what OpenChildCursor answers
    EXPECT_EQ(reports.Count(), 0);
    EXPECT_EQ(browser->CloseCursor(2), kOk);  // outside the table
    EXPECT_EQ(browser->CloseCursor(INT32_MIN), kOk);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
    EXPECT_EQ(static_cast<PDDomFilesysBrowser*>(browser)->cursors.Count(), 2);
    EXPECT_EQ(browser->OpenRootCursor(0), 1);
    EXPECT_EQ(browser->OpenRootCursor(0), 2);
}

}  // namespace
