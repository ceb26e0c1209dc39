/*
 * Checks table definitions, carries out table maintenance (create, delete, rename, empty, redefine
 * an index) and answers questions about a table's properties. The checks also complete what they
 * check: names are trimmed, sizes, offsets and key lengths filled in, so the directory makes files
 * from the definition they leave behind. Public maintenance steps commit the active transaction
 * first and then test the cursor's state. Property questions go to the held table if there is one,
 * otherwise to the header read from disk, which for an encrypted table needs a password known to
 * the session. Result sets get their calculated fields and field origins here too.
 */
#include "engine/cursor/definitions/CursorDefinitions.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/upgrade/OldDataHeader.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/CharClasses.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/session/DataPassword.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {
namespace {

namespace H = DataHeaderOffsets;

// Longest Origin text, and longest path kept as SourceDatabase; longer text is cut, not refused.
constexpr std::int32_t MaxOriginLength = 100;
// Wide strings hold at most this many characters, the other sized types
// this many bytes.
constexpr std::uint16_t MaxWideStringSize = 256;
constexpr std::uint16_t MaxSizedFieldSize = 512;
constexpr std::uint8_t MaxBlobCompression = 9;
// Page sizes CalcIndexPageSize chooses from, by the longest key they suit.
constexpr std::int32_t SmallKeyLimit = 256;
constexpr std::int32_t MediumKeyLimit = 512;

// A field or index name as the checks keep it.
std::string NormalisedName(std::string_view name) {
  // Blanks go first, so they do not count towards the limit. Names that differ only past
  // MaxNameLength become equal here and are then refused as duplicates.
  return CopyLeftChars(TrimBlanks(name), static_cast<std::int32_t>(MaxNameLength));
}

// The cast keeps bytes above 127 from turning negative where char is signed.
bool StartsAsName(std::string_view name) {
  return !name.empty() && IsIdentStartChar(static_cast<unsigned char>(name[0]));
}

// Case mapping keeps byte lengths: names of other lengths differ, and only
// names of one length are compared by their letters.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareShortText(a, b) == 0; }

bool IsBuiltInFieldNo(std::int16_t number) { return number == RecordIDFieldNo || number == RecordHashFieldNo; }

// The types whose Size the definition chooses; for the others CheckFieldDefs sets it to 0.
bool IsSizedType(TDataType type) {
  return type == TDataType::String || type == TDataType::Bytes || type == TDataType::VarBytes;
}

bool IsTextIndexField(const TFieldDefinition& field) {
  return field.DataType == TDataType::String || (field.DataType == TDataType::Blob && field.SubType == TSubType::Memo);
}

// Messages show field numbers as the 16-bit unsigned values they are on
// disk (65535 for RecordID).
std::string FieldNumberText(std::int16_t number) { return std::to_string(static_cast<std::uint16_t>(number)); }

// Returns a pointer into the caller's span, or nullptr. TField may be const or not, which lets
// CalcIndexPageSize update the field it finds.
template <class TField>
TField* FindField(std::span<TField> fields, std::int16_t number) {
  auto found = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.FieldNo == number; });
  return found == fields.end() ? nullptr : &*found;
}

// A 0 ends a key field list only when another 0 (or the list's end)
// follows it.
bool EndsKeyList(const TIndexDefinition& index, std::size_t i) {
  // The list 3, 0, 0 ends at the first 0, while 3, 0, 5 has a gap there. The bound is tested
  // first, so the slot after the last one is not read.
  return i + 1 == MaxKeyFields || index.KeyFields[i + 1] == 0;
}

// The primary index has no name of its own and is unique whatever the caller set. Without a first
// key field the whole definition is replaced by the default one, other settings included.
void CompletePrimaryIndex(TIndexDefinition& index) {
  index.IndexName.clear();
  index.Unique = true;
  if (index.KeyFields[0] == 0) index = DefaultPrimaryIndexDefinition();
}

// Sizes are rounded only where rounding cannot overflow; a larger value
// fails its check all the same.
std::int32_t RoundedUpTo8(std::int32_t value) {
  // 4097 becomes 4104 and 4096 stays; 0 and negative values pass through unchanged to the range
  // checks.
  return value > 0 && value <= (1 << 24) ? RoundUpToMultiple(value, 8) : value;
}

// Tables made under the engine's default signature stay readable by an
// engine that was given another one.
const TMD5Digest& DefaultSignatureDigest() {
  // Worked out once, at the first call, and kept, so the returned reference stays valid.
  static const TMD5Digest digest = MD5DigestOfString(TEngineSettings{}.EngineSignature);
  return digest;
}

// The offset is not checked here: callers pass fixed header offsets with a whole digest behind
// them.
TMD5Digest DigestAt(const TTableHeader& header, std::size_t offset) {
  TMD5Digest digest;
  std::copy_n(header.begin() + static_cast<std::ptrdiff_t>(offset), digest.size(), digest.begin());
  return digest;
}

}  // namespace

// Either name may be empty when the failure concerns only the other. Callers go on to use what
// they tested, so this must not return.
void TCursorDefinitions::RaiseNamed(std::uint16_t code, std::string_view fieldName, std::string_view indexName) const {
  State.RaiseError(code, {.FieldName = std::string(fieldName), .IndexName = std::string(indexName)});
}

