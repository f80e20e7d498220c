/*
 * Tests PStrMap, a reference-counted table that interns texts as negative atoms (slot n is atom
 * -n), files them in 131 hash buckets, and writes and reads itself as a body. A body holds the
 * slot texts, a count word per slot, a free count, the bucket count and the bucket words. The
 * fixture installs a fake OSAL before each test, Body serializes a map into a ByteObjStream, and
 * StoredTable builds bodies by hand so that each case can break one field. The tests pin the hash
 * values, the order in which slots grow and are reused, the exact stored bytes and round trips,
 * and check that every malformed or cut-short body fails and leaves the map with no slot.
 */
#include "strmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_str.h"
#include "p_byte_obj_stream.h"
#include "p_fake_osal.h"
#include "p_report_counter.h"
#include "p_result.h"

namespace {

class StrMapTest : public ::testing::Test {
  protected:
    void SetUp() override { InstallFakeOsal(); }

    // The hash is taken as uint32_t, so 0x80000000 below stands for the one hash whose signed
    // value has no magnitude.
    static uint32_t HashOf(const std::string& s) {
        return PStrMap::Hash(s.data(), static_cast<int32_t>(s.size()));
    }
    // The EXPECT sits inside the helper, so a failed Write is reported and the bytes written so
    // far are still returned.
    static std::vector<uint8_t> Body(const PStrMap& map) {
        ByteObjStream out;
        EXPECT_EQ(map.Write(&out), kOk);
        return out.data;
    }
    // Texts "n0", "n1", ... interned once each.
    static void AddNames(PStrMap& map, int count) {
        // Each text is new, so in a fresh PStrMap(1) the text "ni" takes slot i + 1, which is atom
        // -(i + 1).
        for (int i = 0; i < count; ++i) map.AddRef(PStr(("n" + std::to_string(i)).c_str()));
    }
};

TEST_F(StrMapTest, HashFollowsTheStoredFormat) {
    // The hash starts at the length; for each character it adds the character and multiplies by
    // the number of characters left. For "abc" that is (((3 + 97) * 3 + 98) * 2 + 99) * 1 = 895,
    // and 895 - 6 * 131 = 109.
    EXPECT_EQ(HashOf("abc"), 895u);
    EXPECT_EQ(HashOf("abc") % PStrMap::kBucketCount, 109u);
    // A byte of 0x80 or more counts negative: (1 + -23) * 1, whose magnitude is 22.
    EXPECT_EQ(HashOf("\xE9"), 22u);
}

// A 17-character text whose wrapped hash is the most negative int: the hash of such a text is
// len * 16! + sum of c[p] * (16 - p)! modulo 2^32, so the characters are solved for greedily.
std::string TextHashingToTheSmallestInt() {
    for (char lead = 'a'; lead <= 'z'; ++lead) {
        std::string text(17, lead);
        // weight[p] is (16 - p)! wrapped to 32 bits, built from p = 15 (1! = 1) up to p = 0 (16!).
        // It is the factor applied to the sampled character at position p.
        uint32_t weight[16];
        uint32_t f = 1;
        for (int p = 15; p >= 0; --p) {
            f *= static_cast<uint32_t>(16 - p);
            weight[p] = f;
        }
        uint32_t fixed = 17u * weight[0];  // the start value, the length, passes every factor
        // The first four characters stay at lead, and only positions 4 to 15 are solved. Position
        // 16 lies past the 16 sampled positions 0 to 15, so it does not count.
        for (int p = 0; p < 4; ++p) fixed += static_cast<uint32_t>(lead) * weight[p];
        // rest is what the solved characters must add, taken as a signed 32-bit difference, so
        // that fixed + rest equals 0x80000000 modulo 2^32.
        int64_t rest = static_cast<int32_t>(0x80000000u - fixed);
        for (int p = 4; p < 16; ++p) {
            const int64_t w = weight[p];
            // c is rest / w rounded to the nearest integer and clamped to a signed char. Because
            // weight[15] is 1, the last step can absorb any remainder from -128 to 127 exactly.
            int64_t c =
                Max<int64_t>(-128, Min<int64_t>(127, (rest + (rest >= 0 ? w / 2 : -w / 2)) / w));
            // A zero would end the text at c_str(), so c is moved to ±1 and the error is carried
            // into the later, smaller weights.
            if (c == 0) c = rest >= 0 ? 1 : -1;
            text[p] = static_cast<char>(c);
            rest -= c * w;
        }
        // rest is 0 only when the sum hits the target exactly. Otherwise the next lead letter is
        // tried, and an empty result fails the caller's size assertion.
        if (rest == 0) return text;
    }
    return "";
}

TEST_F(StrMapTest, TheSmallestIntHashesToABucketThatLookupsAgreeOn) {
    const std::string text = TextHashingToTheSmallestInt();
    ASSERT_EQ(text.size(), 17u);
    ASSERT_EQ(HashOf(text), 0x80000000u);
    PStrMap map(1);
    const int32_t atom = map.AddRef(text.c_str());
    // The atom must be found in the live table and again after a write and read, so the bucket the
    // writer files this hash under is the one that lookups search.
    EXPECT_EQ(map.Find(text.c_str()), atom);
    ByteObjStream body;
    ASSERT_EQ(map.Write(&body), kOk);
    PStrMap loaded(0);
    ASSERT_EQ(loaded.Read(&body), kOk);
    EXPECT_EQ(loaded.Find(text.c_str()), atom);
    // The text holds one reference, so this release frees the slot and the text is no longer
    // found.
    EXPECT_EQ(map.Release(atom), kOk);
    EXPECT_EQ(map.Find(text.c_str()), 0);
}

TEST_F(StrMapTest, LongTextsSampleSixteenCharactersSpreadOverTheText) {
    const std::string twenty = "abcdefghijklmnopqrst";
    std::string tail = twenty;
    // A 20-character text samples positions 0 to 15.
    tail[19] = 'X';  // beyond the 16 sampled characters
    std::string sampled = twenty;
    sampled[15] = 'X';
    EXPECT_EQ(HashOf(tail), HashOf(twenty));
    EXPECT_NE(HashOf(sampled), HashOf(twenty));

    const std::string fortyEight(48, 'a');  // step 3: positions 0, 3, ..., 45
    std::string between = fortyEight;
    between[1] = 'z';
    std::string onStep = fortyEight;
    onStep[3] = 'z';
    // Position 1 falls between the samples at 0 and 3, so changing it leaves the hash alone.
    EXPECT_EQ(HashOf(between), HashOf(fortyEight));
    EXPECT_NE(HashOf(onStep), HashOf(fortyEight));
}

TEST_F(StrMapTest, ReferencesCountUntilTheLastRelease) {
    PStrMap map(1);
    EXPECT_EQ(map.Find("a"), 0);
    const int32_t atom = map.AddRef("a");
    // Atoms are negative; Find returns 0 for a text that is not present.
    EXPECT_LT(atom, 0);
    EXPECT_EQ(map.AddRef("a"), atom);
    EXPECT_EQ(map.RefCount(atom), 2);
    // Release returns kAbsent while references remain, and kOk only when the count reaches zero
    // and the slot is freed.
    EXPECT_EQ(map.Release(atom), kAbsent);
    EXPECT_EQ(map.Find("a"), atom);
    EXPECT_EQ(map.Release(atom), kOk);
    EXPECT_EQ(map.Find("a"), 0);
    PStr text("stale");
    // GetText of a freed atom empties the output instead of leaving its old contents.
    map.GetText(atom, &text);
    EXPECT_EQ(text.Length(), 0);
}

TEST_F(StrMapTest, GrowsToTenSlotsThenDoublesAndHandsOutSlotsInOrder) {
    PStrMap map(1);
    // PStrMap(1) starts with only slot 0, which is never handed out. The first AddRef grows the
    // table to 10 slots, and slots 1 to 9 go out in order as atoms -1 to -9.
    EXPECT_EQ(map.SlotCount(), 1);
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(map.AddRef(PStr(("n" + std::to_string(i)).c_str())), -i);
        EXPECT_EQ(map.SlotCount(), 10);
    }
    EXPECT_EQ(map.FreeCount(), 0);
    // With no slot free, the table doubles to 20 and the tenth text takes slot 10.
    EXPECT_EQ(map.AddRef("tenth"), -10);
    EXPECT_EQ(map.SlotCount(), 20);
    PStr text;
    map.GetText(-10, &text);
    EXPECT_TRUE(text == "tenth");
}

