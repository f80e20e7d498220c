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
// where the benchmark thread's CPU time tells nothing. PMR_BENCH_COLUMN("counter") adds a column
// to the tables: the median of that counter over the library benchmark's repetitions. The tables
// end with a legend of their columns, and with the lines that PMR_BENCH_NOTE adds (printed also
// where there is no table).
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

// Counters shown as columns of the ratio tables, for the library benchmark of each pair.
inline std::vector<std::string>& Columns() {
    static std::vector<std::string> columns;
    return columns;
}

inline bool AddColumn(std::string counter) {
    Columns().push_back(std::move(counter));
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

// The median of what a vector holds; 0 for none.
inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Forwards the aggregates (or the single run, without repetitions) to the console and keeps the
// CPU and the wall-clock time per iteration of every repetition, and its counters. Counters are
// printed beside their names rather than in columns: a tabular console starts a new header
// wherever the next benchmark has other counters, which interleaved repetitions make nearly every
// line.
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
                for (const auto& [counter, value] : run.counters) {
                    counters[key][counter].push_back(value.value);
                }
                if (run.repetitions <= 1) shown.push_back(run);
            }
        }
        for (Run& run : shown) PrintPlainly(&run);
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    Spread Of(const std::string& name, bool wallClock) const {
        Spread s;
        const auto& kept = wallClock ? wallTimes : times;
        auto it = kept.find(name);
        if (it == kept.end() || it->second.empty()) return s;
        const auto [low, high] = std::minmax_element(it->second.begin(), it->second.end());
        s.median = Median(it->second);
        s.low = *low;
        s.high = *high;
        s.repetitions = it->second.size();
        return s;
    }

    void PrintRatios() const {
        for (const bool wallClock : {false, true}) PrintRatios(wallClock);
        static const char* const kLegend[] = {
            "ms: the median over the repetitions of the milliseconds that one iteration takes, in",
            "    CPU time of the benchmark's thread (cpu) or in wall-clock time (wall)",
            "spread: the wider of the two ranges, (max - min) / median",
            "ratio: baseline time over library time: 1 is as fast as the baseline, 0.5 twice as",
            "       slow, 2 twice as fast",
        };
        if (!Pairs().empty() || !Notes().empty()) std::printf("\n");
        if (!Pairs().empty()) {
            for (const char* line : kLegend) std::printf("%s\n", line);
        }
        for (const std::string& line : Notes()) std::printf("%s\n", line.c_str());
    }

  private:
    void PrintRatios(bool wallClock) const {
        if (std::none_of(Pairs().begin(), Pairs().end(),
                         [&](const Pair& p) { return p.wallClock == wallClock; })) {
            return;
        }
        std::printf("\n%-34s %-30s %12s %12s %8s %8s", "library", "baseline",
                    wallClock ? "lib wall ms" : "lib cpu ms",
                    wallClock ? "base wall ms" : "base cpu ms", "spread", "ratio");
        for (const std::string& column : Columns()) std::printf(" %14s", column.c_str());
        std::printf("\n");
        for (const auto& [library, baseline, wall] : Pairs()) {
            if (wall != wallClock) continue;
            const Spread lib = Of(library, wallClock);
            const Spread base = Of(baseline, wallClock);
            if (lib.repetitions == 0 || base.repetitions == 0) continue;
            // The wider of the two relative ranges (max - min over the median).
            const double spread =
                std::max((lib.high - lib.low) / lib.median, (base.high - base.low) / base.median);
            std::printf("%-34s %-30s %12.3f %12.3f %7.1f%% %8.3f", library.c_str(),
                        baseline.c_str(), lib.median, base.median, spread * 100,
                        base.median / lib.median);
            for (const std::string& column : Columns()) {
                double value = 0;
                if (CounterOf(library, column, &value)) {
                    std::printf(" %14.3f", value);
                } else {
                    std::printf(" %14s", "-");
                }
            }
            std::printf("\n");
        }
    }

    // The median of a counter over a benchmark's repetitions; false when it has none.
    bool CounterOf(const std::string& name, const std::string& counter, double* median) const {
        const auto kept = counters.find(name);
        if (kept == counters.end()) return false;
        const auto values = kept->second.find(counter);
        if (values == kept->second.end()) return false;
        *median = Median(values->second);
        return true;
    }

    // The console prints a counter of time per item (an inverted rate) with a unit of seconds and
    // a k for thousands: 2513 ns per node as "ns/node=2.513ks". Such counters are printed here as
    // the plain numbers they are, after the others; a coefficient of variation stays a percentage.
    static void PrintPlainly(Run* run) {
        if (run->aggregate_unit == benchmark::kPercentage) return;
        std::string plain;
        for (auto it = run->counters.begin(); it != run->counters.end();) {
            if ((it->second.flags & benchmark::Counter::kInvert) == 0) {
                ++it;
                continue;
            }
            char text[96];
            std::snprintf(text, sizeof text, "%s%s=%.1f", plain.empty() ? "" : " ",
                          it->first.c_str(), it->second.value);
            plain += text;
            it = run->counters.erase(it);
        }
        if (plain.empty()) return;
        run->report_label = run->report_label.empty() ? plain : plain + " " + run->report_label;
    }

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> wallTimes;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;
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

#define PMR_BENCH_COLUMN(counter)                                                   \
    [[maybe_unused]] static const bool PMR_BENCH_CONCAT(pmrBenchColumn, __LINE__) = \
        ::pmr_bench::AddColumn(counter)

#define PMR_BENCH_NOTE(line)                                                      \
    [[maybe_unused]] static const bool PMR_BENCH_CONCAT(pmrBenchNote, __LINE__) = \
        ::pmr_bench::AddNote(line)

#define PMR_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return ::pmr_bench::Main(argc, argv); }