// Asks whether a table is held, not whether the cursor is open: in CreateTable the table is held
// before the cursor opens.
TDataTable& TCursorDefinitions::OpenedTable() const {
  if (State.Table() == nullptr) State.RaiseError(BRISEL_NEEDEXCLACCESS);
  return *State.Table();
}

// ---------------------------------------------------------------------------
// Definition checks

void TCursorDefinitions::CheckTableDefinition(const TTableAttributes& attributes, TTableDefinition& definition,
                                              bool calculatedFieldsAllowed) {
  // The password matters only for an encrypted table. Its length is taken without surrounding
  // blanks, so one made of blanks counts as empty.
  if (attributes.Encrypted) {
    const std::string_view password = TrimBlanks(attributes.Password);
    if (password.empty() || password.size() > MaxPasswordLength) State.RaiseError(BRISEL_INVALIDPASSWORD);
  }
  // Locale 0 skips the test for an installed locale.
  if (attributes.Locale != 0 && !IsLocaleInstalled(attributes.Locale)) State.RaiseError(BRISEL_CANNOTLOADLDDRV);
  if (definition.Fields.empty() || definition.Fields.size() > static_cast<std::size_t>(MaxFieldCount))
    State.RaiseError(BRISEL_FLDLIMIT);
  if (attributes.IndexPageSize < MinIndexPageSize || attributes.IndexPageSize > MaxIndexPageSize)
    State.RaiseError(BRISEL_INDEXLIMIT);
  if (definition.SecondaryIndexCount < 0 || definition.SecondaryIndexCount > MaxSecondaryIndexes)
    State.RaiseError(BRISEL_INDEXLIMIT);
  if (attributes.BlobBlockSize < MinBlobBlockSize || attributes.BlobBlockSize > MaxBlobBlockSize)
    State.RaiseError(BRISEL_BLOBLIMIT);
  // Fields come before indexes: this call settles their sizes, from which CheckIndexDefs works out
  // the key lengths.
  CheckFieldDefs(true, definition.Fields, calculatedFieldsAllowed);
  CheckIndexDefs(attributes.IndexPageSize, definition.Indexes, definition.SecondaryIndexCount, definition.Fields);
}

void TCursorDefinitions::CheckFieldDefs(bool assignOffsets, std::span<TFieldDefinition> fields,
                                        bool calculatedFieldsAllowed) {
  // Every field is compared with every other one, also with those whose
  // turn has not come yet. Names that are normalised already (the usual
  // case) are compared where they stand; otherwise each one's normalised
  // form is made first.
  const bool namesNormal = std::all_of(fields.begin(), fields.end(), [](const TFieldDefinition& field) {
    return field.FieldName.size() <= MaxNameLength && TrimBlanks(field.FieldName).size() == field.FieldName.size();
  });
  std::vector<std::string> names;
  if (!namesNormal) {
    names.reserve(fields.size());
    for (const TFieldDefinition& field : fields) names.push_back(NormalisedName(field.FieldName));
  }
  const auto nameOf = [&](std::size_t j) -> std::string_view {
    return namesNormal ? std::string_view(fields[j].FieldName) : std::string_view(names[j]);
  };

  // The first field starts right behind the record header. The running offset is 32 bits wide, so
  // it can pass 65535 without wrapping.
  std::int32_t nextOffset = static_cast<std::int32_t>(RecordOffsets::FirstField);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TFieldDefinition& field = fields[i];
    if (!namesNormal) field.FieldName = names[i];
    const std::string& name = field.FieldName;
    // The names of the built-in RecordID and RecordHash fields are reserved, in any letter case.
    if (!StartsAsName(name) || SameName(name, RecordIDFieldDefinition().FieldName) ||
        SameName(name, RecordHashFieldDefinition().FieldName))
      RaiseNamed(BRISEL_INVALIDFIELDNAME, name, {});
    for (std::size_t j = 0; j < fields.size(); ++j)
      if (j != i && SameName(nameOf(j), name)) RaiseNamed(BRISEL_INVALIDFIELDNAME, name, {});
    // The two built-in numbers may occur more than once in a list; any other number has to be
    // unique.
    if (!IsBuiltInFieldNo(field.FieldNo))
      for (std::size_t j = 0; j < fields.size(); ++j)
        if (j != i && fields[j].FieldNo == field.FieldNo) RaiseNamed(BRISEL_INVALIDFLDTYPE, name, {});
    if (field.DataType == TDataType::None) RaiseNamed(BRISEL_INVALIDFLDTYPE, name, {});

    if (IsSizedType(field.DataType)) {
      // A size of 300 is refused for a wide string, whose limit is 256 characters, but passes for
      // a plain one with its limit of 512 bytes.
      const std::uint16_t limit = field.SubType == TSubType::WideChar ? MaxWideStringSize : MaxSizedFieldSize;
      if (field.Size < 1 || field.Size > limit) RaiseNamed(BRISEL_INVALIDFLDTYPE, name, {});
    } else {
      // A size given for a type that takes none is dropped, not refused.
      field.Size = 0;
    }

    if (!IsValidFieldValueText(field.DefaultValue, field.DataType) ||
        !IsValidFieldValueText(field.MinValue, field.DataType) ||
        !IsValidFieldValueText(field.MaxValue, field.DataType))
      RaiseNamed(BRISEL_INVALIDVCHKSTRUCT, name, {});

    // Level 0 fits any type. Level 6 passes on a BLOB and is refused on a string; level 10 is
    // refused on both.
    const bool compressionFits =
        field.Compression == 0 || (field.DataType == TDataType::Blob && field.Compression <= MaxBlobCompression);
    if (!compressionFits || (field.Calculated && !calculatedFieldsAllowed)) RaiseNamed(BRISEL_INVALIDFLDTYPE, name, {});

    // Size and Scale are settled before the physical values are derived from the field.
    if (field.DataType != TDataType::Bcd) field.Scale = 0;
    UpdateFieldPhysicalSize(field);
    UpdateFieldPhysicalScale(field);
    // Calculated fields get no place among the stored ones; PlaceCalculatedFields puts them
    // behind. With assignOffsets false, as SetFieldDefs passes it, stored fields keep the offsets
    // they came with.
    if (assignOffsets && !field.Calculated) {
      // Past 65535 the record is too large anyway, which the data file
      // refuses when it takes the definitions.
      field.Offset = static_cast<std::uint16_t>(std::min<std::int32_t>(nextOffset, 65535));
      // The extra byte is the presence byte before the value. From offset 25, fields with physical
      // sizes 4 and 8 lie at 25 and 30, and the next one would start at 39.
      nextOffset += field.PhysicalSize + 1;
    }
  }
}

