// Table definitions and table files through the cursor: checking a table
// definition, creating, emptying, renaming and deleting the table's files,
// the header of a table that is not open, and the facts about the table
// that maintenance and the server ask for.
//
// Every operation that creates a table or changes its structure hands over
// a whole definition, which the checks normalise in place (trimmed names,
// sizes and scales cleared where they mean nothing, offsets and key sizes
// set, the primary and full-text indexes completed) and which raise at the
// first fault, before anything reaches the disk:
//
//   TTableDefinition definition;
//   definition.Fields = {...};                  // numbered 1, 2, ...
//   definition.Indexes[1] = byName;             // slot 0 left empty: RecordID
//   definition.SecondaryIndexCount = 1;
//   cursor.SetTableName("Box");
//   cursor.SetExclusive(true);
//   cursor.CreateTable({.Description = "Storage boxes"}, definition);
//
// Deleting and renaming work on a closed cursor and ask for the password
// of an encrypted table first (GetDataHeader); emptying works on an
// exclusive open one. The attributes read from the data header answer from
// the open table, or from the header on disk while the cursor is closed.
//
// A new table's full-text parameters (stop words, space and include
// characters) are the engine's defaults where the caller gives none; they
// become the cursor's and go into the index file when it closes. Emptying
// a table writes its parameters into the emptied index file again.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/CharClasses.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TCursorFields;
class TCursorKeys;
class TCursorNavigation;
class TCursorState;
class TCursorTextIndex;
class TDataCursor;
class TDataDirectory;
class TDataTable;

// Slot 0 the primary index, 1 .. 30 the secondary ones, 31 the full-text
// index.
using TIndexSlots = std::array<TIndexDefinition, IndexSlotCount>;

// The fields and indexes of a table to be made.
struct TTableDefinition {
  std::vector<TFieldDefinition> Fields;
  // A primary index without key fields becomes the one on RecordID.
  TIndexSlots Indexes{};
  std::int32_t SecondaryIndexCount = 0;
};

// What a new table is, beyond its fields and indexes.
struct TTableAttributes {
  TLocaleId Locale = 0;
  std::uint16_t UserMajorVersion = 1;
  std::uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  // Of an encrypted table: 1 to 128 bytes once trimmed. The session learns
  // it as the table is made.
  std::string Password{};
  // At most 100 bytes are kept.
  std::string Description{};
  // Both are rounded up to a multiple of 8 by CreateTable.
  std::int32_t IndexPageSize = 4096;
  std::int32_t BlobBlockSize = 512;
  // -1 (or any negative value): none, stored as 0.
  std::int32_t LastAutoIncValue = -1;
  // The full-text parameters. A stop-word list, an empty one too, replaces
  // the engine's defaults; a character set replaces them only when it is
  // not empty.
  std::optional<std::vector<std::string>> StopWords{};
  TCharSet SpaceChars{};
  TCharSet IncludeChars{};
  // An existing table of the name is made anew instead of refused (13060).
  bool Overwrite = false;
  // The cursor stays open on the new table.
  bool StayOpen = false;
  // A temporary table named by its directory as it is made
  // (TDataDirectory::CreateResultTable), so that a spare result serves
  // under the name it has: the cursor's own name is not used, and the
  // cursor takes the table's.
  bool NamedByDirectory = false;
};

class TCursorDefinitions {
 public:
  // What messages call the primary index, which has no name.
  static constexpr std::string_view PrimaryIndexName = "Primary";
  // The most a password of an encrypted table may hold once trimmed.
  static constexpr std::size_t MaxPasswordLength = 128;

  // front is what makes a created table the open one (opening and closing
  // the cursor) and reads a closed table's header, remote or local.
  TCursorDefinitions(TDataCursor& front, TCursorState& state, TCursorFields& fields, TCursorKeys& keys,
                     TCursorNavigation& navigation, TCursorTextIndex& textIndex)
      : Front(front), State(state), FieldList(fields), KeyList(keys), Navigation(navigation), TextIndex(textIndex) {}
  TCursorDefinitions(const TCursorDefinitions&) = delete;
  TCursorDefinitions& operator=(const TCursorDefinitions&) = delete;

