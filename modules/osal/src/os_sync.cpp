#include "os_sync.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "p_result.h"

namespace {

using Guard = std::lock_guard<std::mutex>;
using Hold = std::unique_lock<std::mutex>;

// The thread slot: on a thread that NewThread started, that thread's control; null elsewhere.
// Being thread_local it exists once per process and needs no set-up or release.
thread_local POsThreadCtrl* currentThread = nullptr;

thread_local bool awaitedAtItsEnd = false;

// Threads are made joinable. One the library awaits (a loader's or a worker's) lists itself here
// as its last act and is joined once it has exited: a thread that the process exit, or a leak
// checker at exit, meets half torn down can take the process with it. Such a thread counts as
// ending from the return of its Run until it lists itself. A host's thread is never joined and
// detaches itself: once its Finish has returned, only its thread-local objects are left to go,
// and their destructors are the host's own code, which no call into the library may wait for.
struct EndedThread {
    pthread_t thread;
    EndedThread* next;
};
struct Endings {
    std::mutex lock;
    std::condition_variable done;
    int ending = 0;  // awaited threads past Run that have not listed themselves yet
    EndedThread* ended = nullptr;
};
// Never destroyed: a thread may still end while the process exits.
Endings& ThreadEndings() {
    alignas(Endings) static unsigned char room[sizeof(Endings)];
    static Endings* const endings = new (room) Endings;
    return *endings;
}

// Joins the listed threads that have exited and leaves the others listed: it never waits.
void JoinExited() {
    Endings& endings = ThreadEndings();
    Guard hold(endings.lock);
    EndedThread** link = &endings.ended;
    while (*link != nullptr) {
        EndedThread* listed = *link;
        if (pthread_tryjoin_np(listed->thread, nullptr) == EBUSY) {
            link = &listed->next;
        } else {
            *link = listed->next;
            delete listed;
        }
    }
}

// Waits until no awaited thread is ending, then joins every one listed.
void JoinEnding() {
    Endings& endings = ThreadEndings();
    EndedThread* list = nullptr;
    {
        Hold hold(endings.lock);
        endings.done.wait(hold, [&endings] { return endings.ending == 0; });
        list = endings.ended;
        endings.ended = nullptr;
    }
    while (list != nullptr) {
        EndedThread* next = list->next;
        pthread_join(list->thread, nullptr);
        delete list;
        list = next;
    }
}

class POsMutexImp final : public POsMutex {
  public:
    int Lock() override {
        lock.lock();
        return kOk;
    }
    int Unlock() override {
        lock.unlock();
        return kOk;
    }
    void Release() override { delete this; }

  private:
    ~POsMutexImp() = default;

    std::recursive_mutex lock;
};

// Auto-reset: a Set releases one waiter and stays clear, or, with nobody waiting, is kept until
// the next Wait. `released` counts the waiters that Sets have let go and that have not yet woken,
// so two Sets release two waiters even when neither has run in between.
class POsEventImp final : public POsEvent {
  public:
    int Set() override {
        Guard hold(lock);
        if (waiting > released) {
            ++released;
            wake.notify_one();
        } else {
            signalled = true;
        }
        return kOk;
    }
    int Reset() override {
        Guard hold(lock);
        signalled = false;
        return kOk;
    }
    int Wait() override {
        Hold hold(lock);
        if (signalled) {
            signalled = false;
            return kOk;
        }
        ++waiting;
        wake.wait(hold, [this] { return released > 0; });
        --released;
        --waiting;
        return kOk;
    }
    void Release() override { delete this; }

  private:
    ~POsEventImp() = default;

    std::mutex lock;
    std::condition_variable wake;
    bool signalled = false;
    int waiting = 0;
    int released = 0;
};

class POsSemaphoreImp final : public POsSemaphore {
  public:
    explicit POsSemaphoreImp(int maximum) : maximum(maximum) {}

    int Wait() override {
        Hold hold(lock);
        wake.wait(hold, [this] { return count > 0; });
        --count;
        return kOk;
    }
    int Signal() override {
        Guard hold(lock);
        const bool room = count < maximum;
        PMR_ASSERT(room);
        if (room) {
            ++count;
            wake.notify_one();
        }
        return kOk;
    }
    void Release() override { delete this; }

  private:
    ~POsSemaphoreImp() = default;

