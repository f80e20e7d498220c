// A host's small library of items: categories, recency classes and a dynamic hierarchy over
// them, built, browsed, saved and loaded through the loaded library's interfaces only.
#include <string>

#include "host_library.h"
#include "p_adb.h"
#include "p_catsem.h"
#include "p_comp.h"
#include "p_nav.h"
#include "p_recsem.h"
#include "p_store_stream.h"

namespace {

// Fixture that builds, in a new adb, a category semantics and a recency semantics with three
// classes and five items; the checks live in CheckListings and CheckHierarchy so that a saved and
// loaded adb can be put through them as well.
class LibraryHostTest : public HostTestBase {
  protected:
    void SetUp() override {
        HostTestBase::SetUp();
        // An ASSERT in HostTestBase::SetUp returns only from that function, so without this return
        // the fixture would go on with a null engine.
        if (HasFatalFailure()) return;
        ASSERT_EQ(engine->NewAdb(0, nullptr, &adb), kOk);
        // The instance made for 3, 1 is used as the category semantics and the one for 3, 2 as the
        // recency semantics; the casts rely on the instances being of those types.
        cat = static_cast<PCatSemantics*>(engine->NewInstance(3, 1));
        rec = static_cast<PRecencySemantics*>(engine->NewInstance(3, 2));
        ASSERT_NE(cat, nullptr);
        ASSERT_NE(rec, nullptr);
        int32_t index = -1;
        // AddSemantics answers each module's index in the adb: the category semantics comes first
        // at 0, so the recency semantics lands at 1, and Make's SelectSemantics(0) picks the
        // category semantics.
        ASSERT_EQ(adb->AddSemantics(cat, &index), kOk);
        ASSERT_EQ(adb->AddSemantics(rec, &index), kOk);
        ASSERT_EQ(index, 1);

        // Three recency classes, each below the one before; five items in two categories.
        SetClass(0, "this week", -1);
        // Each class names its parent by number, giving the chain 0 above 1 above 2 that
        // ListClassMembers and the hierarchy later walk.
        SetClass(1, "this month", 0);
        SetClass(2, "this year", 1);
        PNode* jazz = Make("jazz", kCatRoleCategory);
        PNode* rock = Make("rock", kCatRoleCategory);
        struct Item {
            const char* name;
            PNode* category;
            int32_t recency;
        };
        // Listings follow creation order, not name order: jazz holds blue, train and kind, rock
        // holds stone and road; class 0 holds blue and road, class 1 stone and kind, class 2
        // train.
        const Item items[] = {{"blue", jazz, 0},
                              {"train", jazz, 2},
                              {"stone", rock, 1},
                              {"road", rock, 0},
                              {"kind", jazz, 1}};
        for (const Item& item : items) {
            PNode* node = Make(item.name, kCatRoleItem);
            ASSERT_EQ(cat->AddItemToCategory(item.category, node, 1.0f), kOk);
            ASSERT_EQ(rec->SetNodeClass(node, item.recency), kOk);
        }
    }

