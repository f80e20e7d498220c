// Preloaded into the example by its test (LD_PRELOAD), to see and to break what a save does with
// its file. Each variable turns one behaviour on:
//   SAVE_SHIM_LOG=FILE          each fsync, rename and unlink appends a line to FILE: "fsync
//                               file", "fsync directory", "rename" or "unlink", in the order they
//                               are made.
//   SAVE_SHIM_FAIL_FSYNC=WHICH  fsync of a regular file (WHICH "file") or of a directory
//                               ("directory") fails with EIO.
//   SAVE_SHIM_PAUSE=FIFO        the first write into a regular file other than the standard
//                               streams writes the process's id to FIFO, then waits for a signal.
//   SAVE_SHIM_PAUSE_AT=STEP     with SAVE_SHIM_PAUSE: the first fsync of a directory (STEP
//                               "fsync directory") waits so instead of the first write.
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

// Whether SAVE_SHIM_PAUSE asks to hold the process at this step, the one SAVE_SHIM_PAUSE_AT names
// ("write" where it is unset).
bool PausesAt(const char* step) {
    const char* at = std::getenv("SAVE_SHIM_PAUSE_AT");
    return std::getenv("SAVE_SHIM_PAUSE") != nullptr &&
           std::strcmp(at != nullptr ? at : "write", step) == 0;
}

// Writes the process's id to the FIFO SAVE_SHIM_PAUSE names, then waits for the test's signal,
// which ends the process.
[[noreturn]] void Pause() {
    static const auto write = Real<WriteFn>("write");
    char pid[24];
    const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    const int ready = open(std::getenv("SAVE_SHIM_PAUSE"), O_WRONLY | O_CLOEXEC);
    if (ready >= 0) {
        write(ready, pid, length);
        close(ready);
    }
    for (;;) pause();
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = Real<int (*)(int)>("fsync");
    struct stat info {};
    const bool directory = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    Log(directory ? "fsync directory" : "fsync file");
    if (directory && PausesAt("fsync directory")) Pause();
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

extern "C" int unlink(const char* path) noexcept {
    static const auto real = Real<int (*)(const char*)>("unlink");
    Log("unlink");
    return real(path);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = Real<WriteFn>("write");
    struct stat info {};
    if (PausesAt("write") && fd > STDERR_FILENO && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        Pause();
    }
    return real(fd, buffer, count);
}