// Slot 0 is the primary index, slots 1 to secondaryIndexCount are the secondary ones, and the text
// index has a slot of its own. The definitions are completed in place, so the fields must have
// been checked before.
void TCursorDefinitions::CheckIndexDefs(std::int32_t indexPageSize, TIndexSlots& indexes,
                                        std::int32_t secondaryIndexCount, std::span<const TFieldDefinition> fields) {
  // CheckTableDefinition has tested this already; the test here covers direct callers, because the
  // count bounds the slots the loop reads.
  if (secondaryIndexCount < 0 || secondaryIndexCount > MaxSecondaryIndexes) State.RaiseError(BRISEL_INDEXLIMIT);
  for (std::int32_t n = 0; n <= secondaryIndexCount; ++n)
    CheckIndexDef(n, indexPageSize, indexes, secondaryIndexCount, fields);
  CheckTextIndexDef(indexes[TextIndexNumber], fields);
}

void TCursorDefinitions::CheckIndexDef(std::int32_t n, std::int32_t indexPageSize, TIndexSlots& indexes,
                                       std::int32_t secondaryIndexCount, std::span<const TFieldDefinition> fields) {
  TIndexDefinition& index = indexes[static_cast<std::size_t>(n)];
  if (n > 0) {
    // This name is stored normalised. The others are normalised only for the comparison below, as
    // the turn of later ones has not come yet.
    index.IndexName = NormalisedName(index.IndexName);
    if (!StartsAsName(index.IndexName)) RaiseNamed(BRISEL_INVALIDINDEXNAME, {}, index.IndexName);
    for (std::int32_t m = 1; m <= secondaryIndexCount; ++m)
      if (m != n &&
          CompareShortText(NormalisedName(indexes[static_cast<std::size_t>(m)].IndexName), index.IndexName) == 0)
        RaiseNamed(BRISEL_INDEXEXISTS, {}, index.IndexName);
  } else {
    CompletePrimaryIndex(index);
  }
  // The primary index's own name has just been cleared, so messages use a fixed one.
  const std::string shownName = n == 0 ? std::string(PrimaryIndexName) : index.IndexName;

  // Stays 0 for a secondary index without key fields, which the range check after the loop
  // refuses. The primary index cannot get there empty, having been given its default.
  std::int32_t sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < MaxKeyFields; ++i) {
    const std::int16_t number = index.KeyFields[i];
    if (number == 0) {
      // A 0 with another field behind it is a gap and is refused, so the accepted key fields stand
      // together from slot 0.
      if (EndsKeyList(index, i)) break;
      RaiseNamed(BRISEL_INVALIDIDXDESC, FieldNumberText(number), shownName);
    }
    if (number == RecordIDFieldNo) {
      sum += RecordIDKeyBytes;
    } else if (number == RecordHashFieldNo) {
      sum += RecordHashKeyBytes;
    } else {
      const TFieldDefinition* field = FindField(fields, number);
      if (field == nullptr) RaiseNamed(BRISEL_INVALIDIDXDESC, FieldNumberText(number), shownName);
      // A BLOB field cannot be part of a key.
      if (field->DataType == TDataType::Blob) RaiseNamed(BRISEL_SEARCHCOLREQD, field->FieldName, shownName);
      sum += FieldKeySize(*field) + 1;
    }
    // With no gaps allowed, the last used slot plus one is the number of key fields. A completely
    // filled list needs no closing 0.
    count = i + 1;
  }
  // Three keys must fit one page; the RecordID that keeps the keys of a
  // non-unique index apart comes on top.
  if (sum < 1 || sum > MaxKeySumForPage(indexPageSize)) RaiseNamed(BRISEL_INVALIDKEY, {}, shownName);
  // Added after the page check, which judges the fields' own bytes only. A sum of 20 gives KeySize
  // 20 for a unique index and 20 + KeySuffixSize for another.
  if (!index.Unique) sum += KeySuffixSize;
  index.KeyFieldCount = static_cast<std::uint8_t>(count);
  index.KeySize = static_cast<std::uint16_t>(sum);
}

