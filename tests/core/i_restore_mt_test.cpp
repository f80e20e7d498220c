// The asynchronous loader, first over a scripted load: the engine given to the loader is a fake
// whose LoadAdb reads the loader's input stream as a test says, so every state of the loader, its
// input stream and its Release can be reached on purpose. Then over the engine's own load, with
// saved and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "c_str.h"
#include "c_val.h"
#include "i_eng.h"
#include "i_restore.h"
#include "p_adb.h"
#include "p_adb_fakes.h"
#include "p_ending_thread.h"
#include "p_engine.h"
#include "p_fake_engine.h"
#include "p_file_words.h"
#include "p_flag.h"
#include "p_load.h"
#include "p_report_counter.h"
#include "p_restore.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "p_stream.h"
#include "p_watchdog.h"
#include "posal.h"
#include "var_str.h"

namespace {

// Only turns a hang into a failure; nothing waits for it to pass.
constexpr auto kHang = std::chrono::seconds(30);

using Bytes = std::vector<uint8_t>;

// An observer that records LoadDone, may run a hook inside it, inside UserData or inside the
// first NodeLoaded, counts the callbacks begun, and lets the test wait until LoadDone has
// returned.
class Observer final : public PLoadObserver {
  public:
    struct Done {
        int32_t result;
        PAdb* adb;
        bool listed;  // whether the engine listed the adb at the call
    };

    int32_t UserData(const void*, int32_t) override {
        ++begun;
        if (onUserData) onUserData();
        return kOk;
    }
    void AdbLoaded(PAdb*) override { ++begun; }
    void NodeLoaded(PNode*) override {
        ++begun;
        if (++nodes == 1 && onFirstNodeLoaded) onFirstNodeLoaded();
    }
    void LoadDone(int32_t result, PAdb* adb) override {
        ++begun;
        bool listed = false;
        if (engine != nullptr) {
            engine->Lock();
            listed = engine->adbs.Find(adb) >= 0;
            engine->Unlock();
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            calls.push_back({result, adb, listed});
        }
        if (onLoadDone) onLoadDone();
        std::lock_guard<std::mutex> hold(lock);
        ++returned;
        wake.notify_all();
    }
    int32_t ChooseValueStore(const PLspvInfo*) override {
        ++begun;
        ++choices;
        return choice;
    }
    // Reads the value whole.
    int32_t ReadValue(const PLspvInfo*, PStream* window) override {
        ++begun;
        Bytes value;
        uint8_t piece[1000];
        for (int32_t got = 0; window->Read(piece, sizeof piece, &got) == kOk && got > 0;) {
            value.insert(value.end(), piece, piece + got);
        }
        handed.push_back(value);
        return kOk;
    }

