// Stream-chain utilities.
#pragma once

#include <cstdint>

class PBaseStream;

// A stream position that counts every byte passed can pass 2^31; it keeps the low 32 bits.
inline int32_t Advanced(int32_t position, int32_t count) {
    return static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(count));
}

// Where InsertStream puts a filter: directly above the bottom stream of the chain.
constexpr int32_t kInsertAboveBottom = 2;

// Puts filter into the chain below top at where, which must be kInsertAboveBottom: the filter (a
// PStream) takes the chain's bottom stream as its lower stream and becomes the lower stream of
// the stream that stood above the bottom. top must have a lower stream. Any other where, a null
// argument or a top without a lower stream changes nothing (debug builds report each). Answers 0.
int InsertStream(PBaseStream* top, PBaseStream* filter, int where);
