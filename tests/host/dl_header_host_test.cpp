// The example's header for hosts that load the library with dlopen: names that the library
// fills into an array of strings are read and freed by such a host. This executable is not
// linked with the library, so any call of a PStr member other than through the header would
// not link; under the sanitizers a string or block freed wrongly, or not at all, fails the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "p_adb.h"
#include "p_result.h"
#include "pmr_dl.h"

namespace {

TEST(DlHeaderHostTest, PropertyNamesAreReadAndFreedThroughTheLoadedLibrary) {
    const char* path = std::getenv("PMR_LIBRARY");
    ASSERT_NE(path, nullptr) << "PMR_LIBRARY names the library to load";
    PmrLibrary lib(path);
    ASSERT_TRUE(lib.Loaded()) << PmrLibrary::Error();
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(lib.initialize(&engine, &version), kOk);
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    PNode* node = adb->CreateNode(Text(lib, "node").Get(), nullptr);
    ASSERT_NE(node, nullptr);
    // More names than the array's first block holds, so that the library also grows it.
    std::string want;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "property " + std::to_string(i);
        Value value(lib);
        value.SetInt(i);
        ASSERT_EQ(node->SetProperty(Text(lib, name.c_str()).Get(), value.Get()), kOk);
        want += name + ";";
    }
    {
        TextArray names(lib);
        ASSERT_EQ(node->GetPropertyNames(&names.Get()), kOk);
        std::string got;
        for (int i = 0; i < names.Count(); ++i) got += names.String(i) + ";";
        EXPECT_EQ(got, want);
    }
    TextArray none(lib);  // never filled: nothing to free
    adb->DeleteNode(node);
    engine->ReleaseAdb(adb);
    lib.finalize(engine);
}

}  // namespace
