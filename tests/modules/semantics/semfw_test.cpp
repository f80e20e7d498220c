#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "i_adb.h"
#include "p_file_words.h"
#include "p_report_counter.h"
#include "p_store_stream.h"
#include "sem_base.h"
#include "sem_fixture.h"
#include "srstr.h"
#include "var_str.h"

namespace {

// The answers that do not depend on the adb, over both instances and both templates.
TEST_F(SemanticsTest, FixedAnswersOfInstancesAndTemplates) {
    PAry<PModule*> found;
    engine->FindModules(3, 1, &found);
    engine->FindModules(3, 2, &found);
    ASSERT_EQ(found.Count(), 2);
    auto* catTpl = static_cast<PSemanticsModule*>(found[0]);
    auto* recTpl = static_cast<PSemanticsModule*>(found[1]);
    PSemanticsModule* cat = NewCategory();
    PSemanticsModule* rec = NewRecency();
    PNode* plain = Node("plain");
    ReportCounter reports;

    struct Row {
        PSemanticsModule* module;
        PModuleInfo info;
        int32_t linkValue, settingAfter7;
        int reserved3, reserved4, detach;
        bool hasHelper;
    };
    const Row rows[] = {
        {cat, {3, 1, 1, 1, 0}, 10000, 7, 101, 101, 0, true},
        {rec, {3, 2, 1, 1, 0}, 20000, 0, 101, 101, 101, true},
        {catTpl, {3, 1, 1, 1, 1}, 0, 0, 101, 101, 101, false},
        {recTpl, {3, 2, 1, 1, 1}, 0, 0, 101, 101, 101, false},
    };
    for (const Row& r : rows) {
        PModuleInfo info{};
        EXPECT_EQ(r.module->Describe(&info), 0);
        EXPECT_EQ(std::memcmp(&info, &r.info, sizeof info), 0) << r.info.subkind;
        EXPECT_EQ(r.module->GetLinkValue(5), r.linkValue);
        r.module->SetSetting(7);
        EXPECT_EQ(r.module->GetSetting(), r.settingAfter7);
        EXPECT_EQ(r.module->Reserved1(0), 101);
        EXPECT_EQ(r.module->Reserved3(0, 0), r.reserved3);
        EXPECT_EQ(r.module->Reserved4(0, 0), r.reserved4);
        EXPECT_EQ(r.module->Reserved6(0, 0, 0), 101);
        EXPECT_EQ(r.module->GetIoHelper() != nullptr, r.hasHelper);
        EXPECT_EQ(r.module->Classify(adb->GetRootNode(0)), 0);
        EXPECT_EQ(r.module->DetachNode(plain), r.detach);
    }
    EXPECT_EQ(cat->CreateInstance(), nullptr);
    EXPECT_EQ(catTpl->AttachAdb(adb), 101);
    EXPECT_EQ(adb->GetRootNode(0), nullptr);  // the template touched nothing
    EXPECT_EQ(static_cast<PRecencySemantics*>(recTpl)->ListClassMembers(0, nullptr), 101);
    EXPECT_EQ(reports.Count() > 0, kChecks);  // templates report what they do not support

    EXPECT_EQ(engine->DeleteInstance(cat), 0);
    EXPECT_EQ(rec->Release(), 101);  // stays allocated; the template frees it at shut-down
    EXPECT_EQ(rec->GetLinkValue(0), 20000);
}

TEST_F(SemanticsTest, NodeViewsByRoleAndKind) {
    auto* cat = Attach(NewCategory());
    auto* rec = Attach(NewRecency());
    PNode* category = Node("c");
    PNode* item = Node("i");
    int32_t role = kCatRoleCategory;
    cat->AddNode(category, &role);
    role = kCatRoleItem;
    cat->AddNode(item, &role);

    PNodeSemantics* views[] = {cat->NewNodeSem(category), cat->NewNodeSem(item),
                               cat->NewNodeSemOfKind(1),  cat->NewNodeSemOfKind(2),
                               rec->NewNodeSem(item),     rec->NewNodeSemOfKind(3)};
    for (PNodeSemantics* view : views) {
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Reserved1(0), 101);
        EXPECT_EQ(view->SetNode(item), 0);
    }
    EXPECT_EQ(static_cast<PCatNodeSem*>(views[0])->Reserved3(), 0);
    EXPECT_EQ(cat->NewNodeSem(Node("plain")), nullptr);
    EXPECT_EQ(cat->NewNodeSemOfKind(3), nullptr);
    for (PNodeSemantics* view : views) view->Release();
}

