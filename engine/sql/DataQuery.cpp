#include "engine/sql/DataQuery.h"

#include <algorithm>

#include "engine/cursor/DataCursor.h"
#include "engine/sql/items/SourceTable.h"
#include "engine/storage/directory/DataDirectory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace brisel {

namespace {

// The query blocks this thread freed, kept for its next queries. A
// statement's queries are its top query and its few nested ones; under the
// address sanitizer a kept block stays poisoned, so that a use after its
// free is still reported.
class TQueryBlockCache {
 public:
  static constexpr std::uint32_t Capacity = 4;

  void* Take() {
    if (Count == 0) return nullptr;
    void* block = Blocks[--Count];
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, sizeof(TDataQuery));
#endif
    return block;
  }

  bool Keep(void* block) {
    if (Count == Capacity || Closed) return false;
    if (!DrainAtExit) {
      // The thread's own object, made at the first block kept, gives the
      // kept blocks back to the allocator as the thread ends.
      static thread_local TDrain drain;
      DrainAtExit = true;
    }
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(block, sizeof(TDataQuery));
#endif
    Blocks[Count++] = block;
    return true;
  }

 private:
  struct TDrain {
    TDrain() = default;
    TDrain(const TDrain&) = delete;
    TDrain& operator=(const TDrain&) = delete;
    ~TDrain();
  };

  void* Blocks[Capacity];
  std::uint32_t Count;
  bool DrainAtExit;
  // Set as the thread ends: a block freed after that goes to the allocator.
  bool Closed;
};

// Zero-initialised and trivially destructible, so that it can be read at
// any time of the thread's life, its end included.
thread_local TQueryBlockCache QueryBlocks;

TQueryBlockCache::TDrain::~TDrain() {
  QueryBlocks.Closed = true;
  while (void* block = QueryBlocks.Take()) ::operator delete(block);
}

}  // namespace

void* TDataQuery::operator new(std::size_t size) {
  if (size == sizeof(TDataQuery)) {
    if (void* block = QueryBlocks.Take()) return block;
  }
  return ::operator new(size);
}

void TDataQuery::operator delete(void* pointer, std::size_t size) noexcept {
  if (pointer == nullptr) return;
  if (size == sizeof(TDataQuery) && QueryBlocks.Keep(pointer)) return;
  ::operator delete(pointer);
}

TDataQuery::TDataQuery(TStatementContext& statement)
    : Statement(statement), Rows(*this), Analysis(*this), Preparation(*this), Runner(*this) {}

TDataQuery::~TDataQuery() {
  // A read scope holds locks of the tables that go now.
  while (Runner.HasReadScope()) Runner.EndReadScope();
  // Source tables go first: a join's filter lies on another table's cursor.
  // A local cursor of this query's own frees its filters as it goes, so the
  // joins leave them there: dropping each first would only work out that
  // cursor's record set once more.
  const auto ownTable = [this](const TSourceTable* table) {
    return std::any_of(Sources.SourceTables.begin(), Sources.SourceTables.end(),
                       [table](const std::unique_ptr<TSourceTable>& own) { return own.get() == table; });
  };
  for (const auto& table : Sources.SourceTables) {
    for (const auto& join : table->Joins) {
      const TSourceTable& joined = *join->Joined;
      if (join->Filter != nullptr && joined.Directory != nullptr && !joined.Directory->IsRemote() &&
          ownTable(&joined))
        join->Filter = nullptr;
    }
  }
  Sources.SourceTables.clear();
  Sources.FunctionTables.clear();
  ReleaseResult();
}

TDataQuery& TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> query) {
  SubQueries.push_back(std::move(query));
  return *SubQueries.back();
}

TDataQuery& TDataQuery::AddSetQuery(std::unique_ptr<TDataQuery> query) {
  SetQueries.push_back(std::move(query));
  return *SetQueries.back();
}

}  // namespace brisel
