// file_catalog: a host program that loads the library with dlopen, as a host compiled elsewhere
// would, and does its job end to end.
//
//   file_catalog [DIRECTORY | SAVED-FILE] [-o SAVE-TO]
//
// Given a directory (by default the project's own source tree) it makes one node per file with
// its path, size and modification time, sorts the files into categories by extension and into
// the recency classes "today", "this month" and "older", saves the adb through the compressing
// filter (to SAVE-TO, by default catalog.adb), loads the file back through the asynchronous
// loader, and prints the loaded adb as a dynamic hierarchy: a category level, then a recency
// level. Given a saved file it loads and prints that instead. PMR_LIBRARY names the library to
// load; by default it is the release deliverable.
//
// A level splits its files by category once there are more than ten of them in at least ten
// categories; otherwise the hierarchy makes the files themselves the keys of the level.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The host's own stream over a file, for the save: the library writes the object file through
// it and never releases it (the host does).
class FileStream final : public PStream {
  public:
    explicit FileStream(const char* path) : file(std::fopen(path, "wb")) {}
    ~FileStream() {
        if (file != nullptr) std::fclose(file);
    }
    bool IsOpen() const { return file != nullptr; }
    // Closes the file; false when what was written did not reach it.
    bool Close() {
        const bool ok = file != nullptr && std::fclose(file) == 0;
        file = nullptr;
        return ok;
    }

    PSource* GetSource() override { return nullptr; }
    int32_t GetInfo(PStreamInfo* info) override {
        *info = {1, 0, -1};
        return kOk;
    }
    int32_t SetUnderlying(PStream*) override { return kAbsent; }
    PStream* GetUnderlying() override { return nullptr; }
    int32_t Flush() override { return std::fflush(file) == 0 ? kOk : kWriteFailed; }
    int32_t Seek(int32_t, int32_t) override { return 0; }
    int32_t Tell() override { return static_cast<int32_t>(std::ftell(file)); }
    void Release() override {}
    int32_t Read(void*, int32_t, int32_t* delivered) override {
        *delivered = 0;
        return kNotImplemented;
    }
    int32_t Write(const void* buffer, int32_t count, int32_t* taken) override {
        *taken = static_cast<int32_t>(std::fwrite(buffer, 1, count, file));
        return *taken == count ? kOk : kWriteFailed;
    }

