// Definitions every file of the library uses: exported-symbol marking and debug checks. Hosts
// include it through the other headers; it declares nothing a host could fail to link.
#pragma once

#include <cstdint>

#define PMR_EXPORT __attribute__((visibility("default")))

#ifndef PMR_CHECKS
#define PMR_CHECKS 0
#endif

// PMR_ASSERT(cond): debug builds report a false condition and go on; release builds do not even
// evaluate the expression (it stays an unevaluated operand, so what it names counts as used). Only
// the library's own debug builds define PMR_CHECKS, so the report function is declared for them
// alone: it is not exported.
#if PMR_CHECKS
void ReportAssertion(const char* path, int line);
#define PMR_ASSERT(cond) ((cond) ? (void)0 : ReportAssertion(__FILE__, __LINE__))
#else
#define PMR_ASSERT(cond) ((void)sizeof(!(cond)))
#endif
