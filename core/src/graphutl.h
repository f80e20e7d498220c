// PGraphUtilities: numbers every object reachable from a list of roots, breadth-first, as a
// save's numbering would, and lists them in that order. The adb's destruction uses it to find
// exactly the objects it owns.
#pragma once

#include <cstdint>

#include "pt_ary.h"

class PIoHelper;

class PGraphUtilities {
  public:
    // Numbers the roots, then everything their GetReferences reach, with ids from firstId on,
    // appending each reached helper to *order once, in breadth-first order. Null entries and
    // helpers already numbered (id >= firstId) are skipped, so an object listed twice is
    // reached once. *lastId receives the last id given, also after an error. The first non-zero
    // GetReferences answer, or 100 when *order cannot grow, which stops the numbering (every
    // helper numbered is in *order), else 0.
    int32_t Number(PAry<PIoHelper*>* roots, PAry<PIoHelper*>* order, int32_t firstId,
                   int32_t* lastId);

    int32_t firstId = 0;
    int32_t nextId = 0;

  private:
    // Numbers helper and queues it unless it is null or numbered already; false when the queue
    // cannot grow.
    bool Enqueue(PIoHelper* helper, PAry<PIoHelper*>* order);
};