// The stored record is {setting as ULong, rootBase as Int}: 8 bytes, in the file's order.
TEST_F(SemanticsTest, StoredRecordRoundTripsAndFailsWhenCut) {
    auto* cat = Attach(NewCategory());
    auto* rec = Attach(NewRecency());
    cat->SetSetting(0x01020304);
    for (PSemanticsModule* module :
         {static_cast<PSemanticsModule*>(cat), static_cast<PSemanticsModule*>(rec)}) {
        PIoHelper* io = module->GetIoHelper();
        PIoInfo info{};
        io->Describe(&info);
        EXPECT_EQ(info.kind, 3);
        EXPECT_EQ(info.type, 1);
        EXPECT_EQ(io->GetObject(), static_cast<void*>(module));
        EXPECT_EQ(io->SetId(12), 12);
        EXPECT_EQ(io->GetId(), 12);
        PAry<PIoHelper*> refs;
        EXPECT_EQ(io->GetReferences(&refs), 0);
        EXPECT_EQ(refs.Count(), 0);

        PMemStream* bytes = new PMemStream(8);
        {
            PSrStream w(bytes, nullptr, nullptr, 0);
            ASSERT_EQ(io->Write(adb, &w), 0);
            EXPECT_EQ(w.Tell(), 8);
        }
        for (int length = 0; length <= 8; ++length) {
            bytes->Seek(0, 0);
            PMemStream* cut = new PMemStream(length);
            uint8_t raw[8];
            int32_t n = 0;
            bytes->Read(raw, 8, &n);
            int32_t taken = 0;
            cut->Write(raw, length, &taken);
            cut->Seek(0, 0);

            PModule* copy = engine->NewInstance(3, info.subkind);
            PSrStream r(cut, nullptr, nullptr, 0);
            int result = copy->GetIoHelper()->Read(adb, &r);
            if (length < 8) {
                EXPECT_EQ(result, kEndOfData) << length;
            } else {
                ASSERT_EQ(result, 0);
                auto* loaded = static_cast<PSemanticsModule*>(copy);
                EXPECT_EQ(loaded->GetSetting(), module->GetSetting());
            }
            cut->Release();
            copy->GetIoHelper()->DestroyObject();
        }
        bytes->Release();
    }
}

