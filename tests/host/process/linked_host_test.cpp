// A host linked with this build's library, which therefore stands first in the process's global
// scope, opens a copy of PMR_LIBRARY with dlopen: of another deliverable, or of its own. Each
// copy keeps to its own code, and the host's own calls still reach the linked library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "c_str.h"
#include "c_val.h"
#include "p_copies.h"
#include "p_engine.h"
#include "p_result.h"
#include "pmr_dl.h"

namespace {

TEST(LinkedHost, ACopyOpenedBesideTheLinkedLibraryKeepsToItsOwnCode) {
    const char* path = std::getenv("PMR_LIBRARY");
    ASSERT_NE(path, nullptr) << "PMR_LIBRARY names no library";
    PmrLibrary linked(PMR_LINKED_LIBRARY);  // the linked library, found again
    LibraryCopies copies(path);
    const std::string copy = copies.CopyOne();
    ASSERT_FALSE(copy.empty()) << copies.refusal;
    PmrLibrary opened(copy.c_str());
    ASSERT_TRUE(linked.Loaded() && opened.Loaded()) << PmrLibrary::Error();
    EachCopyKeepsToItsOwnCode(linked, opened);

    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    PVal value;
    value.SetString(PStr("linked"));
    PStr back;
    value.GetString(back);
    EXPECT_STREQ(back.Text(), "linked");
    VekFinalize(engine);
}

}  // namespace