    bool AwaitLoadDone(int times = 1) {
        std::unique_lock<std::mutex> hold(lock);
        return wake.wait_for(hold, kHang, [&] { return returned >= times; });
    }
    std::vector<Done> Calls() {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    int Returned() {
        std::lock_guard<std::mutex> hold(lock);
        return returned;
    }

    std::function<void()> onUserData;
    std::function<void()> onFirstNodeLoaded;
    std::function<void()> onLoadDone;
    std::atomic<int> begun{0};     // callbacks begun
    PEngineImp* engine = nullptr;  // when set, LoadDone asks it whether it lists the adb
    int32_t choice = kValueSkip;   // the answer to ChooseValueStore
    int choices = 0;               // on the loader's thread; read once the load has ended
    std::vector<Bytes> handed;     // what ReadValue read, likewise

  private:
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Done> calls;
    int returned = 0;
    int nodes = 0;  // on the loader's thread
};

// Stands for a loaded adb; never touched.
int loadedStandIn;
PAdb* const kLoaded = reinterpret_cast<PAdb*>(&loadedStandIn);

// Reads the stream in pieces of the given sizes (in turn) until it answers 212.
int32_t ReadToEnd(PStream* source, Bytes* got, std::vector<int32_t> pieces = {4096}) {
    std::vector<uint8_t> piece(*std::max_element(pieces.begin(), pieces.end()));
    for (size_t turn = 0;; ++turn) {
        int32_t delivered = -1;
        const int32_t rc = source->Read(piece.data(), pieces[turn % pieces.size()], &delivered);
        if (rc != kOk) return rc;
        got->insert(got->end(), piece.begin(), piece.begin() + delivered);
    }
}

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return bytes;
}

// Writes all bytes in pieces of at most `piece` (0: whatever is free), waiting for room as a host
// does, by asking again. False when the room never came.
bool Feed(PRestoreAdb* loader, const Bytes& bytes, int piece) {
    const auto limit = std::chrono::steady_clock::now() + kHang;
    size_t at = 0;
    while (at < bytes.size()) {
        const int free = loader->GetFreeSpace();
        if (free < 0) return false;
        int n = std::min<int>(piece > 0 ? std::min(piece, free) : free,
                              static_cast<int>(bytes.size() - at));
        if (n == 0) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::yield();
            continue;
        }
        if (loader->Write(bytes.data() + at, &n) != kOk || n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Ends the input. A complete file may have loaded before the end of input comes, which is then
// refused with 210.
bool EndInput(PRestoreAdb* loader) {
    int end = -1;
    const int result = loader->Write(nullptr, &end);
    return result == kOk || result == kWriteFailed;
}

// Waits for IsDone by asking it, as a host polls: nothing else orders the loader's publication
// of the adb before the host's reading of it.
bool AwaitDone(PRestoreAdb* loader) {
    const auto limit = std::chrono::steady_clock::now() + kHang;
    while (loader->IsDone() == 0) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// An OS layer that is the library's but for NewThread, which starts nothing.
class NoThreadOsal final : public Posal {
  public:
    explicit NoThreadOsal(Posal* real) : real(real) {}
    int Release() override { return kOk; }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override { return real->Describe(out); }
    int Reserved1(int32_t argument) override { return real->Reserved1(argument); }
    void Reserved2(int32_t argument) override { real->Reserved2(argument); }
    void* MemCopy(void* dst, const void* src, int n) override { return real->MemCopy(dst, src, n); }
    int StrLen(const char* text) override { return real->StrLen(text); }
    char* StrCopy(char* dst, const char* src) override { return real->StrCopy(dst, src); }
    int StrCompare(const char* a, const char* b) override { return real->StrCompare(a, b); }
    char* StrAppend(char* dst, const char* src) override { return real->StrAppend(dst, src); }
    POsFile* OpenFile(const PStr& path, int random, int writable) override {
        return real->OpenFile(path, random, writable);
    }
    POsFile* NewFile(const PStr& name, int flags) override { return real->NewFile(name, flags); }
    int RemoveFile(const PStr& path) override { return real->RemoveFile(path); }
    POsMutex* NewMutex() override { return real->NewMutex(); }
    POsSemaphore* NewSemaphore(int maximum) override { return real->NewSemaphore(maximum); }
    POsEvent* NewEvent() override { return real->NewEvent(); }
    POsThreadCtrl* NewThread(POsThread*) override { return nullptr; }
    POsThreadCtrl* CurrentThread() override { return real->CurrentThread(); }
    POsDirEnum* NewDirEnum(const PStr& pattern) override { return real->NewDirEnum(pattern); }

  private:
    Posal* real;
};

class RestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
    }
    void TearDown() override { VekFinalize(engine); }

    // A loader over the fake engine, which runs `load`.
    PRestoreAdb* Start(FakeEngine::Load load, PLoadObserver* observer) {
        fake.load = std::move(load);
        PRestoreAdb* loader = nullptr;
        EXPECT_EQ(PRestoreAdbImp::Start(&fake, kReserved, observer, &loader), kOk);
        return loader;
    }

    static constexpr int32_t kReserved = 0x5EED;
    PEngine* engine = nullptr;
    FakeEngine fake;
};

TEST_F(RestoreTest, ReleaseOfAFreshLoaderEndsTheInputAndWaitsForTheLoad) {
    Observer observer;
    PRestoreAdb* loader = Start(
        [](int32_t, PStream* source, int, PLoadObserver*, PAdb**) -> int {
            Bytes got;
            return ReadToEnd(source, &got);
        },
        &observer);
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->GetFreeSpace(), 8192);
    EXPECT_EQ(loader->IsDone(), 0);
    EXPECT_EQ(loader->GetAdb(), nullptr);
    loader->Release();
    // The load was waiting for bytes; Release returned only after its LoadDone.
    ASSERT_EQ(observer.Returned(), 1);
    EXPECT_EQ(observer.Calls()[0].result, kEndOfData);
    EXPECT_EQ(observer.Calls()[0].adb, nullptr);
}

// Pieces of 1, 7, 4096 and whatever is free, read by the load in sizes that straddle them and
// the buffer's end: the bytes come in order, and the adb is published with the done flag.
TEST_F(RestoreTest, LoadReadsEveryPieceInOrderAndPublishesItsAdb) {
    const Bytes file = Pattern(50000);
    for (const int piece : {1, 7, 4096, 0}) {
        SCOPED_TRACE(piece);
        Observer observer;
        Bytes got;
        int32_t position = -1;
        int32_t reservedSeen = 0;
        int modeSeen = -1;
        int32_t answerSeen = 0;
        PRestoreAdb* loader = Start(
            [&](int32_t reserved, PStream* source, int mode, PLoadObserver* seen,
                PAdb** out) -> int {
                reservedSeen = reserved;
                modeSeen = mode;
                // The load's callbacks reach the host's observer.
                answerSeen = seen != nullptr ? seen->ChooseValueStore(nullptr) : -1;
                if (ReadToEnd(source, &got, {3, 1000, 9000, 8192}) != kEndOfData) return kAbsent;
                position = source->Tell();
                *out = kLoaded;
                return kOk;
            },
            &observer);
        ASSERT_NE(loader, nullptr);
        ASSERT_TRUE(Feed(loader, file, piece));
        ASSERT_TRUE(EndInput(loader));
        ASSERT_TRUE(AwaitDone(loader));
        EXPECT_EQ(loader->GetAdb(), kLoaded);
        EXPECT_EQ(loader->GetFreeSpace(), -1);
        int n = 5;
        EXPECT_EQ(loader->Write(file.data(), &n), kWriteFailed);
        EXPECT_EQ(n, 0);
        n = -1;
        EXPECT_EQ(loader->Write(nullptr, &n), kWriteFailed);

        ASSERT_TRUE(observer.AwaitLoadDone());
        loader->Release();
        EXPECT_EQ(got, file);
        EXPECT_EQ(position, static_cast<int32_t>(file.size()));
        EXPECT_EQ(reservedSeen, kReserved);
        EXPECT_EQ(modeSeen, 0);
        EXPECT_EQ(answerSeen, kValueSkip);
        EXPECT_EQ(observer.choices, 1);
        ASSERT_EQ(observer.Calls().size(), 1u);
        EXPECT_EQ(observer.Calls()[0].result, kOk);
        EXPECT_EQ(observer.Calls()[0].adb, kLoaded);
    }
}

TEST_F(RestoreTest, InputStreamIsAReadOnlyLeafThatDoesNotMove) {
    struct Seen {
        PSource* source;
        int32_t info;
        PStreamInfo described;
        int32_t setUnderlying;
        PStream* underlying;
        int32_t flush;
        int32_t write;
        int32_t taken;
        int32_t readNothing;
        int32_t tellAfterFive;
        int32_t seeks[6];
        int32_t shortRead;
        int32_t shortCount;
        int32_t endRead;
        int32_t endCount;
    } seen{};
    ReportCounter reports;
    Observer observer;
    PRestoreAdb* loader = Start(
        [&](int32_t, PStream* s, int, PLoadObserver*, PAdb**) -> int {
            seen.source = s->GetSource();
            seen.info = s->GetInfo(&seen.described);
            seen.setUnderlying = s->SetUnderlying(s);
            seen.underlying = s->GetUnderlying();
            seen.flush = s->Flush();
            seen.taken = -1;
            seen.write = s->Write("x", 1, &seen.taken);
            uint8_t buffer[16];
            int32_t got = -1;
            seen.readNothing = s->Read(buffer, 0, &got);
            s->Release();  // the loader's: the stream stays usable
            s->Read(buffer, 5, &got);
            seen.tellAfterFive = s->Tell();
            const int32_t seeks[6][2] = {{5, 0}, {0, 2}, {0, 0}, {6, 0}, {1, 2}, {0, 1}};
            for (int i = 0; i < 6; ++i) seen.seeks[i] = s->Seek(seeks[i][0], seeks[i][1]);
            // Three bytes are left when the input ends: a read of ten gets them.
            seen.shortRead = s->Read(buffer, 10, &seen.shortCount);
            seen.endRead = s->Read(buffer, 10, &seen.endCount);
            return kEndOfData;
        },
        &observer);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(Feed(loader, Pattern(8), 0));
    ASSERT_TRUE(EndInput(loader));
    ASSERT_TRUE(observer.AwaitLoadDone());
    loader->Release();

    EXPECT_EQ(seen.source, nullptr);
    EXPECT_EQ(seen.info, kOk);
    EXPECT_EQ(seen.described.writable, 0);
    EXPECT_EQ(seen.described.seekable, 0);
    EXPECT_EQ(seen.described.size, -1);
    EXPECT_EQ(seen.setUnderlying, kAbsent);
    EXPECT_EQ(seen.underlying, nullptr);
    EXPECT_EQ(seen.flush, kOk);
    EXPECT_EQ(seen.write, kNotImplemented);
    EXPECT_EQ(seen.taken, 0);
    EXPECT_EQ(seen.readNothing, kOk);
    EXPECT_EQ(seen.tellAfterFive, 5);
    // Only the seeks that stay where the stream is pass; the others are refused.
    const int32_t expected[6] = {kOk, kOk, kAbsent, kAbsent, kAbsent, kAbsent};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(seen.seeks[i], expected[i]) << "seek " << i;
    EXPECT_EQ(seen.shortRead, kOk);
    EXPECT_EQ(seen.shortCount, 3);
    EXPECT_EQ(seen.endRead, kEndOfData);
    EXPECT_EQ(seen.endCount, 0);
    // Flush, Write and the four refused seeks.
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(6));
}

