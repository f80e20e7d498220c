// A host that exports its own definition of a member of PVal, as one linked with -rdynamic for
// its plugins' sake may, opens PMR_LIBRARY with dlopen: the library keeps to its own member of
// that name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "c_val.h"
#include "p_copies.h"
#include "p_engine.h"
#include "p_result.h"
#include "pmr_dl.h"

namespace {

std::atomic<int> hostSetOsalCalls{0};

}  // namespace

void PVal::SetOsal(Posal*) { ++hostSetOsalCalls; }

namespace {

TEST(ExportingHost, TheLibraryKeepsToItsOwnMemberOfTheSameName) {
    const char* path = std::getenv("PMR_LIBRARY");
    ASSERT_NE(path, nullptr) << "PMR_LIBRARY names no library";
    PmrLibrary lib(path);
    ASSERT_TRUE(lib.Loaded()) << PmrLibrary::Error();
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(lib.initialize(&engine, &version), kOk);
    StoreStream file;
    SaveNamedNodes(lib, engine, &file);
    LoadNamedNodes(lib, engine, file);
    lib.finalize(engine);
    EXPECT_EQ(hostSetOsalCalls, 0);
}

}  // namespace
