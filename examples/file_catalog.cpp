// file_catalog: a host program that loads the library with dlopen, as a host compiled elsewhere
// would, and does its job end to end.
//
//   file_catalog [DIRECTORY | SAVED-FILE] [-o SAVE-TO]
//
// Given a directory (by default the project's own source tree, without its build output, version
// control and fuzz corpora) it makes one node per file with its path, size and modification
// time, sorts the files into categories by extension and into the recency classes "today", "this
// month" and "older", saves the adb through the compressing filter (to SAVE-TO, by default
// catalog.adb), loads the file back through the asynchronous loader, and prints the loaded adb as
// a dynamic hierarchy: a category level, then a recency level. A target that is no regular file
// (a FIFO, a device) is not loaded back. Given a saved file it loads and prints that instead,
// saving it to SAVE-TO first when -o is given. Nothing else is read: a FIFO, a socket or a device
// ends the run at once. PMR_LIBRARY names the library to load; by default it is the library of the
// example's own build. Exit status: 0 done, 1 failed, 2 a wrong command line.
//
// A level splits its files by category once there are more than ten of them in at least ten
// categories; otherwise the hierarchy would make the files themselves the keys, and the tree is
// printed by recency alone.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "p_adb.h"
#include "p_catsem.h"
#include "p_comp.h"
#include "p_load.h"
#include "p_nav.h"
#include "p_recsem.h"
#include "p_restore.h"
#include "p_result.h"
#include "p_stream.h"
#include "pmr_dl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// "1 file", "2 files".
std::string Counted(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A name as it is printed: control characters escaped (and the backslash, so that an escape
// cannot be mistaken for the name's own text), so that every listed file stays one line.
std::string Printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

// What the result codes that a save or a load can answer here mean to a user.
std::string Meaning(int32_t result) {
    switch (result) {
        case kAbsent:
            return "refused";
        case kNotImplemented:
            return "not possible for this adb";
        case kBadMagic:
            return "not an adb file, or a damaged one";
        case kVersionTooNew:
            return "written by a newer version of the library";
        case kByteOrder:
            return "its byte order cannot be read";
        case kWriteFailed:
            return "a write failed";
        case kReadFailed:
            return "a read failed";
        case kEndOfData:
            return "the file ends too early";
        case kNoModule:
            return "it needs a module this library does not have";
        default:
            return "error";
    }
}

// What a failed load's result means: a body is called compressed only where the file's head
// says so, and a file refused as newer, or as needing a module, may instead be damaged.
std::string LoadMeaning(int32_t result, bool compressed) {
    const std::string body = compressed ? "its compressed body" : "its body";
    switch (result) {
        case kAbsent:
            return "the file is damaged (" + body + " cannot be read)";
        case kUndecodable:
            return body + " cannot be decoded";
        case kVersionTooNew:
        case kNoModule:
            return Meaning(result) + ", or the file is damaged";
        default:
            return Meaning(result);
    }
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "file_catalog: %s\n", what.c_str());
    return 1;
}

int Fail(const std::string& what, const std::string& meaning, int32_t result) {
    return Fail(what + ": " + meaning + " (" + std::to_string(result) + ")");
}

int Fail(const std::string& what, int32_t result) { return Fail(what, Meaning(result), result); }

// The signals that interrupt a save: a user's Ctrl-C, a kill, a terminal or ssh session that hangs
// up.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The file a save writes beside its target, while it is there: the handler of the interrupts
// removes it. Null while there is none.
std::atomic<const char*> stagedFile{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free, "read by a signal handler");

// Holds the interrupts back while it lives, so that the handler sees the staged file's name change
// only together with the file itself: made and named, renamed or removed and forgotten.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (const int interrupt : kInterrupts) sigaddset(&interrupts, interrupt);
        sigprocmask(SIG_BLOCK, &interrupts, &before);
    }
    ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t before;
};

// Installed with SA_RESETHAND, so the signal's own action is back in place: raised again, it ends
// the process as soon as the handler returns.
void RemoveStagedFile(int signal) {
    const char* staged = stagedFile.load();
    if (staged != nullptr) unlink(staged);
    raise(signal);
}

// Where a chain of links ends when nothing is there: each link's text, taken from the
// directory of the link when it is relative, until a name is no link (or as many links as the
// system follows, should the chain have become a loop meanwhile).
std::string LinkEnd(std::string at) {
    char target[PATH_MAX];
    for (int hop = 0; hop < 40; ++hop) {
        const ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
        if (length < 0) return at;
        const std::string text(target, length);
        const size_t slash = at.rfind('/');
        at = text[0] == '/' || slash == std::string::npos ? text : at.substr(0, slash + 1) + text;
    }
    return at;
}