    const int maximum;
    std::mutex lock;
    std::condition_variable wake;
    int count = 0;
};

// A thread is made behind a start gate, as if created suspended: the new thread records its id
// and waits until Resume opens the gate; NewThread returns only once the thread has passed it
// and taken its runnable, so from then on the thread touches its control only through the
// runnable, and the control may be released at once.
class POsThreadCtrlImp final : public POsThreadCtrl {
  public:
    // The control of a new, running thread; null when no thread can be started.
    static POsThreadCtrlImp* Start(POsThread* runnable) {
        JoinExited();
        auto* control = new (std::nothrow) POsThreadCtrlImp(runnable);
        if (control == nullptr) return nullptr;
        // Made before the thread, so that an awaited one can always list itself at its end.
        control->listing = new (std::nothrow) EndedThread{};
        pthread_t thread;
        if (control->listing == nullptr ||
            pthread_create(&thread, nullptr, ThreadEntry, control) != 0) {
            delete control->listing;
            delete control;
            return nullptr;
        }
        control->Resume();
        Hold hold(control->lock);
        control->gate.wait(hold, [control] { return control->started; });
        return control;
    }

    int SetPriority(int level) override {
        // Windows' idle level (-15) has no nice value; SCHED_IDLE is the same
        // idea. Below normal is one step nicer than the process. Pid 0 is the calling thread.
        if (!OnControlledThread()) return kOk;
        sched_param none = {};
        if (level == kIdleLevel) {
            sched_setscheduler(0, SCHED_IDLE, &none);
        } else {
            sched_setscheduler(0, SCHED_OTHER, &none);
            setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, getpid()) + 1);
        }
        return kOk;
    }

    int Reserved() override { return kOk; }

    int Suspend() override {
        if (!OnControlledThread()) return kOk;
        Hold hold(lock);
        ++suspendCount;
        gate.wait(hold, [this] { return suspendCount == 0; });
        return kOk;
    }

    int Resume() override {
        Guard hold(lock);
        if (suspendCount > 0 && --suspendCount == 0) gate.notify_all();
        return kOk;
    }

    POsThread* GetRunnable() override { return runnable; }

    void Release() override { delete this; }

  private:
    static constexpr int kIdleLevel = 1;

    explicit POsThreadCtrlImp(POsThread* runnable) : runnable(runnable) {}
    ~POsThreadCtrlImp() = default;

    // POSIX offers no way to suspend another running thread or to change its scheduling safely
    // (its id may already name another thread), so Suspend and SetPriority act only on the
    // thread itself.
    bool OnControlledThread() const { return gettid() == threadId; }

    static void* ThreadEntry(void* argument) {
        auto* control = static_cast<POsThreadCtrlImp*>(argument);
        currentThread = control;
        POsThread* runnable;
        EndedThread* listing;
        {
            Hold hold(control->lock);
            control->threadId = gettid();
            control->gate.wait(hold, [control] { return control->suspendCount == 0; });
            runnable = control->GetRunnable();
            listing = control->listing;
            control->started = true;
            control->gate.notify_all();
        }
        runnable->Run(control);
        if (!awaitedAtItsEnd) {
            delete listing;
            pthread_detach(pthread_self());
            runnable->Finish();
            return nullptr;
        }
        Endings& endings = ThreadEndings();
        {
            Guard hold(endings.lock);
            ++endings.ending;
        }
        runnable->Finish();
        listing->thread = pthread_self();
        Guard hold(endings.lock);
        listing->next = endings.ended;
        endings.ended = listing;
        if (--endings.ending == 0) endings.done.notify_all();
        return nullptr;
    }

    POsThread* const runnable;
    EndedThread* listing = nullptr;  // the thread's, once it has passed the gate
    pid_t threadId = 0;              // the kernel's id of the thread, written before the gate opens
    std::mutex lock;
    std::condition_variable gate;
    int suspendCount = 1;  // made suspended
    bool started = false;  // the thread has passed the gate and taken its runnable
};

}  // namespace

POsMutex* NewOsMutex() {
    POsMutex* mutex = new (std::nothrow) POsMutexImp;
    PMR_ASSERT(mutex != nullptr);
    return mutex;
}

POsSemaphore* NewOsSemaphore(int maximum) {
    // Below 1 every Signal fails, so Wait never returns.
    PMR_ASSERT(maximum >= 1);
    return new (std::nothrow) POsSemaphoreImp(maximum);
}

POsEvent* NewOsEvent() { return new (std::nothrow) POsEventImp; }

POsThreadCtrl* NewOsThread(POsThread* runnable) {
    PMR_ASSERT(runnable != nullptr);
    if (runnable == nullptr) return nullptr;
    return POsThreadCtrlImp::Start(runnable);
}

void AwaitThisOsThreadAtItsEnd() { awaitedAtItsEnd = true; }

bool OnAwaitedOsThread() { return awaitedAtItsEnd; }

void AwaitEndingOsThreads() { JoinEnding(); }

POsThreadCtrl* CurrentOsThread() {
    PMR_ASSERT(currentThread != nullptr);
    return currentThread;
}