TEST_F(StrMapTest, AFreedSlotIsReusedFirstWhileGrowthSlotsRemain) {
    PStrMap map(1);
    AddNames(map, 3);  // slots 1 to 3; slots 4 to 9 still from growth
    EXPECT_EQ(map.Release(-2), kOk);
    // Freed slot 2 is handed out again before the unused growth slots 4 to 9.
    EXPECT_EQ(map.AddRef("again"), -2);

    PStrMap full(1);
    AddNames(full, 9);  // every growth slot taken
    EXPECT_EQ(full.Release(-3), kOk);
    EXPECT_EQ(full.FreeCount(), 0);
    // The table grows first; the released slot waits behind the new ones.
    EXPECT_EQ(full.AddRef("next"), -10);
    EXPECT_EQ(full.SlotCount(), 20);
}

TEST_F(StrMapTest, TextsSharingABucketAreAllFoundAfterOneLeaves) {
    std::vector<std::string> same;
    // Three-character texts ending in 'q' are searched until three of them share the bucket of
    // "aa"; the ASSERT checks that the search found three.
    const uint32_t target = HashOf("aa") % PStrMap::kBucketCount;
    for (char a = 'a'; a <= 'z' && same.size() < 3; ++a) {
        for (char b = 'a'; b <= 'z' && same.size() < 3; ++b) {
            const std::string s{a, b, 'q'};
            if (HashOf(s) % PStrMap::kBucketCount == target) same.push_back(s);
        }
    }
    ASSERT_EQ(same.size(), 3u);
    PStrMap map(1);
    int32_t atoms[3];
    for (int i = 0; i < 3; ++i) atoms[i] = map.AddRef(same[i].c_str());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(map.Find(same[i].c_str()), atoms[i]);
    // Removing the first of the three must leave the other two reachable in the same bucket.
    EXPECT_EQ(map.Release(atoms[0]), kOk);
    EXPECT_EQ(map.Find(same[0].c_str()), 0);
    EXPECT_EQ(map.Find(same[1].c_str()), atoms[1]);
    EXPECT_EQ(map.Find(same[2].c_str()), atoms[2]);
}