// The host's own stream over a file, for the save: the library writes the object file through
// it and never releases it (the host does). It counts the bytes written and keeps the first step
// that failed, with the system's reason, so that a failed save can say what went wrong.
//
// A regular file, or a place where nothing is yet, is written beside itself and put in its place
// by Finish, once the new file is on disk, so that a save that fails leaves the old file whole (it
// may be the very catalog just loaded) or leaves nothing where nothing was. A link to a regular
// file, and a link that ends where nothing is, are followed to their end, which is written so,
// and the link stays a link. Anything else (a FIFO, a device) is written where it is, opened
// without waiting, so that a FIFO without a reader fails at once instead of waiting for one; the
// writes then wait as usual.
class FileStream final : public PStream {
  public:
    explicit FileStream(const std::string& path) : path(path), place(path) {
        struct stat own {};
        struct stat info {};
        const bool named = lstat(path.c_str(), &own) == 0;
        const int missing = !named ? errno : stat(path.c_str(), &info) != 0 ? errno : 0;
        const bool regular = missing == 0 && S_ISREG(info.st_mode);
        fifo = missing == 0 && S_ISFIFO(info.st_mode);
        if (regular && S_ISLNK(own.st_mode)) {
            char* target = realpath(path.c_str(), nullptr);
            if (target == nullptr) {
                Failed(kFollow, errno);
                return;
            }
            place = target;
            std::free(target);
        } else if (named && missing == ENOENT) {
            place = LinkEnd(path);
        }
        beside = regular || missing == ENOENT;
        if (beside) {
            staged = place + ".XXXXXX";
            int error = 0;
            {
                const InterruptsHeld held;
                fd = mkostemp(staged.data(), O_CLOEXEC);
                error = errno;
                if (fd >= 0) stagedFile = staged.c_str();
            }
            if (fd < 0) {
                Failed(kCreate, error);
                staged.clear();
                return;
            }
            // The mode the file has, or would have been created with.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, regular ? info.st_mode & 07777 : 0666 & ~mask);
        } else {
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 || fcntl(fd, F_SETFL, 0) != 0) {
                Failed(kOpen, errno);
                Finish(false);
            }
        }
    }
    ~FileStream() { Finish(false); }
    bool IsOpen() const { return fd >= 0; }
    // The bytes the save wrote.
    long Written() const { return written; }
    // Closes the file, and puts a file written beside its place there when keep is true (else
    // removes it): flushed to disk first, and its directory after, so that neither a crash nor a
    // power cut can leave less than the old file or the whole new one there. False when what was
    // written did not reach its place.
    bool Finish(bool keep) {
        bool ok = fd >= 0;
        if (ok && keep && !staged.empty() && fsync(fd) != 0) ok = Failed(kFlush, errno);
        if (fd >= 0 && close(fd) != 0) ok = Failed(kWrite, errno);
        fd = -1;
        if (!staged.empty()) {
            {
                // The handler forgets the name in the step that renames or removes the file: after
                // it, an unlink of the name would remove nothing, or a file made by it since.
                const InterruptsHeld held;
                if (ok && keep && rename(staged.c_str(), place.c_str()) != 0) {
                    ok = Failed(kRename, errno);
                }
                if (!ok || !keep) unlink(staged.c_str());
                stagedFile = nullptr;
            }
            staged.clear();
            const int flushError = ok && keep ? FlushDirectory() : 0;
            if (flushError != 0) ok = Failed(kFlushDirectory, flushError);
        }
        return ok;
    }
    // The first step that failed and why ("cannot write to /dev/full: No space left on
    // device"); empty when none has.
    std::string Failure() const {
        if (error == 0) return "";
        // Opened without waiting, a FIFO that no process reads answers "No such device or address".
        const std::string reason =
            std::string(": ") + (fifo && error == ENXIO ? "no process has the FIFO open for reading"
                                                        : std::strerror(error));
        switch (step) {
            case kFollow:
                return "cannot follow the link " + Printable(path) + reason;
            case kCreate:
                return "cannot create a file beside " + Printable(place) + reason;
            case kOpen:
                return "cannot open " + Printable(path) + " to write" + reason;
            case kWrite:
                return beside ? "cannot write the new file beside " + Printable(place) + reason
                              : "cannot write to " + Printable(path) + reason;
            case kFlush:
                return "cannot flush the new file beside " + Printable(place) + " to disk" + reason;
            case kRename:
                return "cannot put the new file in place of " + Printable(place) + reason;
            case kFlushDirectory:
                return "cannot flush the directory of " + Printable(place) +
                       " to disk, with the new file in place" + reason;
        }
        return reason;
    }

    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 0, -1};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return kOk; }  // nothing is held back from the file
    int32_t Seek(int32_t, int32_t) override { return 0; }
    int32_t Tell() override { return static_cast<int32_t>(lseek(fd, 0, SEEK_CUR)); }
    void Release() override {}
    int32_t Read(void*, int32_t, int32_t* delivered) override {
        *delivered = 0;
        return kNotImplemented;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        *taken = 0;
        while (*taken < count) {
            const ssize_t n = write(fd, static_cast<const char*>(buffer) + *taken, count - *taken);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Failed(kWrite, n < 0 ? errno : EIO);
                return kWriteFailed;
            }
            *taken += static_cast<int32_t>(n);
            written += n;
        }
        return kOk;
    }

  private:
    // The steps of a save, as the message of a failed one names them.
    enum Step { kFollow, kCreate, kOpen, kWrite, kFlush, kRename, kFlushDirectory };

    // Keeps the first failure, given the errno at once so that nothing overwrites it first;
    // false, for the caller's result.
    bool Failed(Step failed, int errorNumber) {
        if (error == 0) {
            step = failed;
            error = errorNumber;
        }
        return false;
    }

    // Flushes the directory that holds place, so that the rename is on disk too. 0, or the errno.
    int FlushDirectory() const {
        const size_t slash = place.rfind('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : place.substr(0, slash);
        const int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) return errno;
        const int flushed = fsync(directory) == 0 ? 0 : errno;
        close(directory);
        return flushed;
    }

    std::string path;
    std::string place;    // the file a link ends at, else path
    std::string staged;   // the file written beside place, until it is put there
    bool beside = false;  // whether the file is written beside place, else where it is
    bool fifo = false;    // whether path names a FIFO
    int fd = -1;
    long written = 0;
    Step step = kWrite;
    int error = 0;  // the errno of the step that failed; 0 while none has
};

