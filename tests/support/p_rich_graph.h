// A graph with every kind of record and value an adb file holds, for the tests and seeds that
// need real files: user data; root nodes; nodes with named and positional properties of every
// storable kind (with a filler and a deleted entry); float and integer links, directed and
// undirected; category and recency semantics with members; and, when asked, owned stream
// values that a save turns into value bindings. Every node is reached from one root node, the hub.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "c_str.h"
#include "c_val.h"
#include "p_adb.h"
#include "p_catsem.h"
#include "p_engine.h"
#include "p_recsem.h"
#include "p_result.h"
#include "var_str.h"

// A memory stream holding the bytes, at position 0; the caller (or a value owning it)
// releases it.
inline PStream* BytesStream(const std::vector<uint8_t>& bytes) {
    auto* stream = new PMemStream(static_cast<int32_t>(bytes.size()));
    int32_t taken = 0;
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()), &taken);
    stream->Seek(0, 0);
    return stream;
}

// n bytes counting from first, for value contents that show where they were cut.
inline std::vector<uint8_t> CountingBytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i * 7);
    return bytes;
}

// Fills a new adb; answers the first failing step's code, so a fixture can assert it built.
// With ownedStreams, two nodes hold owned stream values (one named of streamBytes, one
// positional). *hub (when
// given) receives root node 0's node, which reaches every other.
inline int32_t FillRichGraph(PEngine* engine, PAdb* adb, bool ownedStreams,
                             PNode** hubOut = nullptr, size_t streamBytes = 2100) {
    static const uint8_t kUser[] = {'u', 's', 'e', 'r', 0, 0xFF, 7};
    int32_t r = adb->SetUserData(kUser, sizeof kUser);
    auto* category = static_cast<PCatSemantics*>(engine->NewInstance(kKindSemantics, 1));
    auto* recency = static_cast<PRecencySemantics*>(engine->NewInstance(kKindSemantics, 2));
    if (category == nullptr || recency == nullptr) return kAbsent;
    int32_t index = -1;
    if (r == kOk) r = adb->AddSemantics(category, &index);
    if (r == kOk) r = adb->AddSemantics(recency, &index);
    for (int32_t n = 0; r == kOk && n < 3; ++n) {
        PRecencyInfo info;
        info.name = n == 0 ? "this week" : n == 1 ? "this month" : "this year";
        info.value.SetInt(n * 7);
        if (n > 0) info.parents.Append(n - 1);
        r = recency->SetClass(n, &info);
    }
    if (r != kOk) return r;

    PNode* hub = adb->CreateNode(PStr("hub"), nullptr);
    if (hub == nullptr) return kAbsent;
    if (hubOut != nullptr) *hubOut = hub;
    r = adb->SetRootNode(adb->GetAdvanced()->ReserveRootSlots(1), hub);
    std::vector<PNode*> items;
    adb->SelectSemantics(0);
    int32_t categoryRole = kCatRoleCategory;
    int32_t itemRole = kCatRoleItem;
    PNode* jazz = adb->CreateSemanticNode(PStr("jazz"), nullptr, &categoryRole);
    PNode* rock = adb->CreateSemanticNode(PStr("rock"), nullptr, &categoryRole);
    if (jazz == nullptr || rock == nullptr) return kAbsent;
    for (const char* name : {"blue", "train", "stone", "road"}) {
        PNode* item = adb->CreateSemanticNode(PStr(name), nullptr, &itemRole);
        if (item == nullptr) return kAbsent;
        items.push_back(item);
    }
    adb->SelectSemantics(-1);
    for (size_t i = 0; r == kOk && i < items.size(); ++i) {
        r = category->AddItemToCategory(i % 2 == 0 ? jazz : rock, items[i], 0.5f + i);
        if (r == kOk) r = recency->SetNodeClass(items[i], static_cast<int32_t>(i % 3));
        if (r == kOk) r = adb->Link(hub, items[i], 1.25f * i);
    }
    if (r != kOk) return r;
    r = adb->LinkInt(items[0], items[1], -3);
    if (r == kOk) r = adb->LinkUndirected(items[1], items[2], 2.5f);
    if (r == kOk) r = adb->LinkUndirectedInt(items[2], items[3], 1 << 20);

    // Every storable value kind, named and positional.
    PVal v;
    v.SetFloat(-1.5f);
    if (r == kOk) r = hub->SetProperty(PStr("float"), v);
    v.SetInt(INT32_MIN);
    if (r == kOk) r = hub->SetProperty(PStr("int"), v);
    v.SetBool(1);
    if (r == kOk) r = hub->SetProperty(PStr("bool"), v);
    v.SetString(PStr("a text value"));
    if (r == kOk) r = hub->SetProperty(PStr("string"), v);
    const std::vector<uint8_t> blob = CountingBytes(300, 3);
    v.SetBlob(static_cast<int32_t>(blob.size()), blob.data());
    if (r == kOk) r = hub->SetProperty(PStr("blob"), v);
    v.SetNode(items[3]);
    if (r == kOk) r = hub->SetProperty(PStr("node"), v);
    v.SetString(PStr(""));
    if (r == kOk) r = items[0]->SetPropertyAt(0, v);
    v.SetInt(42);
    if (r == kOk) r = items[0]->SetPropertyAt(3, v);  // 1 and 2 are fillers
    v.SetNode(hub);
    if (r == kOk) r = items[0]->SetPropertyAt(4, v);
    if (r == kOk) r = items[0]->SetPropertyAt(5, v);
    if (r == kOk) r = items[0]->RemovePropertyAt(4);  // a deleted entry
    if (ownedStreams) {
        PVal owned;
        owned.SetStream(BytesStream(CountingBytes(streamBytes, 1)), 1);
        if (r == kOk) r = items[1]->SetProperty(PStr("stream"), owned);
        PVal small;
        small.SetStream(BytesStream(CountingBytes(17, 9)), 1);
        if (r == kOk) r = items[2]->SetPropertyAt(1, small);
    }
    return r;
}
