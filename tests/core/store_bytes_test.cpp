// The bytes of a store that holds many stream values, some of whose chains the first-free-space
// rule has split around others, after saves into it and after a mode 1 load of it and a save
// of that: every byte must stay as the fixture tests/core/data/store_bytes.bin has it. The
// fixture was made by this test on the code before the store's map answered by binary search
// (at commit 0fceb61), with PMR_WRITE_STORE_FIXTURE=1; it fixes where the chains'
// runs land, the stored map, and how the object file flows around the extents. Do not make it
// again to make a change pass: a change that moves a byte changes the file format of stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixblock.h"
#include "i_adb.h"
#include "p_adb_fakes.h"
#include "p_engine.h"
#include "p_store_stream.h"
#include "p_xorshift.h"
#include "var_str.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kFixture = PMR_TEST_DATA_DIR "/store_bytes.bin";

PMemStream* MemOf(const Bytes& bytes) {
    PMemStream* s = new PMemStream(static_cast<int32_t>(bytes.size()));
    int32_t taken = 0;
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &taken);
    s->Seek(0, 0);
    return s;
}

Bytes Pattern(int32_t n, uint32_t seed) {
    Bytes b(n);
    for (int32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 13 + i * 7 + i / 251);
    return b;
}

std::string Name(const char* prefix, int32_t i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

class StoreBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int version = kInterfaceVersion;
        ASSERT_EQ(VekInitialize(&engine, &version), kOk);
        InstallAdbOsal();
    }
    void TearDown() override {
        for (PAdb* adb : adbs) engine->ReleaseAdb(adb);
        VekFinalize(engine);
    }

    StoreStream* NewStore() {
        stores.push_back(std::make_unique<StoreStream>());
        return stores.back().get();
    }

    // Stream values (copied into chains), owned values (bound at a save) and removals, spread
    // over the nodes by the random sequence; sizes from 1 byte to a few blocks of 2048.
    void Churn(const std::vector<PNode*>& nodes, Random* random, int32_t steps, uint32_t salt) {
        for (int32_t k = 0; k < steps; ++k) {
            PNode* node = nodes[random->Below(static_cast<int32_t>(nodes.size()))];
            const std::string name = Name("s", random->Below(4));
            const int32_t what = random->Below(20);
            if (what == 0) {
                ASSERT_EQ(node->RemoveProperty(PStr(name.c_str())), kOk);
            } else if (what == 1) {
                PVal v;
                v.SetStream(MemOf(Pattern(1 + random->Below(3000), salt + k)), 1);
                ASSERT_EQ(node->SetProperty(PStr(Name("o", random->Below(2)).c_str()), v), kOk);
            } else {
                const int32_t size =
                    what < 17 ? 1 + random->Below(600) : 2000 + random->Below(3000);
                PMemStream* source = MemOf(Pattern(size, salt + k));
                PVal v;
                v.SetStream(source, 0);
                ASSERT_EQ(node->SetProperty(PStr(name.c_str()), v), kOk);
                source->Release();
            }
        }
    }

    // The chains of the adb's map and how many of them have more than one extent.
    static void CountChains(PAdb* adb, int32_t* chains, int32_t* split) {
        const PFixedBlocks& map = static_cast<PAdbImp*>(adb)->fixedBlocks;
        std::vector<int32_t> extents;
        for (int i = 0; i < map.GetCount(); ++i) {
            const int32_t chain = map.GetEntry(i).chain;
            if (static_cast<size_t>(chain) >= extents.size()) extents.resize(chain + 1);
            ++extents[chain];
        }
        *chains = *split = 0;
        for (int32_t n : extents) {
            *chains += n > 0;
            *split += n > 1;
        }
    }

    // The three stores: after two saves of the first adb (values changed between them), and
    // after a mode 1 load of that, more changes and a save.
    std::vector<Bytes> MakeStores() {
        std::vector<Bytes> out;
        Random random{0x2545F491u};
        StoreStream* first = NewStore();
        PAdb* adb = nullptr;
        EXPECT_EQ(engine->NewAdb(0, first, &adb), kOk);
        adbs.push_back(adb);
        std::vector<PNode*> nodes;
        for (int32_t i = 0; i < 60; ++i) {
            nodes.push_back(adb->CreateNode(PStr(Name("n", i).c_str()), nullptr));
            PVal v;
            v.SetInt(i * 3);
            nodes.back()->SetPropertyAt(0, v);
        }
        EXPECT_EQ(adb->SetRootNode(0, nodes[0]), kOk);
        for (int32_t i = 0; i < 60; ++i) adb->Link(nodes[i], nodes[(i + 1) % 60], 1.0f + 0.5f * i);
        Churn(nodes, &random, 500, 1);
        int32_t chains = 0, split = 0;
        CountChains(adb, &chains, &split);
        // Many values, and chains that the map split.
        EXPECT_GT(chains, 150);
        EXPECT_GT(split, 20);
        EXPECT_EQ(adb->Save(nullptr, 0), kOk);
        out.push_back(first->bytes);
        Churn(nodes, &random, 150, 2);
        EXPECT_EQ(adb->Save(nullptr, 0), kOk);
        out.push_back(first->bytes);

        StoreStream* second = NewStore();
        second->bytes = first->bytes;
        PAdb* loaded = nullptr;
        EXPECT_EQ(engine->LoadAdb(0, second, 1, nullptr, &loaded), kOk);
        if (loaded == nullptr) return out;
        adbs.push_back(loaded);
        std::vector<PNode*> more{loaded->GetRootNode(0)};
        for (int32_t i = 0; i < 20; ++i) {
            more.push_back(loaded->CreateNode(PStr(Name("m", i).c_str()), nullptr));
            loaded->Link(more[0], more.back(), 1.0f);
        }
        Churn(more, &random, 150, 3);
        EXPECT_EQ(loaded->Save(nullptr, 0), kOk);
        out.push_back(second->bytes);
        return out;
    }

    PEngine* engine = nullptr;
    std::vector<std::unique_ptr<StoreStream>> stores;
    std::vector<PAdb*> adbs;
};