// Watches the asynchronous load: counts the nodes and keeps the final result and adb. Its
// callbacks run on the loader's thread.
class LoadWatch final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return kOk; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override { ++nodes; }
    void LoadDone(int32_t r, PAdb* a) override {
        result = r;
        adb = a;
    }
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueSkip; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }

    int nodes = 0;
    int32_t result = kAbsent;
    PAdb* adb = nullptr;
};

// The size and the time are kept whole: a size of 2 GiB or more and a time past 2038 do not fit
// the 32-bit integers of the value kinds, so the catalog stores them as decimal text.
struct FileEntry {
    std::string path;  // relative to the walked directory
    off_t size;
    std::time_t mtime;
};

enum : int32_t { kToday = 0, kThisMonth = 1, kOlder = 2 };
constexpr const char* kClassNames[] = {"today", "this month", "older"};

// A time ahead of now (a clock set wrong, a file from another machine) counts as today's.
int32_t RecencyOf(std::time_t mtime, std::time_t now) {
    if (mtime >= now) return kToday;
    std::tm file{}, today{};
    localtime_r(&mtime, &file);
    localtime_r(&now, &today);
    if (file.tm_year != today.tm_year || file.tm_mon != today.tm_mon) return kOlder;
    return file.tm_mday == today.tm_mday ? kToday : kThisMonth;
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The text after the file name's last dot ("gitignore" for ".gitignore"); "(none)" without one.
std::string CategoryOf(const std::string& path) {
    const std::string name = FileName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot + 1 == name.size() ? "(none)" : name.substr(dot + 1);
}

void Skipped(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "file_catalog: skipped %s: %s\n", Printable(path).c_str(), reason.c_str());
}

void Skipped(const std::string& path, int error) { Skipped(path, std::strerror(error)); }

