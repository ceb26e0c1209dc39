// Choosing the cursor's active index by number or by name, finding an index
// that a list of fields leads, and changing a table's set of indexes: adding
// a primary or secondary index and building it over every record, deleting
// one index or all of them.
//
//   cursor.SetIndexName("ByName");              // 10022 for an unknown name
//   cursor.AddSecondaryIndex(definition, false, 1, 1);   // exclusive cursors only
//   cursor.DeleteIndex("ByName");
//   bool found = cursor.FindKey(false, values, record, 1, true, 0);   // first key >= values' first field
//   cursor.Locate(2, fields, {}, 0, true, values);   // by an index when one leads, else by a filter
//
// Adding and deleting indexes is all or nothing (TTableCopies): the files
// they change are copied first, under the table's restore marker, so a
// build or deletion that stops (the handler answers stop, or any error, a
// failed write included) leaves them as they were, and a process killed
// at any point leaves the next opener the table with the index whole or
// without it. A record whose key would duplicate one already in a unique
// index being built is reported through the data-lost event and, when the
// build completes, deleted for good, only after every key is in place
// (with the data and BLOB files copied as well).
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TCursorBTree;
class TCursorBuffers;
class TCursorDefinitions;
class TCursorFilters;
class TCursorKeyRanges;
class TCursorKeys;
class TCursorNavigation;
class TCursorState;
class TCursorSync;
class TRecord;

class TCursorIndexes {
 public:
  TCursorIndexes(TCursorState& state, TCursorSync& sync, TCursorKeys& keys, TCursorBTree& btree,
                 TCursorBuffers& buffers, TCursorNavigation& navigation, TCursorKeyRanges& keyRanges,
                 TCursorFilters& filters, TCursorDefinitions& definitions);
  TCursorIndexes(const TCursorIndexes&) = delete;
  TCursorIndexes& operator=(const TCursorIndexes&) = delete;

  // --- the active index

  // Makes index n (0 .. the secondary count, or record order) the active
  // one; the cursor stays on its record. Nothing when n is active already.
  void SetIndexNumber(std::uint8_t n);
  // The index of that name, letter case aside; "" names the primary index.
  // 10022 for a name no index has (the active index stays).
  void SetIndexName(std::string_view name);
  // A bookmark's length: 4 in record order (the record number), else the
  // active index's key size.
  std::uint16_t GetKeySize() const;
  std::uint8_t GetSecondaryIndexCount() const;
  void SetIndexCount(std::uint8_t count);
  // The primary index is keyed on RecordID alone.
  bool IsDefaultPrimaryIndex() const;

  // The first index (0 .. the secondary count) whose key starts with the
  // fields in this order; fieldNumbers holds fieldCount numbers (more than
  // 128 are not looked at).
  bool FindIndexForFields(std::int32_t fieldCount, std::span<const std::int16_t> fieldNumbers, std::uint8_t& indexNo,
                          bool compareDescending, bool caseInsensitive) const;
  // b's key starts with a's fields in the same order (and, with
  // compareDescending, the same directions); a string key field also needs
  // the same letter-case rule.
  bool IndexDefsMatch(const TIndexDefinition& a, const TIndexDefinition& b, bool compareDescending,
                      bool ignoreFieldCount) const;

  // --- key searches on the active index

  // Moves to keyOrRecord (a key of the active index when isKeyBuffer, else
  // a record buffer whose key is built). fieldCount key fields are compared
  // (0: all; a non-unique index never compares its RecordID suffix), then
  // partialLength characters of the next one. A miss rests on the first key
  // above (on the last record past the end); only a search for a whole key
  // of a unique index without nearest leaves the cursor where it was. With
  // nearest the answer is whether the key was there. A non-empty record
  // receives the current record, found or not. False in record order and
  // without a key.
  bool FindKey(bool isKeyBuffer, const std::uint8_t* keyOrRecord, std::span<std::uint8_t> record,
               std::int32_t fieldCount, bool nearest, std::uint16_t partialLength);
  // Any record whose key equals the record buffer's key, read into record
  // (when found). For joins: no read bracket, no visibility check, no
  // ordinal.
  bool FindRecordByKey(const std::uint8_t* values, std::span<std::uint8_t> record);
  // Positions at or above the record buffer's key over fieldCount key
  // fields (0: the whole key), back on the last record past the end, and
  // reads the record there. Over some fields the answer is whether the key
  // reached is at or below the one sought (so true past the end); over the
  // whole key whether it was there. No read bracket and no settling.
  bool SeekKey(const std::uint8_t* values, std::int32_t fieldCount);
  // Moves to the first record whose listed fields equal values' (a null
  // field asks for null; with partialLength only that many characters of
  // the last field count; caseInsensitive letter case aside for strings).
  // Through an index that the fields lead when there is one (the cursor
  // then stays in its own order on the record found), else by reading the
  // records in the active order. A miss through an index rests where the
  // search ended; record by record it leaves the cursor where it was.
  bool Locate(std::uint16_t fieldCount, std::span<const std::int16_t> fieldNumbers, std::span<std::uint8_t> record,
              std::uint16_t partialLength, bool caseInsensitive, const std::uint8_t* values);
  // Locate's search through index: the active index is chosen again on
  // every path.
  bool LocateByIndex(std::uint8_t index, const std::uint8_t* values, std::span<std::uint8_t> record,
                     std::uint16_t partialLength, bool nearest, std::int32_t fieldCount);
  // The current record's key in the active index equals key over length
  // bytes.
  bool CurrentKeyMatches(const std::uint8_t* key, std::int32_t length) const;