// Every form of Write on one loader whose load reads nothing until the table is through.
TEST_F(RestoreTest, WriteStoresWhatFitsAndRefusesFaultyArguments) {
    ReportCounter reports;
    Observer observer;
    Flag go;
    Bytes got;
    PRestoreAdb* loader = Start(
        [&](int32_t, PStream* source, int, PLoadObserver*, PAdb** out) -> int {
            if (!go.WaitAtMost(kHang)) return kAbsent;
            ReadToEnd(source, &got);
            *out = kLoaded;
            return kOk;
        },
        &observer);
    ASSERT_NE(loader, nullptr);
    const Bytes data = Pattern(9000);
    struct Case {
        const char* what;
        bool withData;
        int length;
        int32_t result;
        int stored;
        int free;
        int reports;
    };
    const Case cases[] = {
        {"ten bytes", true, 10, kOk, 10, 8182, 0},
        {"null data, positive length", false, 5, kAbsent, 0, 8182, 1},
        {"negative length", true, -2, kAbsent, 0, 8182, 1},
        {"-1 with data is no end of input", true, -1, kAbsent, 0, 8182, 1},
        {"null data, no bytes", false, 0, kOk, 0, 8182, 0},
        {"no bytes", true, 0, kOk, 0, 8182, 0},
        {"more than is free", true, 9000, kOk, 8182, 0, 1},
        {"end of input", false, -1, kOk, 0, 0, 0},
        {"bytes after the end of input", true, 5, kAbsent, 0, 0, 1},
        {"end of input again", false, -1, kOk, 0, 0, 0},
    };
    int expectedReports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int length = c.length;
        EXPECT_EQ(loader->Write(c.withData ? data.data() : nullptr, &length), c.result);
        EXPECT_EQ(length, c.stored);
        EXPECT_EQ(loader->GetFreeSpace(), c.free);
        EXPECT_EQ(loader->IsDone(), 0);
        expectedReports += c.reports;
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(expectedReports));
        // The loader reports the host's fault; the ring buffer behind it never sees one.
        if (c.reports > 0 && kChecks) {
            EXPECT_NE(reports.LastText().find("core/src/i_restore.cpp"), std::string::npos)
                << reports.LastText();
        }
    }
    EXPECT_EQ(loader->Write(data.data(), nullptr), kAbsent);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(expectedReports + 1));

    go.Raise();
    ASSERT_TRUE(observer.AwaitLoadDone());
    EXPECT_EQ(loader->GetAdb(), kLoaded);
    loader->Release();
    Bytes stored(data.begin(), data.begin() + 10);
    stored.insert(stored.end(), data.begin(), data.begin() + 8182);
    EXPECT_EQ(got, stored);
}

TEST_F(RestoreTest, NoLoaderWhenNoThreadCanStart) {
    Observer observer;
    NoThreadOsal osal(GetGlobalOsal());
    Posal* real = GetGlobalOsal();
    SetGlobalOsal(&osal);
    ReportCounter reports;
    auto* poison = reinterpret_cast<PRestoreAdb*>(&osal);
    PRestoreAdb* loader = poison;
    const int result = engine->NewRestoreAdb(0, &observer, &loader);
    SetGlobalOsal(real);
    EXPECT_EQ(result, kAbsent);
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    EXPECT_EQ(observer.Returned(), 0);

    EXPECT_EQ(engine->NewRestoreAdb(0, &observer, nullptr), kAbsent);
}

// Each state in which a host may release a loader, many times over: Release returns only after
// the observer's last LoadDone has returned, and (under the sanitizers) nothing is used after it
// is freed or leaked.
TEST_F(RestoreTest, ReleaseInEveryStateWaitsForTheThread) {
    enum State { kLoading, kHoldingBytes, kInputEnded, kDone, kInsideLoadDone };
    const Bytes bytes = Pattern(3000);
    for (const State state : {kLoading, kHoldingBytes, kInputEnded, kDone, kInsideLoadDone}) {
        SCOPED_TRACE(state);
        for (int round = 0; round < 200; ++round) {
            Observer observer;
            Flag entered;
            Flag leave;
            if (state == kInsideLoadDone) {
                observer.onLoadDone = [&] {
                    entered.Raise();
                    leave.WaitAtMost(kHang);
                };
            }
            PRestoreAdb* loader = Start(
                [](int32_t, PStream* source, int, PLoadObserver*, PAdb**) -> int {
                    Bytes got;
                    return ReadToEnd(source, &got, {100});
                },
                &observer);
            ASSERT_NE(loader, nullptr);
            if (state != kLoading) {
                ASSERT_TRUE(Feed(loader, bytes, 0));
            }
            if (state >= kInputEnded) {
                ASSERT_TRUE(EndInput(loader));
            }
            if (state == kDone) {
                ASSERT_TRUE(observer.AwaitLoadDone());
            }
            std::thread opener;
            if (state == kInsideLoadDone) {
                ASSERT_TRUE(entered.WaitAtMost(kHang));
                EXPECT_EQ(loader->IsDone(), 1);
                opener = std::thread([&] { leave.Raise(); });
            }
            loader->Release();
            EXPECT_EQ(observer.Returned(), 1);
            if (opener.joinable()) opener.join();
        }
    }
}

// A Release from inside the second LoadDone, on the loader's own thread: the thread frees the
// loader once it is done.
TEST_F(RestoreTest, ReleaseFromInsideLoadDoneLeavesTheFreeingToTheThread) {
    for (int round = 0; round < 300; ++round) {
        Observer observer;
        Flag ended;
        PRestoreAdb* loader = nullptr;
        Flag started;
        observer.onLoadDone = [&] {
            started.WaitAtMost(kHang);
            RaiseAtThreadEnd(&ended);
            EXPECT_EQ(loader->IsDone(), 1);
            EXPECT_EQ(loader->GetAdb(), kLoaded);
            loader->Release();
        };
        loader = Start(
            [](int32_t, PStream* source, int, PLoadObserver*, PAdb** out) -> int {
                Bytes got;
                ReadToEnd(source, &got);
                *out = kLoaded;
                return kOk;
            },
            &observer);
        ASSERT_NE(loader, nullptr);
        started.Raise();
        ASSERT_TRUE(Feed(loader, Pattern(100), 0));
        ASSERT_TRUE(EndInput(loader));
        ASSERT_TRUE(ended.WaitAtMost(kHang));
        EXPECT_EQ(observer.Returned(), 1);
    }
}

