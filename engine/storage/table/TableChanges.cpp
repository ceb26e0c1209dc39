// The open table's undoable changes, and the plan of what writing its
// cached changes overwrites, which both a change's flush and the commit
// journal save before they write.
#include <algorithm>
#include <stdexcept>

#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// Sorted, merged ranges clipped to size and split to maxLength.
std::vector<TFileRange> Normalise(std::vector<TFileRange> ranges, std::int64_t size, std::int64_t maxLength) {
  std::sort(ranges.begin(), ranges.end(), [](const TFileRange& a, const TFileRange& b) { return a.Offset < b.Offset; });
  std::vector<TFileRange> merged;
  for (TFileRange r : ranges) {
    const std::int64_t end = std::min(r.Offset + r.Length, size);
    if (end <= r.Offset) continue;
    if (!merged.empty() && r.Offset <= merged.back().Offset + merged.back().Length)
      merged.back().Length = std::max(merged.back().Offset + merged.back().Length, end) - merged.back().Offset;
    else
      merged.push_back({r.Offset, end - r.Offset});
  }
  std::vector<TFileRange> split;
  for (const TFileRange& r : merged)
    for (std::int64_t at = r.Offset; at < r.Offset + r.Length; at += maxLength)
      split.push_back({at, std::min<std::int64_t>(maxLength, r.Offset + r.Length - at)});
  return split;
}

// What writing the file's changes overwrites: its header, changed
// definitions and every dirty block; empty when it has nothing to write.
std::vector<TFileRange> RangesOf(TTableFile& file, bool definitionsModified, std::int64_t definitionsOffset,
                                 std::int64_t definitionsSize) {
  std::vector<TFileRange> ranges;
  const std::int64_t blockSize = file.GetBlockSize();
  // Blocks come in order: a run of them (a long transaction's appended
  // records) is one range.
  for (std::int32_t block : file.DirtyBlocks()) {
    const std::int64_t offset = file.BlockOffset(block);
    if (!ranges.empty() && ranges.back().Offset + ranges.back().Length == offset)
      ranges.back().Length += blockSize;
    else
      ranges.push_back({offset, blockSize});
  }
  if (definitionsModified) ranges.push_back({definitionsOffset, definitionsSize});
  if (!ranges.empty() || file.HeaderModified()) ranges.push_back({0, TableHeaderSize});
  return ranges;
}

// The parts of [offset, offset + length) that no range of saved covers.
std::vector<TFileRange> Uncovered(std::int64_t offset, std::int64_t length, const std::vector<TFileRange>& saved) {
  std::vector<TFileRange> gaps{{offset, length}};
  for (const TFileRange& s : saved) {
    std::vector<TFileRange> rest;
    for (const TFileRange& g : gaps) {
      const std::int64_t gapEnd = g.Offset + g.Length;
      const std::int64_t savedEnd = s.Offset + s.Length;
      if (savedEnd <= g.Offset || s.Offset >= gapEnd) {
        rest.push_back(g);
        continue;
      }
      if (s.Offset > g.Offset) rest.push_back({g.Offset, s.Offset - g.Offset});
      if (savedEnd < gapEnd) rest.push_back({savedEnd, gapEnd - savedEnd});
    }
    gaps = std::move(rest);
  }
  return gaps;
}

}  // namespace

std::vector<TFileWritePlan> TDataTable::PlanCachedWrite(std::int64_t maxRangeLength) {
  return PlanWrite(maxRangeLength, nullptr);
}

