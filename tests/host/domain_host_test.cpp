// A host's use of the file-system data domain: through the loaded library's entry points and
// interfaces only, a real file is created, written, read back and opened again.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host_library.h"
#include "p_domain.h"
#include "p_stream.h"

namespace {

namespace fs = std::filesystem;

class DomainHostTest : public HostTestBase {
  protected:
    // Stops before making a directory when the base set-up has already failed fatally.
    void SetUp() override {
        HostTestBase::SetUp();
        if (HasFatalFailure()) return;
        std::string pattern = (fs::temp_directory_path() / "domain_host_XXXXXX").string();
        // mkdtemp replaces the Xs in place in the string's buffer, so pattern then names the
        // directory it created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        HostTestBase::TearDown();
        // The directory is removed only when SetUp got as far as creating it.
        if (!dir.empty()) fs::remove_all(dir);
    }

    fs::path dir;
};

TEST_F(DomainHostTest, FileIsWrittenAndReadBackThroughASourceStream) {
    PAry<PModule*> found;
    // 0 is success here. Exactly one file-system domain module must be found.
    EXPECT_EQ(engine->FindModules(kKindDataDomain, kSubkindFilesysDomain, &found), 0);
    ASSERT_EQ(found.count, 1);
    PModuleInfo info{};
    EXPECT_EQ(found.data[0]->Describe(&info), 0);
    EXPECT_EQ(info.isTemplate, 1);

    auto* domain =
        static_cast<PDataDomain*>(engine->NewInstance(kKindDataDomain, kSubkindFilesysDomain));
    ASSERT_NE(domain, nullptr);
    PDomainBrowser* browser = domain->GetBrowser();
    ASSERT_NE(browser, nullptr);
    const std::string path = (dir / "data.bin").string();
    PSource* source = browser->CreateSource(path.c_str(), 0);
    ASSERT_NE(source, nullptr);

    // With these arguments the stream takes writes and, after a seek to 0, reads them back. A
    // successful seek answers 1.
    PStream* stream = source->OpenStream(1, 1, 1);
    ASSERT_NE(stream, nullptr);
    const char text[] = "bytes through the domain";
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    int32_t count = 0;
    EXPECT_EQ(stream->Write(text, length, &count), 0);
    EXPECT_EQ(count, length);
    EXPECT_EQ(stream->Seek(0, 0), 1);
    char back[64] = {};
    EXPECT_EQ(stream->Read(back, sizeof back, &count), 0);
    EXPECT_EQ(std::string(back, count), text);
    stream->Release();

    // Opened again with zeros, the stream is read-only, and its size is the number of bytes
    // written before.
    stream = source->OpenStream(0, 0, 0);
    ASSERT_NE(stream, nullptr);
    PStreamInfo streamInfo{};
    EXPECT_EQ(stream->GetInfo(&streamInfo), 0);
    EXPECT_EQ(streamInfo.writable, 0);
    EXPECT_EQ(streamInfo.size, length);
    std::memset(back, 0, sizeof back);
    EXPECT_EQ(stream->Read(back, sizeof back, &count), 0);
    EXPECT_EQ(std::string(back, count), text);
    // A read at the end delivers nothing and no longer answers 0.
    EXPECT_EQ(stream->Read(back, sizeof back, &count), 212);
    stream->Release();

    EXPECT_EQ(domain->DeleteSource(source), 0);
    EXPECT_EQ(engine->DeleteInstance(domain), 0);

    // The file outlives the deleted source and domain instance, and holds exactly the written
    // text.
    std::ifstream onDisk(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(onDisk), {}), text);
}

}  // namespace