// A Release from a callback during the load, before the host ended the input, ends it: the load
// reads what is left, fails, and the thread frees the loader after its LoadDone.
TEST_F(RestoreTest, ReleaseFromACallbackDuringTheLoadEndsTheInput) {
    for (int round = 0; round < 300; ++round) {
        Observer observer;
        Flag ended;
        PRestoreAdb* loader = nullptr;
        Flag started;
        Bytes got;
        observer.onUserData = [&] {
            started.WaitAtMost(kHang);
            RaiseAtThreadEnd(&ended);
            loader->Release();
        };
        loader = Start(
            [&](int32_t, PStream* source, int, PLoadObserver* seen, PAdb**) -> int {
                uint8_t header[4];
                int32_t n = 0;
                if (source->Read(header, 4, &n) != kOk) return kAbsent;
                seen->UserData(nullptr, 0);
                return ReadToEnd(source, &got);
            },
            &observer);
        ASSERT_NE(loader, nullptr);
        started.Raise();
        ASSERT_TRUE(Feed(loader, Pattern(4), 0));
        ASSERT_TRUE(ended.WaitAtMost(kHang));
        ASSERT_EQ(observer.Calls().size(), 1u);
        EXPECT_EQ(observer.Calls()[0].result, kEndOfData);
        EXPECT_EQ(observer.Calls()[0].adb, nullptr);
    }
}

// A graph of `nodes` named nodes in a chain, each with a property and a link to a node far
// away, saved (through the compression module when `level` is above 0).
Bytes SavedGraph(PEngine* engine, int nodes, int level = 0) {
    PAdb* adb = nullptr;
    EXPECT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    std::vector<PNode*> made;
    for (int i = 0; i < nodes; ++i) {
        made.push_back(adb->CreateNode(PStr(("node " + std::to_string(i)).c_str()), nullptr));
        PVal value;
        value.SetInt(i * 3);
        made.back()->SetProperty("n", value);
        if (i > 0) adb->Link(made[i - 1], made[i], 0.25f * i);
    }
    for (int i = 0; i < nodes; ++i) adb->LinkInt(made[i], made[(i * 7 + 3) % nodes], i);
    adb->SetRootNode(0, made[0]);
    adb->SetUserData("user", 4);
    StoreStream target;
    if (level > 0) {
        EXPECT_EQ(adb->SaveFiltered(&target, NewEncoder(engine, level), 0), kOk);
    } else {
        EXPECT_EQ(adb->Save(&target, 0), kOk);
    }
    engine->ReleaseAdb(adb);
    return target.bytes;
}

Bytes Resaved(PAdb* adb) {
    StoreStream target;
    EXPECT_EQ(adb->Save(&target, 0), kOk);
    return target.bytes;
}

class RestoreFileTest : public RestoreTest {
  protected:
    PEngineImp* Engine() { return static_cast<PEngineImp*>(engine); }
    int Listed() {
        Engine()->Lock();
        const int count = Engine()->adbs.Count();
        Engine()->Unlock();
        return count;
    }
    PRestoreAdb* NewLoader(Observer* observer) {
        observer->engine = Engine();
        PRestoreAdb* loader = nullptr;
        EXPECT_EQ(engine->NewRestoreAdb(0, observer, &loader), kOk);
        return loader;
    }
    // An adb X of the engine's with one root node, watched by `monitor` (a pre-monitor when `pre`
    // is 1).
    PAdb* WatchedAdb(PAdbMonitor* monitor, int32_t pre, PNode** node) {
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
        *node = adb->CreateNode("watched", nullptr);
        adb->SetRootNode(0, *node);
        adb->GetAdvanced()->AddMonitor(monitor, pre);
        return adb;
    }
    // Loads the file on the calling thread; answers the adb.
    PAdb* LoadHere(const Bytes& file, Observer* observer) {
        StoreStream source;
        source.bytes = file;
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->LoadAdb(0, &source, 0, observer, &adb), kOk);
        return adb;
    }
    // Once the threads of the loaders released without waiting have freed them: each observer
    // has heard no callback begin since its loader's Release (paired with the count it had then),
    // and the engine lists `listed` adbs, which then go.
    void ExpectQuietAfterRelease(const std::vector<std::pair<Observer*, int>>& begun, int listed) {
        PRestoreAdbImp::AwaitReleasedLoaders();
        for (const auto& [observer, atRelease] : begun) EXPECT_EQ(observer->begun, atRelease);
        EXPECT_EQ(Listed(), listed);
        Engine()->ReleaseAllAdbs();
    }
    // A loader fed the whole file, its input ended.
    PRestoreAdb* FedLoader(Observer* observer, const Bytes& file) {
        PRestoreAdb* loader = NewLoader(observer);
        EXPECT_NE(loader, nullptr);
        EXPECT_TRUE(Feed(loader, file, 0));
        EXPECT_TRUE(EndInput(loader));
        return loader;
    }
};

// Changes the node under its adb's lock, so that the adb's monitors run.
void Change(PNode* node) {
    PVal value;
    value.SetInt(1);
    EXPECT_EQ(node->SetProperty("changed", value), kOk);
}

TEST_F(RestoreFileTest, FileInAnyPiecesLoadsAndIsHeardTwice) {
    const Bytes file = SavedGraph(engine, 600);
    ASSERT_GT(file.size(), 3u * 8192);
    for (const int piece : {1, 7, 4096, 0}) {
        SCOPED_TRACE(piece);
        Observer observer;
        PRestoreAdb* loader = NewLoader(&observer);
        ASSERT_NE(loader, nullptr);
        EXPECT_EQ(loader->GetFreeSpace(), 8192);
        EXPECT_EQ(loader->IsDone(), 0);
        EXPECT_EQ(loader->GetAdb(), nullptr);
        ASSERT_TRUE(Feed(loader, file, piece));
        ASSERT_TRUE(EndInput(loader));
        ASSERT_TRUE(AwaitDone(loader));
        PAdb* adb = loader->GetAdb();
        ASSERT_NE(adb, nullptr);
        ASSERT_TRUE(observer.AwaitLoadDone(2));
        loader->Release();
        const auto calls = observer.Calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.result, kOk);
            EXPECT_EQ(call.adb, adb);
        }
        EXPECT_FALSE(calls[0].listed);  // inside the load, before the engine lists it
        EXPECT_TRUE(calls[1].listed);
        EXPECT_EQ(Resaved(adb), file);
        EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
    }
}

TEST_F(RestoreFileTest, TypedFileLoadsOnceTheInputHasEnded) {
    const Bytes plain = SavedGraph(engine, 300);
    const Bytes packed = SavedGraph(engine, 300, 6);
    ASSERT_LT(packed.size(), plain.size());
    Observer observer;
    PRestoreAdb* loader = NewLoader(&observer);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(Feed(loader, packed, 0));
    ASSERT_TRUE(EndInput(loader));
    ASSERT_TRUE(observer.AwaitLoadDone(2));
    PAdb* adb = loader->GetAdb();
    ASSERT_NE(adb, nullptr);
    loader->Release();
    EXPECT_EQ(Resaved(adb), plain);
}

