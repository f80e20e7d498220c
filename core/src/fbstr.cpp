#include "fbstr.h"

#include "fixblock.h"
#include "genutl.h"
#include "p_result.h"

PFixBlkStream::PFixBlkStream(PStream* lower, PFixedBlocks* map) : lower(lower), map(map) {
    PMR_ASSERT(lower != nullptr);
}

void PFixBlkStream::SetAllocation(int allocating, int chainId) {
    this->allocating = allocating;
    this->chainId = chainId;
}

int PFixBlkStream::OpenChain(int read, int start) {
    const int before = physical;
    if (read != 1) {
        cursor = -1;
        return before;
    }
    PMR_ASSERT(map != nullptr);
    const int extent = map != nullptr ? map->FindByStart(start) : -1;
    PMR_ASSERT(extent >= 0);
    if (extent < 0) return before;
    cursor = extent;
    physical = start;
    lower->Seek(start, 0);
    return before;
}

PSource* PFixBlkStream::GetSource() { return lower->GetSource(); }

int32_t PFixBlkStream::GetInfo(PStreamInfo* info) { return lower->GetInfo(info); }

int32_t PFixBlkStream::Flush() { return lower->Flush(); }

int32_t PFixBlkStream::SetUnderlying(PStream* newLower) {
    PMR_ASSERT(newLower != nullptr);
    if (newLower != nullptr) lower = newLower;
    return kOk;
}

PStream* PFixBlkStream::GetUnderlying() { return lower; }

template <typename Transfer>
int32_t PFixBlkStream::Flow(int32_t count, int* runCursor, int32_t* moved, Transfer transfer) {
    int32_t total = 0;
    int32_t result = kOk;
    while (total < count) {
        int position = physical;
        int run = count - total;
        if (!map->MapRun(&position, &run, runCursor, &flow)) {
            if (total == 0) result = kEndOfData;
            break;
        }
        PMR_ASSERT(run > 0 && position >= physical);
        lower->Seek(position, 0);
        int32_t done = 0;
        result = transfer(total, position, run, &done);
        // Whatever moved counts, also before an error.
        physical = position + done;
        total += done;
        if (result != kOk) {
            // The end of the lower stream after some bytes came is a short count, not an error.
            if (result == kEndOfData && total > 0) result = kOk;
            break;
        }
        if (done < run) {
            if (total == 0) result = kEndOfData;
            break;
        }
    }
    logical = Advanced(logical, total);
    *moved = total;
    return result;
}

int32_t PFixBlkStream::Seek(int32_t offset, int32_t origin) {
    if (map != nullptr) {
        // Skipping forward through the flow lets a reader pass over a value's bytes in a store
        // that holds blocks; other seeks have no meaning in a flow.
        if (origin != 2 || offset < 0) return kAbsent;
        if (offset == 0) return kOk;
        int32_t skipped = 0;
        const int32_t result =
            Flow(offset, &cursor, &skipped, [](int32_t, int, int32_t run, int32_t* done) {
                *done = run;
                return kOk;
            });
        lower->Seek(physical, 0);
        return result;
    }
    PMR_ASSERT(origin != 1);
    int64_t target;
    if (origin == 0) {
        target = offset;
    } else if (origin == 2) {
        target = int64_t{physical} + offset;
    } else {
        return kAbsent;
    }
    if (target < 0 || target > INT32_MAX) return kAbsent;
    lower->Seek(offset, origin);
    const int32_t step = static_cast<int32_t>(target - physical);
    physical = static_cast<int32_t>(target);
    logical = origin == 0 ? offset : Advanced(logical, step);
    return kOk;
}

int32_t PFixBlkStream::Tell() {
    if (map == nullptr) return lower->Tell();
    // A filter below, such as a decoder, cannot tell its position at all.
    PMR_ASSERT(lower->Tell() < 0 || lower->Tell() == physical);
    return logical;
}

void PFixBlkStream::Release() { delete this; }

int32_t PFixBlkStream::Read(void* buffer, int32_t count, int32_t* delivered) {
    if (map == nullptr) return ReadThrough(buffer, count, delivered);
    *delivered = 0;
    if (count <= 0) return kOk;
    auto* out = static_cast<uint8_t*>(buffer);
    return Flow(count, &cursor, delivered,
                [this, out](int32_t offset, int, int32_t run, int32_t* done) {
                    return lower->Read(out + offset, run, done);
                });
}

int32_t PFixBlkStream::Write(const void* buffer, int32_t count, int32_t* taken) {
    if (map == nullptr) return WriteThrough(buffer, count, taken);
    *taken = 0;
    if (count <= 0) return kOk;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int flowing = -1;  // writes always flow around every extent, whatever chain is open
    const int32_t result =
        Flow(count, &flowing, taken,
             [this, in](int32_t offset, int position, int32_t run, int32_t* done) {
                 int32_t r = lower->Write(in + offset, run, done);
                 if (allocating && *done > 0 && !map->Add(position, *done, chainId)) r = kAbsent;
                 return r;
             });
    // A write with no room left below 2^31 took nothing; that is a failed write, not the end
    // of data.
    return result == kEndOfData ? kWriteFailed : result;
}