// Every regular file below root, and every link to one, under its own path inside root, sorted
// by path. Links to directories are not followed, and a directory that is one of its own
// ancestors again (a bind mount of a directory below itself) is named on standard error and not
// walked, so no file is reached twice and no loop is walked; an entry or a directory that cannot
// be read is named on standard error and the walk goes on. `leftOut` holds paths relative to root
// that are not walked. 0, or the errno of root itself when it cannot be read.
int Walk(std::string root, const std::vector<std::string>& leftOut, std::vector<FileEntry>* files) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string prefix = root == "/" ? root : root + "/";
    struct Dir {
        std::string relative;  // to root
        dev_t device;
        ino_t inode;
        size_t parent;  // its index in `dirs`; kNone for root
    };
    constexpr size_t kNone = SIZE_MAX;
    struct stat rootInfo {};
    if (stat(root.c_str(), &rootInfo) != 0) return errno;
    std::vector<Dir> dirs = {{"", rootInfo.st_dev, rootInfo.st_ino, kNone}};
    std::vector<size_t> pending = {0};  // directories to read
    while (!pending.empty()) {
        const size_t at = pending.back();
        pending.pop_back();
        const std::string dir = dirs[at].relative;  // a copy: `dirs` grows below
        const std::string dirPath = dir.empty() ? root : prefix + dir;
        DIR* stream = opendir(dirPath.c_str());
        if (stream == nullptr) {
            if (dir.empty()) return errno;
            Skipped(dirPath, errno);
            continue;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(stream);
            if (entry == nullptr) {
                if (errno != 0) Skipped(dirPath, errno);
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string relative = dir.empty() ? name : dir + "/" + name;
            if (std::find(leftOut.begin(), leftOut.end(), relative) != leftOut.end()) continue;
            const std::string path = prefix + relative;
            struct stat info {};
            if (lstat(path.c_str(), &info) != 0) {
                Skipped(path, errno);
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                size_t same = at;
                while (same != kNone &&
                       (dirs[same].device != info.st_dev || dirs[same].inode != info.st_ino)) {
                    same = dirs[same].parent;
                }
                if (same != kNone) {
                    const std::string& again = dirs[same].relative;
                    Skipped(path, "a file system loop: the same directory as " +
                                      Printable(again.empty() ? root : prefix + again));
                    continue;
                }
                dirs.push_back({relative, info.st_dev, info.st_ino, at});
                pending.push_back(dirs.size() - 1);
                continue;
            }
            // A link stands for what it points to, under its own name: a loop or a dangling
            // link cannot be read.
            if (S_ISLNK(info.st_mode) && stat(path.c_str(), &info) != 0) {
                Skipped(path, errno);
                continue;
            }
            if (!S_ISREG(info.st_mode)) continue;
            files->push_back({relative, info.st_size, info.st_mtime});
        }
        closedir(stream);
    }
    std::sort(files->begin(), files->end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return 0;
}

class Catalog {
  public:
    Catalog(PmrLibrary& library, PEngine* e) : lib(library), engine(e) {}

    // Builds the adb of the files: category and recency semantics attached, one node per file.
    bool Build(const std::vector<FileEntry>& files) {
        if (engine->NewAdb(0, nullptr, &adb) != kOk) return false;
        cat = static_cast<PCatSemantics*>(engine->NewInstance(kKindSemantics, 1));
        rec = static_cast<PRecencySemantics*>(engine->NewInstance(kKindSemantics, 2));
        if (cat == nullptr || rec == nullptr) return false;
        // From here on the adb owns both instances and destroys them with itself.
        if (adb->AddSemantics(cat, nullptr) != kOk || adb->AddSemantics(rec, nullptr) != kOk) {
            return false;
        }
        for (int32_t n = kToday; n <= kOlder; ++n) {
            if (!SetClass(n, kClassNames[n])) return false;
        }
        const std::time_t now = std::time(nullptr);
        std::map<std::string, PNode*> categories;
        for (const FileEntry& file : files) {
            const std::string category = CategoryOf(file.path);
            PNode*& categoryNode = categories[category];
            if (categoryNode == nullptr)
                categoryNode = MakeNode(category.c_str(), kCatRoleCategory);
            PNode* node = MakeNode(FileName(file.path).c_str(), kCatRoleItem);
            if (node == nullptr || categoryNode == nullptr) return false;
            SetString(node, "path", file.path.c_str());
            SetString(node, "size", std::to_string(file.size).c_str());
            SetString(node, "mtime", std::to_string(file.mtime).c_str());
            if (cat->AddItemToCategory(categoryNode, node, 1.0f) != kOk ||
                rec->SetNodeClass(node, RecencyOf(file.mtime, now)) != kOk) {
                return false;
            }
        }
        categoryCount = static_cast<int>(categories.size());
        return true;
    }

    // Saves through a compressing stream of the compression module; the save releases it. The
    // save's result, with the bytes written in *bytes and the step of the file's that failed, if
    // one did, in *failure.
    int32_t Save(const std::string& path, long* bytes, std::string* failure) {
        PAry<PModule*> found;
        engine->FindModules(kKindCompression, kSubkindZLib, &found);
        if (found.Count() != 1) return kNoModule;
        PCompStream* encoder = nullptr;
        static_cast<PCompModule*>(found[0])->CreateEncoder(nullptr, &encoder);
        if (encoder == nullptr) return kAbsent;
        FileStream target(path);
        int32_t result = kWriteFailed;
        if (target.IsOpen()) {
            result = adb->SaveFiltered(&target, encoder, 0);
        } else {
            encoder->Release();
        }
        if (!target.Finish(result == kOk) && result == kOk) result = kWriteFailed;
        *failure = target.Failure();
        *bytes = target.Written();
        return result;
    }

    // Pushes the file's bytes into an asynchronous loader, never more than it has room for, and
    // takes the adb it loads. The load's result; 211 with the errno in *readError when the file
    // could not be read.
    int32_t Load(int file, int* nodes, int* readError) {
        LoadWatch watch;
        PRestoreAdb* loader = nullptr;
        if (engine->NewRestoreAdb(0, &watch, &loader) != kOk) return kAbsent;
        char buffer[8192];
        size_t have = 0, at = 0;
        for (;;) {
            if (at == have) {
                const ssize_t n = read(file, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (n < 0) *readError = errno;
                    break;
                }
                have = static_cast<size_t>(n);
                at = 0;
            }
            const int free = loader->GetFreeSpace();
            if (free < 0) break;  // the load has ended
            if (free == 0) {
                std::this_thread::yield();  // the loader's thread has not taken bytes out yet
                continue;
            }
            int length = static_cast<int>(std::min<size_t>(have - at, free));
            if (loader->Write(buffer + at, &length) != kOk) break;
            at += length;
        }
        int end = -1;
        loader->Write(nullptr, &end);
        loader->Release();  // waits for the loader's thread to finish the load
        adb = watch.adb;
        *nodes = watch.nodes;
        if (*readError != 0) {
            Release();
            return kReadFailed;
        }
        return watch.result == kOk && adb == nullptr ? kAbsent : watch.result;
    }

    // The category and recency instances of a loaded adb, told apart by their subkind; false
    // when the adb lacks either, so it is no catalog.
    bool FindSemantics() {
        PAry<PSemanticsModule*> modules;
        adb->GetSemantics(&modules);
        for (int i = 0; i < modules.Count(); ++i) {
            PModuleInfo info{};
            modules[i]->Describe(&info);
            if (info.subkind == 1) cat = static_cast<PCatSemantics*>(modules[i]);
            if (info.subkind == 2) rec = static_cast<PRecencySemantics*>(modules[i]);
        }
        PAry<PNode*> categories;
        if (cat != nullptr) cat->ListCategories(&categories);
        categoryCount = categories.Count();
        return cat != nullptr && rec != nullptr;
    }

    // Prints the hierarchy: a category level, then a recency level, then the files; by recency
    // alone when the files are too few, or in too few categories, for the category level.
    int32_t Print() {
        auto* hier = static_cast<PDynHierarchy*>(engine->NewInstance(kKindNavigation, 1));
        if (hier == nullptr) return kNoModule;
        PAry<PSemanticsModule*> modules;
        adb->GetSemantics(&modules);
        int32_t result = hier->SetSemantics(&modules);
        PAry<PNode*> keys;
        if (result == kOk) result = Configure(hier, {kLevelSubcategory, kLevelRecency});
        if (result == kOk) result = hier->GetChildKeys(nullptr, &keys);
        if (result == kOk) {
            if (keys.Count() > 0 && keys[0] != nullptr &&
                cat->Classify(keys[0]) == kCatRoleCategory) {
                std::printf("levels: category, recency\n");
                result = PrintByCategory(hier, keys);
            } else {
                std::printf("levels: recency\n");
                result = Configure(hier, {kLevelRecency});
                if (result == kOk) result = PrintByRecency(hier, nullptr, "");
            }
        }
        engine->DeleteInstance(hier);
        return result;
    }

    void Release() {
        if (adb != nullptr) engine->ReleaseAdb(adb);
        adb = nullptr;
    }

    int categoryCount = 0;

  private:
    int32_t Configure(PDynHierarchy* hier, std::initializer_list<int32_t> types) {
        PAry<PDynHierConfig> levels;
        for (int32_t type : types) levels.Append({type, 0});
        return hier->SetConfig(&levels, 1);
    }

    int32_t PrintByCategory(PDynHierarchy* hier, const PAry<PNode*>& categories) {
        PDynHierOperator* root = nullptr;
        int32_t result = hier->GetChild(nullptr, 0, &root);
        std::unordered_set<PNode*> shown;
        for (int i = 0; result == kOk && i < categories.Count(); ++i) {
            if (categories[i] == nullptr) continue;  // the other categories: printed below
            std::printf("%s\n", Name(categories[i]).c_str());
            PDynHierOperator* byRecency = nullptr;
            result = hier->GetChild(root, i, &byRecency);
            if (result == kOk) result = PrintByRecency(hier, byRecency, "  ", &shown);
        }
        if (result != kOk) return result;
        // At most ten keys fit a level: the last one then stands for the other categories.
        PAry<PNode*> all;
        cat->ListItems(&all);
        bool header = false;
        for (int f = 0; f < all.Count(); ++f) {
            if (shown.count(all[f]) != 0) continue;
            if (!header) std::printf("(other categories)\n");
            header = true;
            PrintFile(all[f], "  ");
        }
        return kOk;
    }

    // The recency classes under `op` (null: the root) that hold files, each with its files.
    int32_t PrintByRecency(PDynHierarchy* hier, PDynHierOperator* op, const std::string& indent,
                           std::unordered_set<PNode*>* shown = nullptr) {
        PAry<PNode*> classes;
        int32_t result = hier->GetChildKeys(op, &classes);
        for (int k = 0; result == kOk && k < classes.Count(); ++k) {
            PAry<PNode*> files;
            result = hier->GetItems(op, k, &files);
            if (result != kOk || files.Count() == 0) continue;
            std::printf("%s%s\n", indent.c_str(), Name(classes[k]).c_str());
            for (int f = 0; f < files.Count(); ++f) {
                PrintFile(files[f], (indent + "  ").c_str());
                if (shown != nullptr) shown->insert(files[f]);
            }
        }
        return result;
    }

    void PrintFile(PNode* node, const char* indent) {
        Value path(lib), size(lib);
        node->GetProperty(Text(lib, "path").Get(), &path.Get());
        node->GetProperty(Text(lib, "size").Get(), &size.Get());
        // A catalog saved by an earlier version of this example holds the size as an Int.
        const std::string bytes = size.Get().Kind() == static_cast<int32_t>(PValKind::Int)
                                      ? std::to_string(size.Int())
                                      : size.String();
        std::printf("%s%s  %s %s\n", indent, Printable(path.String()).c_str(), bytes.c_str(),
                    bytes == "1" ? "byte" : "bytes");
    }

    // The node's name as it is printed.
    std::string Name(PNode* node) {
        Text name(lib);
        node->GetName(&name.Get());
        return Printable(name.String());
    }

    PNode* MakeNode(const char* name, int32_t role) {
        adb->SelectSemantics(0);  // the category instance takes the node in its role
        return adb->CreateSemanticNode(Text(lib, name).Get(), nullptr, &role);
    }

    void SetString(PNode* node, const char* name, const char* text) {
        Value value(lib);
        value.SetString(text);
        node->SetProperty(Text(lib, name).Get(), value.Get());
    }

    // PRecencyInfo holds a PStr and a PVal, so it is made and ended through the library too.
    bool SetClass(int32_t n, const char* name) {
        alignas(PRecencyInfo) unsigned char raw[sizeof(PRecencyInfo)];
        auto* info = reinterpret_cast<PRecencyInfo*>(raw);
        lib.strFromText(&info->name, name);
        new (&info->parents) PAry<int>();
        new (&info->value) PVal();
        lib.valSetInt(&info->value, n);
        const bool ok = rec->SetClass(n, info) == kOk;
        info->parents.~PAry<int>();
        lib.valDestroy(&info->value);
        lib.strDestroy(&info->name);
        return ok;
    }

    PmrLibrary& lib;
    PEngine* engine;
    PAdb* adb = nullptr;
    PCatSemantics* cat = nullptr;
    PRecencySemantics* rec = nullptr;
};

// Ignores SIGPIPE while it lives, so that a save into a pipe that its reader has left fails with
// "Broken pipe" and says so, leaving no file behind. Elsewhere the signal keeps the caller's
// action: a reader of standard output that leaves early ends the run quietly, as it ends find.
class BrokenPipesFail {
  public:
    BrokenPipesFail() : before(std::signal(SIGPIPE, SIG_IGN)) {}
    ~BrokenPipesFail() { std::signal(SIGPIPE, before); }
    BrokenPipesFail(const BrokenPipesFail&) = delete;
    BrokenPipesFail& operator=(const BrokenPipesFail&) = delete;

  private:
    void (*before)(int);
};

// Saves the catalog to saveTo and says so. The exit status.
int SaveTo(Catalog& catalog, const std::string& saveTo) {
    long bytes = 0;
    std::string failure;
    const Clock::time_point start = Clock::now();
    const int32_t saved = [&] {
        BrokenPipesFail whileSaving;
        return catalog.Save(saveTo, &bytes, &failure);
    }();
    const double ms = Milliseconds(start);
    if (saved != kOk) {
        return !failure.empty() ? Fail(failure)
                                : Fail("cannot save to " + Printable(saveTo), saved);
    }
    std::printf("saved to %s through the compressing filter: %s in %.1f ms\n",
                Printable(saveTo).c_str(), Counted(bytes, "byte", "bytes").c_str(), ms);
    return 0;
}

// Catalogs a directory and saves the catalog to saveTo. The exit status.
int CatalogDirectory(Catalog& catalog, const std::string& dir, const std::string& saveTo,
                     const std::vector<std::string>& leftOut) {
    std::vector<FileEntry> files;
    const int error = Walk(dir, leftOut, &files);
    if (error != 0) return Fail(Printable(dir) + ": " + std::strerror(error));
    if (!catalog.Build(files)) {
        catalog.Release();
        return Fail("cannot build the catalog of " + Printable(dir), kAbsent);
    }
    std::printf("catalog of %s: %s in %s\n", Printable(dir).c_str(),
                Counted(static_cast<long>(files.size()), "file", "files").c_str(),
                Counted(catalog.categoryCount, "category", "categories").c_str());
    const int status = SaveTo(catalog, saveTo);
    catalog.Release();
    return status;
}

// What the head of a file says of it: whether it begins with the first word of an object file, in
// either byte order, and whether its flags word says its body is filtered, that is, compressed.
struct Head {
    bool marked = false;
    bool compressed = false;
};

Head ReadHead(int file) {
    constexpr uint32_t kMarker = 0x69a57fda;
    constexpr uint32_t kFilteredBody = 0x2;
    uint32_t words[4];  // the marker, the version, the length of the flags, the flags
    const ssize_t length = pread(file, words, sizeof words, 0);
    Head head;
    if (length < static_cast<ssize_t>(sizeof words[0])) return head;
    if (words[0] == __builtin_bswap32(kMarker)) {
        for (uint32_t& word : words) word = __builtin_bswap32(word);
    }
    head.marked = words[0] == kMarker;
    head.compressed = head.marked && length == sizeof words && words[1] > 2 && words[2] > 0 &&
                      (words[3] & kFilteredBody) != 0;
    return head;
}

// Loads a saved catalog, saves it to saveTo unless that is empty, and prints its tree. The exit
// status.
int LoadAndPrint(Catalog& catalog, const std::string& path, const std::string& saveTo) {
    // Run has seen a regular file here, but it may have been replaced since: opened without
    // waiting, a FIFO cannot hang the load.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return Fail(Printable(path) + ": " + std::strerror(errno));
    int nodes = 0, readError = 0;
    const Clock::time_point start = Clock::now();
    const int32_t loaded = catalog.Load(file, &nodes, &readError);
    const double ms = Milliseconds(start);
    const Head head = ReadHead(file);
    close(file);
    if (readError != 0) return Fail(Printable(path) + ": " + std::strerror(readError));
    if (loaded != kOk) {
        catalog.Release();
        const std::string what = "cannot load " + Printable(path);
        if (!head.marked) return Fail(what, "it is not a saved adb", loaded);
        return Fail(what, LoadMeaning(loaded, head.compressed), loaded);
    }
    if (!catalog.FindSemantics()) {
        catalog.Release();
        return Fail(Printable(path) +
                    " holds an adb, but no catalog: it has no category and recency semantics");
    }
    std::printf("loaded %s through the asynchronous loader: %s in %.1f ms\n",
                Printable(path).c_str(), Counted(nodes, "node", "nodes").c_str(), ms);
    int status = saveTo.empty() ? 0 : SaveTo(catalog, saveTo);
    if (status == 0) {
        const int32_t printed = catalog.Print();
        if (printed != kOk) status = Fail("cannot browse " + Printable(path), printed);
    }
    catalog.Release();
    return status;
}

// What a path that is neither a directory nor a regular file is, in words.
const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "neither a directory nor a regular file";
}

