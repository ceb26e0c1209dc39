#include "engine/components/BriselReadBatch.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/components/BriselDataSet.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/locks/DataDirectoryLocks.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// Where a cursor's table stands in the lock order: its lock file and slot;
// a table without a slot holds nothing and comes first.
std::pair<std::string, std::int32_t> LockOrder(const TBriselDataSet* dataSet) {
  const TDataTable* table = dataSet->Cursor()->Table();
  const TDataTableLocks* slot = table != nullptr ? table->TableLocks() : nullptr;
  if (slot == nullptr) return {std::string(), 0};
  return {slot->DirectoryLocks().LockFileName(), slot->SlotNumber()};
}

}  // namespace

TBriselReadBatch::TBriselReadBatch(std::initializer_list<TBriselDataSet*> dataSets, std::int32_t stretchRows)
    : Stretch(std::max(1, stretchRows)) {
  for (TBriselDataSet* dataSet : dataSets)
    if (dataSet != nullptr && dataSet->Cursor() != nullptr) DataSets.push_back({dataSet, dataSet->Cursor()});
  std::stable_sort(DataSets.begin(), DataSets.end(),
                   [](const THeld& a, const THeld& b) { return LockOrder(a.DataSet) < LockOrder(b.DataSet); });
  Take();
}

void TBriselReadBatch::Step() {
  if (IsHeld && ++Rows < Stretch) return;
  Release();
  Take();
}

void TBriselReadBatch::Take() {
  Rows = 0;
  for (int attempt = 0;; ++attempt) {
    std::size_t taken = 0;
    try {
      for (; taken < DataSets.size(); ++taken) DataSets[taken].Cursor->BeginReadHold();
      IsHeld = true;
      return;
    } catch (const EBriselEngineError&) {
      // A commit whose process died after the first holds were taken is put
      // back only under the database write lock, which they keep out: they
      // go, and the next attempt finds it put back.
      const bool retry = attempt == 0 && taken > 0;
      while (taken > 0) DataSets[--taken].Cursor->EndReadHold();
      if (!retry) throw;
    }
  }
}

void TBriselReadBatch::Release() noexcept {
  if (!IsHeld) return;
  IsHeld = false;
  // A dataset closed meanwhile gave its hold back with its cursor.
  for (auto held = DataSets.rbegin(); held != DataSets.rend(); ++held)
    if (held->DataSet->Cursor() == held->Cursor) held->Cursor->EndReadHold();
}

}  // namespace brisel