TEST_F(StrMapTest, RemoveFreesATextWhateverItsCountAndRefusesAnUnknownOne) {
    PStrMap map(1);
    map.AddRef("kept");
    map.AddRef("gone");
    // Remove of a text that was never added changes nothing and returns kAbsent.
    EXPECT_EQ(map.Remove("never"), kAbsent);
    {
        ReportCounter reports;  // the count is not 0: a caller's fault that debug builds report
        EXPECT_EQ(map.Remove("gone"), kOk);
        EXPECT_EQ(reports.Count(), ReportCounter::Expected(1));
    }
    EXPECT_EQ(map.Find("gone"), 0);
    EXPECT_NE(map.Find("kept"), 0);
}

TEST_F(StrMapTest, ReleaseOfAnAtomOutsideTheTableChangesNothing) {
    PStrMap map(1);
    const int32_t atom = map.AddRef("a");
    ReportCounter reports;
    // -500 lies beyond the 10 slots, -5 is a growth slot that was never used, and INT32_MIN cannot
    // be negated into a slot index. Each returns kAbsent, and "a" keeps its single reference.
    EXPECT_EQ(map.Release(-500), kAbsent);
    EXPECT_EQ(map.Release(-5), kAbsent);  // a free slot
    EXPECT_EQ(map.Release(INT32_MIN), kAbsent);
    EXPECT_EQ(map.Find("a"), atom);
    EXPECT_EQ(map.RefCount(atom), 1);
}

