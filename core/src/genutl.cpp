/*
 * Splices a filter into a stream chain directly above its bottom stream, found by following
 * GetUnderlying links down from the top.
 */
#include "genutl.h"

#include "p_base.h"
#include "p_result.h"
#include "p_stream.h"

int InsertStream(PBaseStream* top, PBaseStream* filter, int where) {
    PMR_ASSERT(top != nullptr && filter != nullptr);
    PMR_ASSERT(where == kInsertAboveBottom);
    if (top == nullptr || filter == nullptr || where != kInsertAboveBottom) return kOk;
    PBaseStream* above = top;
    PStream* bottom = top->GetUnderlying();
    PMR_ASSERT(bottom != nullptr);
    if (bottom == nullptr) return kOk;
    // When top's lower stream is already the bottom, the loop never runs and the filter goes
    // directly under top.
    while (bottom->GetUnderlying() != nullptr) {
        above = bottom;
        bottom = bottom->GetUnderlying();
    }
    // Filters are byte streams: every filter that is inserted is a PStream.
    PStream* inserted = static_cast<PStream*>(filter);
    inserted->SetUnderlying(bottom);
    above->SetUnderlying(inserted);
    return kOk;
}
