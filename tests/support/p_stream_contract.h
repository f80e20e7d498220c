// The contract every byte stream keeps, as one table of cases that any PStream implementation
// runs: reads at the end, short reads, zero-length requests, reads in pieces and the seek
// origins. A test describes how to make its stream kind and calls ExpectStreamContract.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "p_stream.h"

struct StreamContract {
    // What origin 1 of Seek means for the kind.
    enum class FromEnd {
        kBackward,     // offset k lands k bytes before the end (memory and window streams)
        kForward,      // offset is added to the end (streams over OS files)
        kUnsupported,  // not part of the kind's contract
    };

    const char* name;
    // Makes a stream holding exactly `content`, positioned at its start.
    std::function<PStream*(const std::vector<uint8_t>& content)> make;
    // Ends a stream that make gave; null means Release.
    std::function<void(PStream*)> dispose;
    // What a successful Seek answers: 0, or 1 for streams that pass on an OS file's answer.
    int32_t seekSuccess = 0;
    FromEnd fromEnd = FromEnd::kBackward;
    // False for filters that neither tell a position nor seek (Tell -1): the position and seek
    // cases are skipped.
    bool positioned = true;
    // What a Read that answers 212 leaves in its count: 0, or -1 for kinds that leave the count
    // untouched (the table's untouched count is -1).
    int32_t countAtEnd = 0;
};

// Runs every case of the table on the kind; a failure names the kind and the case.
void ExpectStreamContract(const StreamContract& contract);
