#include "os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "p_result.h"

namespace {

// Positions and sizes of this interface are 32-bit: a file pointer stays below 4 GiB.
constexpr int64_t kPositionLimit = int64_t{1} << 32;

// Seek origins of POsFile::Seek (not the C library's order).
enum : int { kFromStart = 0, kFromEnd = 1, kFromCurrent = 2 };

// The temporary directory's path and the generated name fit this many bytes with their zero.
constexpr int kTempPathSize = 256;
constexpr char kFallbackTempPath[] = "./pmr0.tmp";

// A string without buffer stands for "", which every system call refuses as a path.
const char* PathOf(const PStr& path) { return path.Text() != nullptr ? path.Text() : ""; }

// Takes this handle's lock on the whole file: exclusive for a writable handle, shared for a
// read-only one. False when another handle holds a conflicting lock.
bool LockForSharing(int fd, bool writable) {
    struct flock lock = {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when some handle of this layer, in any process, has the file open.
bool IsOpenThroughLayer(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

// Opens a file for reading and writing and empties it, creating it when missing. A file that
// another handle has open is refused and left as it was. -1 on refusal.
int CreateAlways(const char* path, int extraFlags) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | extraFlags, 0666);
    if (fd < 0) return -1;
    if (!LockForSharing(fd, true) || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A new file in $TMPDIR (or /tmp) whose name starts with up to three characters of the prefix;
// "./pmr0.tmp" when none can be made there. The name is removed at once, so the file is reached
// only through the descriptor and vanishes when it closes, also when the process dies.
int MakeTemporary(const char* prefix) {
    const char* dir = getenv("TMPDIR");
    if (dir == nullptr || *dir == 0) dir = "/tmp";
    char path[kTempPathSize];
    const int n = snprintf(path, sizeof path, "%s/%.3sXXXXXX.tmp", dir, prefix);
    int fd = n > 0 && n < kTempPathSize ? mkostemps(path, 4, O_CLOEXEC) : -1;
    if (fd < 0) {
        snprintf(path, sizeof path, "%s", kFallbackTempPath);
        fd = CreateAlways(path, O_NOFOLLOW);
        if (fd < 0) return -1;
    }
    unlink(path);
    return fd;
}

class POsFileImp final : public POsFile {
  public:
    explicit POsFileImp(int fd) : handle(fd) { PMR_ASSERT(fd >= 0); }

    int GetSize(int* size) override {
        struct stat info;
        const int64_t bytes = fstat(handle, &info) == 0 ? info.st_size : 0;
        PMR_ASSERT(bytes < kPositionLimit);
        // Below 4 GiB the size is the unsigned 32-bit count, as Windows reports it.
        *size = bytes < kPositionLimit ? static_cast<int>(static_cast<uint32_t>(bytes)) : -1;
        return kOk;
    }

    int Write(const void* buffer, int n, int* written) override {
        PMR_ASSERT(buffer != nullptr && n >= 1);
        int done = 0;
        bool failed = buffer == nullptr && n > 0;
        while (!failed && done < n) {
            const ssize_t k = write(handle, static_cast<const char*>(buffer) + done, n - done);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                failed = true;
            } else {
                done += static_cast<int>(k);
            }
        }
        if (written != nullptr) *written = done;
        return failed ? kWriteFailed : kOk;
    }

    int Read(void* buffer, int n, int* read) override {
        PMR_ASSERT(buffer != nullptr && n >= 1);
        int done = 0;
        bool failed = buffer == nullptr && n > 0;
        while (!failed && done < n) {
            const ssize_t k = ::read(handle, static_cast<char*>(buffer) + done, n - done);
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) {
                failed = true;
            } else if (k == 0) {
                break;  // the end of the file
            } else {
                done += static_cast<int>(k);
            }
        }
        if (read != nullptr) *read = done;
        return failed ? kReadFailed : kOk;
    }

    int Seek(int whence, int offset) override {
        PMR_ASSERT(whence == kFromStart || whence == kFromEnd || whence == kFromCurrent);
        int64_t base = 0;
        if (whence == kFromEnd) {
            struct stat info;
            if (fstat(handle, &info) != 0) return 0;
            base = info.st_size;
        } else if (whence == kFromCurrent) {
            base = lseek(handle, 0, SEEK_CUR);
            if (base < 0) return 0;
        } else if (whence != kFromStart) {
            return 0;
        }
        const int64_t target = base + offset;
        if (target < 0 || target >= kPositionLimit) return 0;
        return lseek(handle, target, SEEK_SET) == target ? 1 : 0;
    }

    int Flush() override {
        fsync(handle);
        return kOk;
    }

    void Release() override { delete this; }

  private:
    ~POsFileImp() { close(handle); }

    const int handle;
};

// Hands an open descriptor to a new file object; closes it when the object cannot be made.
POsFile* WrapFile(int fd, bool sequential) {
    if (fd < 0) return nullptr;
    if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    POsFile* file = new (std::nothrow) POsFileImp(fd);
    PMR_ASSERT(file != nullptr);
    if (file == nullptr) close(fd);
    return file;
}

// A directory search: the directory named by the pattern's path, read with readdir, and the
// last component matched with fnmatch. It holds the current entry itself, so nothing it reports
// is stale: with no current entry the type is 0 and the name empty.
class POsDirEnumImp final : public POsDirEnum {
  public:
    // Null when it cannot be allocated; otherwise positioned on the first match, if any.
    static POsDirEnumImp* Make(const char* pattern) {
        // The directory: what precedes the last '/', "/" for a pattern at the root, "." when
        // there is no '/'.
        const char* slash = strrchr(pattern, '/');
        const char* dirText = slash == nullptr ? "." : slash == pattern ? "/" : pattern;
        const size_t dirLength = slash == nullptr || slash == pattern ? 1 : slash - pattern;
        const char* last = slash != nullptr ? slash + 1 : pattern;
        // Each '[' of the last component becomes "[[]"; both texts get their zero.
        const size_t size = dirLength + 1 + 3 * strlen(last) + 1;
        char* storage = new (std::nothrow) char[size];
        if (storage == nullptr) return nullptr;
        auto* search = new (std::nothrow) POsDirEnumImp(storage);
        if (search == nullptr) {
            delete[] storage;
            return nullptr;
        }
        memcpy(storage, dirText, dirLength);
        storage[dirLength] = 0;
        search->match = storage + dirLength + 1;
        ToMatchPattern(last, search->match);
        search->dir = opendir(storage);
        search->Advance();
        return search;
    }

    int GetEntry(POsDirEntry* out) override {
        out->type = type;
        out->name = type == kDirEntryNone ? "" : name;
        return kOk;
    }

    int Next() override { return Advance() ? 1 : 0; }

    void Release() override { delete this; }

  private:
    explicit POsDirEnumImp(char* storage) : storage(storage) {}
    ~POsDirEnumImp() {
        if (dir != nullptr) closedir(dir);
        delete[] storage;
    }

    // Windows' wildcards are * and ?; '[' is an ordinary character there, and
    // "*.*" matches every name, also one without a dot.
    static void ToMatchPattern(const char* from, char* to) {
        if (strcmp(from, "*.*") == 0) from = "*";
        for (; *from != 0; ++from) {
            if (*from == '[') {
                memcpy(to, "[[]", 3);
                to += 3;
            } else {
                *to++ = *from;
            }
        }
        *to = 0;
    }

    // Makes the next matching entry current; false, with no current entry, at the end.
    bool Advance() {
        type = kDirEntryNone;
        name[0] = 0;
        while (dir != nullptr) {
            const dirent* entry = readdir(dir);
            if (entry == nullptr) break;
            if (fnmatch(match, entry->d_name, FNM_NOESCAPE) != 0) continue;
            struct stat info;
            // A link is reported as what it names; a dangling one as a file.
            if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0 &&
                fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;  // removed since it was read
            }
            if (S_ISDIR(info.st_mode)) {
                type = kDirEntryDirectory;
            } else {
                const bool readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
                type = kDirEntryFile + (readOnly ? kDirEntryReadOnly : 0);
            }
            snprintf(name, sizeof name, "%s", entry->d_name);
            return true;
        }
        return false;
    }

    char* const storage;    // the directory's path, then the match pattern
    char* match = nullptr;  // within storage
    DIR* dir = nullptr;     // null when the directory could not be opened
    int type = kDirEntryNone;
    char name[sizeof(dirent::d_name)] = {};
};

}  // namespace

POsFile* OpenOsFile(const PStr& path, int random, int writable) {
    const int fd = open(PathOf(path), (writable != 0 ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || !LockForSharing(fd, writable != 0)) {
        close(fd);
        return nullptr;
    }
    return WrapFile(fd, random == 0);
}

POsFile* NewOsFile(const PStr& name, int flags) {
    const int fd = (flags & kNewFileTemporary) != 0 ? MakeTemporary(PathOf(name))
                                                    : CreateAlways(PathOf(name), 0);
    return WrapFile(fd, (flags & kNewFileRandom) == 0);
}

int RemoveOsFile(const PStr& path) {
    // Windows refuses to delete a file that is open; POSIX would let it go.
    const char* text = PathOf(path);
    if (IsOpenThroughLayer(text)) return kAbsent;
    return unlink(text) == 0 ? kOk : kAbsent;
}

POsDirEnum* NewOsDirEnum(const PStr& pattern) {
    PMR_ASSERT(pattern.Length() > 0);
    return POsDirEnumImp::Make(PathOf(pattern));
}
