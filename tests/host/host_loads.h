// What the host tests need of an asynchronous loader: an observer that counts what it hears, and
// the host's side of a load, the file's bytes pushed in as the loader takes them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "p_load.h"
#include "p_restore.h"
#include "p_result.h"

// Counts the nodes loaded and the LoadDone calls, and keeps the last result.
class CountingObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return 0; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override { ++nodes; }
    void LoadDone(int32_t result, PAdb*) override {
        lastResult = result;
        ++loadDone;
    }
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueSkip; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return 0; }

    std::atomic<int> nodes{0};
    std::atomic<int> loadDone{0};
    std::atomic<int32_t> lastResult{-1};
};

// Pushes the whole file into the loader, in pieces of whatever it has free, then ends the input.
// False when a write is refused or the loader has not taken every byte within 30 seconds.
inline bool PushAll(PRestoreAdb* loader, const std::vector<uint8_t>& file) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t at = 0;
    while (at < file.size() && std::chrono::steady_clock::now() < limit) {
        int n = std::min<int>(loader->GetFreeSpace(), static_cast<int>(file.size() - at));
        if (n <= 0) {
            std::this_thread::yield();
            continue;
        }
        if (loader->Write(file.data() + at, &n) != kOk) return false;
        at += static_cast<size_t>(n);
    }
    int end = -1;
    loader->Write(nullptr, &end);  // 210 when the load has already ended
    return at == file.size();
}
