// ReportCounter: while it lives, counts the debug reports made on any thread and keeps the last
// report's text and title instead of printing them. Release builds make no reports, so tests
// compare against kChecks.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "c_diag.h"

constexpr bool kChecks = PMR_CHECKS != 0;

class ReportCounter {
  public:
    ReportCounter() : previous(SetAssertionHandler(&Record)) { Reset(); }
    ~ReportCounter() { SetAssertionHandler(previous); }
    ReportCounter(const ReportCounter&) = delete;
    ReportCounter& operator=(const ReportCounter&) = delete;

    int Count() const { return count.load(); }
    // The number of reports a debug build makes for `reports` failed checks.
    static int Expected(int reports) { return kChecks ? reports : 0; }

    std::string LastText() const {
        std::lock_guard<std::mutex> hold(mutex);
        return lastText;
    }
    std::string LastTitle() const {
        std::lock_guard<std::mutex> hold(mutex);
        return lastTitle;
    }
    void Reset() {
        std::lock_guard<std::mutex> hold(mutex);
        count = 0;
        lastText.clear();
        lastTitle.clear();
    }

  private:
    static void Record(const char* text, const char* title) {
        std::lock_guard<std::mutex> hold(mutex);
        ++count;
        lastText = text;
        lastTitle = title;
    }

    static inline std::atomic<int> count{0};
    static inline std::mutex mutex;
    static inline std::string lastText;
    static inline std::string lastTitle;
    PAssertionHandler previous;
};
