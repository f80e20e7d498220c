// A running library with one new adb, for the semantics tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_str.h"
#include "p_adb.h"
#include "p_adb_fakes.h"
#include "p_catsem.h"
#include "p_engine.h"
#include "p_recsem.h"
#include "p_result.h"

class SemanticsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
    }
    // The adb destroys only what its roots reach; the nodes a test made go first.
    void TearDown() override {
        for (PNode* node : made) adb->DeleteNode(node);
        made.clear();
        VekFinalize(engine);
    }

    PCatSemantics* NewCategory() { return static_cast<PCatSemantics*>(engine->NewInstance(3, 1)); }
    PRecencySemantics* NewRecency() {
        return static_cast<PRecencySemantics*>(engine->NewInstance(3, 2));
    }
    // Attaches a new instance to the adb; the adb owns it from then on.
    template <class T>
    T* Attach(T* module) {
        int32_t index = -1;
        EXPECT_EQ(adb->AddSemantics(module, &index), kOk);
        return module;
    }
    // Attaches a new instance to the fresh adb, then deletes its root nodes, as a host may.
    template <class T>
    T* AttachWithoutRoots(T* module) {
        Attach(module);
        for (int32_t slot = 0; PNode* root = adb->GetRootNode(slot); ++slot) adb->DeleteNode(root);
        return module;
    }
    // Makes `veto` a pre-monitor that vetoes the named notification with code, after letting
    // `skip` of them through.
    void Veto(const char* notification, int32_t code, int skip = 0) {
        veto.vetoOn = notification;
        veto.vetoCode = code;
        veto.vetoSkip = skip;
        adb->GetAdvanced()->AddMonitor(&veto, 1);
    }
    void StopVeto() { adb->GetAdvanced()->RemoveMonitor(&veto, 1); }
    PNode* Node(const char* name) { return Track(adb->CreateNode(PStr(name), nullptr)); }
    PNode* Track(PNode* node) {
        if (node != nullptr) made.push_back(node);
        return node;
    }
    std::string NameOf(PNode* node) {
        if (node == nullptr) return "(null)";
        PStr name;
        node->GetName(&name);
        return name.Text() != nullptr ? name.Text() : "";
    }
    std::string Names(const PAry<PNode*>& nodes) {
        std::string all;
        for (int i = 0; i < nodes.Count(); ++i) all += (i ? "," : "") + NameOf(nodes[i]);
        return all;
    }

    RecordingMonitor veto{"veto", nullptr};  // outlives the adb, which releases it
    PEngine* engine = nullptr;
    PAdb* adb = nullptr;
    std::vector<PNode*> made;
};
