// The fault-injecting stream the fault loops rely on: it must fail exactly the transfer asked,
// in the way asked, and otherwise be the stream below it.
#include <gtest/gtest.h>

#include <vector>

#include "i_eng.h"
#include "p_fake_osal.h"
#include "p_fault_stream.h"
#include "p_store_stream.h"
#include "p_stream_contract.h"
#include "var_str.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The osal member is initialised from InstallFakeOsal before SetUp runs, and SetUp then makes it
// the global OS layer.
class FaultStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { SetGlobalOsal(&osal); }
    FakeOsal& osal = InstallFakeOsal();
};

// One injected fault: the code FailAt is given, whether it keeps firing after the first failure,
// and the expected answer and bytes moved for each of the five transfers.
struct FaultCase {
    const char* name;
    int32_t fault;
    bool persistent;
    // Per transfer of five 4-byte writes, then of five 4-byte reads, with transfer 2 failing:
    // the answer, and the bytes moved.
    std::vector<int32_t> answers;
    std::vector<int32_t> moved;
};

// Each case runs twice over a 20-byte store, once writing and once reading. FailAt(2, ...) fails
// transfer index 2. A persistent fault also fails indexes 3 and 4, so faults ends at 3, not 1.
// kShortTransfer answers kOk but moves half of the 4 bytes.
TEST_F(FaultStreamTest, FailsTheTransferAskedInTheWayAsked) {
    const FaultCase cases[] = {
        {"210 once", kWriteFailed, false, {0, 0, 210, 0, 0}, {4, 4, 0, 4, 4}},
        {"211 from then on", kReadFailed, true, {0, 0, 211, 211, 211}, {4, 4, 0, 0, 0}},
        {"212 once", kEndOfData, false, {0, 0, 212, 0, 0}, {4, 4, 0, 4, 4}},
        {"short once", kShortTransfer, false, {0, 0, 0, 0, 0}, {4, 4, 2, 4, 4}},
        {"short from then on", kShortTransfer, true, {0, 0, 0, 0, 0}, {4, 4, 2, 2, 2}},
    };
    const uint8_t word[4] = {1, 2, 3, 4};
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        StoreStream store;
        store.Fill(0, 20, 9);
        for (const bool writing : {true, false}) {
            // The store is rewound between the write pass and the read pass, so the reads start at
            // its first byte.
            store.Seek(0, 0);
            FaultStream faulty(&store);
            faulty.FailAt(2, c.fault, c.persistent);
            for (int i = 0; i < 5; ++i) {
                uint8_t in[4] = {};
                // moved starts at -1 so the check also catches a transfer that leaves it unset.
                // Failing transfers must set it to 0.
                int32_t moved = -1;
                const int32_t answer =
                    writing ? faulty.Write(word, 4, &moved) : faulty.Read(in, 4, &moved);
                EXPECT_EQ(answer, c.answers[i]) << (writing ? "write " : "read ") << i;
                EXPECT_EQ(moved, c.moved[i]) << (writing ? "write " : "read ") << i;
            }
            EXPECT_EQ(faulty.transfers, 5);
            EXPECT_EQ(faulty.faults, c.persistent ? 3 : 1);
        }
    }
}

// Flushes share the transfer count: the flush is 0, the write is 1 and fails, the next flush is 2.
// FailAt(3) then fails the flush at index 3. The seek adds nothing, so the count stays at 4.
TEST_F(FaultStreamTest, CountsFlushesAndFailsThem) {
    StoreStream store;
    FaultStream faulty(&store);
    faulty.FailAt(1, kWriteFailed, false);
    int32_t taken = 0;
    EXPECT_EQ(faulty.Flush(), kOk);
    EXPECT_EQ(faulty.Write("ab", 2, &taken), kWriteFailed);
    EXPECT_EQ(faulty.Flush(), kOk);
    faulty.FailAt(3, kWriteFailed, false);
    EXPECT_EQ(faulty.Flush(), kWriteFailed);
    EXPECT_EQ(faulty.Seek(0, 0), kOk);  // seeks are not counted
    EXPECT_EQ(faulty.transfers, 4);
}

// Half of one byte rounds down to nothing. A short one-byte transfer moves 0 bytes, still answers
// kOk, and leaves the store at position 0.
TEST_F(FaultStreamTest, AShortTransferOfOneByteMovesNothingAndAnswersZero) {
    StoreStream store;
    store.Fill(0, 4, 7);
    FaultStream faulty(&store);
    faulty.FailAt(0, kShortTransfer, true);
    uint8_t byte = 0;
    int32_t moved = -1;
    EXPECT_EQ(faulty.Read(&byte, 1, &moved), kOk);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(faulty.Write(&byte, 1, &moved), kOk);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(store.Tell(), 0);
}

// Without FailAt, the wrapper must pass the common stream contract over a memory stream, including
// backward seeks from the end.
TEST_F(FaultStreamTest, DisarmedItIsTheStreamBelow) {
    ExpectStreamContract({"fault stream over memory",
                          [](const Bytes& content) -> PStream* {
                              auto* memory = new PMemStream(static_cast<int32_t>(content.size()));
                              int32_t taken = 0;
                              if (!content.empty()) {
                                  memory->Write(content.data(),
                                                static_cast<int32_t>(content.size()), &taken);
                              }
                              memory->Seek(0, 0);
                              return new FaultStream(memory);
                          },
                          [](PStream* s) {
                              // The disposer releases the lower stream through Lower() and then
                              // deletes the wrapper itself.
                              auto* faulty = static_cast<FaultStream*>(s);
                              faulty->Lower()->Release();
                              delete faulty;
                          },
                          kOk, StreamContract::FromEnd::kBackward});
}

}  // namespace