// The fixture: per store, its size as 4 bytes (little-endian), then its bytes.
Bytes Pack(const std::vector<Bytes>& stores) {
    Bytes out;
    for (const Bytes& b : stores) {
        const uint32_t n = static_cast<uint32_t>(b.size());
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(n >> shift));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::vector<Bytes> Unpack(const Bytes& packed) {
    std::vector<Bytes> out;
    for (size_t at = 0; at + 4 <= packed.size();) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= uint32_t{packed[at + i]} << (8 * i);
        at += 4;
        if (at + n > packed.size()) break;
        out.emplace_back(packed.begin() + at, packed.begin() + at + n);
        at += n;
    }
    return out;
}

TEST_F(StoreBytesTest, SavedStoresKeepEveryByteOfTheFixture) {
    const std::vector<Bytes> made = MakeStores();
    ASSERT_EQ(made.size(), 3u);
    const char* write = std::getenv("PMR_WRITE_STORE_FIXTURE");
    if (write != nullptr && std::string(write) == "1") {
        std::FILE* f = std::fopen(kFixture, "wb");
        ASSERT_NE(f, nullptr);
        const Bytes packed = Pack(made);
        ASSERT_EQ(std::fwrite(packed.data(), 1, packed.size(), f), packed.size());
        std::fclose(f);
    }
    Bytes packed;
    std::FILE* f = std::fopen(kFixture, "rb");
    ASSERT_NE(f, nullptr) << kFixture;
    for (int c; (c = std::fgetc(f)) != EOF;) packed.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    const std::vector<Bytes> fixture = Unpack(packed);
    ASSERT_EQ(fixture.size(), made.size());
    for (size_t s = 0; s < made.size(); ++s) {
        EXPECT_EQ(made[s].size(), fixture[s].size()) << "store " << s;
        size_t first = 0;
        while (first < made[s].size() && first < fixture[s].size() &&
               made[s][first] == fixture[s][first]) {
            ++first;
        }
        EXPECT_EQ(first, made[s].size()) << "store " << s << " differs from byte " << first;
    }
}

}  // namespace