// Cut anywhere, from before the header to the last byte: the load ends with 212 once the input
// has ended, is heard once, and lists nothing.
TEST_F(RestoreFileTest, FileCutShortEndsWith212) {
    const Bytes file = SavedGraph(engine, 50);
    for (const size_t cut : {size_t{0}, size_t{11}, file.size() / 2, file.size() - 1}) {
        SCOPED_TRACE(cut);
        Observer observer;
        PRestoreAdb* loader = NewLoader(&observer);
        ASSERT_NE(loader, nullptr);
        ASSERT_TRUE(Feed(loader, Bytes(file.begin(), file.begin() + cut), 0));
        ASSERT_TRUE(EndInput(loader));
        ASSERT_TRUE(observer.AwaitLoadDone());
        EXPECT_EQ(loader->IsDone(), 1);
        EXPECT_EQ(loader->GetAdb(), nullptr);
        EXPECT_EQ(loader->GetFreeSpace(), -1);
        int n = 1;
        EXPECT_EQ(loader->Write(file.data(), &n), kWriteFailed);
        loader->Release();
        ASSERT_EQ(observer.Calls().size(), 1u);
        EXPECT_EQ(observer.Calls()[0].result, kEndOfData);
        EXPECT_EQ(observer.Calls()[0].adb, nullptr);
        EXPECT_EQ(Listed(), 0);
    }
}

// The load ends as soon as it has the header's words, with the input still open.
TEST_F(RestoreFileTest, BadMagicEndsTheLoadAfterTheHeader) {
    Bytes header = FileWords().Header(6, 0).bytes;
    header[0] ^= 0xFF;
    Observer observer;
    PRestoreAdb* loader = NewLoader(&observer);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(Feed(loader, header, 0));
    ASSERT_TRUE(observer.AwaitLoadDone());
    int n = 4;
    EXPECT_EQ(loader->Write(header.data(), &n), kWriteFailed);
    EXPECT_EQ(n, 0);
    loader->Release();
    ASSERT_EQ(observer.Calls().size(), 1u);
    EXPECT_EQ(observer.Calls()[0].result, kBadMagic);
}

// The input stream cannot seek, so a file whose body flows around fixed blocks is refused
// instead of being read from the wrong places.
TEST_F(RestoreFileTest, FileWithFixedBlocksIsRefused) {
    FileWords f;
    f.Header(6, 0).Int(0).Int(1).Int(10240).Int(100).Int(1).Int(1).Root(6, {}).End().Int(1).End();
    Observer observer;
    PRestoreAdb* loader = NewLoader(&observer);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(Feed(loader, f.bytes, 0));
    ASSERT_TRUE(EndInput(loader));
    ASSERT_TRUE(observer.AwaitLoadDone());
    EXPECT_EQ(loader->GetAdb(), nullptr);
    loader->Release();
    ASSERT_EQ(observer.Calls().size(), 1u);
    EXPECT_EQ(observer.Calls()[0].result, kAbsent);
    EXPECT_EQ(Listed(), 0);
}

// The values of SavedValues: one longer than the ring buffer, one short.
const std::vector<std::pair<const char*, std::string>>& Values() {
    static const std::vector<std::pair<const char*, std::string>> values = {
        {"doc", std::string(20000, 'v')}, {"note", "short"}};
    return values;
}

// A root node holding Values() as owned stream values, saved (through the compression module
// when `level` is above 0).
Bytes SavedValues(PEngine* engine, int level = 0) {
    PAdb* adb = nullptr;
    EXPECT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    PNode* node = adb->CreateNode("n", nullptr);
    adb->SetRootNode(0, node);
    for (const auto& [name, text] : Values()) {
        PMemStream* stream = new PMemStream(static_cast<int32_t>(text.size()));
        int32_t put = 0;
        stream->Write(text.data(), static_cast<int32_t>(text.size()), &put);
        stream->Seek(0, 0);
        PVal value;
        value.SetStream(stream, 1);
        EXPECT_EQ(node->SetProperty(name, value), kOk);
    }
    StoreStream target;
    EXPECT_EQ(level > 0 ? adb->SaveFiltered(&target, NewEncoder(engine, level), 0)
                        : adb->Save(&target, 0),
              kOk);
    engine->ReleaseAdb(adb);
    return target.bytes;
}

// Stream values, one of them longer than the ring buffer, copied into memory streams on the
// observer's answer 1001.
TEST_F(RestoreFileTest, StreamValuesAreCopiedIntoMemoryOnTheObserversAnswer) {
    const Bytes file = SavedValues(engine);
    Observer observer;
    observer.choice = kValueToMemory;
    PRestoreAdb* loader = NewLoader(&observer);
    ASSERT_NE(loader, nullptr);
    ASSERT_TRUE(Feed(loader, file, 4096));
    ASSERT_TRUE(EndInput(loader));
    ASSERT_TRUE(observer.AwaitLoadDone(2));
    PAdb* loaded = loader->GetAdb();
    loader->Release();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(observer.choices, 2);
    PNode* back = loaded->GetRootNode(0);
    ASSERT_NE(back, nullptr);
    for (const auto& [name, text] : Values()) {
        SCOPED_TRACE(name);
        PVal read;
        ASSERT_EQ(back->GetProperty(name, &read), kOk);
        PStream* stream = nullptr;
        read.GetStream(stream);
        ASSERT_NE(stream, nullptr);
        Bytes got;
        EXPECT_EQ(ReadToEnd(stream, &got), kEndOfData);
        EXPECT_EQ(std::string(got.begin(), got.end()), text);
        stream->Release();  // a fetched bound value is the caller's
    }
}

// Values handed to the observer (1003) and read whole, through a plain and a compressed body:
// the load skips nothing more and goes on to the next value.
TEST_F(RestoreFileTest, ValuesReadWholeByTheObserverLoadPlainOrCompressed) {
    for (const int level : {0, 6}) {
        SCOPED_TRACE(level);
        const Bytes file = SavedValues(engine, level);
        Observer observer;
        observer.choice = kValueToReader;
        PRestoreAdb* loader = NewLoader(&observer);
        ASSERT_NE(loader, nullptr);
        ASSERT_TRUE(Feed(loader, file, 0));
        ASSERT_TRUE(EndInput(loader));
        ASSERT_TRUE(AwaitDone(loader));
        PAdb* loaded = loader->GetAdb();
        loader->Release();
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(observer.Calls().size(), 2u);
        EXPECT_EQ(observer.Calls().back().result, kOk);
        ASSERT_EQ(observer.handed.size(), Values().size());
        for (size_t i = 0; i < Values().size(); ++i) {
            EXPECT_EQ(std::string(observer.handed[i].begin(), observer.handed[i].end()),
                      Values()[i].second);
        }
        EXPECT_EQ(engine->ReleaseAdb(loaded), kOk);
    }
}

