// What the process tests share: copies of a shared library's file, each mapped anew when opened,
// and the work that shows whether two copies of this library in one process each keep to their
// own code (named nodes with string properties, saved and loaded through either copy).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "p_adb.h"
#include "p_result.h"
#include "p_store_stream.h"
#include "pmr_dl.h"

// Copies of one library, each a file of its own so that each dlopen maps it anew (also beside the
// file it came from), kept open until the end of the test.
class LibraryCopies {
  public:
    explicit LibraryCopies(const char* library) : library(library) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pmr_copies.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
    }
    ~LibraryCopies() {
        for (auto it = opened.rbegin(); it != opened.rend(); ++it) dlclose(*it);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    LibraryCopies(const LibraryCopies&) = delete;
    LibraryCopies& operator=(const LibraryCopies&) = delete;

    // Makes one more copy and answers its path; empty, with the reason in `refusal`, when it
    // cannot.
    std::string CopyOne() {
        if (dir.empty()) {
            refusal = "no directory for the copies";
            return "";
        }
        const std::filesystem::path copy =
            std::filesystem::path(dir) / ("copy" + std::to_string(copies++) + ".so");
        std::error_code failed;
        std::filesystem::copy_file(library, copy, failed);
        if (failed) {
            refusal = failed.message();
            return "";
        }
        return copy.string();
    }

    // Opens one more copy; false, with dlopen's complaint in `refusal`, when it cannot.
    bool OpenOne() {
        const std::string copy = CopyOne();
        if (copy.empty()) return false;
        void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            refusal = dlerror();
            return false;
        }
        opened.push_back(handle);
        return true;
    }

    // Opens copies until one is refused (or a bound far above any block's room is reached);
    // answers how many were opened.
    int OpenUntilRefused() {
        const size_t before = opened.size();
        while (opened.size() - before < 10000 && OpenOne()) {
        }
        return static_cast<int>(opened.size() - before);
    }

    std::string refusal;

  private:
    const char* library;
    std::string dir;
    int copies = 0;
    std::vector<void*> opened;
};

// The nodes each copy makes: enough that a copy which reached another's code would show it.
constexpr int kCopyNodes = 300;

// kCopyNodes nodes made through `lib`, the i-th rooted at i, named "node i" and holding the string
// property "text" = "text i"; saved into `file`.
inline void SaveNamedNodes(PmrLibrary& lib, PEngine* engine, StoreStream* file) {
    PAdb* adb = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    Text property(lib, "text");
    for (int i = 0; i < kCopyNodes; ++i) {
        const std::string n = std::to_string(i);
        PNode* node = adb->CreateNode(Text(lib, ("node " + n).c_str()).Get(), nullptr);
        ASSERT_NE(node, nullptr);
        Value value(lib);
        value.SetString(("text " + n).c_str());
        ASSERT_EQ(node->SetProperty(property.Get(), value.Get()), kOk);
        ASSERT_EQ(adb->SetRootNode(i, node), kOk);
    }
    EXPECT_EQ(adb->Save(file, 0), kOk);
    EXPECT_EQ(engine->ReleaseAdb(adb), kOk);
}

// Loads what SaveNamedNodes saved into `file`, through `lib`, and reads back every name and text.
inline void LoadNamedNodes(PmrLibrary& lib, PEngine* engine, StoreStream& file) {
    file.position = 0;
    PAdb* loaded = nullptr;
    ASSERT_EQ(engine->LoadAdb(0, &file, 0, nullptr, &loaded), kOk);
    Text property(lib, "text");
    for (int i = 0; i < kCopyNodes; ++i) {
        const std::string n = std::to_string(i);
        PNode* node = loaded->GetRootNode(i);
        ASSERT_NE(node, nullptr) << "root " << i;
        Text name(lib);
        node->GetName(&name.Get());
        EXPECT_EQ(name.String(), "node " + n);
        Value value(lib);
        ASSERT_EQ(node->GetProperty(property.Get(), &value.Get()), kOk) << "node " << n;
        EXPECT_EQ(value.String(), "text " + n);
    }
    EXPECT_EQ(engine->ReleaseAdb(loaded), kOk);
}

// Starts both copies, the first one first; then each saves its nodes and both load that file.
inline void EachCopyKeepsToItsOwnCode(PmrLibrary& first, PmrLibrary& second) {
    PmrLibrary* libs[] = {&first, &second};
    PEngine* engines[2] = {nullptr, nullptr};
    for (int c = 0; c < 2; ++c) {
        int version = kInterfaceVersion;
        ASSERT_EQ(libs[c]->initialize(&engines[c], &version), kOk) << "copy " << c;
    }
    for (int maker = 0; maker < 2; ++maker) {
        StoreStream file;
        SaveNamedNodes(*libs[maker], engines[maker], &file);
        for (int loader = 0; loader < 2; ++loader) {
            SCOPED_TRACE("saved by copy " + std::to_string(maker) + ", loaded by copy " +
                         std::to_string(loader));
            LoadNamedNodes(*libs[loader], engines[loader], file);
        }
    }
    for (int c = 1; c >= 0; --c) libs[c]->finalize(engines[c]);
}
