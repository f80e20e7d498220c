#include "graphutl.h"

#include "p_result.h"
#include "p_stream.h"

void PGraphUtilities::Enqueue(PIoHelper* helper, PAry<PIoHelper*>* order) {
    if (helper == nullptr || helper->GetId() >= firstId) return;
    helper->SetId(nextId++);
    AppendDoubling(*order, helper);
}

int32_t PGraphUtilities::Number(PAry<PIoHelper*>* roots, PAry<PIoHelper*>* order, int32_t firstId,
                                int32_t* lastId) {
    this->firstId = firstId;
    nextId = firstId;
    // The part of *order from `head` on is the breadth-first work list: each helper is taken in
    // the order it was numbered, and what it refers to is numbered behind the last one.
    int32_t head = order->Count();
    for (int32_t i = 0; i < roots->Count(); ++i) {
        PMR_ASSERT((*roots)[i] != nullptr);
        Enqueue((*roots)[i], order);
    }
    int32_t r = kOk;
    PAry<PIoHelper*> references;
    for (; head < order->Count(); ++head) {
        references.count = 0;
        r = (*order)[head]->GetReferences(&references);
        if (r != kOk) break;
        for (int32_t i = 0; i < references.Count(); ++i) Enqueue(references[i], order);
    }
    *lastId = nextId - 1;
    return r;
}