TEST_F(StrMapTest, TheEmptyTableIsStoredIn22Bytes) {
    PStrMap map(1);
    ByteObjStream expected;
    // The body is slot count 1, slot 0's empty text, slot 0's count word 0 (no free-list head),
    // free count 0, bucket count 131, and -131 for one run of 131 empty buckets: 4 + 2 + 4 + 4 + 4
    // + 4 = 22 bytes.
    expected.Int(1).Short(0).Int(0).Int(0).Int(131).Int(-131);
    EXPECT_EQ(Body(map), expected.data);
    EXPECT_EQ(Body(map).size(), 22u);
}

TEST_F(StrMapTest, OneNameIsStoredAsTheFormatGivesIt) {
    PStrMap map(1);
    map.AddRef("abc");
    ByteObjStream expected;
    // After growth there are ten slots: slot 1 holds "abc" and slots 0 and 2 to 9 are empty.
    expected.Int(10).Short(0).Short(3).Bytes("abc");
    for (int i = 0; i < 8; ++i) expected.Short(0);
    // Slot 0 holds the free-list head 2 and slot 1 its reference count 1. Each of slots 2 to 9
    // holds the next free slot, and 0 ends the list after slot 9.
    for (int32_t count : {2, 1, 3, 4, 5, 6, 7, 8, 9, 0}) expected.Int(count);
    // Eight slots are free and there are 131 buckets. The bucket words are a run of 109 empty
    // buckets, bucket 109 with one slot, slot 1, and a run of the remaining 21 (109 + 1 + 21 =
    // 131).
    expected.Int(8).Int(131).Int(-109).Int(1).Int(1).Int(-21);
    EXPECT_EQ(Body(map), expected.data);
}

TEST_F(StrMapTest, ATableReadBackBehavesAndWritesAsTheOriginal) {
    PStrMap original(1);
    // Fourteen names grow the table to 20 slots. "n3" then takes a second reference, and slots 5
    // and 12 are freed, so the body holds a count above 1 and freed slots next to untouched growth
    // slots.
    AddNames(original, 14);
    original.AddRef("n3");
    original.Release(-5);
    original.Release(-12);
    const std::vector<uint8_t> body = Body(original);

    ByteObjStream in;
    in.data = body;
    PStrMap loaded(0);
    ASSERT_EQ(loaded.Read(&in), kOk);
    // Read must consume the body exactly, with no byte left over.
    EXPECT_EQ(in.position, body.size());
    EXPECT_EQ(Body(loaded), body);
    for (int i = 0; i < 14; ++i) {
        const PStr name(("n" + std::to_string(i)).c_str());
        EXPECT_EQ(loaded.Find(name), original.Find(name));
    }
    EXPECT_EQ(loaded.RefCount(original.Find("n3")), 2);
    // Further AddRefs must return matching atoms, which shows the free-list order came back along
    // with the texts.
    EXPECT_EQ(loaded.AddRef("new"), original.AddRef("new"));
    EXPECT_EQ(loaded.AddRef("newer"), original.AddRef("newer"));
    EXPECT_EQ(Body(loaded), Body(original));
}

TEST_F(StrMapTest, WriteStopsAtTheFirstFailingWrite) {
    PStrMap map(1);
    map.AddRef("abc");
    // At each index the stream fails that write. Write must return kWriteFailed and make no
    // further write, so the write count is the index plus one.
    for (int failing : {0, 2, 12, 20, 27}) {
        ByteObjStream out;
        out.failingWrite = failing;
        EXPECT_EQ(map.Write(&out), kWriteFailed) << failing;
        EXPECT_EQ(out.writes, failing + 1) << failing;
    }
}

