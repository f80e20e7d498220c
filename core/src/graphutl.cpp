#include "graphutl.h"

#include "p_result.h"
#include "p_stream.h"

bool PGraphUtilities::Enqueue(PIoHelper* helper, PAry<PIoHelper*>* order) {
    if (helper == nullptr || helper->GetId() >= firstId) return true;
    // Numbered only once listed: a helper left out must not look reached.
    if (!AppendDoubling(*order, helper)) return false;
    helper->SetId(nextId++);
    return true;
}

int32_t PGraphUtilities::Number(PAry<PIoHelper*>* roots, PAry<PIoHelper*>* order, int32_t firstId,
                                int32_t* lastId) {
    this->firstId = firstId;
    nextId = firstId;
    // The part of *order from `head` on is the breadth-first work list: each helper is taken in
    // the order it was numbered, and what it refers to is numbered behind the last one.
    int32_t head = order->Count();
    int32_t r = kOk;
    for (int32_t i = 0; i < roots->Count() && r == kOk; ++i) {
        PMR_ASSERT((*roots)[i] != nullptr);
        if (!Enqueue((*roots)[i], order)) r = kAbsent;
    }
    PAry<PIoHelper*> references;
    for (; head < order->Count() && r == kOk; ++head) {
        references.count = 0;
        r = (*order)[head]->GetReferences(&references);
        for (int32_t i = 0; i < references.Count() && r == kOk; ++i) {
            if (!Enqueue(references[i], order)) r = kAbsent;
        }
    }
    *lastId = nextId - 1;
    return r;
}
