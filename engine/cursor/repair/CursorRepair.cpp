#include "engine/cursor/repair/CursorRepair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "engine/cursor/CursorHalf.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/TableCopies.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/LocaleStringList.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/session/DataSession.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

// A BLOB field's bytes: the presence byte, the first block's number, the
// value's version stamp.
constexpr std::size_t BlobFirstBlockInField = 1;
constexpr std::size_t BlobVersionInField = 5;
constexpr std::int32_t HighestCounter = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view ErrorFixed = ", error fixed";

std::string Now() { return FormatDateTime("c", LocalNow(), DefaultFormatSettings()); }

// A failure of the files themselves: the walk cannot go on trusting what
// it reads or has written, so it is not one record's finding. A read that
// found the file too short carries no system error: that is a file cut by
// damage, which the walk reports and a repair mends.
bool IsFileFailure(const EBriselEngineError& error) {
  if (error.ErrorCode == BRISEL_READERR) return error.OSErrorCode != 0;
  return error.ErrorCode == BRISEL_WRITEERR || error.OSErrorCode != 0 ||
         (error.ErrorCode >= BRISEL_OSENOENT && error.ErrorCode <= BRISEL_OSUNKNOWN);
}

// The cursor reads the data file ahead as far as its cache allows while the
// records are walked in file order: one transfer for many records, not one
// for each. Not while the header counts records past the end of the file
// (verify leaves that count as it is): a read ahead would run past the end.
class TScanningRecords {
 public:
  TScanningRecords(TCursorNavigation& navigation, bool wanted) : Navigation(navigation), Wanted(wanted) {
    if (Wanted) Navigation.SetScanning(true);
  }
  ~TScanningRecords() {
    if (Wanted) Navigation.SetScanning(false);
  }
  TScanningRecords(const TScanningRecords&) = delete;
  TScanningRecords& operator=(const TScanningRecords&) = delete;

 private:
  TCursorNavigation& Navigation;
  bool Wanted;
};

// The records whose keys are tallied together: each index's description is
// loaded once for so many records, not once a record.
constexpr std::int32_t KeyBatchRecords = 256;

// The RecordIDs met in the walk. Those of a sound table lie between 1 and
// the header's last RecordID: a bit each, up to a bound that the physical
// record count sets (the header's counter may be damaged); any other
// RecordID goes in a set.
class TSeenRecordIDs {
 public:
  void Reset(std::int32_t lastRecordID, std::int32_t records) {
    const std::int64_t bound = std::int64_t{records} * 64 + 65536;
    Limit = static_cast<std::int32_t>(std::clamp<std::int64_t>(lastRecordID, 0, bound));
    Bits.assign(static_cast<std::size_t>(Limit) / 64 + 1, 0);
    Others.clear();
  }
  bool Contains(std::int32_t id) const {
    if (id >= 1 && id <= Limit) return (Bits[Word(id)] & Bit(id)) != 0;
    return Others.contains(id);
  }
  void Insert(std::int32_t id) {
    if (id >= 1 && id <= Limit)
      Bits[Word(id)] |= Bit(id);
    else
      Others.insert(id);
  }

 private:
  static std::size_t Word(std::int32_t id) { return static_cast<std::size_t>(id) / 64; }
  static std::uint64_t Bit(std::int32_t id) { return std::uint64_t{1} << (static_cast<std::uint32_t>(id) % 64); }

  std::int32_t Limit = 0;
  std::vector<std::uint64_t> Bits = std::vector<std::uint64_t>(1, 0);
  std::set<std::int32_t> Others;
};

}  // namespace

// The working state of one run.
struct TCursorRepair::TRun {
  bool VerifyOnly = false;
  bool FixBlobVersions = false;
  bool ForceRebuild = false;
  bool Sound = true;
  bool IndexesSound = true;
  TSeenRecordIDs SeenRecordIDs;
  // Verify mode: the header's last RecordID, advanced for each invalid
  // RecordID met (the header itself is not touched).
  std::int32_t NextRecordID = 0;
  std::int32_t HighestRecordID = 0;
  std::int32_t HighestAutoInc = 0;
  std::int32_t LiveRecords = 0;
  // The step last reported and its percentage.
  std::string LastStep;
  std::int32_t LastPercent = 0;
  bool StepReported = false;
  // The auto-increment field, when the table has one.
  const TFieldDefinition* AutoIncField = nullptr;
  // Verify mode changes a record (its RecordID) in this copy only.
  std::unique_ptr<TRecord> Copy;
  // The text-index parameters, put back after the index file is emptied.
  bool ParamsLoaded = false;
  // The entries the live records call for, in each index (0 .. the index
  // count) and in the full-text index: compared with what the indexes hold
  // once the records are walked.
  std::vector<TKeyTally> RecordKeys;
  TKeyTally RecordWords;
  // The live records whose keys are not tallied yet: their bytes, each
  // RecordSize long, and their physical numbers.
  std::vector<std::uint8_t> PendingRecords;
  std::vector<std::int32_t> PendingNumbers;
  std::size_t RecordSize = 0;
};