// A semantics record loads whatever part of the root table its roots lie in: a writer whose
// monitor refused the placements leaves them out, and the module then finds no root there. Only
// roots that no slot index can name are refused (201).
TEST_F(SemanticsTest, ALoadRefusesOnlyARecordWhoseRootsNoSlotCanHold) {
    auto* cat = Attach(NewCategory());
    Attach(NewRecency());
    PNode* item = Track(adb->CreateNode(PStr("item"), nullptr));
    int32_t role = kCatRoleItem;
    ASSERT_EQ(cat->AddNode(item, &role), kOk);
    StoreStream saved;
    ASSERT_EQ(adb->Save(&saved, 0), kOk);
    // Loads the file with the record of the module's rootBase changed to base; the result. A
    // loaded category instance lists without a report, whatever its slots hold; the recency
    // module reports a missing root by design, so it lists only where its root stands.
    auto load = [&](const std::vector<uint8_t>& file, int32_t subkind, int32_t base) {
        StoreStream patched;
        patched.bytes = file;
        const std::vector<uint8_t> head = FileWords().Record(kKindSemantics, subkind, 1).bytes;
        auto at = std::search(patched.bytes.begin(), patched.bytes.end(), head.begin(), head.end());
        EXPECT_NE(at, patched.bytes.end());
        std::memcpy(&*(at + head.size() + 4), &base, 4);
        PAdb* loaded = nullptr;
        const int32_t result = engine->LoadAdb(0, &patched, 0, nullptr, &loaded);
        if (loaded != nullptr) {
            ReportCounter reports;
            PAry<PSemanticsModule*> modules;
            loaded->GetSemantics(&modules);
            for (int i = 0; i < modules.Count(); ++i) {
                PModuleInfo info{};
                modules[i]->Describe(&info);
                PAry<PNode*> nodes;
                if (info.subkind == 1) {
                    static_cast<PCatSemantics*>(modules[i])->ListItems(&nodes);
                    static_cast<PCatSemantics*>(modules[i])->ListCategories(&nodes);
                } else if (subkind != 2 || base == 4) {
                    static_cast<PRecencySemantics*>(modules[i])->ListClassMembers(0, &nodes);
                }
            }
            EXPECT_EQ(reports.Count(), 0) << reports.LastText();
            engine->ReleaseAdb(loaded);
        }
        return result;
    };
    struct Case {
        const char* what;
        int32_t subkind;
        int32_t base;
        int32_t result;
    };
    // The category module's roots stand in slots 0 to 3, the recency module's in 4 to 6, and
    // the table has 7 slots.
    const Case cases[] = {
        {"as saved", 1, 0, kOk},
        {"category roots running past the table's end", 1, 5, kOk},
        {"category roots wholly past the table's end", 1, 7, kOk},
        {"recency roots past the table's end", 2, 7, kOk},
        {"category roots ending at the largest slot", 1, INT32_MAX - 2, kOk},
        {"recency roots ending at the largest slot", 2, INT32_MAX - 1, kOk},
        {"a negative base", 1, -1, kBadMagic},
        {"the smallest base", 2, INT32_MIN, kBadMagic},
        {"category roots past the largest slot", 1, INT32_MAX - 1, kBadMagic},
        {"the largest base", 2, INT32_MAX, kBadMagic},
    };
    for (const Case& c : cases) EXPECT_EQ(load(saved.bytes, c.subkind, c.base), c.result) << c.what;

    // A monitor refuses the reservation's slots, so the table ends with the category's last root.
    PAdb* refusing = nullptr;
    ASSERT_EQ(engine->NewAdb(0, nullptr, &refusing), kOk);
    RecordingMonitor refuse{"refuse", nullptr};
    refuse.vetoOn = "OnSetRootNode";
    int rootsSet = 0;
    refuse.onNote = [&](const std::string& what) {
        if (what == "OnSetRootNode" && ++rootsSet > 4) refuse.vetoOn.clear();
    };
    refusing->GetAdvanced()->AddMonitor(&refuse, 1);
    int32_t index = -1;
    ASSERT_EQ(refusing->AddSemantics(NewCategory(), &index), kOk);
    refusing->GetAdvanced()->RemoveMonitor(&refuse, 1);
    ASSERT_EQ(static_cast<PAdbImp*>(refusing)->rootNodes.Count(), 3);
    StoreStream shortTable;
    ASSERT_EQ(refusing->Save(&shortTable, 0), kOk);
    EXPECT_EQ(load(shortTable.bytes, 1, 0), kOk);
    engine->ReleaseAdb(refusing);
}

// A writer that lists a category instance whose every root placement its monitor refused writes
// a root table without them; the file loads, and the instance finds no roots.
TEST_F(SemanticsTest, AnInstanceWhoseRootsTheWriterNeverPlacedLoads) {
    FileWords f;
    f.Header(6, 0).Int(0).Int(0).Int(1);
    // The adb's record: 4 reserved slots, an empty root table, the instance as its semantics.
    f.Record(1, 0, 1).Int(0).Int(4).Ids({}).Ids({}).EmptyNames().Int(0).Ids({2});
    f.Int(0).Int(0).Int(0).Int(0);
    f.Record(kKindSemantics, 1, 1).Int(0).Int(0).End().Int(1).End();
    StoreStream file;
    file.bytes = f.bytes;
    PAdb* loaded = nullptr;
    ASSERT_EQ(engine->LoadAdb(0, &file, 0, nullptr, &loaded), kOk);
    ReportCounter reports;
    PAry<PSemanticsModule*> modules;
    loaded->GetSemantics(&modules);
    ASSERT_EQ(modules.Count(), 1);
    auto* category = static_cast<PCatSemantics*>(modules[0]);
    PAry<PNode*> nodes;
    EXPECT_EQ(category->ListItems(&nodes), kAbsent);
    PNode* node = loaded->CreateNode(PStr("n"), nullptr);
    int32_t role = kCatRoleItem;
    EXPECT_EQ(category->AddNode(node, &role), kAbsent);
    EXPECT_EQ(category->Classify(node), kCatRoleNone);
    EXPECT_EQ(reports.Count(), 0) << reports.LastText();
    loaded->DeleteNode(node);
    engine->ReleaseAdb(loaded);
}