// Catalogs a directory and saves the catalog to saveTo (the default when saveTo is empty), then
// loads it back unless it went to something that is no regular file (a FIFO, a device); or loads
// a saved catalog and saves it to saveTo unless that is empty. The exit status.
int Run(PmrLibrary& lib, PEngine* engine, const std::string& input, const std::string& saveTo,
        const std::vector<std::string>& leftOut) {
    struct stat info {};
    if (stat(input.c_str(), &info) != 0) {
        return Fail(Printable(input) + ": " + std::strerror(errno));
    }
    Catalog catalog(lib, engine);
    if (S_ISREG(info.st_mode)) return LoadAndPrint(catalog, input, saveTo);
    if (!S_ISDIR(info.st_mode)) {
        return Fail(Printable(input) + " is " + KindOf(info.st_mode) +
                    ": only a directory or a saved catalog is read");
    }
    const std::string target = saveTo.empty() ? "catalog.adb" : saveTo;
    const int status = CatalogDirectory(catalog, input, target, leftOut);
    if (status != 0) return status;
    if (stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        std::printf("not loaded back: %s is %s\n", Printable(target).c_str(), KindOf(info.st_mode));
        return 0;
    }
    return LoadAndPrint(catalog, target, "");
}

constexpr const char* kUsage = "usage: %s [DIRECTORY | SAVED-FILE] [-o SAVE-TO]\n";