  private:
    std::FILE* file;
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

struct FileEntry {
    std::string path;  // relative to the walked directory
    int32_t size;
    int32_t mtime;
};

enum : int32_t { kToday = 0, kThisMonth = 1, kOlder = 2 };
constexpr const char* kClassNames[] = {"today", "this month", "older"};

int32_t RecencyOf(std::time_t mtime, std::time_t now) {
    std::tm file{}, today{};
    localtime_r(&mtime, &file);
    localtime_r(&now, &today);
    if (file.tm_year != today.tm_year || file.tm_mon != today.tm_mon) return kOlder;
    return file.tm_mday == today.tm_mday ? kToday : kThisMonth;
}

// The text after the file name's last dot ("gitignore" for ".gitignore"); "(none)" without one.
std::string CategoryOf(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot + 1 == name.size() ? "(none)" : name.substr(dot + 1);
}

// Every regular file below root, sorted by path; build trees and version-control data are left
// out of the default walk over the project.
std::vector<FileEntry> Walk(const fs::path& root) {
    std::vector<FileEntry> files;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name == ".git" || (name == "build" && it->is_directory())) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (!it->is_regular_file() || ::stat(it->path().c_str(), &st) != 0) continue;
        files.push_back({fs::relative(it->path(), root).string(),
                         static_cast<int32_t>(std::min<off_t>(st.st_size, INT32_MAX)),
                         static_cast<int32_t>(st.st_mtime)});
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return files;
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
            PNode* node = MakeNode(fs::path(file.path).filename().c_str(), kCatRoleItem);
            if (node == nullptr || categoryNode == nullptr) return false;
            SetString(node, "path", file.path.c_str());
            SetInt(node, "size", file.size);
            SetInt(node, "mtime", file.mtime);
            if (cat->AddItemToCategory(categoryNode, node, 1.0f) != kOk ||
                rec->SetNodeClass(node, RecencyOf(file.mtime, now)) != kOk) {
                return false;
            }
        }
        categoryCount = static_cast<int>(categories.size());
        return true;
    }

    // Saves through a compressing stream of the compression module; the save releases it.
    int32_t Save(const char* path, long* bytes) {
        PAry<PModule*> found;
        engine->FindModules(kKindCompression, kSubkindZLib, &found);
        if (found.Count() != 1) return kNoModule;
        PCompStream* encoder = nullptr;
        static_cast<PCompModule*>(found[0])->CreateEncoder(nullptr, &encoder);
        if (encoder == nullptr) return kAbsent;
        FileStream target(path);
        if (!target.IsOpen()) {
            encoder->Release();
            return kWriteFailed;
        }
        int32_t result = adb->SaveFiltered(&target, encoder, 0);
        if (!target.Close() && result == kOk) result = kWriteFailed;
        std::error_code error;
        *bytes = static_cast<long>(fs::file_size(path, error));
        return result;
    }

    // Pushes the file's bytes into an asynchronous loader and takes the adb it loads.
    int32_t Load(const char* path, int* nodes) {
        std::FILE* file = std::fopen(path, "rb");
        if (file == nullptr) return kReadFailed;
        LoadWatch watch;
        PRestoreAdb* loader = nullptr;
        if (engine->NewRestoreAdb(0, &watch, &loader) != kOk) {
            std::fclose(file);
            return kAbsent;
        }
        char buffer[8192];
        size_t have = 0, at = 0;
        for (;;) {
            if (at == have) {
                have = std::fread(buffer, 1, sizeof buffer, file);
                at = 0;
                if (have == 0) break;
            }
            int length = static_cast<int>(have - at);
            if (loader->Write(buffer + at, &length) != kOk) break;  // the load has ended
            at += length;
            if (length == 0) std::this_thread::yield();  // the loader's buffer is full
        }
        std::fclose(file);
        int end = -1;
        loader->Write(nullptr, &end);
        loader->Release();  // waits for the loader's thread to finish the load
        adb = watch.adb;
        *nodes = watch.nodes;
        if (watch.result != kOk || adb == nullptr) return watch.result != kOk ? watch.result : 100;
        return FindSemantics() ? kOk : kAbsent;
    }

    // Prints the hierarchy: a category level, then a recency level, then the files.
    int32_t Print() {
        auto* hier = static_cast<PDynHierarchy*>(engine->NewInstance(kKindNavigation, 1));
        if (hier == nullptr) return kNoModule;
        PAry<PSemanticsModule*> modules;
        adb->GetSemantics(&modules);
        PAry<PDynHierConfig> levels;
        levels.Append({kLevelSubcategory, 0});
        levels.Append({kLevelRecency, 0});
        int32_t result = hier->SetSemantics(&modules);
        if (result == kOk) result = hier->SetConfig(&levels, 1);
        if (result == kOk) result = PrintTree(hier);
        engine->DeleteInstance(hier);
        return result;
    }

    void Release() {
        if (adb != nullptr) engine->ReleaseAdb(adb);
        adb = nullptr;
    }

    int categoryCount = 0;

  private:
    int32_t PrintTree(PDynHierarchy* hier) {
        std::printf("levels: category, recency\n");
        PAry<PNode*> categories;
        int32_t result = hier->GetChildKeys(nullptr, &categories);
        if (result != kOk) return result;
        PDynHierOperator* root = nullptr;
        if ((result = hier->GetChild(nullptr, 0, &root)) != kOk) return result;
        PAry<PNode*> shown;
        for (int i = 0; i < categories.Count(); ++i) {
            if (categories[i] == nullptr) continue;  // the other categories: printed below
            std::printf("%s\n", Name(categories[i]).c_str());
            PDynHierOperator* byRecency = nullptr;
            if ((result = hier->GetChild(root, i, &byRecency)) != kOk) return result;
            PAry<PNode*> classes;
            if ((result = hier->GetChildKeys(byRecency, &classes)) != kOk) return result;
            for (int k = 0; k < classes.Count(); ++k) {
                PAry<PNode*> files;
                if ((result = hier->GetItems(byRecency, k, &files)) != kOk) return result;
                if (files.Count() == 0) continue;
                std::printf("  %s\n", Name(classes[k]).c_str());
                for (int f = 0; f < files.Count(); ++f) {
                    PrintFile(files[f], "    ");
                    shown.Append(files[f]);
                }
            }
        }
        // At most ten keys fit a level: the last one then stands for the other categories.
        PAry<PNode*> all;
        cat->ListItems(&all);
        bool header = false;
        for (int f = 0; f < all.Count(); ++f) {
            bool listed = false;
            for (int s = 0; s < shown.Count() && !listed; ++s) listed = shown[s] == all[f];
            if (listed) continue;
            if (!header) std::printf("(other categories)\n");
            header = true;
            PrintFile(all[f], "  ");
        }
        return kOk;
    }

    void PrintFile(PNode* node, const char* indent) {
        Value path(lib), size(lib);
        node->GetProperty(Text(lib, "path").Get(), &path.Get());
        node->GetProperty(Text(lib, "size").Get(), &size.Get());
        std::printf("%s%s  %d bytes\n", indent, path.String().c_str(), size.Int());
    }

    std::string Name(PNode* node) {
        Text name(lib);
        node->GetName(&name.Get());
        return name.String();
    }

    PNode* MakeNode(const char* name, int32_t role) {
        adb->SelectSemantics(0);  // the category instance takes the node in its role
        return adb->CreateSemanticNode(Text(lib, name).Get(), nullptr, &role);
    }

    void SetInt(PNode* node, const char* name, int32_t v) {
        Value value(lib);
        value.SetInt(v);
        node->SetProperty(Text(lib, name).Get(), value.Get());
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

    // The semantics instances of a loaded adb, told apart by their subkind.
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

    PmrLibrary& lib;
    PEngine* engine;
    PAdb* adb = nullptr;
    PCatSemantics* cat = nullptr;
    PRecencySemantics* rec = nullptr;
};