std::vector<TFileWritePlan> TDataTable::PlanWrite(std::int64_t maxRangeLength, const TTableHeaders* forced) {
  std::vector<TFileWritePlan> files;
  if (!Data->IsOpen()) return files;
  files.push_back(
      {Data.get(), 0,
       RangesOf(*Data, Data->DefinitionsModified(), TableHeaderSize, Data->GetFirstBlockOffset() - TableHeaderSize)});
  if (Index->IsOpen())
    files.push_back(
        {Index.get(), 0, RangesOf(*Index, Index->DefinitionsModified(), IndexDefinitionsOffset, IndexDefinitionsSize)});
  if (BlobFileInUse()) files.push_back({Blob.get(), 0, RangesOf(*Blob, false, 0, 0)});
  if (std::all_of(files.begin(), files.end(), [](const TFileWritePlan& f) { return f.Ranges.empty(); })) return {};
  if (forced != nullptr) {
    // WriteCachedChanges leaves a file with nothing dirty alone unless its
    // header is forced, or it is the data file and another file is written:
    // reading and sizing such a file would only save bytes that stay.
    auto writes = [&](const TFileWritePlan& file) {
      if (!file.Ranges.empty()) return true;
      if (file.File == Data.get()) return forced->Data;
      return file.File == Index.get() ? forced->Index : forced->Blob;
    };
    const bool othersWritten = std::any_of(files.begin() + 1, files.end(), writes);
    std::erase_if(files, [&](const TFileWritePlan& file) {
      return !writes(file) && !(file.File == Data.get() && othersWritten);
    });
  }
  for (TFileWritePlan& file : files) {
    file.OldSize = file.File->GetSize();
    if (file.Ranges.empty()) file.Ranges.push_back({0, TableHeaderSize});
    file.Ranges = Normalise(std::move(file.Ranges), file.OldSize, maxRangeLength);
  }
  return files;
}

TDataTable::TOpenFiles TDataTable::OpenTableFiles() {
  TOpenFiles files;
  for (TTableFile* file : {static_cast<TTableFile*>(Data.get()), static_cast<TTableFile*>(Index.get()),
                           static_cast<TTableFile*>(Blob.get())})
    if (file->IsOpen()) files.Add(file);
  return files;
}

void TDataTable::BeginChange() {
  if (Changing) throw std::logic_error("a change is already active on table " + GetDisplayName());
  if (!UndoesChanges) return;
  FlushImage.clear();
  ChangeUnjournaled = false;
  for (TTableFile* file : OpenTableFiles()) file->BeginChange();
  Changing = true;
}

void TDataTable::EndChange() {
  if (!Changing) return;
  // Raises while the change is still active, for its scope to undo it.
  EndJournaledChange(true);
  for (TTableFile* file : OpenTableFiles()) file->EndChange();
  FlushImage.clear();
  ChangeUnjournaled = false;
  Changing = false;
}

