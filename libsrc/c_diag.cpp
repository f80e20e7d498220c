// The debug report, the trace appender and the start-up check of the stored widths.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "c_diag.h"

namespace {
std::atomic<PAssertionHandler> assertionHandler{nullptr};

constexpr const char kAssertionTitle[] = "Assertion Failure.  Break into debugger?";
}  // namespace

PAssertionHandler SetAssertionHandler(PAssertionHandler handler) {
    return assertionHandler.exchange(handler);
}

void ReportAssertion(const char* path, int line) {
    char text[80];
    std::snprintf(text, sizeof text, "At line %d, file %s", line, path != nullptr ? path : "");
    if (PAssertionHandler handler = assertionHandler.load()) {
        handler(text, kAssertionTitle);
        return;
    }
    // No message box here: the report goes to standard error and the answer is "No".
    std::fprintf(stderr, "%s\n%s\n", kAssertionTitle, text);
}

void AppendTrace(const char* fileName, const char* format, ...) {
    if (fileName == nullptr || format == nullptr) return;
    int fd = ::open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) {
        size_t length = std::strlen(line);  // the formatted text, cut at 255 bytes
        ::lseek(fd, 0, SEEK_END);
        ssize_t written = ::write(fd, line, length);
        (void)written;  // errors of the trace write are not examined
    }
    ::close(fd);
}

PTypeSizeCheck::PTypeSizeCheck() {
    constexpr bool kWrongWidths = sizeof(int16_t) != 2 || sizeof(int32_t) != 4 ||
                                  sizeof(uint32_t) != 4 || sizeof(float) != 4 ||
                                  sizeof(int) != 4;
    static_assert(!kWrongWidths, "Type size constraint failure!");
    if (kWrongWidths) throw "Type size constraint failure!";
}
