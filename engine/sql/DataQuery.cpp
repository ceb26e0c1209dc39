#include "engine/sql/DataQuery.h"

#include <algorithm>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define BRISEL_QUERY_BLOCK_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRISEL_QUERY_BLOCK_POISON 1
#endif
#endif
#ifdef BRISEL_QUERY_BLOCK_POISON
#include <sanitizer/asan_interface.h>
#endif

#include "engine/cursor/DataCursor.h"
#include "engine/sql/items/SourceTable.h"
#include "engine/storage/directory/DataDirectory.h"

namespace brisel {

namespace {

// A kept block is poisoned while it waits under the address sanitizer, so
// that a use of a freed query still shows.
void PoisonBlock(void* block, std::size_t size, bool poisoned) {
#ifdef BRISEL_QUERY_BLOCK_POISON
  if (poisoned) {
    __asan_poison_memory_region(block, size);
  } else {
    __asan_unpoison_memory_region(block, size);
  }
#else
  (void)block;
  (void)size;
  (void)poisoned;
#endif
}

// The block of the last query freed on this thread, for the next query
// made on it. A query freed after the thread's end has begun (a static
// statement's) goes straight back to the allocator.
struct TSpareQueryBlock {
  void* Block = nullptr;
  std::size_t Size = 0;
  bool Ended = false;
  ~TSpareQueryBlock() {
    if (Block != nullptr) PoisonBlock(Block, Size, false);
    ::operator delete(Block);
    Block = nullptr;
    Ended = true;
  }
};

thread_local TSpareQueryBlock SpareQuery;

}  // namespace

void* TDataQuery::operator new(std::size_t size) {
  TSpareQueryBlock& spare = SpareQuery;
  if (spare.Block != nullptr && spare.Size == size) {
    void* block = spare.Block;
    spare.Block = nullptr;
    PoisonBlock(block, size, false);
    return block;
  }
  return ::operator new(size);
}

void TDataQuery::operator delete(void* block, std::size_t size) noexcept {
  TSpareQueryBlock& spare = SpareQuery;
  if (block != nullptr && spare.Block == nullptr && !spare.Ended) {
    PoisonBlock(block, size, true);
    spare.Block = block;
    spare.Size = size;
    return;
  }
  ::operator delete(block);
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
