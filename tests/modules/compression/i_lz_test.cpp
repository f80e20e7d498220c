/*
 * Tests the zlib compression module. Its encoders write a parameter record of Long words: a
 * leading 1, then a level that is -1 when the options give no usable level. Its decoders read that
 * record back before inflating what follows it. SetUp installs the fake OSAL before making the
 * module, and TearDown releases the module. RecordFor makes an encoder from options, saves its
 * parameters into an in-memory VectorStream and reads them back as words. The other tests cover
 * failed record writes, decoders given short or failing input, and the module's fixed descriptive
 * answers.
 */
#include "i_lz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "c_val.h"
#include "p_fake_osal.h"
#include "p_report_counter.h"
#include "p_result.h"
#include "p_vector_stream.h"
#include "srstr.h"

namespace {

class CompModule : public testing::Test {
  protected:
    void SetUp() override {
        PVal::SetOsal(&InstallFakeOsal());
        module = new PZLibCompressionImp;
    }
    void TearDown() override { module->Release(); }

    // The parameter record that an encoder made from the options writes, as Long words.
    std::vector<int32_t> RecordFor(PAry<PNamedValue>* options) {
        // Starting from a non-null value means the early return is taken only when CreateEncoder
        // itself stores null.
        PCompStream* encoder = reinterpret_cast<PCompStream*>(1);
        EXPECT_EQ(module->CreateEncoder(options, &encoder), kOk);
        if (encoder == nullptr) return {};
        PStreamInfo info = {};
        encoder->GetInfo(&info);
        EXPECT_EQ(info.writable, 1);
        VectorStream bytes;
        PSrStream writer(&bytes, nullptr, nullptr, 0);
        EXPECT_EQ(encoder->SaveParams(&writer), kOk);
        encoder->Release();
        return ReadWords(&bytes);
    }

    // Words are read until ReadLong answers anything but kOk, so a trailing partial word is
    // dropped and an empty stream gives an empty vector.
    static std::vector<int32_t> ReadWords(VectorStream* bytes) {
        PSrStream reader(bytes, nullptr, nullptr, 0);
        std::vector<int32_t> words;
        int32_t word = 0;
        while (reader.ReadLong(&word) == kOk) words.push_back(word);
        return words;
    }

    // The fixture releases the module in TearDown rather than deleting it.
    PZLibCompressionImp* module = nullptr;
};

PNamedValue IntOption(const char* name, int32_t v) {
    PNamedValue option;
    option.name = name;
    option.value.SetInt(v);
    return option;
}

// The table shows the rule. The first option named exactly "compression" decides the level, and it
// counts only when it holds an Int from 1 to 9. An invalid first match, such as 0 before 5, gives
// -1 and does not fall through to a later option. Names are compared with case and trailing spaces
// as they stand.
TEST_F(CompModule, EncoderLevelComesFromTheFirstCompressionOption) {
    PNamedValue asFloat;
    asFloat.name = "compression";
    asFloat.value.SetFloat(9.0f);
    PNamedValue asString;
    asString.name = "compression";
    asString.value.SetString("9");
    struct Case {
        const char* what;
        std::vector<PNamedValue> options;
        int32_t level;
    };
    const Case cases[] = {
        {"empty list", {}, -1},
        {"no compression option", {IntOption("level", 9)}, -1},
        {"0", {IntOption("compression", 0)}, -1},
        {"10", {IntOption("compression", 10)}, -1},
        {"-3", {IntOption("compression", -3)}, -1},
        {"a Float 9", {asFloat}, -1},
        {"a String 9", {asString}, -1},
        {"an Int 9", {IntOption("compression", 9)}, 9},
        {"an Int 1", {IntOption("compression", 1)}, 1},
        {"after another option", {IntOption("level", 2), IntOption("compression", 4)}, 4},
        {"invalid before valid", {IntOption("compression", 0), IntOption("compression", 5)}, -1},
        {"valid before valid", {IntOption("compression", 3), IntOption("compression", 5)}, 3},
        {"spelled Compression", {IntOption("Compression", 5)}, -1},
        {"spelled with a space", {IntOption("compression ", 5)}, -1},
    };
    for (const Case& c : cases) {
        PAry<PNamedValue> options;
        for (const PNamedValue& option : c.options) options.Append(option);
        // Each record is exactly two words: 1, then the chosen level or -1.
        EXPECT_EQ(RecordFor(&options), (std::vector<int32_t>{1, c.level})) << c.what;
    }
    // A null option list gives the same record as an empty one.
    EXPECT_EQ(RecordFor(nullptr), (std::vector<int32_t>{1, -1})) << "null list";
}

TEST_F(CompModule, SaveParamsAnswersTheFirstFailedWrite) {
    PCompStream* encoder = nullptr;
    ASSERT_EQ(module->CreateEncoder(nullptr, &encoder), kOk);
    // failingWrite picks which write fails: 0 for the first, 1 for the second. The record is two
    // words, so writes ends at failing + 1. This shows SaveParams stops at the first failure and
    // answers its error.
    for (int failing : {0, 1}) {
        VectorStream bytes;
        bytes.failingWrite = failing;
        bytes.writeError = kWriteFailed;
        PSrStream writer(&bytes, nullptr, nullptr, 0);
        EXPECT_EQ(encoder->SaveParams(&writer), kWriteFailed);
        EXPECT_EQ(bytes.writes, failing + 1);
    }
    encoder->Release();
}

// An encoder's parameter record followed by its compressed output: what a typed file holds
// after its filter words.
void SaveBody(PCompModule* module, const std::vector<uint8_t>& data, int32_t level,
              VectorStream* file) {
    PAry<PNamedValue> options;
    options.Append(IntOption("compression", level));
    PCompStream* encoder = nullptr;
    module->CreateEncoder(&options, &encoder);
    PSrStream writer(file, nullptr, nullptr, 0);
    EXPECT_EQ(encoder->SaveParams(&writer), kOk);
    // The encoder is pointed at the file only after SaveParams, so its compressed output lands
    // right after the record.
    encoder->SetUnderlying(file);
    int32_t put = 0;
    EXPECT_EQ(encoder->Write(data.data(), static_cast<int32_t>(data.size()), &put), kOk);
    encoder->Release();
}

TEST_F(CompModule, DecoderReadsTheRecordAndDecompressesWhatFollows) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * i % 251);
    // Level 0 is not a valid level, so its record holds -1, and the data must still round-trip.
    for (int32_t level : {1, 9, 0}) {
        VectorStream file;
        SaveBody(module, data, level, &file);
        PSrStream reader(&file, nullptr, nullptr, 0);
        PCompStream* decoder = nullptr;
        ASSERT_EQ(module->CreateDecoder(&reader, &decoder), kOk);
        ASSERT_NE(decoder, nullptr);
        // Eight bytes are the version and level words. The decoder consumed exactly the record and
        // left the compressed data for the Read below.
        EXPECT_EQ(file.position, 8u);
        PStreamInfo info = {};
        decoder->GetInfo(&info);
        EXPECT_EQ(info.writable, 0);
        decoder->SetUnderlying(&file);
        // The one spare byte shows that the decoder stops at the end of the compressed data
        // instead of filling the buffer.
        std::vector<uint8_t> out(data.size() + 1);
        int32_t got = 0;
        EXPECT_EQ(decoder->Read(out.data(), static_cast<int32_t>(out.size()), &got), kOk);
        EXPECT_EQ(got, static_cast<int32_t>(data.size()));
        out.resize(got);
        EXPECT_EQ(out, data) << level;
        decoder->Release();
    }
}