// A command line the example does not take: what was wrong, and the usage line. The exit status.
int Wrong(const char* program, const std::string& what) {
    std::fprintf(stderr, "file_catalog: %s\n", what.c_str());
    std::fprintf(stderr, kUsage, program);
    return 2;
}

void PrintHelp(const char* program) {
    std::printf(kUsage, program);
    std::printf(
        "\n"
        "Catalogs the files below DIRECTORY by extension and by how recent they are, saves the\n"
        "catalog to SAVE-TO, loads it back and prints it. Given a SAVED-FILE, loads and prints\n"
        "that instead, saving it to SAVE-TO first when -o is given. DIRECTORY is by default the\n"
        "project's source tree, %s, without build/, .git/ and fuzz/corpus/.\n"
        "\n"
        "  -o SAVE-TO  where to save (for a directory, by default catalog.adb in the current\n"
        "              directory)\n"
        "  --          ends the options: what follows is a path, even if it begins with '-'\n"
        "  --help      prints this\n"
        "\n"
        "PMR_LIBRARY names the library to load; by default %s.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 a wrong command line.\n",
        Printable(PMR_EXAMPLE_SOURCE_DIR).c_str(), Printable(PMR_EXAMPLE_LIBRARY).c_str());
}

// The run, once the command line is taken: the library loaded, then the job done. The exit status.
int LoadLibraryAndRun(const std::string& given, const std::string& saveTo) {
    std::string input = given;
    std::vector<std::string> leftOut;
    // The project's own tree without what its builds, its version control and its fuzzing made.
    if (input.empty()) {
        input = PMR_EXAMPLE_SOURCE_DIR;
        leftOut = {"build", ".git", "fuzz/corpus"};
    }
    const char* named = std::getenv("PMR_LIBRARY");
    const bool chosen = named != nullptr && *named != '\0';
    const std::string path = chosen ? named : PMR_EXAMPLE_LIBRARY;
    PmrLibrary lib(path.c_str());
    if (!lib.Loaded()) {
        return Fail("cannot load " + Printable(path) + ": " + PmrLibrary::Error() +
                    (chosen ? " (the library PMR_LIBRARY names)"
                            : " (PMR_LIBRARY names another library to load)"));
    }
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    if (lib.initialize(&engine, &version) != kOk) {
        return Fail("the library refuses this host's interface version", kVersionRefused);
    }
    const int status = Run(lib, engine, input, saveTo, leftOut);
    lib.finalize(engine);
    return status;
}

