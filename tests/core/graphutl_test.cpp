/*
 * Tests that PGraphUtilities::Number walks breadth first from a list of roots. It gives each
 * object it reaches one id, counting up from a start value, appends the object to an order list
 * and reports the last id given. Graph builds fake objects whose references point into its own
 * vector, and Order maps the resulting pointers back to indices.
 */
#include "graphutl.h"

#include <gtest/gtest.h>

#include <vector>

#include "p_adb_fakes.h"
#include "p_result.h"

namespace {

// Objects 0..n-1; refers[i] lists the objects that object i refers to.
struct Graph {
    explicit Graph(int n) : objects(n) {}
    void Refer(int from, std::vector<int> to) {
        // A negative index becomes a null reference. The pointers stay valid because objects is
        // sized once in the constructor and never grows.
        for (int t : to) objects[from].references.push_back(t < 0 ? nullptr : &objects[t]);
    }
    int IndexOf(PIoHelper* h) const {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (&objects[i] == h) return static_cast<int>(i);
        }
        // -1 marks a pointer that is not one of this graph's objects.
        return -1;
    }
    std::vector<FakeObject> objects;
};

std::vector<int> Order(const Graph& g, const PAry<PIoHelper*>& order) {
    std::vector<int> out;
    for (int32_t i = 0; i < order.Count(); ++i) out.push_back(g.IndexOf(order[i]));
    return out;
}

TEST(GraphUtilities, NumbersBreadthFirstFromTheRootsOnce) {
    Graph g(7);
    g.Refer(0, {2, 3});
    g.Refer(1, {3, 4, -1});  // a record without object
    g.Refer(2, {5, 0});
    g.Refer(5, {1});
    PAry<PIoHelper*> roots;
    roots.Append(&g.objects[0]);
    roots.Append(&g.objects[1]);
    roots.Append(&g.objects[0]);  // listed twice: reached once
    PAry<PIoHelper*> order;
    int32_t lastId = 0;
    PGraphUtilities numbering;
    EXPECT_EQ(numbering.Number(&roots, &order, 11, &lastId), kOk);
    EXPECT_EQ(Order(g, order), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Six objects get ids 11 through 16; the null reference and the repeated root take none.
    EXPECT_EQ(lastId, 16);
    for (int32_t i = 0; i < order.Count(); ++i) EXPECT_EQ(order[i]->GetId(), 11 + i);
    EXPECT_EQ(g.objects[6].id, -1);  // unreached
}

TEST(GraphUtilities, IdsOfAnEarlierNumberingCountAsUnnumbered) {
    Graph g(2);
    g.Refer(0, {1});
    g.objects[1].id = 5;  // from a numbering that ended at 10
    PAry<PIoHelper*> roots;
    roots.Append(&g.objects[0]);
    PAry<PIoHelper*> order;
    int32_t lastId = 10;
    PGraphUtilities numbering;
    // Object 1's id of 5 is below the start of 11, so it is numbered again, as 12.
    numbering.Number(&roots, &order, lastId + 1, &lastId);
    EXPECT_EQ(Order(g, order), (std::vector<int>{0, 1}));
    EXPECT_EQ(g.objects[1].id, 12);
    EXPECT_EQ(lastId, 12);
}

TEST(GraphUtilities, AFailingReferenceListStopsTheNumberingWithItsResult) {
    Graph g(4);
    g.Refer(0, {1, 2});
    g.objects[1].referencesResult = kEndOfData;
    g.Refer(1, {3});
    PAry<PIoHelper*> roots;
    roots.Append(&g.objects[0]);
    PAry<PIoHelper*> order;
    int32_t lastId = 0;
    PGraphUtilities numbering;
    // Object 0's references give objects 1 and 2 ids 2 and 3 before object 1's failing list is
    // read.
    EXPECT_EQ(numbering.Number(&roots, &order, 1, &lastId), kEndOfData);
    EXPECT_EQ(lastId, 3);  // 0, 1 and 2 were numbered
    EXPECT_EQ(g.objects[3].id, -1);
}

}  // namespace