int Fail(const char* what, int32_t result) {
    std::fprintf(stderr, "file_catalog: %s failed (%d)\n", what, result);
    return 1;
}

int Run(PmrLibrary& lib, PEngine* engine, const std::string& input, const std::string& saveTo) {
    Catalog catalog(lib, engine);
    std::string loadFrom = input;
    if (fs::is_directory(input)) {
        const std::vector<FileEntry> files = Walk(input);
        if (!catalog.Build(files)) return Fail("building the catalog", kAbsent);
        std::printf("catalog of %s: %zu files in %d categories\n", input.c_str(), files.size(),
                    catalog.categoryCount);
        long bytes = 0;
        const Clock::time_point start = Clock::now();
        const int32_t saved = catalog.Save(saveTo.c_str(), &bytes);
        const double ms = Milliseconds(start);
        catalog.Release();
        if (saved != kOk) return Fail("saving", saved);
        std::printf("saved to %s through the compressing filter: %ld bytes in %.1f ms\n",
                    saveTo.c_str(), bytes, ms);
        loadFrom = saveTo;
    }
    int nodes = 0;
    const Clock::time_point start = Clock::now();
    const int32_t loaded = catalog.Load(loadFrom.c_str(), &nodes);
    const double ms = Milliseconds(start);
    if (loaded != kOk) {
        catalog.Release();
        return Fail("loading", loaded);
    }
    std::printf("loaded %s through the asynchronous loader: %d nodes in %.1f ms\n",
                loadFrom.c_str(), nodes, ms);
    const int32_t printed = catalog.Print();
    catalog.Release();
    return printed == kOk ? 0 : Fail("browsing", printed);
}

}  // namespace

int main(int argc, char** argv) {
    std::string input = PMR_EXAMPLE_SOURCE_DIR;
    std::string saveTo = "catalog.adb";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            saveTo = argv[++i];
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [DIRECTORY | SAVED-FILE] [-o SAVE-TO]\n", argv[0]);
            return 2;
        } else {
            input = argv[i];
        }
    }
    const char* path = std::getenv("PMR_LIBRARY");
    PmrLibrary lib(path != nullptr ? path : PMR_EXAMPLE_LIBRARY);
    if (!lib.Loaded()) {
        std::fprintf(stderr, "file_catalog: cannot load %s: %s\n",
                     path != nullptr ? path : PMR_EXAMPLE_LIBRARY, PmrLibrary::Error().c_str());
        return 1;
    }
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    if (lib.initialize(&engine, &version) != kOk) return Fail("VekInitialize", kVersionRefused);
    const int status = Run(lib, engine, input, saveTo);
    lib.finalize(engine);
    return status;
}
