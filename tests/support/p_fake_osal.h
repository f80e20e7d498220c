// FakeOsal: an OS layer with the memory and string primitives over the C library and no
// factories (they answer null), so that strings and values are tested without the OS layer
// module.
#pragma once

#include <cstring>

#include "c_str.h"
#include "posal.h"

class FakeOsal final : public Posal {
  public:
    int Release() override { return 0; }
    PModule* CreateInstance() override { return nullptr; }
    PIoHelper* CreateObject(int) override { return nullptr; }
    PIoHelper* GetIoHelper() override { return nullptr; }
    int Describe(PModuleInfo* out) override {
        *out = {kKindOsal, 0, kModuleFindable, 0, 0};
        return 0;
    }
    int Reserved1(int32_t) override { return 0; }
    void Reserved2(int32_t) override {}
    void* MemCopy(void* dst, const void* src, int n) override {
        ++calls;
        return std::memcpy(dst, src, n);
    }
    int StrLen(const char* text) override {
        ++calls;
        return static_cast<int>(std::strlen(text));
    }
    char* StrCopy(char* dst, const char* src) override {
        ++calls;
        return std::strcpy(dst, src);
    }
    int StrCompare(const char* a, const char* b) override {
        ++calls;
        return std::strcmp(a, b);
    }
    char* StrAppend(char* dst, const char* src) override {
        ++calls;
        return std::strcat(dst, src);
    }
    POsFile* OpenFile(const PStr&, int, int) override { return nullptr; }
    POsFile* NewFile(const PStr&, int) override { return nullptr; }
    int RemoveFile(const PStr&) override { return 100; }
    POsMutex* NewMutex() override { return nullptr; }
    POsSemaphore* NewSemaphore(int) override { return nullptr; }
    POsEvent* NewEvent() override { return nullptr; }
    POsThreadCtrl* NewThread(POsThread*) override { return nullptr; }
    POsThreadCtrl* CurrentThread() override { return nullptr; }
    POsDirEnum* NewDirEnum(const PStr&) override { return nullptr; }

    // The number of primitive calls, to see which operations touch characters.
    int calls = 0;
};

// Hands PStr the process's one FakeOsal (PStr keeps the pointer; there is no way to clear it) and
// answers it.
inline FakeOsal& InstallFakeOsal() {
    static FakeOsal osal;
    PStr::SetOsal(&osal);
    return osal;
}