// Name, key size, compression and statistics setting are fixed here, whatever the definition said;
// only the field list is the caller's. An empty list is accepted and gives a count of 0.
void TCursorDefinitions::CheckTextIndexDef(TIndexDefinition& index, std::span<const TFieldDefinition> fields) {
  index.IndexName = std::string(TextIndexName);
  index.KeySize = TextIndexKeySize;
  index.Compression = KeyCompression::Full;
  index.NoKeyStatistics = true;
  std::size_t count = 0;
  for (std::size_t i = 0; i < MaxKeyFields; ++i) {
    const std::int16_t number = index.KeyFields[i];
    if (number == 0) {
      if (EndsKeyList(index, i)) break;
      RaiseNamed(BRISEL_INVALIDIDXDESC, FieldNumberText(number), TextIndexName);
    }
    const TFieldDefinition* field = FindField(fields, number);
    if (field == nullptr) RaiseNamed(BRISEL_INVALIDIDXDESC, FieldNumberText(number), TextIndexName);
    // Only strings and memo BLOBs can be text indexed.
    if (!IsTextIndexField(*field)) RaiseNamed(BRISEL_SEARCHCOLREQD, field->FieldName, TextIndexName);
    count = i + 1;
  }
  index.KeyFieldCount = static_cast<std::uint8_t>(count);
}

// Suggests a page size from the longest key and reports no errors. Unknown field numbers add
// nothing and the index count is clamped; refusing them is left to the definition checks.
std::int32_t TCursorDefinitions::CalcIndexPageSize(std::span<TFieldDefinition> fields, TIndexSlots& indexes,
                                                   std::int32_t secondaryIndexCount) {
  const std::int32_t last = std::clamp(secondaryIndexCount, 0, MaxSecondaryIndexes);
  std::int32_t longest = 0;
  for (std::int32_t n = 0; n <= last; ++n) {
    TIndexDefinition& index = indexes[static_cast<std::size_t>(n)];
    // Completed first, so a primary index given without fields is measured by its default key.
    if (n == 0) CompletePrimaryIndex(index);
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < MaxKeyFields; ++i) {
      const std::int16_t number = index.KeyFields[i];
      if (number == 0) {
        // A gap in the list adds nothing, and the loop goes on to the fields behind it.
        if (EndsKeyList(index, i)) break;
      } else if (number == RecordIDFieldNo) {
        sum += RecordIDKeyBytes;
      } else if (number == RecordHashFieldNo) {
        sum += RecordHashKeyBytes;
      } else if (TFieldDefinition* field = FindField(fields, number)) {
        // The fields may not have been through CheckFieldDefs yet, so the size is refreshed before
        // it is used. This changes the caller's field.
        UpdateFieldPhysicalSize(*field);
        sum += FieldKeySize(*field) + 1;
      }
    }
    // The suffix counts here, since it is the full stored key length that picks the page size.
    if (!index.Unique) sum += KeySuffixSize;
    longest = std::max(longest, sum);
  }
  // A longest key of 256 bytes gives 4096, one of 257 gives 8192, and one of 513 gives the largest
  // page size.
  if (longest <= SmallKeyLimit) return 4096;
  if (longest <= MediumKeyLimit) return 8192;
  return MaxIndexPageSize;
}

bool TCursorDefinitions::IndexExists(std::string_view name) const {
  return State.Table() != nullptr && State.Table()->IndexNameExists(name);
}

// ---------------------------------------------------------------------------
// Table files