  // --- definition checks (each raises the first fault it finds)

  // In this order: the password of an encrypted table (10015), the locale
  // (15878), the field count (9492), the index page size and the secondary
  // index count (9487), the BLOB block size (9498), then the fields with
  // offsets assigned and the indexes.
  void CheckTableDefinition(const TTableAttributes& attributes, TTableDefinition& definition,
                            bool calculatedFieldsAllowed);
  // Names (10038), numbers, types, sizes, compression and calculated fields
  // (10000), value texts (10006); normalises each field and, with
  // assignOffsets, gives every stored field its offset from byte 25 on.
  void CheckFieldDefs(bool assignOffsets, std::span<TFieldDefinition> fields, bool calculatedFieldsAllowed);
  // Secondary index names (10022, 10027), key fields (10023, 12292) and key
  // sizes (10026) of slots 0 .. secondaryIndexCount, then slot 31; sets the
  // key sizes and counts, completes the primary and full-text indexes.
  // fields must be checked already (their physical sizes count).
  void CheckIndexDefs(std::int32_t indexPageSize, TIndexSlots& indexes, std::int32_t secondaryIndexCount,
                      std::span<const TFieldDefinition> fields);
  // The smallest page size for the longest key: 4096 up to 256 bytes, 8192
  // up to 512, else 16384. Completes the primary index and sets the key
  // fields' physical sizes; key field numbers that name no field count
  // nothing.
  std::int32_t CalcIndexPageSize(std::span<TFieldDefinition> fields, TIndexSlots& indexes,
                                 std::int32_t secondaryIndexCount);
  // The primary or a secondary index of the open table has the name, letter
  // case aside; false while closed.
  bool IndexExists(std::string_view name) const;

  // --- table files

  // Makes the closed, exclusive, writable cursor's table from the checked
  // definition (normalised in place). 13060 when it exists and
  // attributes.Overwrite is clear. Leaves the cursor open on the new table
  // with attributes.StayOpen, closed otherwise (also after any failure).
  // The full-text parameters are in the index file once the cursor is
  // closed.
  void CreateTable(const TTableAttributes& attributes, TTableDefinition& definition);
  // The closed cursor's table files; 11013 while another cursor has them.
  void DeleteTable();
  // Cuts the open, exclusive, writable cursor's table back to its headers
  // and stands before the first record; the full-text parameters stay and
  // are written again when the cursor closes. 10253 on a closed cursor.
  void EmptyTable();
  // The closed cursor's table files take newName in the same folder. The
  // data extension is stripped from newName; a name with a path part (or
  // "..") is refused with 11013 before anything is done, so no file ever
  // leaves the folder.
  void RenameTable(std::string_view newName);
  // The table's data header, from the open table or else from disk, and the
  // session password that opens it (empty for a table that is not
  // encrypted), cut to maxPasswordLength bytes. From disk: the header of a
  // table of an older version converted to the current layout (the table
  // stays as it is), 12036 for a newer one or a foreign signature; an
  // encrypted table asks the session's password event until a password
  // fits (an older one: until the session has the password its header
  // keeps), 10498 when the event gives none.
  void GetDataHeader(TTableHeader& header, std::string& password, std::size_t maxPasswordLength);
  // Copies of the open table's index header and BLOB header (all zero for
  // a table without BLOB fields). 10253 on a closed cursor.
  void GetIndexHeader(TTableHeader& header) const;
  void GetBlobHeader(TTableHeader& header) const;

  // --- field lists of result sets

  // Installs checked copies as the cursor's field list (offsets kept,
  // calculated fields allowed); every calculated field gets its offset at
  // the end of the record buffer, which grows by its size.
  void SetFieldDefs(std::span<const TFieldDefinition> fields);
  // Calculated fields placed as SetFieldDefs does; every field's origin
  // (table.field), source field number and source database.
  void SetFieldOrigins();

