// Real files of a graph with every record kind (p_rich_graph.h), as the damage sweeps and the
// fault loops take them: plain, with a byte-swapped body, typed (compressed), and a store that
// holds chains and value bindings beside the file. Also what a test checks of a loaded adb: a
// save, a load of that save and a second save that must equal the first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i_adb.h"
#include "i_eng.h"
#include "i_node.h"
#include "p_adb.h"
#include "p_engine.h"
#include "p_engine_census.h"
#include "p_file_words.h"
#include "p_load.h"
#include "p_module.h"
#include "p_result.h"
#include "p_rich_graph.h"
#include "p_semantics.h"
#include "p_store_stream.h"

using Bytes = std::vector<uint8_t>;

// Keeps every value of a load in memory and never stops it.
class KeepAllObserver final : public PLoadObserver {
  public:
    int32_t UserData(const void*, int32_t) override { return kOk; }
    void AdbLoaded(PAdb*) override {}
    void NodeLoaded(PNode*) override {}
    void LoadDone(int32_t, PAdb*) override {}
    int32_t ChooseValueStore(const PLspvInfo*) override { return kValueToMemory; }
    int32_t ReadValue(const PLspvInfo*, PStream*) override { return kOk; }
};

enum class SavedForm { kPlain, kSwapped, kTyped, kStore };

inline const char* NameOf(SavedForm form) {
    switch (form) {
        case SavedForm::kPlain:
            return "plain";
        case SavedForm::kSwapped:
            return "swapped";
        case SavedForm::kTyped:
            return "typed";
        default:
            return "store";
    }
}

// A rich graph in a new adb; with a store, it also holds a Stream value kept in a chain. The
// store stream must outlive the adb.
inline PAdb* NewRichAdb(PEngine* engine, PStream* store) {
    PAdb* adb = nullptr;
    EXPECT_EQ(engine->NewAdb(0, store, &adb), kOk);
    if (adb == nullptr) return nullptr;
    PNode* hub = nullptr;
    EXPECT_EQ(FillRichGraph(engine, adb, true, &hub), kOk);
    if (store != nullptr && hub != nullptr) {
        PStream* source = BytesStream(CountingBytes(2100, 5));
        PVal value;
        value.SetStream(source, 0);
        EXPECT_EQ(hub->SetProperty(PStr("chain"), value), kOk);
        source->Release();
    }
    return adb;
}

// The file of the form, written by a fresh rich graph's first save.
inline Bytes SavedFile(PEngine* engine, SavedForm form) {
    StoreStream store;
    PAdb* adb = NewRichAdb(engine, form == SavedForm::kStore ? &store : nullptr);
    StoreStream out;
    switch (form) {
        case SavedForm::kPlain:
            EXPECT_EQ(adb->Save(&out, 0), kOk);
            break;
        case SavedForm::kSwapped:
            EXPECT_EQ(adb->Save(&out, 1), kOk);
            break;
        case SavedForm::kTyped:
            EXPECT_EQ(adb->SaveFiltered(&out, NewEncoder(engine, 6), 0), kOk);
            break;
        case SavedForm::kStore:
            EXPECT_EQ(adb->Save(nullptr, 0), kOk);
            out.bytes = store.bytes;
            break;
    }
    engine->ReleaseAdb(adb);
    return out.bytes;
}

// A load of bytes in the mode; the result, with *out the adb handed out (or null).
inline int LoadBytes(PEngine* engine, StoreStream* source, const Bytes& bytes, int mode,
                     PAdb** out) {
    source->bytes = bytes;
    source->position = 0;
    KeepAllObserver keep;
    *out = nullptr;
    return engine->LoadAdb(0, source, mode, &keep, out);
}

