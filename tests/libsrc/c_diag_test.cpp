/*
 * Tests the assertion report and the trace file of the diagnostics code. ReportAssertion builds
 * one text from the line and the file, cuts it to eighty bytes, and hands it with a fixed title to
 * the handler a ReportCounter records; with no handler it writes to standard error and returns.
 * PMR_ASSERT reports a failed check and goes on in builds where kChecks is set, and does nothing
 * otherwise. AppendTrace appends formatted text, cut to 255 bytes, to a named file and skips a
 * file it cannot open. TraceTest gives each trace test a fresh directory.
 */
#include "c_diag.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "p_report_counter.h"

namespace {

constexpr const char kTitle[] = "Assertion Failure.  Break into debugger?";

TEST(Diagnostics, ReportNamesLineAndFileUnderTheTitle) {
    ReportCounter reports;
    ReportAssertion("core/src/i_adb.cpp", 68);
    EXPECT_EQ(reports.Count(), 1);
    EXPECT_EQ(reports.LastText(), "At line 68, file core/src/i_adb.cpp");
    EXPECT_EQ(reports.LastTitle(), kTitle);
}

TEST(Diagnostics, ReportOfALongPathIsCutToEightyBytes) {
    ReportCounter reports;
    const std::string path(200, 'p');
    ReportAssertion(path.c_str(), 7);
    EXPECT_EQ(reports.LastText(), ("At line 7, file " + path).substr(0, 79));
}

TEST(Diagnostics, ReportWithoutHandlerGoesToStandardErrorAndReturns) {
    ::testing::internal::CaptureStderr();
    ReportAssertion("x.cpp", 3);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(kTitle), std::string::npos);
    EXPECT_NE(err.find("At line 3, file x.cpp"), std::string::npos);
}

TEST(Diagnostics, DebugBuildsReportAFailedCheckAndGoOn) {
    ReportCounter reports;
    int evaluated = 0;
    PMR_ASSERT(++evaluated == 0);
    // The failed check sits one line up, and the report must name that line.
    const int line = __LINE__ - 1;
    if (kChecks) {
        EXPECT_EQ(evaluated, 1);
        ASSERT_EQ(reports.Count(), 1);
        EXPECT_EQ(reports.LastText(),
                  "At line " + std::to_string(line) + ", file tests/libsrc/c_diag_test.cpp");
    } else {
        EXPECT_EQ(evaluated, 0);  // release builds do not even evaluate the expression
        EXPECT_EQ(reports.Count(), 0);
    }
    PMR_ASSERT(++evaluated > 0);
    EXPECT_EQ(evaluated, kChecks ? 2 : 0);
    // Of one failing and one passing check, only the failing one may be counted, to the number
    // ReportCounter::Expected(1) gives for this build.
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/pmr_trace_XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the new directory's name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        file = dir + "/trace.txt";
    }
    void TearDown() override {
        // The file is unlinked even when a test never made it; that failure is ignored, and rmdir
        // then finds the directory empty.
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    std::string Contents() const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
    std::string file;
};

TEST_F(TraceTest, AppendsFormattedTextWithoutLineBreaks) {
    AppendTrace(file.c_str(), "%s", "a");
    AppendTrace(file.c_str(), "%s", "b");
    EXPECT_EQ(Contents(), "ab");
    AppendTrace(file.c_str(), "[%d]", 42);
    EXPECT_EQ(Contents(), "ab[42]");
}

TEST_F(TraceTest, LongLineIsCutTo255Bytes) {
    const std::string text(400, 'x');
    AppendTrace(file.c_str(), "%s", text.c_str());
    EXPECT_EQ(Contents(), text.substr(0, 255));
}

TEST_F(TraceTest, FileThatCannotBeOpenedIsSkipped) {
    AppendTrace((dir + "/missing/trace.txt").c_str(), "%s", "a");
    AppendTrace(dir.c_str(), "%s", "a");  // a directory
    // Nothing may be created on the way, so the missing directory must still be absent.
    EXPECT_EQ(access((dir + "/missing").c_str(), F_OK), -1);
}

TEST(Diagnostics, TypeSizeCheckPassesInThisBuild) { EXPECT_NO_THROW(PTypeSizeCheck()); }

}  // namespace