void TCursorDefinitions::CreateTable(const TTableAttributes& attributes, TTableDefinition& definition) {
  // The commit comes before the guards, so the active transaction is committed even when one of
  // them then refuses. No table is made until all checks have passed.
  CommitBeforeMaintenance();
  CheckClosed();
  CheckExclusive();
  CheckWritable();
  // The checks see the sizes rounded up; the attributes are copied for
  // that only where the rounding changes them.
  const std::int32_t indexPageSize = RoundedUpTo8(attributes.IndexPageSize);
  const std::int32_t blobBlockSize = RoundedUpTo8(attributes.BlobBlockSize);
  std::optional<TTableAttributes> rounded;
  if (indexPageSize != attributes.IndexPageSize || blobBlockSize != attributes.BlobBlockSize) {
    rounded.emplace(attributes);
    rounded->IndexPageSize = indexPageSize;
    rounded->BlobBlockSize = blobBlockSize;
  }
  // The last argument refuses calculated fields, which a stored table cannot have. The checks
  // complete definition in place, and the parameters below are taken from the result.
  CheckTableDefinition(rounded ? *rounded : attributes, definition, false);
  TDataDirectory& directory = State.Directory();
  // A table the directory names itself has no name yet that could clash, and Overwrite accepts an
  // existing one.
  if (!attributes.Overwrite && !attributes.NamedByDirectory &&
      directory.TableExists(State.TableName(), false, State.Temporary()))
    State.RaiseError(BRISEL_TABLEEXISTS);

  // The checked fields are lent to the directory, not copied, and come
  // back into definition once it has made the table, also when that fails.
  // Each member made once from what it is given, none first as its
  // default.
  TTableCreateParams params{
      .Fields = std::move(definition.Fields),
      .PrimaryIndex = definition.Indexes[0],
      .SecondaryIndexes = {definition.Indexes.begin() + 1,
                           definition.Indexes.begin() + 1 + definition.SecondaryIndexCount},
      .TextIndex = definition.Indexes[TextIndexNumber],
      .Description = CopyLeftChars(attributes.Description, static_cast<std::int32_t>(MaxFieldTextLength)),
      .Locale = attributes.Locale,
      .UserMajorVersion = attributes.UserMajorVersion,
      .UserMinorVersion = attributes.UserMinorVersion,
      .BlobBlockSize = blobBlockSize,
      .IndexPageSize = indexPageSize,
      .LastAutoIncValue = std::max(attributes.LastAutoIncValue, 0),
      .Encrypted = attributes.Encrypted,
      .Password = attributes.Password,
      .TemporaryAttribute = State.Temporary(),
  };

  // The directory cleans up after a failure to make the files; from here on
  // the cursor holds the table and must let go of it on any failure.
  try {
    if (attributes.NamedByDirectory) {
      Front.OpenTable = &directory.CreateResultTable(params);
    } else {
      Front.OpenTable = &directory.CreateTable(State.TableName(), State.Temporary(), params);
    }
  } catch (...) {
    definition.Fields = std::move(params.Fields);
    throw;
  }
  definition.Fields = std::move(params.Fields);
  try {
    // The cursor learns the name the directory chose before it is opened or closed under it.
    if (attributes.NamedByDirectory) Front.SetTableName(Front.OpenTable->GetTableName());
    // Set while the table is held, before either branch below, so the parameters are in place
    // whether it stays open or is closed at once.
    SetNewTableTextParams(attributes);
    if (attributes.StayOpen) {
      Front.OpenCursor(false, true);
    } else {
      // OpenCursor has not run here. The cursor is marked open so that CloseCursor lets go of the
      // table it holds.
      Front.Open = true;
      Front.CloseCursor(0);
    }
  } catch (...) {
    // Skipped when the failing step has already let go of the table.
    if (Front.Open || Front.OpenTable != nullptr) {
      Front.Open = true;
      try {
        Front.CloseCursor(1);
      } catch (const EBriselEngineError&) {
        // The first failure is the one to report.
      }
    }
    // The inner handler has ended by now, so this rethrows the first failure, not the one from the
    // close.
    throw;
  }
}

void TCursorDefinitions::DeleteTable() {
  CommitBeforeMaintenance();
  CheckClosed();
  TTableHeader header{};
  std::string password;
  // Called for its password check: for an encrypted table it raises unless the session knows or is
  // given the password. Header and password are not used further, and the delete is reached only
  // if this returns.
  GetDataHeader(header, password, TDataPassword::MaxLength);
  State.Directory().DeleteTable(State.TableName());
}

void TCursorDefinitions::RenameTable(std::string_view newName) {
  // Refused before anything happens: the files never leave the folder.
  const std::string target = State.Directory().TableNameOf(newName, false);
  CommitBeforeMaintenance();
  CheckClosed();
  TTableHeader header{};
  std::string password;
  // The same password check as in DeleteTable, made before the files are renamed.
  GetDataHeader(header, password, TDataPassword::MaxLength);
  State.Directory().RenameTable(State.TableName(), State.Directory(), target, false);
}

// Stop words given as an empty list mean no stop words, while no list at all means the defaults.
// An empty character set counts as not given and takes the default, each set on its own.
void TCursorDefinitions::SetNewTableTextParams(const TTableAttributes& attributes) {
  TLocaleStringList stopWords;
  TCharSet spaceChars;
  TCharSet includeChars;
  if (attributes.StopWords) {
    // The list given replaces the default words: only the default sets are
    // asked for.
    for (const std::string& word : *attributes.StopWords) stopWords.Add(word);
    spaceChars = TTextIndexFilters::GetDefaultSpaceChars();
    includeChars = TTextIndexFilters::GetDefaultIncludeChars();
  } else {
    TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
  }
  if (attributes.SpaceChars.any()) spaceChars = attributes.SpaceChars;
  if (attributes.IncludeChars.any()) includeChars = attributes.IncludeChars;
  TextIndex.SetTextIndexParams(&stopWords, spaceChars, includeChars);
}

