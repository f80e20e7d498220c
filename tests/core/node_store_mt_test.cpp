// The slots of deleted nodes wait in their adb's store for the next node made there, under the
// adb's lock; once the store is gone, the last slot given back frees its slab from any thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "i_adb.h"
#include "i_node.h"
#include "p_engine.h"
#include "p_result.h"
#include "p_watchdog.h"

namespace {

constexpr int kDeleters = 3;
constexpr int kMade = 30000;
constexpr int kKeptAlone = 8;  // of every so many nodes made, one stays until after its adb

// Nodes handed from the thread that makes them to those that delete them.
class Handover {
  public:
    void Put(PNode* node) {
        std::lock_guard<std::mutex> hold(lock);
        nodes.push_back(node);
        ready.notify_one();
    }
    void Close() {
        std::lock_guard<std::mutex> hold(lock);
        closed = true;
        ready.notify_all();
    }
    // The next node, or null once closed and empty.
    PNode* Take() {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [this] { return closed || !nodes.empty(); });
        if (nodes.empty()) return nullptr;
        PNode* node = nodes.front();
        nodes.pop_front();
        return node;
    }

  private:
    std::mutex lock;
    std::condition_variable ready;
    std::deque<PNode*> nodes;
    bool closed = false;
};

TEST(NodeStoreThreadsTest, HostThreadsDeleteWhileTheAdbsThreadMakesAndAfterTheAdbIsGone) {
    Watchdog watchdog("node churn across threads");
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);

    Handover handover;
    std::vector<PNode*> keptAlone;
    std::thread maker([&] {
        for (int i = 0; i < kMade; ++i) {
            PNode* node = adb->CreateNode(("node " + std::to_string(i)).c_str(), nullptr);
            if (node == nullptr) break;
            if (i % kKeptAlone == 0) {
                keptAlone.push_back(node);
            } else {
                handover.Put(node);
            }
        }
        handover.Close();
    });
    std::vector<std::thread> deleters;
    for (int t = 0; t < kDeleters; ++t) {
        deleters.emplace_back([&] {
            while (PNode* node = handover.Take()) adb->DeleteNode(node);
        });
    }
    maker.join();
    for (std::thread& t : deleters) t.join();
    ASSERT_EQ(keptAlone.size(), static_cast<size_t>((kMade + kKeptAlone - 1) / kKeptAlone));

    // The nodes that nothing reaches outlive their adb; with their adb field cleared they go on
    // several threads at once, giving their slabs back as the last slot of each goes.
    EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
    for (PNode* node : keptAlone) static_cast<PNodeImp*>(node)->adb = nullptr;
    std::vector<std::thread> late;
    for (int t = 0; t < kDeleters; ++t) {
        late.emplace_back([&, t] {
            for (size_t i = t; i < keptAlone.size(); i += kDeleters) {
                static_cast<PNode_Imp*>(keptAlone[i])->Delete();
            }
        });
    }
    for (std::thread& t : late) t.join();
    VekFinalize(engine);
}

}  // namespace
