// The definition blocks both sides of the wire share: a parameter block
// comes back as the statement takes it (offsets laid out anew, BLOBs last),
// and a block cut or changed anywhere is read whole or refused with an
// engine error, never past its end.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/wire/DefinitionBlocks.h"

namespace brisel {
namespace {

// A BLOB, an integer and a string, in that order in the data.
struct TMixedParams {
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;
  TMixedParams() {
    TFieldDefinition blob;
    blob.DataType = TDataType::Blob;
    blob.SubType = TSubType::Memo;
    blob.PhysicalSize = 8;
    TFieldDefinition number;
    number.DataType = TDataType::Integer;
    number.PhysicalSize = 4;
    TFieldDefinition text;
    text.DataType = TDataType::String;
    text.Size = 5;
    text.PhysicalSize = 6;
    // blob: presence, length 3, "abc"; number: presence, 4 bytes; text:
    // presence, 6 bytes without a terminator.
    Data = {1, 3, 0, 0, 0, 'a', 'b', 'c', 1, 42, 0, 0, 0, 1, 'h', 'e', 'l', 'l', 'o', '!'};
    blob.Offset = 0;
    number.Offset = 8;
    text.Offset = 13;
    Descs = {blob, number, text};
  }
};

TParamBlock RoundTrip(const TFieldWriter& w) {
  TFieldReader r(w.Payload());
  TParamBlock block = ReadParamBlock(r);
  EXPECT_TRUE(r.AtEnd());
  return block;
}

TEST(DefinitionBlocks, AParamBlockIsLaidOutAnewWithBlobsLastAndTextsEnded) {
  const TMixedParams params;
  TFieldWriter w;
  WriteParamBlock(w, params.Descs, params.Data);
  const TParamBlock block = RoundTrip(w);
  ASSERT_EQ(block.Descs.size(), 3u);
  EXPECT_EQ(block.Descs[1].Offset, 0);  // the integer first
  EXPECT_EQ(LoadInt32(block.Data.data() + block.Descs[1].Offset + 1), 42);
  EXPECT_EQ(block.Descs[2].Offset, 5);
  EXPECT_EQ(block.Data[block.Descs[2].Offset + 6], 0) << "a text ends within its value";
  EXPECT_EQ(block.Descs[0].Offset, 12);  // the BLOB after every other value
  EXPECT_EQ(LoadInt32(block.Data.data() + 13), 3);
  EXPECT_EQ(std::string(block.Data.begin() + 17, block.Data.end()), "abc");
  // What only the server's process may say of a field never comes in.
  TFieldDefinition calculated = params.Descs[1];
  calculated.Calculated = true;
  calculated.ExpressionSlot = 77;
  TFieldWriter slot;
  slot.Word(1);
  WriteFieldDefinition(slot, calculated);
  std::vector<std::uint8_t> value(5, 1);
  slot.Field(value);
  const TParamBlock cleared = RoundTrip(slot);
  EXPECT_FALSE(cleared.Descs[0].Calculated);
  EXPECT_EQ(cleared.Descs[0].ExpressionSlot, 0u);
}

TEST(DefinitionBlocks, ABlockChangedAnywhereIsReadWholeOrRefused) {
  const TMixedParams params;
  TFieldWriter w;
  WriteParamBlock(w, params.Descs, params.Data);
  const std::vector<std::uint8_t> good = w.Payload();
  std::mt19937 rng(4711);
  // Every cut, then single bytes set to edge values at random places.
  for (std::size_t length = 0; length < good.size(); ++length) {
    TFieldReader r(std::span<const std::uint8_t>(good).first(length));
    EXPECT_THROW(ReadParamBlock(r), EBriselEngineError) << length;
  }
  const std::uint8_t edges[] = {0, 1, 0x7F, 0x80, 0xFF};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes = good;
    const int changes = 1 + static_cast<int>(rng() % 3);
    for (int c = 0; c < changes; ++c) bytes[rng() % bytes.size()] = edges[rng() % std::size(edges)];
    TFieldReader r(bytes);
    try {
      const TParamBlock block = ReadParamBlock(r);
      // Whatever was read lies inside its data.
      for (const TFieldDefinition& desc : block.Descs) {
        ASSERT_LT(desc.Offset, block.Data.size() + 1);
        if (desc.DataType != TDataType::Blob) {
          ASSERT_LE(desc.Offset + desc.PhysicalSize + 1u, block.Data.size());
        } else {
          const std::int32_t length = LoadInt32(block.Data.data() + desc.Offset + 1);
          ASSERT_GE(length, 0);
          ASSERT_LE(desc.Offset + 5u + static_cast<std::size_t>(length), block.Data.size());
        }
      }
    } catch (const EBriselEngineError&) {}
  }
}

TEST(DefinitionBlocks, CountsBeyondTheArraysAreRefused) {
  TFieldWriter tooMany;
  tooMany.Word(MaxWireFields + 1);
  TFieldReader r(tooMany.Payload());
  EXPECT_THROW(ReadParamBlock(r), EBriselEngineError);
  TIndexDefinition index;
  index.KeyFieldCount = 200;  // more key fields than the definition holds
  TFieldWriter w;
  WriteIndexDefinition(w, index);
  TFieldReader ri(w.Payload());
  EXPECT_THROW(ReadIndexDefinition(ri), EBriselEngineError);
}

}  // namespace
}  // namespace brisel