// A stored body assembled from its parts, so that each case breaks one of them.
struct StoredTable {
    // Slots 0, 2 and 4 are empty. Slot 1, "ab", has one reference, and slot 3, "cd", has three.
    std::vector<std::string> texts = {"", "ab", "", "cd", ""};
    std::vector<int32_t> counts = {2, 1, 4, 3, 0};  // free list 2, 4
    int32_t freeCount = 2;
    int32_t bucketCount = 131;
    std::vector<int32_t> buckets;  // the bucket words; empty: made from the texts

    std::vector<uint8_t> Bytes() const {
        ByteObjStream s;
        s.Int(static_cast<int32_t>(texts.size()));
        for (const std::string& t : texts) {
            s.Short(static_cast<int16_t>(t.size()));
            s.WriteBytes(t.data(), static_cast<int32_t>(t.size()));
        }
        for (int32_t c : counts) s.Int(c);
        s.Int(freeCount).Int(bucketCount);
        if (!buckets.empty()) {
            for (int32_t w : buckets) s.Int(w);
        } else {
            // Used slots are filed by hash % 131 in slot order, and each run of empty buckets is
            // folded into one negative word, as in the written bodies above.
            std::vector<std::vector<int32_t>> lists(131);
            for (size_t i = 1; i < texts.size(); ++i) {
                if (texts[i].empty()) continue;
                const uint32_t hash =
                    PStrMap::Hash(texts[i].data(), static_cast<int32_t>(texts[i].size()));
                lists[hash % 131].push_back(static_cast<int32_t>(i));
            }
            int32_t run = 0;
            for (const auto& list : lists) {
                if (list.empty()) {
                    ++run;
                    continue;
                }
                if (run > 0) s.Int(-run);
                run = 0;
                s.Int(static_cast<int32_t>(list.size()));
                for (int32_t slot : list) s.Int(slot);
            }
            if (run > 0) s.Int(-run);
        }
        return s.data;
    }
    // The bucket words with every slot listed where it belongs, and `edit` applied to the
    // bucket holding slot 1.
    std::vector<int32_t> BucketsWith(void (*edit)(std::vector<int32_t>&)) const {
        // Unlike Bytes, each empty bucket here is its own -1 word, which the reader must accept as
        // a run of one. If "ab" and "cd" hash to the same bucket, both join one list before edit
        // runs.
        const uint32_t b1 = PStrMap::Hash("ab", 2) % 131;
        const uint32_t b3 = PStrMap::Hash("cd", 2) % 131;
        std::vector<int32_t> words;
        for (uint32_t b = 0; b < 131; ++b) {
            std::vector<int32_t> list;
            if (b == b1) list.push_back(1);
            if (b == b3) list.push_back(3);
            if (b == b1) edit(list);
            if (list.empty()) {
                words.push_back(-1);
                continue;
            }
            words.push_back(static_cast<int32_t>(list.size()));
            words.insert(words.end(), list.begin(), list.end());
        }
        return words;
    }
};

TEST_F(StrMapTest, TheCaseTablesStartFromAValidBody) {
    ByteObjStream in;
    in.data = StoredTable().Bytes();
    PStrMap map(0);
    ASSERT_EQ(map.Read(&in), kOk);
    // The stored free list, 2 then 4, decides which atoms the next two AddRefs get.
    EXPECT_EQ(map.Find("ab"), -1);
    EXPECT_EQ(map.Find("cd"), -3);
    EXPECT_EQ(map.AddRef("ef"), -2);
    EXPECT_EQ(map.AddRef("gh"), -4);
}