    // The role alone tells categories from items; the HostStr that holds the name lives only
    // through the call.
    PNode* Make(const char* name, int32_t role) {
        HostStr text(lib, name);
        adb->SelectSemantics(0);
        PNode* node = adb->CreateSemanticNode(text.Get(), nullptr, &role);
        EXPECT_NE(node, nullptr);
        return node;
    }
    void SetClass(int32_t n, const char* name, int32_t parent) {
        // PRecencyInfo holds a PStr and a PVal: its members are made by the library.
        alignas(PRecencyInfo) unsigned char raw[sizeof(PRecencyInfo)];
        auto* info = reinterpret_cast<PRecencyInfo*>(raw);
        // Each member is built in place in raw storage: the PStr by the library's constructor, the
        // PVal by placement new and then the library's SetInt, and the PAry by placement new.
        lib.strFromText(&info->name, name);
        new (&info->parents) PAry<int>();
        new (&info->value) PVal();
        lib.valSetInt(&info->value, n);
        if (parent >= 0) info->parents.Append(parent);
        // The members are torn down right after, in reverse order, so SetClass has to keep
        // whatever it needs of info.
        EXPECT_EQ(rec->SetClass(n, info), kOk);
        info->parents.~PAry<int>();
        lib.valDestroy(&info->value);
        lib.strDestroy(&info->name);
    }
    // Joins the names with commas and writes a null entry as (other); each name goes into a fresh
    // library-made PStr that ends with its loop turn.
    std::string Names(const PAry<PNode*>& nodes) {
        std::string all;
        for (int i = 0; i < nodes.Count(); ++i) {
            HostStr name(lib);
            if (nodes[i] != nullptr) nodes[i]->GetName(&name.Get());
            all += (i ? "," : "") + (nodes[i] != nullptr ? name.Text() : "(other)");
        }
        return all;
    }

    // What both the original and a loaded library must answer.
    void CheckListings();
    void CheckHierarchy();

    PAdb* adb = nullptr;
    PCatSemantics* cat = nullptr;
    PRecencySemantics* rec = nullptr;
};

TEST_F(LibraryHostTest, CategoriesAndClassesListBack) { CheckListings(); }

TEST_F(LibraryHostTest, HierarchyBrowsesByCategoryThenRecency) { CheckHierarchy(); }

// The library saved, plain and compressed, and loaded again: the loaded adb's own semantics
// instances list and browse it as the original's did.
TEST_F(LibraryHostTest, SavedAndLoadedLibraryListsAndBrowsesTheSame) {
    PAry<PModule*> found;
    // The one module found for 7, 1 is used as the compression module that makes the encoder for
    // the filtered save.
    ASSERT_EQ(engine->FindModules(7, 1, &found), kOk);
    ASSERT_EQ(found.Count(), 1);
    auto* compression = static_cast<PCompModule*>(found[0]);
    // Each pass saves, rewinds, loads a new adb and runs the same two checks: first a plain save,
    // then a save through the encoder.
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        StoreStream file;
        if (filtered) {
            PCompStream* encoder = nullptr;
            ASSERT_EQ(compression->CreateEncoder(nullptr, &encoder), kOk);
            ASSERT_EQ(adb->SaveFiltered(&file, encoder, 0), kOk);
        } else {
            ASSERT_EQ(adb->Save(&file, 0), kOk);
        }
        file.position = 0;
        PAdb* loaded = nullptr;
        ASSERT_EQ(engine->LoadAdb(0, &file, 0, nullptr, &loaded), kOk);
        ASSERT_NE(loaded, nullptr);
        PAry<PSemanticsModule*> modules;
        ASSERT_EQ(loaded->GetSemantics(&modules), kOk);
        // The loaded adb brings its own two semantics in the order they were added, category then
        // recency, and the casts below rely on it.
        ASSERT_EQ(modules.Count(), 2);
        PAdb* original = adb;
        PCatSemantics* originalCat = cat;
        PRecencySemantics* originalRec = rec;
        // The checks read the fixture's adb, cat and rec, so these are swapped for the loaded
        // ones; an ASSERT inside a check returns only from that check, so the restore below still
        // runs.
        adb = loaded;
        cat = static_cast<PCatSemantics*>(modules[0]);
        rec = static_cast<PRecencySemantics*>(modules[1]);
        CheckListings();
        CheckHierarchy();
        adb = original;
        cat = originalCat;
        rec = originalRec;
        EXPECT_EQ(engine->ReleaseAdb(loaded), kOk);
    }
}