  // --- guards and helpers of the maintenance operations

  // 10031 while open.
  void CheckClosed() const;
  // 10253 unless set to exclusive use.
  void CheckExclusive() const;
  // 11013 when set to read-only use.
  void CheckWritable() const;
  // Before a record change of an in-memory table, which may grow its
  // files: the refusal of the memory budget current on the thread when a
  // budget of its chain is full (MemoryBudget.h).
  void CheckRoomToGrow() const;
  // Commits the directory's active transaction, except for a cursor on an
  // SQL result table (ResultSet without SqlSource).
  void CommitBeforeMaintenance();
  // The closed table's files take the backup extensions.
  void RenameToBackup();
  // The closed table's files move into directory as newName.
  void MoveTableInto(TDataDirectory& directory, std::string_view newName);
  // These need the open table (10253 on a closed cursor).
  void EmptyIndexFile();
  // The data header from the attributes (their locale, versions, sizes,
  // description, password and encryption).
  void InitDataHeader(const TTableAttributes& attributes);
  // Replace index n's definition (RedefineIndex: its pages must be built
  // again; UpdateIndexDef: name, key fields and directions only); the
  // cursor reloads its active-index settings when n is the active index.
  void RedefineIndex(std::int32_t n, const TIndexDefinition& definition);
  void UpdateIndexDef(std::int32_t n, const TIndexDefinition& definition);

  // --- table information (the open table; the counts and the size are 0
  // while closed, the rest come from the data header on disk)

  std::int32_t GetPhysicalRecordCount() const;
  std::int32_t GetIndexPageCount() const;
  std::int32_t GetBlobFileBlockCount() const;
  std::string GetDescription();
  // The local date-time of the header's last write.
  double GetLastUpdated();
  bool GetEncrypted();
  // The password that opens the encrypted table; empty when it is not
  // encrypted.
  std::string GetPassword();
  std::int32_t GetLastAutoIncValue();
  std::int32_t GetBlobBlockSize();
  std::int32_t GetIndexPageSize();
  TLocaleId GetLocaleID();
  std::uint16_t GetUserMajorVersion();
  std::uint16_t GetUserMinorVersion();
  // Data, index and BLOB file sizes together.
  std::int64_t GetTableSize() const;

 private:
  // Raises code naming the field and the index.
  [[noreturn]] void RaiseNamed(std::uint16_t code, std::string_view fieldName, std::string_view indexName) const;
  // The open table; 10253 while closed.
  TDataTable& OpenedTable() const;
  // Reads the closed table's header from its data file and checks its
  // version and signature. True for a table of an older version: its
  // header converted, olderPassword the one it keeps (empty unless
  // encrypted).
  bool ReadHeaderFromDisk(TTableHeader& header, std::string& olderPassword) const;
  // The data header of the closed table (password asked as GetDataHeader
  // does).
  TTableHeader ClosedDataHeader();
  // A value of the table the cursor holds (get), or else the one the closed
  // table's data header keeps at offset.
  template <typename TValue>
  TValue HeldOrClosed(TValue (TDataTable::*get)() const, std::size_t offset);
  void CheckIndexDef(std::int32_t n, std::int32_t indexPageSize, TIndexSlots& indexes, std::int32_t secondaryIndexCount,
                     std::span<const TFieldDefinition> fields);
  void CheckTextIndexDef(TIndexDefinition& index, std::span<const TFieldDefinition> fields);
  // Gives each calculated field its place after the record buffer's end.
  void PlaceCalculatedFields();
  // Reloads the active index's settings when it is index n.
  void ReloadIfActive(std::int32_t n);
  // The new table's full-text parameters, the engine's defaults where
  // attributes give none, set as the cursor's (written when it closes).
  void SetNewTableTextParams(const TTableAttributes& attributes);

  TDataCursor& Front;
  TCursorState& State;
  TCursorFields& FieldList;
  TCursorKeys& KeyList;
  TCursorNavigation& Navigation;
  TCursorTextIndex& TextIndex;
};

}  // namespace brisel