// Where the one hash without a magnitude goes is the writer's choice: a body may list it in any
// bucket. The loaded table finds it, counts it and gives it back, and writes it where this one
// files it.
TEST_F(StrMapTest, TheSmallestIntHashIsReadFromAnyBucketAndWrittenToOurs) {
    const std::string text = "lykfwqmqidvuetqv";
    ASSERT_EQ(HashOf(text), 0x80000000u);
    StoredTable ours;
    ours.texts[1] = text;
    const std::vector<uint8_t> written = ours.Bytes();
    // The body lists slot 1 in each of these buckets in turn, including the first and the last.
    // The expected output files it where StoredTable::Bytes does, at the unsigned hash % 131.
    for (const int32_t bucket : {0, 1, 124, 130}) {
        SCOPED_TRACE(bucket);
        StoredTable stored = ours;
        const int32_t cd = static_cast<int32_t>(HashOf("cd") % 131);
        for (int32_t b = 0; b < 131; ++b) {
            std::vector<int32_t> list;
            if (b == bucket) list.push_back(1);
            if (b == cd) list.push_back(3);
            if (list.empty()) {
                stored.buckets.push_back(-1);
                continue;
            }
            stored.buckets.push_back(static_cast<int32_t>(list.size()));
            stored.buckets.insert(stored.buckets.end(), list.begin(), list.end());
        }
        ByteObjStream in;
        in.data = stored.Bytes();
        PStrMap map(0);
        ASSERT_EQ(map.Read(&in), kOk);
        EXPECT_EQ(map.Find(text.c_str()), -1);
        EXPECT_EQ(map.Find("cd"), -3);
        EXPECT_EQ(Body(map), written);
        // The count of 1 from the body plus this reference makes 2. The first release leaves one
        // reference (kAbsent), and the second frees the slot.
        EXPECT_EQ(map.AddRef(text.c_str()), -1);
        EXPECT_EQ(map.Release(-1), kAbsent);
        EXPECT_EQ(map.Release(-1), kOk);
        EXPECT_EQ(map.Find(text.c_str()), 0);
    }
}

TEST_F(StrMapTest, CorruptBodiesFailCleanlyAndLeaveNoSlot) {
    struct Case {
        const char* what;
        void (*breakIt)(StoredTable&);
    };
    const Case cases[] = {
        {"no slot",
         [](StoredTable& t) {
             // Zero slots, so not even slot 0 exists, with every bucket empty.
             t = StoredTable{{}, {}, 0, 131, {-131}};
         }},
        {"text in slot 0", [](StoredTable& t) { t.texts[0] = "x"; }},
        {"zero byte in a text", [](StoredTable& t) { t.texts[1] = std::string("a\0", 2); }},
        {"text longer than a string takes",
         [](StoredTable& t) { t.texts[1] = std::string(PStr::kMaxLength + 1, 'a'); }},
        {"used slot without reference", [](StoredTable& t) { t.counts[1] = 0; }},
        {"bucket count 130", [](StoredTable& t) { t.bucketCount = 130; }},
        {"bucket count 0", [](StoredTable& t) { t.bucketCount = 0; }},
        {"free list into a used slot", [](StoredTable& t) { t.counts[0] = 1; }},
        {"free list out of range", [](StoredTable& t) { t.counts[2] = 9; }},
        {"negative free link", [](StoredTable& t) { t.counts[4] = -3; }},
        {"free list loop", [](StoredTable& t) { t.counts[4] = 2; }},
        {"free count beyond the list", [](StoredTable& t) { t.freeCount = 3; }},
        {"negative free count", [](StoredTable& t) { t.freeCount = -1; }},
        {"empty run past the last bucket",
         [](StoredTable& t) {
             t.buckets = t.BucketsWith([](std::vector<int32_t>&) {});
             // The final run of one becomes a run of two, so the runs cover 132 buckets.
             t.buckets.back() = -2;
         }},
        {"smallest run", [](StoredTable& t) { t.buckets = {INT32_MIN}; }},
        {"slot listed twice",
         [](StoredTable& t) {
             // Slot 1 appears twice in its own bucket.
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.push_back(1); });
         }},
        {"free slot listed",
         [](StoredTable& t) {
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.push_back(2); });
         }},
        {"slot 0 listed",
         [](StoredTable& t) {
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.push_back(0); });
         }},
        {"slot beyond the table",
         [](StoredTable& t) {
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.push_back(5); });
         }},
        {"negative slot",
         [](StoredTable& t) {
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.push_back(-1); });
         }},
        {"slot in the wrong bucket",
         [](StoredTable& t) {
             // Slot 3 is listed in slot 1's bucket as well as its own.
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.push_back(3); });
         }},
        {"used slot in no bucket",
         [](StoredTable& t) {
             t.buckets = t.BucketsWith([](std::vector<int32_t>& l) { l.clear(); });
         }},
        {"bucket larger than the table", [](StoredTable& t) { t.buckets = {INT32_MAX}; }},
    };
    ReportCounter quiet;
    for (const Case& c : cases) {
        StoredTable table;
        c.breakIt(table);
        ByteObjStream in;
        in.data = table.Bytes();
        PStrMap map(0);
        // Every case must fail. The map must then have no slot and find nothing, so a failed Read
        // keeps no part of the body.
        EXPECT_NE(map.Read(&in), kOk) << c.what;
        EXPECT_EQ(map.SlotCount(), 0) << c.what;
        EXPECT_EQ(map.Find("ab"), 0) << c.what;
    }
}