void TCursorDefinitions::EmptyTable() {
  CommitBeforeMaintenance();
  CheckExclusive();
  CheckWritable();
  // Fetched after the guards, so a cursor without exclusive access or write permission is refused
  // before the table is looked for.
  TDataTable& table = OpenedTable();
  // The parameters live in the index file, which is cut back with the rest:
  // they are taken before and set again, to be written at close.
  const TLocaleStringList stopWords = TextIndex.GetTextIndexStopWords();
  const TCharSet spaceChars = TextIndex.GetTextIndexSpaceChars();
  const TCharSet includeChars = TextIndex.GetTextIndexIncludeChars();
  table.EmptyFiles();
  TextIndex.SetTextIndexParams(&stopWords, spaceChars, includeChars);
  // Range and filters were worked out for the records now gone, so they are renewed before the
  // cursor is placed at the beginning.
  Navigation.RecalcRangeAndFilters();
  Navigation.SetToBegin();
}

// Returns true when the file has the older header, which is then converted to the current layout;
// only in that case is olderPassword set. The file is opened and closed here, without the table
// being opened.
bool TCursorDefinitions::ReadHeaderFromDisk(TTableHeader& header, std::string& olderPassword) const {
  TDataDirectory& directory = State.Directory();
  const TEngineSettings& settings = State.Engine().Settings();
  const std::string& extension = State.Temporary() ? settings.TableDataTempExtension : settings.TableDataExtension;
  TEngineFile file(State.Engine());
  file.SetFileName(directory.GetPath() + directory.TableNameOf(State.TableName(), State.Temporary()) + extension);
  // Set before Open, so that a memory directory's file is looked for in memory.
  file.SetInMemory(directory.IsMemory());
  file.Open();
  // The older header is the shorter one; its version byte lies where the
  // current one's does.
  std::array<std::uint8_t, OldDataHeaderSize> older{};
  // Only the shorter header's length is read at first, because the version that tells the two
  // layouts apart is not known yet.
  file.ReadAt(0, older.data(), OldDataHeaderSize, false);
  const std::uint8_t version = older[TableHeaderOffsets::Version];
  if (version < CurrentTableVersion) {
    file.Close();
    const TOldDataHeader old = DecodeOldDataHeader(older);
    // The converted header is given this engine's own signature digest, and the signature test
    // further down is not reached for it.
    header = CurrentDataHeaderOf(old, State.Engine().SignatureDigest());
    olderPassword = old.Password;
    return true;
  }
  // Read again from the start: the first read covered only the length of the older header.
  file.ReadAt(0, header.data(), TableHeaderSize, false);
  file.Close();

  // A version above the current one is reported with the same error as a foreign signature.
  if (version > CurrentTableVersion) State.RaiseError(BRISEL_BADSIGNATURE);
  const TMD5Digest signature = DigestAt(header, TableHeaderOffsets::SignatureDigest);
  if (!SameMD5Digest(signature, State.Engine().SignatureDigest()) &&
      !SameMD5Digest(signature, DefaultSignatureDigest()))
    State.RaiseError(BRISEL_BADSIGNATURE);
  return false;
}

// With a table held, the header comes from it and nobody is asked: a password the session does not
// know leaves the text empty. Without one, the header is read from disk, and an encrypted table
// needs its password before this returns.
void TCursorDefinitions::GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength) {
  password.clear();
  // Cuts to the caller's limit, and to 255 at most: a limit of 300 still gives no more than 255.
  const auto cut = [&](std::string_view text) {
    return CopyLeftChars(text, static_cast<std::int32_t>(std::min<std::size_t>(maxPasswordLength, 255)));
  };
  TDataSession& session = State.GetSession();
  if (TDataTable* table = State.Table()) {
    table->GetDataHeader(header);
    if (header[H::Encrypted] == 1)
      if (const TDataPassword* found = session.FindPasswordByDigest(DigestAt(header, H::PasswordCheck)))
        password = cut(found->Password());
    return;
  }
  std::string olderPassword;
  const bool older = ReadHeaderFromDisk(header, olderPassword);
  // The password was cleared at the start, so a table that is not encrypted returns an empty one.
  if (header[H::Encrypted] != 1) return;
  if (older) {
    // The older header keeps the password itself, not a digest of it.
    while (!session.HasPassword(olderPassword))
      if (!session.DoPassword()) State.RaiseError(BRISEL_NOTSUFFTABLERIGHTS);
    password = cut(olderPassword);
    return;
  }
  const TMD5Digest check = DigestAt(header, H::PasswordCheck);
  const TDataPassword* found = session.FindPasswordByDigest(check);
  // Each password added may be the wrong one, so the digest is looked up again after every
  // DoPassword. The loop ends with a match, or with an error once DoPassword answers false.
  while (found == nullptr) {
    if (!session.DoPassword()) State.RaiseError(BRISEL_NOTSUFFTABLERIGHTS);
    found = session.FindPasswordByDigest(check);
  }
  password = cut(found->Password());
}

void TCursorDefinitions::GetIndexHeader(TTableHeader& header) const { OpenedTable().GetIndexHeader(header); }

// Without a BLOB file the header comes back as zeros instead of raising.
void TCursorDefinitions::GetBlobHeader(TTableHeader& header) const {
  TDataTable& table = OpenedTable();
  if (table.BlobFileInUse())
    table.GetBlobHeader(header);
  else
    header.fill(0);
}