// Whether everything printed reached standard output; else says so on standard error.
bool OutputWritten() {
    const bool failedBefore = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fclose(stdout) == 0 && !failedBefore) return true;
    const int error = errno;
    std::fprintf(stderr, "file_catalog: cannot write to standard output%s%s\n",
                 error != 0 ? ": " : "", error != 0 ? std::strerror(error) : "");
    return false;
}

// What main answers: the run's status, unless standard output failed a run that had done its job.
int ExitStatus(int status) { return OutputWritten() || status != 0 ? status : 1; }

}  // namespace

int main(int argc, char** argv) {
    // A standard stream the caller closed is given /dev/null, opened for reading only, so that no
    // file the run opens takes its number: a write to it still fails, as it would have.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", O_RDONLY);
    }
    std::string input;
    std::string saveTo;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--help") {
            PrintHelp(argv[0]);
            return ExitStatus(0);
        } else if (options && arg == "-o") {
            if (++i == argc) return Wrong(argv[0], "-o needs the path to save to");
            saveTo = argv[i];
            if (saveTo.empty()) return Wrong(argv[0], "-o needs a path, not an empty one");
        } else if (options && arg[0] == '-') {
            return Wrong(argv[0], "unknown option " + Printable(arg));
        } else if (arg.empty()) {
            return Wrong(argv[0], "an empty path names no file");
        } else if (!input.empty()) {
            return Wrong(argv[0], "one directory or saved file at a time, not both " +
                                      Printable(input) + " and " + Printable(arg));
        } else {
            input = arg;
        }
    }
    // A write past the limit on the size of files then fails ("File too large") instead of ending
    // the run, so a save says so and leaves no file behind, as any failed save does.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupt removes the file a save is writing beside its target, then ends the run as it
    // would have; a signal the caller ignores stays ignored.
    for (const int interrupt : kInterrupts) {
        struct sigaction action {};
        sigaction(interrupt, nullptr, &action);
        if (action.sa_handler == SIG_IGN) continue;
        action.sa_handler = RemoveStagedFile;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(interrupt, &action, nullptr);
    }
    return ExitStatus(LoadLibraryAndRun(input, saveTo));
}