// A load's callback releases another loader. Release does not wait for the other loader's
// thread, which may be waiting for the engine lock that load holds: neither for its load, not
// yet begun, nor for its last LoadDone under way, which may ask the engine for something. The
// other loader's thread frees it, its observer hears nothing that had not begun before the
// Release and lives until the LoadDone under way has returned, and what it loads stays with the
// engine. The releasing load runs on the host's thread (LoadAdb) or on a loader's.
TEST_F(RestoreFileTest, ReleaseInsideAnotherLoadsCallbackDoesNotWaitForTheLoadersThread) {
    enum Other { kWaitingForTheLock, kInLastLoadDone, kInLastLoadDoneAskingTheEngine, kDone };
    struct Case {
        Other other;
        int returnedAtRelease;  // the other observer's LoadDone calls returned when Release did
        int heard;              // its LoadDone calls in the end
    };
    const Case cases[] = {
        {kWaitingForTheLock, 0, 0},
        {kInLastLoadDone, 1, 2},
        {kInLastLoadDoneAskingTheEngine, 1, 2},
        {kDone, 2, 2},
    };
    const Bytes file = SavedGraph(engine, 20);
    ASSERT_LE(file.size(), size_t{8192});
    for (const bool onLoader : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << onLoader << " " << c.other);
            Watchdog watchdog("a Release inside another load's callback");
            Observer otherObserver;
            PRestoreAdb* otherLoader = nullptr;
            Flag entered;
            Flag released;
            otherObserver.onLoadDone = [&, calls = 0]() mutable {
                if (++calls != 2) return;
                entered.Raise();
                if (c.other == kDone) return;
                // Runs on until the Release has returned.
                released.WaitAtMost(kHang);
                if (c.other == kInLastLoadDoneAskingTheEngine) {
                    PAry<PModule*> found;
                    engine->FindModules(kKindOsal, 0, &found);
                }
            };
            if (c.other != kWaitingForTheLock) {
                otherLoader = NewLoader(&otherObserver);
                ASSERT_NE(otherLoader, nullptr);
                ASSERT_TRUE(Feed(otherLoader, file, 0));
                ASSERT_TRUE(EndInput(otherLoader));
                ASSERT_TRUE(c.other == kDone ? otherObserver.AwaitLoadDone(2)
                                             : entered.WaitAtMost(kHang));
            }
            int returnedAtRelease = -1;
            Observer observer;
            observer.onUserData = [&] {
                if (c.other == kWaitingForTheLock) {
                    otherLoader = NewLoader(&otherObserver);
                    ASSERT_NE(otherLoader, nullptr);
                    ASSERT_TRUE(Feed(otherLoader, file, 0));
                    ASSERT_TRUE(EndInput(otherLoader));
                }
                otherLoader->Release();
                returnedAtRelease = otherObserver.Returned();
                released.Raise();
            };
            PAdb* adb = nullptr;
            if (onLoader) {
                PRestoreAdb* loader = NewLoader(&observer);
                ASSERT_NE(loader, nullptr);
                ASSERT_TRUE(Feed(loader, file, 0));
                ASSERT_TRUE(EndInput(loader));
                ASSERT_TRUE(observer.AwaitLoadDone(2));
                adb = loader->GetAdb();
                loader->Release();
            } else {
                adb = LoadHere(file, &observer);
            }
            ASSERT_NE(adb, nullptr);
            PRestoreAdbImp::AwaitReleasedLoaders();
            EXPECT_EQ(returnedAtRelease, c.returnedAtRelease);
            EXPECT_EQ(otherObserver.Returned(), c.heard);
            EXPECT_EQ(static_cast<int>(otherObserver.Calls().size()), c.heard);
            EXPECT_EQ(Listed(), 2);
            EXPECT_EQ(Resaved(adb), file);
            Engine()->ReleaseAllAdbs();
        }
    }
}

// A loader released inside another load's callback, its thread still waiting for the engine
// lock when the host shuts the library down: the last VekFinalize waits for that thread, which
// loads silently and frees the loader, before it destroys the engine.
TEST_F(RestoreFileTest, FinalizeWaitsForALoaderReleasedWithoutWaiting) {
    Watchdog watchdog("VekFinalize after a Release inside another load's callback");
    const Bytes file = SavedGraph(engine, 20);
    Observer otherObserver;
    Observer observer;
    observer.onUserData = [&] {
        PRestoreAdb* other = NewLoader(&otherObserver);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(Feed(other, file, 0));
        ASSERT_TRUE(EndInput(other));
        other->Release();
    };
    StoreStream source;
    source.bytes = file;
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->LoadAdb(0, &source, 0, &observer, &adb), kOk);
    VekFinalize(engine);
    EXPECT_TRUE(otherObserver.Calls().empty());
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), kOk);
}

// Release in every state of a real load, on the host's thread and from inside either LoadDone
// on the loader's: a loaded adb stays listed, a failed load lists nothing, the observer hears
// everything it is owed before a host's Release returns, and (under the sanitizers) nothing is
// used after it is freed or leaked.
TEST_F(RestoreFileTest, ReleaseInEveryStateOfARealLoad) {
    enum State { kFresh, kPartial, kComplete, kEnded, kDone, kInFirstLoadDone, kInSecondLoadDone };
    const Bytes file = SavedGraph(engine, 20);
    const Bytes half(file.begin(), file.begin() + file.size() / 2);
    for (const State state :
         {kFresh, kPartial, kComplete, kEnded, kDone, kInFirstLoadDone, kInSecondLoadDone}) {
        SCOPED_TRACE(state);
        for (int round = 0; round < 100; ++round) {
            Observer observer;
            Flag ended;
            Flag started;
            PRestoreAdb* loader = nullptr;
            const bool onThread = state >= kInFirstLoadDone;
            if (onThread) {
                observer.onLoadDone = [&, calls = 0]() mutable {
                    if (++calls != (state == kInFirstLoadDone ? 1 : 2)) return;
                    started.WaitAtMost(kHang);
                    RaiseAtThreadEnd(&ended);
                    loader->Release();
                };
            }
            loader = NewLoader(&observer);
            ASSERT_NE(loader, nullptr);
            started.Raise();
            if (state != kFresh) {
                ASSERT_TRUE(Feed(loader, state == kPartial ? half : file, 0));
            }
            // From here on a loader that its observer releases may be gone.
            if (state == kEnded || state == kDone) {
                ASSERT_TRUE(EndInput(loader));
            }
            if (state == kDone) {
                ASSERT_TRUE(observer.AwaitLoadDone(2));
            }
            const bool loads = state >= kComplete;
            if (onThread) {
                ASSERT_TRUE(ended.WaitAtMost(kHang));
            } else {
                loader->Release();
            }
            ASSERT_EQ(observer.Returned(), loads ? 2 : 1);
            const auto calls = observer.Calls();
            EXPECT_EQ(calls.back().result, loads ? kOk : kEndOfData);
            EXPECT_EQ(Listed(), loads ? 1 : 0);
            if (calls.back().adb != nullptr) engine->ReleaseAdb(calls.back().adb);
        }
    }
}