  // --- adding and deleting indexes (exclusive, writable cursors)

  // Completes the definition's key size and field count, adds it and builds
  // it over every record. discardSilently: duplicates of a unique index are
  // deleted whatever the data-lost handler answers (it is still told of
  // each). progressWanted and dataLostWanted go to a server; locally the
  // events fire when they have handlers.
  void AddPrimaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                       std::uint8_t dataLostWanted);
  void AddSecondaryIndex(TIndexDefinition& definition, bool discardSilently, std::uint8_t progressWanted,
                         std::uint8_t dataLostWanted);
  // The index of that trimmed name; "" resets a primary index of the
  // table's own to the default one. 10022 for an unknown name.
  void DeleteIndex(std::string_view name);
  // Every secondary index goes; a primary index of the table's own becomes
  // the default one.
  void DeleteAllIndexes();
  // Frees index n's pages (unless it is the default primary index), drops
  // or empties its definition, and with rebuild fills a primary index that
  // became the default one again. Not all or nothing by itself: its callers
  // copy the index file first.
  void DeleteIndexAt(std::uint8_t n, bool rebuild, bool remove);
  // Puts every page of the subtree at pageNo on the free chain; the active
  // index must be the one the pages belong to.
  void FreeIndexPages(std::int32_t pageNo);

  // --- rebuilding indexes in place (exclusive, writable cursors)

  // Deletes a record for good: its keys in every index but those of
  // unkeyed (bit n for index n, which hold no key of this record), its
  // BLOB chains, and the record itself.
  void DiscardRecord(std::int32_t recordNo, std::uint32_t unkeyed);

  // Frees the BLOB blocks of the chain from firstBlock on; 10030 for a
  // chain that loops or a block that cannot be read.
  void FreeBlobChain(std::int32_t firstBlock);

 private:
  // The bytes a search over fieldCount key fields and partialLength
  // characters compares.
  std::int32_t ComparedLength(std::int32_t fieldCount, std::uint16_t partialLength) const;
  // Positions on key as a search over fieldCount fields and partialLength
  // characters does; compared is set to the bytes that decide a match.
  bool SearchKey(std::uint8_t* key, std::int32_t fieldCount, bool nearest, std::uint16_t partialLength,
                 std::int32_t& compared);
  // Reads the record at the position, moves off one that is not visible,
  // and back onto the last record past the end.
  void ReadAndSettle();
  void CopyCurrentRecord(std::span<std::uint8_t> record) const;

  void AddIndex(TIndexDefinition& definition, bool primary, bool discardSilently);
  // Key size and field count from the key fields; 10026 for a size the
  // index's pages cannot hold.
  void CompleteKeySize(TIndexDefinition& definition, bool primary) const;
  // True when every record's key went in; false when the data-lost handler
  // stopped it. Other failures propagate.
  bool BuildIndex(std::uint8_t n, bool discardSilently, std::vector<std::int32_t>& discarded);
  // Adds record recordNo's key to index n (active); records a duplicate in
  // discarded. False when the build is to stop.
  bool AddRecordKey(const std::uint8_t* record, std::int32_t recordNo, bool discardSilently, bool& continueForAll,
                    std::vector<std::int32_t>& discarded);
  // Deletes the indexes first to last (from the last down), all or
  // nothing, and selects the primary index.
  void DeleteIndexes(std::int32_t first, std::int32_t last);
  // After a change of the table's indexes: no range, the active index as
  // before (or the primary one when it is gone), before the first record.
  void Reposition(std::uint8_t index);

  TCursorState& State;
  TCursorSync& Sync;
  TCursorKeys& Keys;
  TCursorBTree& Tree;
  TCursorBuffers& Buffers;
  TCursorNavigation& Navigation;
  TCursorKeyRanges& KeyRanges;
  TCursorFilters& Filters;
  TCursorDefinitions& Definitions;
};

}  // namespace brisel