TCursorRepair::TCursorRepair(TDataCursor& cursor) : Cursor(cursor) {}

TCursorRepair::~TCursorRepair() = default;

// ---------------------------------------------------------------------------
// The run

bool TCursorRepair::RepairTable(const TRepairFlags& flags) {
  const auto [verifyOnly, fixBlobVersions, stepProgressWanted, logWanted, forceIndexRebuild] = flags;
  Cursor.Definitions().CommitBeforeMaintenance();
  Cursor.Definitions().CheckClosed();
  Cursor.Definitions().CheckExclusive();
  if (!verifyOnly) Cursor.Definitions().CheckWritable();
  static_cast<void>(stepProgressWanted);
  static_cast<void>(logWanted);

  TRun run;
  run.VerifyOnly = verifyOnly;
  run.FixBlobVersions = fixBlobVersions;
  run.ForceRebuild = forceIndexRebuild;
  const std::string title = std::string(verifyOnly ? "Verification" : "Repair") + " of table " + Cursor.TableName();

  // The header checks run in the walk, not at the open.
  Cursor.SetOpenForRestructure(true);
  try {
    Cursor.OpenCursor(false, false);
  } catch (...) {
    Cursor.SetOpenForRestructure(false);
    throw;
  }
  // Copied under the marker that has whoever next opens the table delete
  // the copies, or once they are whole put them back.
  TTableCopies copies(Cursor.Directory(), *Cursor.Table());
  try {
    if (!verifyOnly) copies.Make("dib");
    Walk(run);
    if (!verifyOnly) {
      Cursor.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = true}});
      // From here on the table is the repaired one.
      copies.Keep();
    }
  } catch (...) {
    // What cannot be put back here the next opener of the table does.
    copies.Restore();
    Cursor.SetOpenForRestructure(false);
    // Parameters set for the repaired index file must not reach the old one.
    Cursor.TextIndex().Reset();
    try {
      Cursor.CloseCursor(0);
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  ClaimedBlocks.clear();
  Cursor.DoLogMessage(title + " completed at " + Now());
  Cursor.SetOpenForRestructure(false);
  Cursor.CloseCursor(0);
  return run.Sound;
}

void TCursorRepair::Walk(TRun& run) {
  TDataTable& table = *Cursor.Table();
  ClaimedBlocks.clear();
  const bool repairing = !run.VerifyOnly;
  Cursor.DoLogMessage(std::string(repairing ? "Repair" : "Verification") + " of table " + Cursor.TableName() +
                      " started at " + Now());

  // Headers.
  const std::string headersStep = repairing ? "Repairing headers" : "Verifying headers";
  Step(run, headersStep, 0, true);
  bool blobSound = true;
  bool indexSound = true;
  bool dataSound = true;
  VerifyFiles(run.VerifyOnly, blobSound, indexSound, dataSound);
  run.Sound = blobSound && indexSound && dataSound;
  run.IndexesSound = indexSound;
  // The cursor copied the definitions as stored. The check recomputed
  // every physical size (a stored one may be damaged even when nothing is
  // reported) and gave the definitions what a repair gives them: the
  // records are hashed and keyed by those.
  Cursor.Fields().SetRecordSize(table.GetPhysicalRecordSize());
  Cursor.Fields().BuildFieldList();
  if (Cursor.HashRecord().Size() != table.GetPhysicalRecordSize()) Cursor.CreateWorkBuffers();
  CheckIndexPageSize(run);
  CheckTextIndexParams(run);
  Step(run, headersStep, 100, true);

  for (const TFieldDefinition& field : table.DataFile().FieldDefs())
    if (field.SubType == TSubType::AutoInc) run.AutoIncField = &field;
  run.NextRecordID = table.GetLastRecordID();
  if (run.VerifyOnly) run.Copy = Cursor.Buffers().CreateRecordBuffer();
  run.RecordKeys.assign(static_cast<std::size_t>(table.GetIndexCount()) + 1, TKeyTally{});
  run.RecordSize = static_cast<std::size_t>(std::max(table.GetPhysicalRecordSize(), 0));
  run.PendingRecords.reserve(run.RecordSize * KeyBatchRecords);
  run.PendingNumbers.reserve(KeyBatchRecords);

  // Records.
  const std::string recordsStep =
      repairing ? "Repairing record, index, and BLOB data" : "Verifying record, index, and BLOB data";
  const std::int32_t records = RecordsInFile();
  run.SeenRecordIDs.Reset(table.GetLastRecordID(), records);
  const TScanningRecords scanning(Cursor.Navigation(), records == table.GetPhysicalRecordCount());
  for (std::int32_t recordNo = 1; recordNo <= records; ++recordNo) {
    CheckRecord(run, recordNo);
    if (run.PendingNumbers.size() >= KeyBatchRecords) TallyPendingKeys(run);
    Step(run, recordsStep, static_cast<std::int32_t>(static_cast<std::int64_t>(recordNo) * 100 / records), false);
  }
  TallyPendingKeys(run);
  Step(run, recordsStep, 100, true);

  CheckIndexStructure(run);
  if (run.ForceRebuild || !run.IndexesSound) {
    if (run.VerifyOnly) {
      Cursor.DoLogMessage("Indexes do not match record data and are invalid");
    } else {
      if (!run.ForceRebuild)
        Cursor.DoLogMessage("Indexes do not match record data and are invalid, starting to fix indexes");
      RebuildIndexes(run);
      if (!run.ForceRebuild) Cursor.DoLogMessage("Invalid indexes fixed");
    }
    if (!run.ForceRebuild) run.Sound = false;
  }
  CheckCounters(run);
}

std::int32_t TCursorRepair::RecordsInFile() const {
  TDataTable& table = *Cursor.Table();
  TDataFile& data = table.DataFile();
  const std::int32_t counted = table.GetPhysicalRecordCount();
  const std::int32_t size = data.GetRecordSize();
  if (size <= 0) return counted;
  // Verify leaves a wrong count in the header: the records past the end of
  // the file it claims cannot be read.
  const std::int64_t inFile = std::max<std::int64_t>(data.GetSize() - data.GetFirstBlockOffset(), 0) / size;
  return static_cast<std::int32_t>(std::min<std::int64_t>(counted, inFile));
}

void TCursorRepair::Step(TRun& run, std::string_view text, std::int32_t percent, bool force) {
  if (text != run.LastStep) {
    // Each step counts its growth from 0.
    run.LastStep = text;
    run.LastPercent = 0;
    run.StepReported = false;
  }
  if (force) {
    if (run.StepReported && percent == run.LastPercent) return;
  } else if (percent < run.LastPercent + static_cast<std::int32_t>(Cursor.GetProgressStep())) {
    return;
  }
  run.LastPercent = percent;
  run.StepReported = true;
  static_cast<void>(Cursor.DoStepProgress(text, percent));
}

std::string TCursorRepair::RecordSuffix(std::int32_t recordNo, std::int32_t recordID, bool repairing) const {
  std::string text =
      " for physical record # " + std::to_string(recordNo) + " (logical record ID of " + std::to_string(recordID) + ")";
  if (repairing) text += ErrorFixed;
  return text;
}

// ---------------------------------------------------------------------------
// Headers and parameters

void TCursorRepair::VerifyFiles(bool verifyOnly, bool& blobHeaderSound, bool& indexHeaderSound, bool& dataHeaderSound) {
  TDataTable* table = Cursor.Table();
  if (table == nullptr) Cursor.RaiseError(BRISEL_NEEDEXCLACCESS);
  table->VerifyFiles(&Cursor, verifyOnly, blobHeaderSound, indexHeaderSound, dataHeaderSound);
}

void TCursorRepair::CheckIndexPageSize(TRun& run) {
  TDataTable& table = *Cursor.Table();
  TIndexFile& index = table.IndexFile();
  if (index.GetPageSize() > 0) return;
  std::string line = "Invalid index page size of " + std::to_string(table.GetIndexPageSize()) + " in table header";
  if (!run.VerifyOnly) {
    line += ErrorFixed;
    // The size the index file was written with, when its length shows it;
    // else the one a new table with these indexes would get, and pages of
    // an unknown size are of no use (not even the full-text parameters on
    // them). The indexes are built again either way.
    const std::int32_t written = index.PageSizeByLayout();
    std::int32_t size = written;
    if (size == 0) {
      std::vector<TFieldDefinition> fields = table.DataFile().FieldDefs();
      TIndexSlots indexes;
      for (std::int32_t n = 0; n < IndexSlotCount; ++n) indexes[static_cast<std::size_t>(n)] = table.GetIndexDef(n);
      size = Cursor.CalcIndexPageSize(fields, indexes, table.GetIndexCount());
    }
    table.DataFile().SetIndexPageSize(size);
    // Pages cached at no size cannot serve.
    index.FreeAllBuffers();
    index.ResetCache();
    Cursor.BTree().CreateScratchPage();
    if (written == 0) Cursor.Definitions().EmptyIndexFile();
  }
  Cursor.DoLogMessage(line);
  run.IndexesSound = false;
  run.Sound = false;
}

void TCursorRepair::CheckTextIndexParams(TRun& run) {
  TCursorTextIndex& text = Cursor.TextIndex();
  try {
    // Loaded once for the run: an index rebuild empties the file they were
    // read from.
    text.LoadTextIndexParams();
    run.ParamsLoaded = true;
    return;
  } catch (const EBriselEngineError& error) {
    if (IsFileFailure(error)) throw;
  }
  std::string line = "Invalid or corrupt text indexing parameters in index";
  if (!run.VerifyOnly) {
    line += ErrorFixed;
    TLocaleStringList stopWords;
    TCharSet spaceChars;
    TCharSet includeChars;
    TDataEngine::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    text.SetTextIndexParams(&stopWords, spaceChars, includeChars);
    run.ParamsLoaded = true;
  }
  Cursor.DoLogMessage(line);
  run.IndexesSound = false;
  run.Sound = false;
}

// ---------------------------------------------------------------------------
// Records

void TCursorRepair::CheckRecord(TRun& run, std::int32_t recordNo) {
  TDataTable& table = *Cursor.Table();
  const bool repairing = !run.VerifyOnly;
  TRecord* stored = nullptr;
  // The table is used exclusively: no other process changes it.
  if (!Cursor.Buffers().GetRecordBuffer(recordNo, true, 1, true, stored)) Cursor.RaiseError(BRISEL_FILECORRUPT);
  // Verify reads the cached record in place and changes nothing in it.
  TRecord* record = stored;
  std::int32_t recordID = record->GetRecordID();
  try {
    // RecordID.
    if (recordID == 0 || run.SeenRecordIDs.Contains(recordID)) {
      Cursor.DoLogMessage("Record ID " + std::to_string(recordID) + " for physical record # " +
                          std::to_string(recordNo) + " is invalid" + (repairing ? std::string(ErrorFixed) : ""));
      // The header's counter may lie below RecordIDs met already: a new one
      // that repeats one of them would cost one of the two records its
      // place in the primary index, and the rebuild would delete it. A
      // damaged counter below 0 also passes 0, which is no RecordID.
      do {
        if (repairing) {
          recordID = table.NextRecordID();
        } else {
          run.NextRecordID = run.NextRecordID == HighestCounter ? 1 : run.NextRecordID + 1;
          recordID = run.NextRecordID;
        }
      } while (recordID == 0 || run.SeenRecordIDs.Contains(recordID));
      if (repairing) {
        record->SetRecordID(recordID);
      } else {
        // The copy only: a cached record changed here could be written.
        TRecord& copy = *run.Copy;
        copy.SetBufferSize(stored->Size());
        std::memcpy(copy.Data(), stored->Data(), static_cast<std::size_t>(stored->Size()));
        copy.SetBlockNumber(recordNo);
        Cursor.Buffers().ReleaseRecordBuffer(stored);
        stored = nullptr;
        record = &copy;
        StoreInt32(record->Data() + RecordOffsets::RecordID, recordID);
      }
      run.Sound = false;
    }
    run.SeenRecordIDs.Insert(recordID);
    run.HighestRecordID = std::max(run.HighestRecordID, recordID);

    if (record->GetStatus() == RecordStatus::Deleted) {
      // The header check emptied the chain; the walk links every deleted
      // record again.
      if (repairing) Cursor.Buffers().FreeRecord(*record);
      CheckBlobFields(run, *record, recordNo, recordID, false);
    } else {
      const std::span<const std::uint8_t> bytes(record->Data(), static_cast<std::size_t>(record->Size()));
      const TMD5Digest hash = Cursor.CalcRecordHash(bytes);
      if (!SameMD5Digest(hash, record->GetRecordHash())) {
        Cursor.DoLogMessage("Checksum for physical record # " + std::to_string(recordNo) + " (logical record ID of " +
                            std::to_string(recordID) + ") is invalid and the data is most likely corrupted" +
                            (repairing ? std::string(ErrorFixed) : ""));
        if (repairing) record->SetRecordHash(hash);
        run.Sound = false;
      }
      ++run.LiveRecords;

      // The record's keys are only summed up (TallyPendingKeys): the
      // indexes are walked once each in key order afterwards
      // (CheckIndexStructure), where a look-up per key would read the
      // index pages at random. The keys are those of the record as it is
      // now, before its BLOB references are checked.
      if (!run.ForceRebuild && run.IndexesSound) {
        // A record shorter than the size the definitions call for (a
        // damaged one) reads as zeros past its end.
        const std::size_t at = run.PendingRecords.size();
        run.PendingRecords.resize(at + run.RecordSize, 0);
        std::memcpy(run.PendingRecords.data() + at, record->Data(),
                    std::min(run.RecordSize, static_cast<std::size_t>(std::max(record->Size(), 0))));
        run.PendingNumbers.push_back(recordNo);
      }

      if (run.AutoIncField != nullptr) {
        const std::uint8_t* value = record->Data() + run.AutoIncField->Offset;
        if (run.AutoIncField->Offset + 5u <= static_cast<std::size_t>(record->Size()) && value[0] != 0) {
          const std::int32_t autoInc = LoadInt32(value + 1);
          if (autoInc != 0) run.HighestAutoInc = std::max(run.HighestAutoInc, autoInc);
        }
      }

      CheckBlobFields(run, *record, recordNo, recordID, true);

      if (!run.ForceRebuild && run.IndexesSound) {
        try {
          Cursor.TextIndex().TallyTextIndexWords(*record, run.RecordWords);
        } catch (const EBriselEngineError& error) {
          if (IsFileFailure(error)) throw;
          run.IndexesSound = false;
        }
      }
    }
  } catch (const EBriselEngineError& error) {
    if (IsFileFailure(error)) {
      Cursor.Buffers().ReleaseRecordBuffer(stored);
      throw;
    }
    Cursor.DoLogMessage("Unexpected error '" + std::string(error.what()) + "'" +
                        (repairing ? " during repair" : " during verification") + " for physical record # " +
                        std::to_string(recordNo) + " (logical record ID of " + std::to_string(recordID) + "), " +
                        (repairing ? "continuing with repair" : "continuing with verification"));
    run.Sound = false;
  } catch (...) {
    Cursor.Buffers().ReleaseRecordBuffer(stored);
    throw;
  }
  Cursor.Buffers().ReleaseRecordBuffer(stored);
}

void TCursorRepair::TallyPendingKeys(TRun& run) {
  TDataTable& table = *Cursor.Table();
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  for (std::int32_t n = 0; n <= table.GetIndexCount() && run.IndexesSound && !run.PendingNumbers.empty(); ++n) {
    if (table.GetIndexRootPage(n) == 0) {
      run.IndexesSound = false;
      break;
    }
    Cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
    TKeyTally& tally = run.RecordKeys[static_cast<std::size_t>(n)];
    const std::uint8_t* bytes = run.PendingRecords.data();
    for (const std::int32_t recordNo : run.PendingNumbers) {
      try {
        static_cast<void>(Cursor.BuildKey(bytes, key.data()));
      } catch (const EBriselEngineError& error) {
        if (IsFileFailure(error)) throw;
        run.IndexesSound = false;
        break;
      }
      tally.Add(key.data(), Cursor.Keys().KeySize(), recordNo);
      bytes += run.RecordSize;
    }
  }
  run.PendingRecords.clear();
  run.PendingNumbers.clear();
}

void TCursorRepair::CheckBlobFields(TRun& run, TRecord& record, std::int32_t recordNo, std::int32_t recordID,
                                    bool live) {
  TDataTable& table = *Cursor.Table();
  if (table.GetBlobFieldCount() == 0) return;
  const bool repairing = !run.VerifyOnly;
  const std::int32_t blockCount = table.GetBlobBlockCount();
  for (const TFieldDefinition& field : table.DataFile().FieldDefs()) {
    if (field.DataType != TDataType::Blob) continue;
    const std::span<std::uint8_t> value = record.FieldBytes(field);
    if (value.size() < BlobVersionInField + 4 || value[0] == 0) continue;
    std::int32_t first = LoadInt32(value.data() + BlobFirstBlockInField);
    const std::int32_t version = LoadInt32(value.data() + BlobVersionInField);
    bool cleared = false;
    if (first < 0 || first > blockCount || first == 0) {
      if (repairing)
        Cursor.DoLogMessage("Invalid BLOB offset into BLOB file for physical record # " + std::to_string(recordNo) +
                            "(logical record ID of " + std::to_string(recordID) + "), error fixed");
      else
        Cursor.DoLogMessage("Invalid BLOB offset into BLOB file" + RecordSuffix(recordNo, recordID, false));
      run.Sound = false;
      first = 0;
      cleared = true;
    } else if (live && ClaimedBlocks.contains(first)) {
      // Another live record's chain holds the block: repairing or freeing
      // this one would cut that one.
      Cursor.DoLogMessage("Invalid BLOB offset in BLOB file" + RecordSuffix(recordNo, recordID, repairing));
      run.Sound = false;
      first = 0;
      cleared = true;
    } else {
      LiveChain = live;
      if (!VerifyBlobChain(run.VerifyOnly, first, run.FixBlobVersions, recordID, recordNo, version)) run.Sound = false;
      LiveChain = false;
    }
    if (live) ClaimedBlocks.insert(SeenBlocks.begin(), SeenBlocks.end());
    SeenBlocks.clear();
    if (!repairing) continue;
    StoreInt32(value.data() + BlobFirstBlockInField, first);
    // A value without blocks is no value.
    if (cleared || first == 0) value[0] = 0;
    record.MarkDirty();
  }
}

bool TCursorRepair::VerifyBlobChain(bool verifyOnly, std::int32_t& firstBlock, bool fixBlobVersions,
                                    std::int32_t recordID, std::int32_t recordNo, std::int32_t blobVersion) {
  if (firstBlock == 0) return true;
  const bool repairing = !verifyOnly;
  TDataTable& table = *Cursor.Table();
  const std::int32_t blockCount = table.GetBlobBlockCount();
  const std::int32_t dataSize = Cursor.Buffers().GetBlobBlockDataSize();
  const std::string suffix = RecordSuffix(recordNo, recordID, repairing);
  auto fetch = [&](std::int32_t blockNo, std::int32_t readAhead) {
    TBlock* block = nullptr;
    if (!Cursor.Buffers().GetBlobBlock(blockNo, 1, readAhead, block)) Cursor.RaiseError(BRISEL_FILECORRUPT);
    return block;
  };

  SeenBlocks.clear();
  TBlock* first = fetch(firstBlock, 1);
  TBlock* current = first;
  bool sound = true;
  try {
    if (first->GetBlobVersion() != blobVersion) {
      if (!fixBlobVersions) {
        Cursor.DoLogMessage("Invalid BLOB offset in BLOB file" + suffix);
        Cursor.Buffers().ReleaseBlobBlock(first);
        if (repairing) firstBlock = 0;
        return false;
      }
      if (repairing) first->SetBlobVersion(blobVersion);
    }
    const std::int32_t total = first->GetBlobSize();
    std::int32_t done = 0;
    if (repairing) first->SetPriorBlock(0);
    SeenBlocks.insert(firstBlock);

    auto fail = [&](std::string_view text) {
      Cursor.DoLogMessage(std::string(text) + suffix);
      if (repairing) current->SetNextBlock(0);
      sound = false;
    };
    while (total > 0 && current->GetNextBlock() != 0) {
      if (done < total && current->GetDataSize() != std::min(dataSize, total - done)) {
        fail("Invalid block size in BLOB file");
        break;
      }
      const std::int32_t next = current->GetNextBlock();
      if (next < 1 || next > blockCount) {
        fail("Invalid intra-block pointer in BLOB file");
        break;
      }
      // A block met before in this chain, or (for a live record) in the
      // chain of a live record walked before.
      if (SeenBlocks.contains(next) || (LiveChain && ClaimedBlocks.contains(next))) {
        fail("Recursive intra-block pointer in BLOB file");
        break;
      }
      const std::int32_t expected = dataSize > 0 ? std::max(1, (total - done + dataSize - 1) / dataSize) : 1;
      TBlock* nextBlock = fetch(next, expected);
      // A value rewritten shorter keeps its old blocks linked past its size;
      // they hold none of its bytes.
      if (done < total) done += current->GetDataSize();
      if (repairing) nextBlock->SetPriorBlock(current->BlockNumber());
      SeenBlocks.insert(next);
      if (current != first) Cursor.Buffers().ReleaseBlobBlock(current);
      current = nextBlock;
    }
    if (done < total) done += current->GetDataSize();
    if (done != total) {
      Cursor.DoLogMessage("BLOB size mismatch in BLOB file" + suffix);
      if (repairing) first->SetBlobSize(done);
      sound = false;
    }
  } catch (...) {
    if (current != first) Cursor.Buffers().ReleaseBlobBlock(current);
    Cursor.Buffers().ReleaseBlobBlock(first);
    throw;
  }
  if (current != first) Cursor.Buffers().ReleaseBlobBlock(current);
  Cursor.Buffers().ReleaseBlobBlock(first);
  return sound;
}

// ---------------------------------------------------------------------------
// Indexes

void TCursorRepair::CheckIndexStructure(TRun& run) {
  if (run.ForceRebuild || !run.IndexesSound) return;
  TDataTable& table = *Cursor.Table();
  const std::string step = run.VerifyOnly ? "Verifying index data" : "Repairing index data";
  const std::int32_t count = table.GetIndexCount();
  // Each index holds exactly the entries its records call for, in key
  // order: its leaves walked once, in key order, summed up as the records
  // were.
  const auto matches = [&](std::int32_t root, const TKeyTally& expected) {
    TCursorBTree::TLeafWalk walk;
    return Cursor.BTree().VerifyIndexPage(root, nullptr, expected.Count, &walk) && walk.Tally == expected;
  };
  for (std::int32_t n = 0; n <= count && run.IndexesSound; ++n) {
    Cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
    const std::int32_t root = table.GetIndexRootPage(n);
    try {
      // An index of a table without live records holds nothing.
      if (run.LiveRecords == 0)
        run.IndexesSound = root == 0;
      else
        run.IndexesSound = root != 0 && matches(root, run.RecordKeys[static_cast<std::size_t>(n)]);
    } catch (const EBriselEngineError& error) {
      if (IsFileFailure(error)) throw;
      run.IndexesSound = false;
    }
    Step(run, step, count > 0 ? n * 100 / count : 100, false);
  }
  if (run.IndexesSound && !Cursor.TextIndex().TextIndexFields().empty()) {
    Cursor.Keys().SelectIndex(TextIndexNumber);
    const std::int32_t root = table.GetIndexRootPage(TextIndexNumber);
    try {
      run.IndexesSound = root == 0 ? run.RecordWords.Count == 0 : matches(root, run.RecordWords);
    } catch (const EBriselEngineError& error) {
      if (IsFileFailure(error)) throw;
      run.IndexesSound = false;
    }
  }
  Step(run, step, 100, true);
}

void TCursorRepair::RebuildIndexes(TRun& run) {
  TDataTable& table = *Cursor.Table();
  const std::string step = run.ForceRebuild ? "Rebuilding indexes" : "Repairing indexes";
  Cursor.Definitions().EmptyIndexFile();
  // The parameters lived in the index file.
  if (run.ParamsLoaded) {
    TCursorTextIndex& text = Cursor.TextIndex();
    TLocaleStringList stopWords;
    for (const auto& entry : text.GetTextIndexStopWords()) stopWords.Add(entry.Text);
    text.SetTextIndexParams(&stopWords, text.GetTextIndexSpaceChars(), text.GetTextIndexIncludeChars());
  }
  const std::int32_t records = table.GetPhysicalRecordCount();
  const std::int32_t indexCount = table.GetIndexCount();
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  const TScanningRecords scanning(Cursor.Navigation(), records == RecordsInFile());
  for (std::int32_t recordNo = 1; recordNo <= records; ++recordNo) {
    TRecord* record = nullptr;
    if (!Cursor.Buffers().GetRecordBuffer(recordNo, true, 1, true, record)) Cursor.RaiseError(BRISEL_FILECORRUPT);
    const std::int32_t recordID = record->GetRecordID();
    try {
      if (record->GetStatus() != RecordStatus::Deleted) {
        try {
          for (std::int32_t n = 0; n <= indexCount; ++n) {
            if (!table.GetIndexDef(n).Unique) continue;
            Cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
            static_cast<void>(Cursor.BuildKey(record->Data(), key.data()));
            if (Cursor.BTree().KeyExists(key.data())) Cursor.BTree().RaiseDuplicateKey();
          }
          for (std::int32_t n = 0; n <= indexCount; ++n) {
            Cursor.Keys().SelectIndex(static_cast<std::uint8_t>(n));
            static_cast<void>(Cursor.BuildKey(record->Data(), key.data()));
            Cursor.AddKey(key.data(), recordNo);
          }
          Cursor.TextIndex().AddStoredTextIndexWords(*record);
        } catch (const EBriselEngineError& error) {
          if (IsFileFailure(error)) throw;
          if (error.ErrorCode != BRISEL_KEYVIOL) {
            Cursor.DoLogMessage("Unexpected error '" + std::string(error.what()) +
                                "' during rebuild of index keys for physical record # " + std::to_string(recordNo) +
                                " (logical record ID of " + std::to_string(recordID) + "), continuing with repair");
            run.Sound = false;
          } else {
            Cursor.DoLogMessage("Error rebuilding index keys for physical record # " + std::to_string(recordNo) +
                                " (logical record ID of " + std::to_string(recordID) +
                                "), error fixed but physical record deleted");
            // None of its keys or words went in: the unique check comes
            // before every insert.
            FreeRecordBlobs(*record);
            Cursor.Buffers().FreeRecord(*record);
            --run.LiveRecords;
            run.Sound = false;
          }
        }
      }
    } catch (...) {
      Cursor.Buffers().ReleaseRecordBuffer(record);
      throw;
    }
    Cursor.Buffers().ReleaseRecordBuffer(record);
    Step(run, step, static_cast<std::int32_t>(static_cast<std::int64_t>(recordNo) * 100 / records), false);
  }
  Step(run, step, 100, true);
  Cursor.TextIndex().SaveTextIndexParams();
}

void TCursorRepair::FreeRecordBlobs(TRecord& record) {
  TDataTable& table = *Cursor.Table();
  if (table.GetBlobFieldCount() == 0) return;
  for (const TFieldDefinition& field : table.DataFile().FieldDefs()) {
    if (field.DataType != TDataType::Blob) continue;
    const std::span<std::uint8_t> value = record.FieldBytes(field);
    if (value.size() < BlobVersionInField + 4 || value[0] == 0) continue;
    // The walk has cut every chain to blocks it could follow.
    Cursor.Indexes().FreeBlobChain(LoadInt32(value.data() + BlobFirstBlockInField));
    StoreInt32(value.data() + BlobFirstBlockInField, 0);
    value[0] = 0;
    record.MarkDirty();
  }
}

// ---------------------------------------------------------------------------
// Counters

void TCursorRepair::CheckCounters(TRun& run) {
  TDataTable& table = *Cursor.Table();
  const bool repairing = !run.VerifyOnly;
  const std::string fixed = repairing ? std::string(ErrorFixed) : "";
  // A counter that takes the highest value of the records is fixed, unless
  // that value is the last a counter can hold: the counter stays invalid.
  auto counterFixed = [&](std::int32_t highest) {
    return !repairing ? std::string() : highest == HighestCounter ? std::string(", error cannot be fixed") : fixed;
  };

  if (run.VerifyOnly) {
    if (run.NextRecordID < run.HighestRecordID || run.NextRecordID == HighestCounter) {
      Cursor.DoLogMessage("Invalid next available record ID of " + std::to_string(run.NextRecordID));
      run.Sound = false;
    }
  } else {
    const std::int32_t last = table.GetLastRecordID();
    if (last < run.HighestRecordID || last == HighestCounter) {
      Cursor.DoLogMessage("Invalid next available record ID of " + std::to_string(last) +
                          counterFixed(run.HighestRecordID));
      table.SetLastRecordID(run.HighestRecordID);
      run.Sound = false;
    }
  }

  if (run.AutoIncField != nullptr) {
    const std::int32_t last = table.GetLastAutoIncValue();
    if (last < run.HighestAutoInc || last == HighestCounter) {
      Cursor.DoLogMessage("Invalid next available auto-increment value of " + std::to_string(last) +
                          counterFixed(run.HighestAutoInc));
      if (repairing) table.SetLastAutoIncValue(run.HighestAutoInc);
      run.Sound = false;
    }
  }

  const std::int32_t count = table.GetRecordCount();
  if (count != run.LiveRecords) {
    Cursor.DoLogMessage("Invalid total record count of " + std::to_string(count) + fixed);
    if (repairing) table.SetRecordCount(run.LiveRecords);
    run.Sound = false;
  }
}

// ---------------------------------------------------------------------------
// The copies a failed repair goes back to

// ---------------------------------------------------------------------------
// The front's forwards

bool TDataCursor::RepairTable(const TRepairFlags& flags) {
  // Verifying is maintenance as much as repairing is.
  const TCheckedOperation checked(GetSession(), Owner, TDatabaseRight::Maintain);
  return Half->RepairTable(flags);
}

}  // namespace brisel