TEST_F(CompModule, DecoderTakesAnotherVersionWithoutALevelWord) {
    VectorStream file;
    PSrStream writer(&file, nullptr, nullptr, 0);
    // With version 2 the decoder reads only the version word, so the position is 4 and the word 77
    // stays unread.
    ASSERT_EQ(writer.WriteLong(2), kOk);
    ASSERT_EQ(writer.WriteLong(77), kOk);
    PSrStream reader(&file, nullptr, nullptr, 0);
    PCompStream* decoder = nullptr;
    ASSERT_EQ(module->CreateDecoder(&reader, &decoder), kOk);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(file.position, 4u);
    decoder->Release();
}

TEST_F(CompModule, DecoderFailsWithTheReadersResultAndMakesNoStream) {
    struct Case {
        std::vector<uint8_t> bytes;
        int readErrorsLeft;
        int32_t result;
    };
    // Too few bytes for a Long give kEndOfData. For example, six bytes hold one whole word and
    // leave two for the level. readErrorsLeft 1 makes the first lower read fail with kReadFailed
    // instead.
    const Case cases[] = {
        {{}, 0, kEndOfData},                  // no version word
        {{1, 0, 0}, 0, kEndOfData},           // version cut short
        {{1, 0, 0, 0, 9, 0}, 0, kEndOfData},  // level cut short
        {{}, 1, kReadFailed},                 // the lower stream fails
    };
    for (const Case& c : cases) {
        VectorStream file;
        file.data = c.bytes;
        file.readError = kReadFailed;
        file.readErrorsLeft = c.readErrorsLeft;
        PSrStream reader(&file, nullptr, nullptr, 0);
        PCompStream* decoder = reinterpret_cast<PCompStream*>(1);
        EXPECT_EQ(module->CreateDecoder(&reader, &decoder), c.result);
        // The sentinel is still there, so a failed CreateDecoder leaves the out pointer untouched.
        EXPECT_EQ(decoder, reinterpret_cast<PCompStream*>(1));
    }
}

TEST_F(CompModule, FixedAnswers) {
    PModuleInfo info = {};
    EXPECT_EQ(module->Describe(&info), kOk);
    EXPECT_EQ(info.kind, 7);
    EXPECT_EQ(info.subkind, 1);
    EXPECT_EQ(info.flags, 1);
    EXPECT_EQ(info.instantiable, 0);
    EXPECT_EQ(info.isTemplate, 0);
    EXPECT_EQ(module->GetIoHelper(), nullptr);
    // The counter checks that the two refused creations below produce the reports that
    // ReportCounter::Expected(2) allows.
    ReportCounter reports;
    EXPECT_EQ(module->CreateInstance(), nullptr);
    EXPECT_EQ(module->CreateObject(1), nullptr);
    EXPECT_EQ(reports.Count(), ReportCounter::Expected(2));
}

}  // namespace
