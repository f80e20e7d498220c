// Reading a block whose length comes from untrusted data: memory follows the bytes that really
// arrive, never the length alone.
#pragma once

#include <cstdint>

class PObjStream;

// 0 when r tells its size and holds fewer than length bytes from its position, else 1 (also
// when it cannot tell).
int32_t MayHold(PObjStream* r, int32_t length);

// Reads length (>= 1) bytes from r into a new uint8_t[] block, which the caller frees with
// delete[]. When r tells its size, a length beyond what it still holds answers 212 at once;
// otherwise the block grows in pieces as the bytes come. Answers 0 with *out set; 100 when
// memory fails; r's error (212 when the data end) otherwise. On failure *out is untouched and
// nothing stays allocated.
int32_t ReadNewBlock(PObjStream* r, int32_t length, uint8_t** out);
