// What a host program that loads the library at run time needs: the library opened with dlopen,
// its entry points found by name, and the exported classes PStr and PVal reached the same way
// (their members by their linker names), since such a host is not linked with the library.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "c_str.h"
#include "c_val.h"
#include "p_engine.h"
#include "p_result.h"

// The deliverable named by PMR_LIBRARY, opened on construction and closed on destruction.
class HostLibrary {
  public:
    HostLibrary() { Open(); }
    ~HostLibrary() { Close(); }
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    void Open() {
        const char* path = std::getenv("PMR_LIBRARY");
        if (path == nullptr) return;
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        initialize = Find<PVekInitializeFn>("VekInitialize");
        finalize = Find<PVekFinalizeFn>("VekFinalize");
        strFromText = Find<void (*)(PStr*, const char*)>("_ZN4PStrC1EPKc");
        strEmpty = Find<void (*)(PStr*)>("_ZN4PStrC1Ev");
        strDestroy = Find<void (*)(PStr*)>("_ZN4PStrD1Ev");
        valDestroy = Find<void (*)(PVal*)>("_ZN4PValD1Ev");
        valSetInt = Find<void (*)(PVal*, int32_t)>("_ZN4PVal6SetIntEi");
    }
    // Closes the library (which stays mapped); answers dlclose's result.
    int Close() {
        const int result = handle != nullptr ? dlclose(handle) : 0;
        handle = nullptr;
        initialize = nullptr;
        finalize = nullptr;
        strFromText = nullptr;
        strEmpty = nullptr;
        strDestroy = nullptr;
        valDestroy = nullptr;
        valSetInt = nullptr;
        return result;
    }

    // The two entry points were found by name.
    bool Loaded() const { return initialize != nullptr && finalize != nullptr; }
    // So were the members of PStr and PVal that the tests use.
    bool HasValueMembers() const {
        return strFromText && strEmpty && strDestroy && valDestroy && valSetInt;
    }

    // Starts the library (or counts one more user) and answers the engine.
    PEngine* Start() {
        PEngine* engine = nullptr;
        int version = kInterfaceVersion;
        EXPECT_EQ(initialize(&engine, &version), kOk);
        EXPECT_EQ(version, kInterfaceVersion);
        EXPECT_NE(engine, nullptr);
        return engine;
    }

    template <class Fn>
    Fn Find(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }

    void* handle = nullptr;
    PVekInitializeFn initialize = nullptr;
    PVekFinalizeFn finalize = nullptr;
    void (*strFromText)(PStr*, const char*) = nullptr;
    void (*strEmpty)(PStr*) = nullptr;
    void (*strDestroy)(PStr*) = nullptr;
    void (*valDestroy)(PVal*) = nullptr;
    void (*valSetInt)(PVal*, int32_t) = nullptr;
};

// A PStr made and ended by the loaded library.
class HostStr {
  public:
    HostStr(HostLibrary& library, const char* text = nullptr) : lib(library) {
        if (text != nullptr) {
            lib.strFromText(&Get(), text);
        } else {
            lib.strEmpty(&Get());
        }
    }
    ~HostStr() { lib.strDestroy(&Get()); }
    HostStr(const HostStr&) = delete;
    HostStr& operator=(const HostStr&) = delete;

    PStr& Get() { return *std::launder(reinterpret_cast<PStr*>(storage)); }
    std::string Text() { return Get().Text() != nullptr ? Get().Text() : ""; }

  private:
    HostLibrary& lib;
    alignas(PStr) unsigned char storage[sizeof(PStr)];
};

// A running library: loaded, started, and shut down at the end of the test.
class HostTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PMR_LIBRARY"), nullptr) << "PMR_LIBRARY names no library";
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_TRUE(lib.Loaded() && lib.HasValueMembers())
            << "entry points or PStr/PVal members not found by name";
        engine = lib.Start();
        ASSERT_NE(engine, nullptr);
    }
    void TearDown() override {
        if (engine != nullptr) lib.finalize(engine);
    }

    HostLibrary lib;
    PEngine* engine = nullptr;
};