void LibraryHostTest::CheckListings() {
    PAry<PNode*> categories, items, members, inClass;
    ASSERT_EQ(cat->ListCategories(&categories), kOk);
    EXPECT_EQ(Names(categories), "jazz,rock");
    ASSERT_EQ(cat->ListItems(&items), kOk);
    EXPECT_EQ(Names(items), "blue,train,stone,road,kind");
    // categories[0] is jazz, as the listing above checked, so its members are its three items in
    // the order they were added.
    ASSERT_EQ(cat->ListCategoryMembers(categories[0], &members, nullptr), kOk);
    EXPECT_EQ(Names(members), "blue,train,kind");
    ASSERT_EQ(rec->ListClassMembers(1, &inClass), kOk);
    EXPECT_EQ(Names(inClass), "stone,kind,train");  // class 1, then class 2 below it
    int32_t count = 0;
    // The count is the three classes SetClass was given, not the number of items.
    EXPECT_EQ(rec->GetClassCount(&count), kOk);
    EXPECT_EQ(count, 3);
}

void LibraryHostTest::CheckHierarchy() {
    // The instance made for 2, 1 is used as the dynamic hierarchy; it is built anew over whichever
    // adb the fixture currently holds.
    auto* hier = static_cast<PDynHierarchy*>(engine->NewInstance(2, 1));
    ASSERT_NE(hier, nullptr);
    PAry<PSemanticsModule*> modules;
    adb->GetSemantics(&modules);
    ASSERT_EQ(hier->SetSemantics(&modules), kOk);

    // Five items are few enough to be the keys themselves at a sub-category level.
    PAry<PDynHierConfig> levels;
    levels.Append({kLevelSubcategory, 0});
    levels.Append({kLevelRecency, 0});
    ASSERT_EQ(hier->SetConfig(&levels, 1), kOk);
    PAry<PNode*> keys;
    // With no parent operator GetChildKeys answers the top level's keys, here the five items
    // themselves in creation order.
    ASSERT_EQ(hier->GetChildKeys(nullptr, &keys), kOk);
    EXPECT_EQ(Names(keys), "blue,train,stone,road,kind");
    PDynHierOperator* root = nullptr;
    // GetChild on the top with index 0 gives the root operator, and its child at 1 is the recency
    // level, whose keys are the three classes by name.
    ASSERT_EQ(hier->GetChild(nullptr, 0, &root), kOk);
    PDynHierOperator* byRecency = nullptr;
    ASSERT_EQ(hier->GetChild(root, 1, &byRecency), kOk);
    PAry<PNode*> classes;
    ASSERT_EQ(hier->GetChildKeys(byRecency, &classes), kOk);
    EXPECT_EQ(Names(classes), "this week,this month,this year");

    // Recency first: the root's classes hold their subclasses' items.
    levels.Free();
    levels.Append({kLevelRecency, 0});
    levels.Append({kLevelSubcategory, 0});
    ASSERT_EQ(hier->SetConfig(&levels, 1), kOk);
    keys.Free();
    ASSERT_EQ(hier->GetChildKeys(nullptr, &keys), kOk);
    EXPECT_EQ(Names(keys), "this week,this month,this year");
    PAry<PNode*> recent;
    // The first class, this week, holds blue and road of its own, stone and kind from class 1 and
    // train from class 2: 2 + 2 + 1 = 5.
    ASSERT_EQ(hier->GetItems(nullptr, 0, &recent), kOk);
    EXPECT_EQ(recent.Count(), 5);
    ASSERT_EQ(hier->GetChild(nullptr, 0, &root), kOk);
    PDynHierOperator* month = nullptr;
    // The root's child at 1 is this month, whose keys are its own stone and kind followed by train
    // from class 2 below it.
    ASSERT_EQ(hier->GetChild(root, 1, &month), kOk);
    PAry<PNode*> monthKeys;
    ASSERT_EQ(hier->GetChildKeys(month, &monthKeys), kOk);
    EXPECT_EQ(Names(monthKeys), "stone,kind,train");  // class 1 with class 2 below it
    EXPECT_EQ(engine->DeleteInstance(hier), kOk);
}

}  // namespace
