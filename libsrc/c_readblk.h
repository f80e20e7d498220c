// Reading a block whose length comes from untrusted data: memory follows the bytes that really
// arrive, never the length alone.
#pragma once

#include <cstdint>

class PObjStream;

// Reads length (>= 1) bytes from r into a new uint8_t[] block, which the caller frees with
// delete[]. When r tells its size, a length beyond what it still holds is refused at once;
// otherwise the block grows in pieces as the bytes come. Answers 0 with *out set; 100 when the
// stream holds fewer bytes or memory fails; r's error (212 when the data end) otherwise.
// On failure *out is untouched and nothing stays allocated.
int32_t ReadNewBlock(PObjStream* r, int32_t length, uint8_t** out);