// Fetches the header anew at each call, so asking a closed table for several properties repeats
// the work. For an encrypted table it can ask for a password or raise; the password itself is
// dropped.
TTableHeader TCursorDefinitions::ClosedDataHeader() {
  TTableHeader header{};
  std::string password;
  Front.GetDataHeader(header, password, TDataPassword::MaxLength);
  return header;
}

// ---------------------------------------------------------------------------
// Field lists of result sets

void TCursorDefinitions::PlaceCalculatedFields() {
  TCursorFields& list = FieldList;
  // Starts from the list's present size and adds to it. With size 100 and calculated fields of
  // physical sizes 4 and 8, they get offsets 100 and 105 and the size becomes 114.
  std::int32_t size = list.RecordSize();
  bool any = false;
  for (TFieldDefinition& field : list.MutableDefs()) {
    if (!field.Calculated) continue;
    field.Offset = static_cast<std::uint16_t>(std::min<std::int32_t>(size, 65535));
    size += field.PhysicalSize + 1;
    any = true;
  }
  list.SetRecordSize(size);
  // Only switched on here; a list without calculated fields leaves the flag as it was.
  if (any) list.SetHasCalculatedFields(true);
}

// The checks work on copies, so a refused list leaves the cursor's own fields unchanged.
// Calculated fields are allowed here, and stored fields keep their offsets.
void TCursorDefinitions::SetFieldDefs(std::span<const TFieldDefinition> fields) {
  std::vector<TFieldDefinition> copies(fields.begin(), fields.end());
  CheckFieldDefs(false, copies, true);
  FieldList.MutableDefs() = std::move(copies);
  PlaceCalculatedFields();
}

// Calculated fields are placed first, then each field is given its source: table, field number and
// database.
void TCursorDefinitions::SetFieldOrigins() {
  PlaceCalculatedFields();
  const TDataDirectory& directory = State.Directory();
  // In a restricted session fields show the database's name in place of the folder's path.
  const std::string database = State.GetSession().IsRestricted() ? directory.DatabaseName()
                                                                 : CopyLeftChars(directory.GetPath(), MaxOriginLength);
  for (TFieldDefinition& field : FieldList.MutableDefs()) {
    // Field total of table orders gets the origin orders.total, cut at MaxOriginLength.
    field.Origin = CopyLeftChars(State.TableName() + "." + field.FieldName, MaxOriginLength);
    field.SourceFieldNo = field.FieldNo;
    field.SourceDatabase = database;
  }
}

// ---------------------------------------------------------------------------
// Guards and helpers

void TCursorDefinitions::CheckClosed() const {
  if (State.IsOpen()) State.RaiseError(BRISEL_TABLEOPEN);
}

// Tests how the cursor is set to open its table, so it can be used before a table is held, as
// CreateTable does.
void TCursorDefinitions::CheckExclusive() const {
  if (!State.Exclusive()) State.RaiseError(BRISEL_NEEDEXCLACCESS);
}

void TCursorDefinitions::CheckWritable() const {
  if (State.ReadOnly()) State.RaiseError(BRISEL_OSEACCES);
}

// Only tables in a memory directory are measured against the budget; for one on disk this does
// nothing.
void TCursorDefinitions::CheckRoomToGrow() const {
  // A temporary table (a statement's result) goes to disk past the budget
  // as its files grow: it is not refused for what the session holds
  // elsewhere.
  if (State.Directory().IsMemory() && !State.Temporary()) CheckMemoryBudget();
}

// A result set is passed over only when SqlSource is not set; with it set, the commit takes place
// as for an ordinary table.
void TCursorDefinitions::CommitBeforeMaintenance() {
  // The SQL engine's own result tables take no part in transactions.
  if (State.ResultSet() && !State.SqlSource()) return;
  State.Directory().CommitActiveTransaction();
}

// Source and target are the same directory and name; the last argument is what makes this a
// backup. No guard or commit happens here, so the caller sees to both.
void TCursorDefinitions::RenameToBackup() {
  State.Directory().RenameTable(State.TableName(), State.Directory(), State.TableName(), true);
}

// The target may be another directory. As in RenameToBackup, the checks are left to the caller.
void TCursorDefinitions::MoveTableInto(TDataDirectory& directory, std::string_view newName) {
  State.Directory().RenameTable(State.TableName(), directory, newName, false);
}

void TCursorDefinitions::EmptyIndexFile() { OpenedTable().EmptyIndexFile(); }

// The page and block sizes go in as given, without CreateTable's rounding and checks, so they have
// to be valid already. A negative last autoincrement value becomes 0, as in CreateTable.
void TCursorDefinitions::InitDataHeader(const TTableAttributes& attributes) {
  OpenedTable().InitDataHeader(attributes.Locale, attributes.UserMajorVersion, attributes.UserMinorVersion,
                               std::max(attributes.LastAutoIncValue, 0), attributes.BlobBlockSize,
                               attributes.IndexPageSize, attributes.Description, attributes.Password,
                               attributes.Encrypted);
}

// The key list holds a loaded description of the active index, which would go on showing the
// former definition if it were not loaded again.
void TCursorDefinitions::ReloadIfActive(std::int32_t n) {
  if (KeyList.ActiveIndex() == n) KeyList.LoadIndexDescription(static_cast<std::uint8_t>(n));
}