TEST_F(StrMapTest, EveryCutShortBodyFailsWithTheStreamsResult) {
    PStrMap original(1);
    AddNames(original, 12);
    const std::vector<uint8_t> body = Body(original);
    // Every prefix of the body, from empty to one byte short, must fail with the stream's own
    // kEndOfData.
    for (size_t length = 0; length < body.size(); ++length) {
        ByteObjStream in;
        in.data.assign(body.begin(), body.begin() + length);
        PStrMap map(0);
        EXPECT_EQ(map.Read(&in), kEndOfData) << length;
        EXPECT_EQ(map.SlotCount(), 0) << length;
    }
}

TEST_F(StrMapTest, AHugeSlotCountEndsWithTheDataNotWithTheAllocation) {
    ByteObjStream in;
    // INT32_MAX slots are claimed but the data ends after two, and Read must stop at the missing
    // data with kEndOfData.
    in.Int(INT32_MAX).Short(0).Short(2).Bytes("ab");
    PStrMap map(0);
    EXPECT_EQ(map.Read(&in), kEndOfData);
    EXPECT_EQ(map.SlotCount(), 0);
}

TEST_F(StrMapTest, AStoredCountAtTheLimitTakesNoFurtherReference) {
    ByteObjStream in;
    in.Int(10).Short(0).Short(3).Bytes("abc");
    for (int i = 0; i < 8; ++i) in.Short(0);
    for (int32_t count : {2, INT32_MAX, 3, 4, 5, 6, 7, 8, 9, 0}) in.Int(count);
    in.Int(8).Int(131).Int(-109).Int(1).Int(1).Int(-21);
    PStrMap map(0);
    ASSERT_EQ(map.Read(&in), kOk);
    // Slot 1's stored count is already INT32_MAX. AddRef returns 0 instead of an atom and leaves
    // the count unchanged.
    EXPECT_EQ(map.AddRef("abc"), 0);
    EXPECT_EQ(map.RefCount(-1), INT32_MAX);
    // Release lowers the count to INT32_MAX - 1, which is still referenced.
    EXPECT_EQ(map.Release(-1), kAbsent);  // still referenced
    EXPECT_EQ(map.Find("abc"), -1);
}

TEST_F(StrMapTest, NegativeCountsAndLengthsAreRefused) {
    ByteObjStream negativeSlots;
    negativeSlots.Int(-1);
    ByteObjStream negativeLength;
    // Slot 1 claims a length of -4.
    negativeLength.Int(2).Short(0).Short(-4).Bytes("abcd");
    for (ByteObjStream* in : {&negativeSlots, &negativeLength}) {
        PStrMap map(0);
        // A negative slot count and a negative length are both refused with kAbsent, and the map
        // keeps no slot.
        EXPECT_EQ(map.Read(in), kAbsent);
        EXPECT_EQ(map.SlotCount(), 0);
    }
}

}  // namespace
