// The main of every benchmark executable: repetitions, randomly interleaved so that noise from
// other work on the machine falls on library and baseline alike, each benchmark's median and
// spread over its repetitions, and the ratio of every library benchmark to its baseline of the
// same run. Times are the thread's CPU time per iteration: on a machine shared with other work
// the wall-clock time also counts the time the benchmark waited for a core.
//
// PMR_BENCH_RATIO("library", "baseline") pairs two benchmarks by name (with their arguments,
// as in "BM_Name/6"); the ratio printed is the baseline's
// median time over the library's, so 1 means as fast as the baseline and 0.5 twice as slow.
// PMR_BENCH_WALL_RATIO does the same with wall-clock times, for work that other threads do,
// where the benchmark thread's CPU time tells nothing. The tables end with a legend of their
// columns, and with the lines that PMR_BENCH_NOTE adds.
// Command-line flags of Google Benchmark override the defaults set here.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pmr_bench {

struct Pair {
    std::string library;
    std::string baseline;
    bool wallClock;
};

inline std::vector<Pair>& Pairs() {
    static std::vector<Pair> pairs;
    return pairs;
}

inline bool AddPair(std::string library, std::string baseline, bool wallClock = false) {
    Pairs().push_back({std::move(library), std::move(baseline), wallClock});
    return true;
}

// Lines printed below the legend of the ratio tables, such as what one iteration does.
inline std::vector<std::string>& Notes() {
    static std::vector<std::string> notes;
    return notes;
}

inline bool AddNote(std::string line) {
    Notes().push_back(std::move(line));
    return true;
}

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
    size_t repetitions = 0;
};

// Forwards the aggregates (or the single run, without repetitions) to the console and keeps the
// CPU and the wall-clock time per iteration of every repetition. Counters are printed beside
// their names rather than in columns: a tabular console starts a new header wherever the next
// benchmark has other counters, which interleaved repetitions make nearly every line.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                shown.push_back(run);
            } else if (!run.error_occurred) {
                const auto& name = run.run_name;
                const std::string key =
                    name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
                const double toMs = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
                times[key].push_back(run.GetAdjustedCPUTime() * toMs);
                wallTimes[key].push_back(run.GetAdjustedRealTime() * toMs);
                if (run.repetitions <= 1) shown.push_back(run);
            }
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    Spread Of(const std::string& name, bool wallClock) const {
        Spread s;
        const auto& kept = wallClock ? wallTimes : times;
        auto it = kept.find(name);
        if (it == kept.end() || it->second.empty()) return s;
        std::vector<double> t = it->second;
        std::sort(t.begin(), t.end());
        const size_t n = t.size();
        s.median = n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
        s.low = t.front();
        s.high = t.back();
        s.repetitions = n;
        return s;
    }

    void PrintRatios() const {
        for (const bool wallClock : {false, true}) PrintRatios(wallClock);
        if (Pairs().empty()) return;
        static const char* const kLegend[] = {
            "ms: the median over the repetitions of the milliseconds that one iteration takes, in",
            "    CPU time of the benchmark's thread (cpu) or in wall-clock time (wall)",
            "spread: the wider of the two ranges, (max - min) / median",
            "ratio: baseline time over library time: 1 is as fast as the baseline, 0.5 twice as",
            "       slow, 2 twice as fast",
        };
        std::printf("\n");
        for (const char* line : kLegend) std::printf("%s\n", line);
        for (const std::string& line : Notes()) std::printf("%s\n", line.c_str());
    }

  private:
    void PrintRatios(bool wallClock) const {
        if (std::none_of(Pairs().begin(), Pairs().end(),
                         [&](const Pair& p) { return p.wallClock == wallClock; })) {
            return;
        }
        std::printf("\n%-34s %-30s %12s %12s %8s %8s\n", "library", "baseline",
                    wallClock ? "lib wall ms" : "lib cpu ms",
                    wallClock ? "base wall ms" : "base cpu ms", "spread", "ratio");
        for (const auto& [library, baseline, wall] : Pairs()) {
            if (wall != wallClock) continue;
            const Spread lib = Of(library, wallClock);
            const Spread base = Of(baseline, wallClock);
            if (lib.repetitions == 0 || base.repetitions == 0) continue;
            // The wider of the two relative ranges (max - min over the median).
            const double spread =
                std::max((lib.high - lib.low) / lib.median, (base.high - base.low) / base.median);
            std::printf("%-34s %-30s %12.3f %12.3f %7.1f%% %8.3f\n", library.c_str(),
                        baseline.c_str(), lib.median, base.median, spread * 100,
                        base.median / lib.median);
        }
    }

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> wallTimes;
};

inline int Main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    const auto given = [&](const char* flag) {
        return std::any_of(args.begin() + 1, args.end(),
                           [&](const char* a) { return std::string(a).rfind(flag, 0) == 0; });
    };
    if (!given("--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) {
        args.insert(args.begin() + 1, interleave.data());
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace pmr_bench

#define PMR_BENCH_CONCAT2(a, b) a##b
#define PMR_BENCH_CONCAT(a, b) PMR_BENCH_CONCAT2(a, b)
#define PMR_BENCH_RATIO(library, baseline)                                        \
    [[maybe_unused]] static const bool PMR_BENCH_CONCAT(pmrBenchPair, __LINE__) = \
        ::pmr_bench::AddPair(library, baseline)

#define PMR_BENCH_WALL_RATIO(library, baseline)                                   \
    [[maybe_unused]] static const bool PMR_BENCH_CONCAT(pmrBenchPair, __LINE__) = \
        ::pmr_bench::AddPair(library, baseline, true)

#define PMR_BENCH_NOTE(line)                                                      \
    [[maybe_unused]] static const bool PMR_BENCH_CONCAT(pmrBenchNote, __LINE__) = \
        ::pmr_bench::AddNote(line)

#define PMR_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return ::pmr_bench::Main(argc, argv); }