// A loaded adb saves; the save loads back in the same mode and saves again to the same bytes.
// A mode 1 adb saves into its store. The adb is released.
inline void ExpectSavesAndReloadsCleanly(PEngine* engine, PAdb* adb, int mode) {
    auto saveOf = [](PAdb* a, int m, StoreStream* store, Bytes* bytes) {
        StoreStream out;
        const int32_t r = m == 1 ? a->Save(nullptr, 0) : a->Save(&out, 0);
        *bytes = m == 1 ? store->bytes : out.bytes;
        return r;
    };
    Bytes first;
    Bytes second;
    StoreStream* store =
        mode == 1 ? static_cast<StoreStream*>(static_cast<PAdbImp*>(adb)->store) : nullptr;
    ASSERT_EQ(saveOf(adb, mode, store, &first), kOk);
    engine->ReleaseAdb(adb);
    StoreStream again;
    PAdb* reloaded = nullptr;
    ASSERT_EQ(LoadBytes(engine, &again, first, mode, &reloaded), kOk);
    ASSERT_EQ(saveOf(reloaded, mode, &again, &second), kOk);
    EXPECT_EQ(second, first);
    engine->ReleaseAdb(reloaded);
}

// The graph an adb holds, as text: user data, root tables, every node its roots reach (in the
// order a walk from the roots first meets them) with its name, properties and links, and the
// attached semantics. Nodes are named by that order, so two adbs with the same graph give the
// same text. Stream values show only as streams, since a save may consume or bind them; they
// are not fetched, which would hand them out.
inline std::string DumpGraph(PAdb* adb) {
    auto* imp = static_cast<PAdbImp*>(adb);
    std::vector<PNode*> order;
    auto indexOf = [&order](PNode* node) {
        if (node == nullptr) return std::string("-");
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i] == node) return "#" + std::to_string(i);
        }
        order.push_back(node);
        return "#" + std::to_string(order.size() - 1);
    };
    auto valueText = [&](const PVal& v) -> std::string {
        switch (static_cast<PValKind>(v.Kind())) {
            case PValKind::Float:
            case PValKind::Int:
            case PValKind::Bool:
                return std::to_string(v.Kind()) + ":" + std::to_string(v.value.i);
            case PValKind::String:
                return std::string("s:") +
                       (v.value.ptr != nullptr ? static_cast<char*>(v.value.ptr) : "");
            case PValKind::Blob:
                return "b:" + std::to_string(v.value.i) + ":" +
                       std::string(reinterpret_cast<const char*>(v.blob),
                                   v.value.i > 0 ? v.value.i : 0);
            case PValKind::Node:
                return "n:" + indexOf(static_cast<PNode*>(v.value.ptr));
            case PValKind::Empty:
                return "e";
            default:
                return "stream";
        }
    };
    std::string text = "user:" + std::to_string(imp->userDataLength) + ":" +
                       std::string(reinterpret_cast<const char*>(imp->userData),
                                   imp->userData != nullptr ? imp->userDataLength : 0);
    text += "\nroots:";
    for (int i = 0; i < imp->rootNodes.Count(); ++i) text += " " + indexOf(imp->rootNodes[i]);
    text += "\nsemantics:";
    for (int i = 0; i < imp->semantics.Count(); ++i) {
        PModuleInfo info{};
        imp->semantics[i]->Describe(&info);
        text += " " + std::to_string(info.kind) + "." + std::to_string(info.subkind);
    }
    for (size_t at = 0; at < order.size(); ++at) {
        auto* node = static_cast<PNodeImp*>(order[at]);
        text += "\n#" + std::to_string(at) + " " + (node->name.Text() ? node->name.Text() : "") +
                " positional " + std::to_string(node->positionalCount) + ":";
        for (int i = 0; i < node->properties.Count(); ++i) {
            const PPropInfo& entry = node->properties[i];
            std::string key = std::to_string(entry.key);
            if (i >= node->positionalCount) {
                PStr name;
                imp->GetNameOfAtom(entry.key, &name);
                key = name.Text() != nullptr ? name.Text() : "";
            }
            text += " " + key + "=" + valueText(entry.value);
        }
        text += " links:";
        for (int i = 0; i < node->links.Count(); ++i) {
            const PLinkInfo& link = node->links[i];
            text += " " + indexOf(link.node) + "/" + std::to_string(link.flags) + "/" +
                    std::to_string(link.value.number);
        }
    }
    return text;
}
