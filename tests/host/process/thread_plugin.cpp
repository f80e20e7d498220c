// A plugin with a thread of its own that starts a thread of the library when told to, and a
// static object whose destructor tells it and then joins it: a dlclose of the plugin runs that
// destructor under the dynamic loader's lock.
#include <thread>

#include "p_flag.h"
#include "p_thread_starts.h"

namespace {

struct PluginThread {
    ~PluginThread() {
        if (!thread.joinable()) return;
        go.Raise();
        thread.join();
    }

    std::thread thread;
    Flag go;
} plugin;

}  // namespace

// Starts the plugin's thread, which waits for the plugin's unloading to start a thread of the
// library the given way.
extern "C" __attribute__((visibility("default"))) void StartAtUnload(PEngine* engine,
                                                                     ThreadStart start,
                                                                     POsThread* runnable,
                                                                     bool* started) {
    plugin.thread = std::thread([=] {
        plugin.go.Wait();
        *started = StartLibraryThread(engine, start, runnable);
    });
}
