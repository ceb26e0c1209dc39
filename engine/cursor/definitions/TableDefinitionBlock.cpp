/*
 * Turns a table definition into the bytes of a create or alter request and back. Values are told
 * apart by position alone, so ReadTableDefinitionBlock has to take them in the order
 * WriteTableDefinitionBlock gave them, with the same alter on both sides. The full-text parameters
 * have their own pair of functions, which the block functions call midway. The reader checks the
 * counts of stop words, fields and secondary indexes before it sizes or indexes anything with
 * them.
 */
#include "engine/cursor/definitions/TableDefinitionBlock.h"

#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/wire/DefinitionBlocks.h"

namespace brisel {

namespace {

[[noreturn]] void Invalid() { RaiseError(BRISEL_REMOTEINVREQUEST); }

std::string SetText(const TCharSet& set) {
  std::string text;
  // Starts at 1, so a zero character is not sent. A set of comma and space gives a space, then a
  // comma, as 32 comes before 44.
  for (std::size_t c = 1; c < set.size(); ++c)
    if (set.test(c)) text.push_back(static_cast<char>(c));
  return text;
}

TCharSet TextSet(const std::string& text) {
  TCharSet set;
  // Without the cast a char above 127 could be negative and turn into an index far outside the
  // set.
  for (const char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

}  // namespace

void WriteTextIndexParams(TFieldWriter& w, const std::optional<std::vector<std::string>>& stopWords,
                          const TCharSet& spaceChars, const TCharSet& includeChars) {
  if (stopWords) {
    if (stopWords->size() > static_cast<std::size_t>(MaxWireStopWords)) RaiseError(BRISEL_REMOTEINVREQUEST);
    w.Int(static_cast<std::int32_t>(stopWords->size()));
    for (const std::string& word : *stopWords) w.Text(word);
  } else {
    // -1 keeps a missing list apart from an empty one, which is written as 0.
    w.Int(-1);
  }
  w.Text(SetText(spaceChars));
  w.Text(SetText(includeChars));
}

void ReadTextIndexParams(TFieldReader& r, std::optional<std::vector<std::string>>& stopWords, TCharSet& spaceChars,
                         TCharSet& includeChars) {
  const std::int32_t count = r.Int();
  // Checked before the count sizes the reservation and drives the loop.
  if (count < -1 || count > MaxWireStopWords) Invalid();
  stopWords.reset();
  if (count >= 0) {
    stopWords.emplace();
    stopWords->reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) stopWords->push_back(r.Text());
  }
  spaceChars = TextSet(r.Text());
  includeChars = TextSet(r.Text());
}

void WriteTableDefinitionBlock(TFieldWriter& w, const TTableAttributes& attributes, const TTableDefinition& definition,
                               const TTableBlockFlags& flags, bool alter) {
  // Refused before anything is written: further down the counts are narrowed to a word and a byte,
  // and the index loop runs on SecondaryIndexCount.
  if (definition.Fields.size() > static_cast<std::size_t>(MaxWireFields) || definition.SecondaryIndexCount < 0 ||
      definition.SecondaryIndexCount > MaxSecondaryIndexes)
    RaiseError(BRISEL_REMOTEINVREQUEST);
  w.UInt(attributes.Locale);
  w.Word(attributes.UserMajorVersion);
  w.Word(attributes.UserMinorVersion);
  w.Boolean(attributes.Encrypted);
  w.Text(attributes.Password);
  w.Text(attributes.Description);
  w.Int(attributes.IndexPageSize);
  w.Int(attributes.BlobBlockSize);
  w.Int(attributes.LastAutoIncValue);
  WriteTextIndexParams(w, attributes.StopWords, attributes.SpaceChars, attributes.IncludeChars);
  w.Boolean(flags.Option);
  if (alter) {
    w.Boolean(flags.Progress);
    w.Boolean(flags.DataLost);
  }
  w.Word(static_cast<std::uint16_t>(definition.Fields.size()));
  for (const TFieldDefinition& field : definition.Fields) WriteFieldDefinition(w, field);
  w.Byte(static_cast<std::uint8_t>(definition.SecondaryIndexCount));
  // Entry 0 is the primary index, hence the <=: with 2 secondary indexes, entries 0, 1 and 2 are
  // written, then the full-text index from its own slot.
  for (std::int32_t i = 0; i <= definition.SecondaryIndexCount; ++i)
    WriteIndexDefinition(w, definition.Indexes[static_cast<std::size_t>(i)]);
  WriteIndexDefinition(w, definition.Indexes[TextIndexNumber]);
}

TTableDefinitionBlock ReadTableDefinitionBlock(TFieldReader& r, bool alter) {
  TTableDefinitionBlock block;
  TTableAttributes& a = block.Attributes;
  a.Locale = r.UInt();
  a.UserMajorVersion = r.Word();
  a.UserMinorVersion = r.Word();
  a.Encrypted = r.Boolean();
  a.Password = r.Text();
  a.Description = r.Text();
  a.IndexPageSize = r.Int();
  a.BlobBlockSize = r.Int();
  a.LastAutoIncValue = r.Int();
  ReadTextIndexParams(r, a.StopWords, a.SpaceChars, a.IncludeChars);
  block.Flags.Option = r.Boolean();
  // The option byte means overwrite in a create only; an alter leaves Overwrite false and has the
  // byte in Flags.Option alone.
  a.Overwrite = !alter && block.Flags.Option;
  if (alter) {
    block.Flags.Progress = r.Boolean();
    block.Flags.DataLost = r.Boolean();
  }
  const std::uint16_t fieldCount = r.Word();
  if (fieldCount > MaxWireFields) Invalid();
  TTableDefinition& d = block.Definition;
  d.Fields.reserve(fieldCount);
  for (std::uint16_t i = 0; i < fieldCount; ++i) {
    // The 1 added in the check below is the presence byte before the value: offset 100 with size
    // 20 needs 121 bytes.
    TFieldDefinition field = ReadFieldDefinition(r);
    // Where the client placed it must lie inside the largest record, so
    // no offset or size from the wire can point past a record buffer.
    if (std::int32_t{field.Offset} + std::int32_t{field.PhysicalSize} + 1 > MaxRecordSize) Invalid();
    d.Fields.push_back(std::move(field));
  }
  const std::uint8_t indexCount = r.Byte();
  if (indexCount > MaxSecondaryIndexes) Invalid();
  d.SecondaryIndexCount = indexCount;
  // With 5 fields, key field 5 passes and 6 does not; zero and numbers below RecordHashFieldNo are
  // refused too. An index without key fields passes.
  auto keyFieldsKnown = [&](const TIndexDefinition& index) {
    for (std::uint8_t k = 0; k < index.KeyFieldCount; ++k) {
      const std::int16_t n = index.KeyFields[k];
      if (n == 0 || n > static_cast<std::int32_t>(fieldCount) || n < RecordHashFieldNo) return false;
    }
    return true;
  };
  for (std::int32_t i = 0; i <= indexCount; ++i) {
    d.Indexes[static_cast<std::size_t>(i)] = ReadIndexDefinition(r);
    if (!keyFieldsKnown(d.Indexes[static_cast<std::size_t>(i)])) Invalid();
  }
  d.Indexes[TextIndexNumber] = ReadIndexDefinition(r);
  if (!keyFieldsKnown(d.Indexes[TextIndexNumber])) Invalid();
  return block;
}

}  // namespace brisel
