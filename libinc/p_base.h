// Definitions every file of the library uses: exported-symbol marking and debug checks.
#pragma once

#include <cstdint>

#define PMR_EXPORT __attribute__((visibility("default")))

// Reports a failed check: the text "At line %d, file %s" under the title
// "Assertion Failure.  Break into debugger?". The call goes on afterwards.
void ReportAssertion(const char* path, int line);

// Tests observe reports through a handler; null restores the standard report to stderr.
using PAssertionHandler = void (*)(const char* text, const char* title);
PAssertionHandler SetAssertionHandler(PAssertionHandler handler);

// Appends one formatted line (at most 255 bytes, no line break added) to a file.
void AppendTrace(const char* fileName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#ifndef PMR_CHECKS
#define PMR_CHECKS 0
#endif

// PMR_ASSERT(cond): debug builds report a false condition and go on; release builds do not even
// evaluate the expression.
#if PMR_CHECKS
#define PMR_ASSERT(cond) ((cond) ? (void)0 : ReportAssertion(__FILE__, __LINE__))
#else
#define PMR_ASSERT(cond) ((void)0)
#endif

// Constructed once when the library is loaded, before the start-up records: refuses to run when
// the widths on which the stored formats rest (16-bit short; 32-bit int, long and float) differ.
class PTypeSizeCheck {
public:
    PTypeSizeCheck();
};