// The table is changed first, because the reload has to find the new definition there.
void TCursorDefinitions::RedefineIndex(std::int32_t n, const TIndexDefinition& definition) {
  OpenedTable().RedefineIndex(n, definition);
  ReloadIfActive(n);
}

void TCursorDefinitions::UpdateIndexDef(std::int32_t n, const TIndexDefinition& definition) {
  OpenedTable().UpdateIndexDef(n, definition);
  ReloadIfActive(n);
}

// ---------------------------------------------------------------------------
// Table information

std::int32_t TCursorDefinitions::GetPhysicalRecordCount() const {
  // The answer 0 stands both for an empty table and for no table held; the closed file is not
  // read. The two counts below behave alike.
  return State.Table() != nullptr ? State.Table()->GetPhysicalRecordCount() : 0;
}

std::int32_t TCursorDefinitions::GetIndexPageCount() const {
  return State.Table() != nullptr ? State.Table()->GetIndexPageCount() : 0;
}

std::int32_t TCursorDefinitions::GetBlobFileBlockCount() const {
  return State.Table() != nullptr ? State.Table()->GetBlobBlockCount() : 0;
}

std::string TCursorDefinitions::GetDescription() {
  if (State.Table() != nullptr) return State.Table()->GetDescription();
  const TTableHeader header = ClosedDataHeader();
  // The span stops at the end of the description field: its length byte plus MaxFieldTextLength
  // bytes.
  return LoadShortString(std::span<const std::uint8_t>(header).first(H::Description + MaxFieldTextLength + 1),
                         H::Description);
}

double TCursorDefinitions::GetLastUpdated() {
  if (State.Table() != nullptr) return State.Table()->GetLastUpdated();
  const TTableHeader header = ClosedDataHeader();
  // The stored number is moved by HeaderDateTimeDelta to the date scale this method answers in.
  return LoadDouble(header.data() + H::LastUpdated) + HeaderDateTimeDelta;
}

bool TCursorDefinitions::GetEncrypted() {
  if (State.Table() != nullptr) return State.Table()->IsEncrypted();
  return ClosedDataHeader()[H::Encrypted] == 1;
}

// A held table answers with its own password. Otherwise GetDataHeader finds it through the
// session, which may ask for it, and leaves it empty for a table that is not encrypted.
std::string TCursorDefinitions::GetPassword() {
  if (TDataTable* table = State.Table()) return table->IsEncrypted() ? table->GetPassword() : std::string();
  TTableHeader header{};
  std::string password;
  Front.GetDataHeader(header, password, TDataPassword::MaxLength);
  return password;
}

// The getter and the offset must stand for the same value, or the answer would depend on whether a
// table is held. The return type also picks the width read: two bytes for std::uint16_t, as for
// the user versions, and four for any other type, as for the page size.
template <typename TValue>
TValue TCursorDefinitions::HeldOrClosed(TValue (TDataTable::*get)() const, std::size_t offset) {
  if (const TDataTable* table = State.Table()) return (table->*get)();
  const TTableHeader header = ClosedDataHeader();
  if constexpr (std::is_same_v<TValue, std::uint16_t>)
    return LoadUInt16(header.data() + offset);
  else
    return LoadInt32(header.data() + offset);
}

std::int32_t TCursorDefinitions::GetLastAutoIncValue() {
  return HeldOrClosed(&TDataTable::GetLastAutoIncValue, H::LastAutoIncValue);
}

std::int32_t TCursorDefinitions::GetBlobBlockSize() {
  return HeldOrClosed(&TDataTable::GetBlobBlockSize, H::BlobBlockSize);
}

std::int32_t TCursorDefinitions::GetIndexPageSize() {
  return HeldOrClosed(&TDataTable::GetIndexPageSize, H::IndexPageSize);
}

// The sources are tried in order: the open cursor's field list, a held table with headers from
// files, then the header fetched by ClosedDataHeader.
TLocaleId TCursorDefinitions::GetLocaleID() {
  if (State.IsOpen()) return FieldList.Locale();
  // A local table held but not yet opened (one just made) answers from the
  // data header GetDataHeader would copy out of it.
  if (State.Table() != nullptr && State.Table()->HeadersFromFiles()) return State.Table()->GetLocaleID();
  return static_cast<TLocaleId>(LoadInt32(ClosedDataHeader().data() + H::LocaleID));
}

std::uint16_t TCursorDefinitions::GetUserMajorVersion() {
  return HeldOrClosed(&TDataTable::GetUserMajorVersion, H::UserMajorVersion);
}

std::uint16_t TCursorDefinitions::GetUserMinorVersion() {
  return HeldOrClosed(&TDataTable::GetUserMinorVersion, H::UserMinorVersion);
}

// Adds up the data, index and BLOB files of the held table. Without one the answer is 0; the files
// of a closed table are not measured.
std::int64_t TCursorDefinitions::GetTableSize() const {
  TDataTable* table = State.Table();
  if (table == nullptr) return 0;
  return table->GetDataFileSize() + table->GetIndexFileSize() + table->GetBlobFileSize();
}

}  // namespace brisel
