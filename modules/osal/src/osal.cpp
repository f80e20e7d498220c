/*
 * Implements PosalImp, the OS layer module. The string and memory primitives run here, and file,
 * directory, mutex, semaphore, event and thread requests are passed on to the free factory
 * functions. The module makes no instances or persistent objects and has no io helper, and its
 * reserved entries do nothing. ProcessOsal hands out one static instance that lives until the
 * process ends.
 */
#include <climits>
#include <cstring>
#include <new>

#include "os_file.h"
#include "os_sync.h"
#include "osal_imp.h"
#include "p_result.h"

int PosalImp::Release() {
    // Only an instance made with new may come here, since the static one of ProcessOsal is not
    // heap storage.
    delete this;
    return kOk;
}

PModule* PosalImp::CreateInstance() { return nullptr; }

PIoHelper* PosalImp::CreateObject(int) {
    // Debug builds report the call; release builds just answer null.
    PMR_ASSERT(!"the OS layer makes no persistent objects");
    return nullptr;
}

PIoHelper* PosalImp::GetIoHelper() { return nullptr; }

int PosalImp::Describe(PModuleInfo* out) {
    *out = PModuleInfo{kKindOsal, 0, kModuleFindable, 0, 0};
    return kOk;
}

int PosalImp::Reserved1(int32_t) { return kOk; }

void PosalImp::Reserved2(int32_t) {}

void* PosalImp::MemCopy(void* dst, const void* src, int n) {
    PMR_ASSERT(dst != nullptr && src != nullptr && n >= 1);
    // Debug builds report a null pointer or a count below 1. Release builds then copy nothing and
    // still return dst.
    if (dst != nullptr && src != nullptr && n > 0) memcpy(dst, src, n);
    return dst;
}

// The string primitives take a null text for "", as Windows' do.
int PosalImp::StrLen(const char* text) {
    // strnlen stops the scan at INT_MAX, so the length always fits the int result.
    return text == nullptr ? 0 : static_cast<int>(strnlen(text, INT_MAX));
}

char* PosalImp::StrCopy(char* dst, const char* src) {
    // A null dst answers null and writes nothing. A null src copies "", so dst ends up empty.
    return dst == nullptr ? nullptr : strcpy(dst, src != nullptr ? src : "");
}

int PosalImp::StrCompare(const char* a, const char* b) {
    // Null compares as "": StrCompare(nullptr, "") is 0, and StrCompare(nullptr, "a") is negative.
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "");
}

char* PosalImp::StrAppend(char* dst, const char* src) {
    return dst == nullptr ? nullptr : strcat(dst, src != nullptr ? src : "");
}

POsFile* PosalImp::OpenFile(const PStr& path, int random, int writable) {
    return OpenOsFile(path, random, writable);
}

POsFile* PosalImp::NewFile(const PStr& name, int flags) { return NewOsFile(name, flags); }

int PosalImp::RemoveFile(const PStr& path) { return RemoveOsFile(path); }

POsMutex* PosalImp::NewMutex() { return NewOsMutex(); }

POsSemaphore* PosalImp::NewSemaphore(int maximum) { return NewOsSemaphore(maximum); }

POsEvent* PosalImp::NewEvent() { return NewOsEvent(); }

POsThreadCtrl* PosalImp::NewThread(POsThread* runnable) { return NewOsThread(runnable); }

POsThreadCtrl* PosalImp::CurrentThread() { return CurrentOsThread(); }

POsDirEnum* PosalImp::NewDirEnum(const PStr& pattern) { return NewOsDirEnum(pattern); }

Posal* ProcessOsal() {
    // Static storage, not the heap: it holds no memory past the last VekFinalize, and it has no
    // destructor that could run while later destructors still use strings.
    static constinit PosalImp osal;
    return &osal;
}
