// Preloaded into the example by its test (LD_PRELOAD), to see and to break what a save does with
// its file. Each variable turns one behaviour on:
//   SAVE_SHIM_LOG=FILE          each fsync and rename appends a line to FILE: "fsync file",
//                               "fsync directory" or "rename", in the order they are made.
//   SAVE_SHIM_FAIL_FSYNC=WHICH  fsync of a regular file (WHICH "file") or of a directory
//                               ("directory") fails with EIO.
//   SAVE_SHIM_PAUSE=FIFO        the first write into a regular file other than the standard
//                               streams writes the process's id to FIFO, then waits for a signal.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);

void Log(const char* line) {
    const char* path = std::getenv("SAVE_SHIM_LOG");
    if (path == nullptr) return;
    const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) return;
    static const auto write = Real<WriteFn>("write");
    write(file, line, std::strlen(line));
    write(file, "\n", 1);
    close(file);
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = Real<int (*)(int)>("fsync");
    struct stat info {};
    const bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    Log(directory ? "fsync directory" : "fsync file");
    const char* failing = std::getenv("SAVE_SHIM_FAIL_FSYNC");
    if (failing != nullptr && std::strcmp(failing, directory ? "directory" : "file") == 0) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    Log("rename");
    return real(from, to);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = Real<WriteFn>("write");
    static bool paused = false;
    const char* fifo = std::getenv("SAVE_SHIM_PAUSE");
    struct stat info {};
    if (fifo != nullptr && !paused && fd > STDERR_FILENO && fstat(fd, &info) == 0 &&
        S_ISREG(info.st_mode)) {
        paused = true;
        char pid[24];
        const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
        const int ready = open(fifo, O_WRONLY | O_CLOEXEC);
        if (ready >= 0) {
            real(ready, pid, length);
            close(ready);
        }
        for (;;) pause();  // the test's signal ends the process
    }
    return real(fd, buffer, count);
}
