// The library's diagnostics: the debug report, the trace appender and the start-up check of the
// stored widths. None of it is exported; hosts never include this header.
#pragma once

#include "p_base.h"

// Reports a failed check: the text "At line %d, file %s" (at most 79 characters) under the
// title "Assertion Failure.  Break into debugger?". The call goes on afterwards. The build names
// sources relative to the project root, so the text keeps file and line wherever it lies.
void ReportAssertion(const char* path, int line);

// Tests observe reports through a handler; null restores the standard report to stderr.
using PAssertionHandler = void (*)(const char* text, const char* title);
PAssertionHandler SetAssertionHandler(PAssertionHandler handler);

// Appends one formatted line (at most 255 bytes, no line break added) to a file.
void AppendTrace(const char* fileName, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Constructed once when the library is loaded, before the start-up records: refuses to run when
// the widths on which the stored formats rest (16-bit short; 32-bit int, long and float) differ.
class PTypeSizeCheck {
  public:
    PTypeSizeCheck();
};
