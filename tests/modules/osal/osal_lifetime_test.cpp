#include <gtest/gtest.h>

#include "c_str.h"
#include "i_eng.h"
#include "p_engine.h"
#include "p_result.h"

namespace {

// Strings made by a host live on after the library shuts down, and they still do their
// character work then.
TEST(OsalLifetime, StringsWorkAfterShutDown) {
    PStr kept;
    for (int cycle = 0; cycle < 3; ++cycle) {
        PEngine* engine = nullptr;
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        ASSERT_NE(GetGlobalOsal(), nullptr);
        kept = "before";
        VekFinalize(engine);
        PStr joined = kept + " and after";
        EXPECT_EQ(joined == "before and after", 1);
        kept = joined;
        EXPECT_EQ(kept.Length(), 16);
    }
}

}  // namespace