// Each wait below ends only once the Release has returned, so a Release that waits for the
// loader's thread there waits for good; the watchdog turns that into a failure. After each,
// the released loader's observer hears nothing that had not begun before the Release, and the
// loader's thread frees it.

// A post-monitor of adb X, on the host's thread under X's lock, releases loader L, whose first
// NodeLoaded waits for X's lock.
TEST_F(RestoreFileTest, ReleaseInAMonitorDoesNotWaitForACallbackThatWaitsForItsAdb) {
    Watchdog watchdog("a Release in a monitor while the loader's callback waits for the adb");
    const Bytes file = SavedGraph(engine, 20);
    RecordingMonitor monitor("post", nullptr);
    PNode* node = nullptr;
    PAdb* x = WatchedAdb(&monitor, 0, &node);
    Observer observer;
    Flag inCallback;
    Flag xHeld;
    Flag callbackReturns;
    observer.onFirstNodeLoaded = [&] {
        inCallback.Raise();
        xHeld.WaitAtMost(kHang);
        x->GetModified();
        callbackReturns.Raise();
    };
    PRestoreAdb* loader = FedLoader(&observer, file);
    ASSERT_TRUE(inCallback.WaitAtMost(kHang));
    int begunAtRelease = -1;
    monitor.onNote = [&](const std::string&) {
        xHeld.Raise();
        loader->Release();
        begunAtRelease = observer.begun;
    };
    Change(node);
    // The observer lives until the callback that was running has returned.
    ASSERT_TRUE(callbackReturns.WaitAtMost(kHang));
    // The whole file was in: the load ended well, without the observer.
    ExpectQuietAfterRelease({{&observer, begunAtRelease}}, 2);
}

// A callback of load K changes adb X; X's monitor, under the engine lock and X's lock,
// releases loader L, whose last LoadDone, without the engine lock, waits for X's lock. Either
// from a post-monitor inside NodeLoaded, or from a pre-monitor inside UserData.
TEST_F(RestoreFileTest, ReleaseInAMonitorInsideALoadDoesNotWaitForALoadDoneThatWaitsForItsAdb) {
    struct Case {
        const char* what;
        int32_t pre;
        bool inUserData;
    };
    const Case cases[] = {{"post-monitor inside NodeLoaded", 0, false},
                          {"pre-monitor inside UserData", 1, true}};
    const Bytes file = SavedGraph(engine, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watchdog watchdog(c.what);
        RecordingMonitor monitor(c.pre != 0 ? "pre" : "post", nullptr);
        PNode* node = nullptr;
        PAdb* x = WatchedAdb(&monitor, c.pre, &node);
        Observer observer;
        Flag inLastLoadDone;
        Flag xHeld;
        observer.onLoadDone = [&, calls = 0]() mutable {
            if (++calls != 2) return;
            inLastLoadDone.Raise();
            xHeld.WaitAtMost(kHang);
            x->GetModified();
        };
        PRestoreAdb* loader = FedLoader(&observer, file);
        ASSERT_TRUE(inLastLoadDone.WaitAtMost(kHang));
        int begunAtRelease = -1;
        monitor.onNote = [&](const std::string&) {
            if (begunAtRelease >= 0) return;
            xHeld.Raise();
            loader->Release();
            begunAtRelease = observer.begun;
        };
        Observer changer;
        (c.inUserData ? changer.onUserData : changer.onFirstNodeLoaded) = [&] { Change(node); };
        LoadHere(file, &changer);
        ASSERT_TRUE(observer.AwaitLoadDone(2));
        ExpectQuietAfterRelease({{&observer, begunAtRelease}}, 3);
    }
}

// No adb involved: loader A's last LoadDone releases loader B, whose thread waits for the engine
// lock, which the host's thread holds inside load C's UserData while it releases A.
TEST_F(RestoreFileTest, ReleaseInsideALoadDoesNotWaitForALoadDoneThatWaitsForThatLoad) {
    Watchdog watchdog("a Release inside a load while the loader's LoadDone waits for that load");
    const Bytes file = SavedGraph(engine, 20);
    ASSERT_LE(file.size(), size_t{8192});
    Observer observerA;
    Observer observerB;
    PRestoreAdb* loaderB = nullptr;
    Flag inLastLoadDone;
    Flag bReady;
    int bBegunAtRelease = -1;
    observerA.onLoadDone = [&, calls = 0]() mutable {
        if (++calls != 2) return;
        inLastLoadDone.Raise();
        bReady.WaitAtMost(kHang);
        loaderB->Release();
        bBegunAtRelease = observerB.begun;
    };
    PRestoreAdb* loaderA = FedLoader(&observerA, file);
    ASSERT_TRUE(inLastLoadDone.WaitAtMost(kHang));
    int aBegunAtRelease = -1;
    Observer observerC;
    observerC.onUserData = [&] {
        loaderB = FedLoader(&observerB, file);
        bReady.Raise();
        loaderA->Release();
        aBegunAtRelease = observerA.begun;
    };
    LoadHere(file, &observerC);
    ASSERT_TRUE(observerA.AwaitLoadDone(2));
    ExpectQuietAfterRelease({{&observerA, aBegunAtRelease}, {&observerB, bBegunAtRelease}}, 3);
}

// Across four threads: the host's thread feeds loader L, whose load holds the engine lock while
// it waits for bytes, and reads adb X between pieces. Another thread, in X's monitor, releases
// loader M, whose thread waits for the engine lock.
TEST_F(RestoreFileTest, ReleaseInAMonitorDoesNotWaitForALoaderThatWaitsForTheFeedingThread) {
    Watchdog watchdog("a Release in a monitor while the feeding thread waits for the adb");
    const Bytes file = SavedGraph(engine, 20);
    ASSERT_LE(file.size(), size_t{8192});
    RecordingMonitor monitor("post", nullptr);
    PNode* node = nullptr;
    PAdb* x = WatchedAdb(&monitor, 0, &node);
    constexpr size_t kPiece = 16;
    PRestoreAdb* fed = nullptr;
    ASSERT_EQ(engine->NewRestoreAdb(0, nullptr, &fed), kOk);
    ASSERT_TRUE(Feed(fed, Bytes(file.begin(), file.begin() + kPiece), 0));
    // The load has taken the first piece, so it holds the engine lock.
    while (fed->GetFreeSpace() != 8192) std::this_thread::yield();
    Observer observer;
    PRestoreAdb* released = FedLoader(&observer, file);
    Flag xHeld;
    int begunAtRelease = -1;
    monitor.onNote = [&](const std::string&) {
        xHeld.Raise();
        released->Release();
        begunAtRelease = observer.begun;
    };
    std::thread changes([&] { Change(node); });
    ASSERT_TRUE(xHeld.WaitAtMost(kHang));
    x->GetModified();
    ASSERT_TRUE(Feed(fed, Bytes(file.begin() + kPiece, file.end()), 0));
    ASSERT_TRUE(EndInput(fed));
    ASSERT_TRUE(AwaitDone(fed));
    EXPECT_NE(fed->GetAdb(), nullptr);
    fed->Release();
    changes.join();
    ExpectQuietAfterRelease({{&observer, begunAtRelease}}, 3);
}