// A root base at the top of the ints names no root past it: finding one does not overflow.
TEST_F(SemanticsTest, NoRootLiesPastTheLargestSlot) {
    PSemanticsState state;
    state.adb = adb;
    state.rootBase = INT32_MAX;
    ReportCounter reports;
    EXPECT_EQ(state.Root(1), nullptr);
    EXPECT_EQ(reports.Count(), 0);
}

// A refused attach leaves nothing behind: the instance is not listed, no root node it made
// stays, and the host can attach it again.
TEST_F(SemanticsTest, ARefusedAttachLeavesTheInstanceWithTheHost) {
    struct Row {
        int32_t subkind;
        const char* refused;
        int letThrough;
        int slots;
    };
    const Row rows[] = {
        {1, "OnCreateNode", 0, 4},   // no root made
        {1, "OnCreateNode", 2, 4},   // "Categories" and "Items" placed, "Config" refused
        {1, "OnSetRootNode", 5, 4},  // four reserving calls and "Categories"; "Items" refused
        {2, "OnCreateNode", 1, 3},   // "Recency Root" placed, "Config" refused
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.refused) + " after " + std::to_string(r.letThrough));
        PAdb* other = nullptr;
        ASSERT_EQ(engine->NewAdb(0, nullptr, &other), kOk);
        RecordingMonitor refuse{"refuse", nullptr};
        refuse.vetoOn = r.refused;
        refuse.vetoCode = 9;
        refuse.vetoSkip = r.letThrough;
        other->GetAdvanced()->AddMonitor(&refuse, 1);
        auto* module = static_cast<PSemanticsModule*>(engine->NewInstance(3, r.subkind));

        int32_t index = -1;
        EXPECT_EQ(other->AddSemantics(module, &index), kAbsent);
        EXPECT_EQ(index, 0);
        PAry<PSemanticsModule*> listed;
        other->GetSemantics(&listed);
        EXPECT_EQ(listed.Count(), 0);
        for (int32_t slot = 0; slot < r.slots; ++slot) {
            EXPECT_EQ(other->GetRootNode(slot), nullptr) << slot;
        }

        other->GetAdvanced()->RemoveMonitor(&refuse, 1);
        EXPECT_EQ(other->AddSemantics(module, &index), kOk);
        EXPECT_EQ(index, 0);
        listed.Free();
        other->GetSemantics(&listed);
        ASSERT_EQ(listed.Count(), 1);
        EXPECT_EQ(listed[0], module);
        EXPECT_EQ(NameOf(other->GetRootNode(r.slots)),
                  r.subkind == 1 ? "Categories" : "Recency Root");
        engine->ReleaseAdb(other);  // destroys the instance with its adb
    }
}

// The host keeps a refused instance, so its Release behaves as for any unattached one.
TEST_F(SemanticsTest, ARefusedInstanceIsReleasedByTheHost) {
    PSemanticsModule* cat = NewCategory();
    PSemanticsModule* rec = NewRecency();
    Veto("OnCreateNode", 9);
    int32_t index = -1;
    EXPECT_EQ(adb->AddSemantics(cat, &index), kAbsent);
    EXPECT_EQ(adb->AddSemantics(rec, &index), kAbsent);
    EXPECT_EQ(cat->Release(), kOk);  // deleted; the adb must not reach it any more (ASan)
    EXPECT_EQ(rec->Release(), kNotImplemented);  // the template frees it at shut-down
}

// Instances that nobody owns end with their template; ASan's leak check sees any left over.
TEST(SemanticsShutdown, TemplatesFreeTheInstancesNobodyOwns) {
    PEngine* engine = nullptr;
    int version = kInterfaceVersion;
    ASSERT_EQ(VekInitialize(&engine, &version), 0);
    engine->NewInstance(3, 1);
    PModule* rec = engine->NewInstance(3, 2);
    EXPECT_EQ(engine->DeleteInstance(rec), 0);  // answers 101 inside and frees nothing
    PAdb* adb = nullptr;
    engine->NewAdb(0, nullptr, &adb);
    int32_t index = 0;
    adb->AddSemantics(static_cast<PSemanticsModule*>(engine->NewInstance(3, 2)), &index);
    VekFinalize(engine);
}

}  // namespace