void TDataTable::UndoChange() {
  if (!Changing) return;
  std::exception_ptr failure = RestoreFlushImage();
  try {
    EndJournaledChange(!failure);
  } catch (...) {
    // The files are as before the change; a journal not emptied puts back
    // the same bytes.
  }
  FlushImage.clear();
  ChangeUnjournaled = false;
  for (TTableFile* file : OpenTableFiles()) file->UndoChange();
  Changing = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::SaveFlushImage(const TTableHeaders& forced) {
  // Ranges are read in one piece each; a flush in one change stays far
  // below this.
  constexpr std::int64_t maxRead = std::int64_t{1} << 24;
  for (const TFileWritePlan& plan : PlanWrite(maxRead, &forced)) {
    auto saved = std::find_if(FlushImage.begin(), FlushImage.end(),
                              [&](const TSavedFile& file) { return file.File == plan.File; });
    if (saved == FlushImage.end()) {
      FlushImage.push_back({plan.File, plan.OldSize, {}});
      saved = FlushImage.end() - 1;
    }
    // A second flush in the change keeps what the first saved: that is the
    // disk before the change. Beyond the old size the cut restores.
    std::vector<TFileRange> have;
    for (const TSavedRange& range : saved->Ranges)
      have.push_back({range.Offset, static_cast<std::int64_t>(range.Bytes.size())});
    for (const TFileRange& range : plan.Ranges) {
      const std::int64_t end = std::min(range.Offset + range.Length, saved->OldSize);
      if (end <= range.Offset) continue;
      for (const TFileRange& gap : Uncovered(range.Offset, end - range.Offset, have)) {
        TSavedRange piece{gap.Offset, std::vector<std::uint8_t>(static_cast<std::size_t>(gap.Length))};
        // The data header as the write lock found it is what the disk holds.
        std::int64_t known = 0;
        if (const std::uint8_t* header = plan.File == Data.get() ? KnownDataHeader() : nullptr;
            header != nullptr && gap.Offset < TableHeaderSize) {
          known = std::min<std::int64_t>(gap.Length, TableHeaderSize - gap.Offset);
          std::copy_n(header + gap.Offset, known, piece.Bytes.begin());
        }
        if (known < gap.Length)
          plan.File->ReadAt(gap.Offset + known, piece.Bytes.data() + known,
                            static_cast<std::int32_t>(gap.Length - known), false);
        saved->Ranges.push_back(std::move(piece));
      }
    }
  }
}

bool TDataTable::FlushStandsAlone() {
  // One write of the kernel's page cache is made whole or not at all when
  // the writer dies: it copies a page at a time, and no smaller page exists.
  constexpr std::int64_t CachePage = 4096;
  if (FlushImage.size() != 1 || FlushImage.front().File != Data.get()) return false;
  if (Data->TableEncrypted() || Data->DefinitionsModified()) return false;
  const std::vector<std::int32_t> blocks = Data->DirtyBlocks();
  if (blocks.size() != 1) return false;
  const std::int64_t offset = Data->BlockOffset(blocks.front());
  const std::int64_t end = offset + Data->GetBlockSize();
  if (offset < TableHeaderSize || end > FlushImage.front().OldSize || offset / CachePage != (end - 1) / CachePage)
    return false;
  // The header as on disk, which the flush saved, against the one it
  // writes: only the counter and the time stamp, which the write sets, and
  // the flag of a header changed in memory, which no reader takes from the
  // disk, may differ.
  const auto saved = std::find_if(FlushImage.front().Ranges.begin(), FlushImage.front().Ranges.end(),
                                  [](const TSavedRange& range) { return range.Offset == 0; });
  if (saved == FlushImage.front().Ranges.end() || saved->Bytes.size() < TableHeaderSize) return false;
  const TTableHeader& header = Data->Header();
  const auto differs = [&](std::size_t from, std::size_t to) {
    return !std::equal(header.begin() + static_cast<std::ptrdiff_t>(from),
                       header.begin() + static_cast<std::ptrdiff_t>(to),
                       saved->Bytes.begin() + static_cast<std::ptrdiff_t>(from));
  };
  constexpr std::size_t counterEnd = TableHeaderOffsets::ChangeCount + 4;
  constexpr std::size_t stampEnd = DataHeaderOffsets::LastUpdated + 8;
  constexpr std::size_t flag = DataHeaderOffsets::HeaderModified;
  static_assert(counterEnd <= DataHeaderOffsets::LastUpdated && stampEnd <= flag && flag < TableHeaderSize);
  return !differs(counterEnd, DataHeaderOffsets::LastUpdated) && !differs(stampEnd, flag) &&
         !differs(flag + 1, TableHeaderSize);
}

TCommitJournal* TDataTable::ChangeJournal() const {
  // An exclusive or private table has no slot: no one else reads it while
  // this process lives, and its flushes are its owner's to order. A mirror
  // has none either: it writes nothing here.
  if (InTrans || Slot == nullptr) return nullptr;
  return Owner.Journal.get();
}

void TDataTable::EndJournaledChange(bool filesSettled) {
  if (!ChangeJournaled) return;
  TCommitJournal& journal = *Owner.Journal;
  // Left full, the journal is rolled back by the next look for a dead
  // writer, this process's own included, once its lock is given back.
  ChangeJournaled = false;
  try {
    if (filesSettled) journal.Finish();
  } catch (...) {
    journal.End();
    throw;
  }
  journal.End();
}

std::exception_ptr TDataTable::RestoreFlushImage() {
  std::exception_ptr failure;
  for (const TSavedFile& saved : FlushImage) {
    try {
      for (const TSavedRange& range : saved.Ranges)
        saved.File->WriteAt(range.Offset, range.Bytes.data(), static_cast<std::int32_t>(range.Bytes.size()));
      saved.File->Seek(0, saved.OldSize);
      saved.File->Write(nullptr, 0);
      saved.File->Flush();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  return failure;
}

}  // namespace brisel