// Two loaders whose last LoadDones, on their own threads and without any lock, release each
// other at the same time, as a host that lets the first load to end cancel the other does.
TEST_F(RestoreFileTest, LoadersReleasingEachOtherFromTheirLastLoadDoneBothEnd) {
    Watchdog watchdog("two loaders' LoadDones releasing each other");
    const Bytes file = SavedGraph(engine, 20);
    Observer observers[2];
    PRestoreAdb* loaders[2] = {};
    Flag inLastLoadDone[2];
    // A whole file may load before its input ends: no loader is released while the host still
    // feeds or ends one.
    Flag inputsEnded;
    int begunAtRelease[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        observers[i].onLoadDone = [&, i, calls = 0]() mutable {
            if (++calls != 2) return;
            inLastLoadDone[i].Raise();
            inLastLoadDone[1 - i].WaitAtMost(kHang);
            inputsEnded.WaitAtMost(kHang);
            loaders[1 - i]->Release();
            begunAtRelease[1 - i] = observers[1 - i].begun;
        };
    }
    for (int i = 0; i < 2; ++i) loaders[i] = NewLoader(&observers[i]);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Feed(loaders[i], file, 0));
        ASSERT_TRUE(EndInput(loaders[i]));
    }
    inputsEnded.Raise();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(observers[i].AwaitLoadDone(2));
    ExpectQuietAfterRelease(
        {{&observers[0], begunAtRelease[0]}, {&observers[1], begunAtRelease[1]}}, 2);
}

// The destructors of a thread's thread-local objects run after its last act and are the host's
// code: here one waits for a lock, the host's own, the engine's or an adb's, that the thread
// starting a loader holds meanwhile (in a load's UserData for the engine's, in a monitor for the
// adb's). Starting a loader waits for no such thread, whether it was the host's or a loader's.
TEST_F(RestoreFileTest, NewRestoreAdbDoesNotWaitForAnEndedThreadsThreadLocalObjects) {
    enum Ended { kHostsThread, kLoadersThread };
    enum Held { kHostLock, kEngineLock, kAdbLock };
    const Bytes file = SavedGraph(engine, 20);
    for (const Ended ended : {kHostsThread, kLoadersThread}) {
        for (const Held held : {kHostLock, kEngineLock, kAdbLock}) {
            SCOPED_TRACE(testing::Message() << ended << " " << held);
            Watchdog watchdog("NewRestoreAdb while an ended thread's thread-local object waits");
            std::mutex hostLock;
            Flag holding, gone;
            RecordingMonitor monitor("post", nullptr);
            PNode* node = nullptr;
            WatchedAdb(&monitor, 0, &node);
            const auto atEnd = [&] {
                holding.WaitAtMost(kHang);
                if (held == kHostLock) {
                    std::lock_guard<std::mutex> hold(hostLock);
                } else if (held == kEngineLock) {
                    PAry<PModule*> found;
                    engine->FindModules(kKindOsal, 0, &found);
                } else {
                    Change(node);
                }
                gone.Raise();
            };
            EndingThread host;
            Observer ending;
            if (ended == kHostsThread) {
                host.atEnd = atEnd;
                POsThreadCtrl* control = GetGlobalOsal()->NewThread(&host);
                ASSERT_NE(control, nullptr);
                control->Release();
                host.finished.Wait();
            } else {
                ending.onLoadDone = [&, calls = 0]() mutable {
                    if (++calls == 2) AtThreadEnd(atEnd);
                };
                PRestoreAdb* loader = FedLoader(&ending, file);
                ASSERT_TRUE(ending.AwaitLoadDone(2));
                loader->Release();
            }
            bool started = false;
            const auto start = [&] {
                if (started) return;  // the destructor's own change comes here too
                started = true;
                holding.Raise();
                PRestoreAdb* loader = nullptr;
                EXPECT_EQ(engine->NewRestoreAdb(0, nullptr, &loader), kOk);
                if (loader != nullptr) loader->Release();
            };
            if (held == kHostLock) {
                std::lock_guard<std::mutex> hold(hostLock);
                start();
            } else if (held == kEngineLock) {
                Observer observer;
                observer.onUserData = start;
                LoadHere(file, &observer);
            } else {
                monitor.onNote = [&](const std::string&) { start(); };
                Change(node);
            }
            EXPECT_TRUE(started);
            ASSERT_TRUE(gone.WaitAtMost(kHang));
            PRestoreAdbImp::AwaitReleasedLoaders();
            Engine()->ReleaseAllAdbs();
        }
    }
}

// Release outside every callback waits for the load to end, not for the loader's thread to exit:
// a thread-local object that the last LoadDone made waits here, as it goes, for a lock that the
// releasing thread holds, the host's own or, from a monitor, the adb's.
TEST_F(RestoreFileTest, ReleaseDoesNotWaitForTheLoadersThreadLocalObjects) {
    const Bytes file = SavedGraph(engine, 20);
    for (const bool inMonitor : {false, true}) {
        SCOPED_TRACE(inMonitor ? "from a monitor" : "under the host's lock");
        Watchdog watchdog("Release while the loader's thread-local object waits for the caller");
        std::mutex hostLock;
        Flag holding, gone;
        RecordingMonitor monitor("post", nullptr);
        PNode* node = nullptr;
        WatchedAdb(&monitor, 0, &node);
        Observer observer;
        observer.onLoadDone = [&, calls = 0]() mutable {
            if (++calls != 2) return;
            AtThreadEnd([&] {
                holding.WaitAtMost(kHang);
                if (inMonitor) {
                    Change(node);
                } else {
                    std::lock_guard<std::mutex> hold(hostLock);
                }
                gone.Raise();
            });
        };
        PRestoreAdb* loader = FedLoader(&observer, file);
        ASSERT_TRUE(observer.AwaitLoadDone(2));
        bool released = false;
        const auto release = [&] {
            if (released) return;  // the destructor's own change comes here too
            released = true;
            holding.Raise();
            loader->Release();
        };
        if (inMonitor) {
            monitor.onNote = [&](const std::string&) { release(); };
            Change(node);
        } else {
            std::lock_guard<std::mutex> hold(hostLock);
            release();
        }
        ASSERT_TRUE(gone.WaitAtMost(kHang));
        PRestoreAdbImp::AwaitReleasedLoaders();
        Engine()->ReleaseAllAdbs();
    }
}

}  // namespace
