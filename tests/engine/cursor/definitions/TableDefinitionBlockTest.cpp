// The table definition block of the create- and alter-table requests: what
// a client writes comes back whole (attributes, full-text parameters,
// fields, indexes), and every cut of it is refused.
#include <gtest/gtest.h>

#include "engine/cursor/definitions/TableDefinitionBlock.h"
#include "engine/lib/EngineError.h"

namespace brisel {
namespace {

// A definition small enough to compare whole, with a secondary index in slot 1 that
// SecondaryIndexCount covers, and a named full-text index in its own slot that the count leaves
// out. A block that carried just the counted indexes would therefore lose "Sys Text".
TTableDefinition Sample() {
  TTableDefinition d;
  TFieldDefinition id;
  id.FieldNo = 1;
  id.FieldName = "ID";
  id.DataType = TDataType::Integer;
  TFieldDefinition name;
  name.FieldNo = 2;
  name.FieldName = "Name";
  name.DataType = TDataType::String;
  name.Size = 30;
  d.Fields = {id, name};
  d.SecondaryIndexCount = 1;
  d.Indexes[1].IndexName = "ByName";
  d.Indexes[1].KeyFieldCount = 1;
  d.Indexes[1].KeyFields[0] = 2;
  d.Indexes[TextIndexNumber].IndexName = "Sys Text";
  return d;
}

TEST(TableDefinitionBlock, WhatTheClientWritesTheServerReadsWhole) {
  // Create and alter requests share the two functions, so writer and reader must be given the same
  // alter value. Both forms go through the same comparisons.
  for (const bool alter : {false, true}) {
    TTableAttributes attributes;
    attributes.Locale = 1033;
    attributes.Description = "boxes";
    attributes.LastAutoIncValue = 17;
    attributes.StopWords = std::vector<std::string>{"and", "the"};
    attributes.SpaceChars.set(' ');
    attributes.SpaceChars.set('-');
    attributes.IncludeChars.set('#');
    const TTableDefinition definition = Sample();
    TFieldWriter w;
    // Option is set in both rounds, while Progress and DataLost follow alter, so the Overwrite
    // check below shows that the same option byte is read differently by the two requests.
    WriteTableDefinitionBlock(w, attributes, definition, {.Option = true, .Progress = alter, .DataLost = alter}, alter);
    TFieldReader r(w.Payload());
    const TTableDefinitionBlock block = ReadTableDefinitionBlock(r, alter);
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(block.Attributes.Locale, 1033u);
    EXPECT_EQ(block.Attributes.Description, "boxes");
    EXPECT_EQ(block.Attributes.LastAutoIncValue, 17);
    EXPECT_EQ(block.Attributes.StopWords, attributes.StopWords);
    EXPECT_EQ(block.Attributes.SpaceChars, attributes.SpaceChars);
    EXPECT_EQ(block.Attributes.IncludeChars, attributes.IncludeChars);
    EXPECT_EQ(block.Attributes.Overwrite, !alter) << "the option byte replaces only on create";
    EXPECT_EQ(block.Flags.Progress, alter);
    EXPECT_EQ(block.Definition.Fields, definition.Fields);
    EXPECT_EQ(block.Definition.SecondaryIndexCount, 1);
    EXPECT_EQ(block.Definition.Indexes[1], definition.Indexes[1]);
    EXPECT_EQ(block.Definition.Indexes[TextIndexNumber], definition.Indexes[TextIndexNumber]);

    const std::vector<std::uint8_t>& bytes = w.Payload();
    // Lengths run 0, 7, 14 and so on, and stay below the full size, so each prefix lacks at least
    // one byte and has to raise an engine error.
    for (std::size_t length = 0; length < bytes.size(); length += 7) {
      TFieldReader cut(std::span<const std::uint8_t>(bytes).first(length));
      EXPECT_THROW(ReadTableDefinitionBlock(cut, alter), EBriselEngineError) << length;
    }
  }
  // No stop-word list: the engine's defaults apply.
  TFieldWriter none;
  WriteTextIndexParams(none, std::nullopt, {}, {});
  TFieldReader r(none.Payload());
  // The list starts out filled so that the final check proves the reader clears it; an optional
  // that began empty would pass even if the reader left it alone.
  std::optional<std::vector<std::string>> words = std::vector<std::string>{"x"};
  TCharSet spaces, include;
  ReadTextIndexParams(r, words, spaces, include);
  EXPECT_FALSE(words.has_value());
}

}  // namespace
}  // namespace brisel
