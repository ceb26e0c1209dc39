// The cursor's place in the B-tree of its active index: the descent path
// of an insert or delete, the copy of the current leaf page and the
// position in it.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/storage/formats/IndexPage.h"

namespace brisel {

class TDataCursor;

class TCursorBTree {
 public:
  static constexpr std::int32_t MaxDepth = 64;

  explicit TCursorBTree(TDataCursor& cursor);
  ~TCursorBTree();
  TCursorBTree(const TCursorBTree&) = delete;
  TCursorBTree& operator=(const TCursorBTree&) = delete;

  // A standalone page of the open table's index file, for the current leaf.
  void CreateScratchPage();
  void FreeScratchPage();
  TPage* ScratchPage() const { return Scratch.get(); }

  std::int32_t LeafPosition() const { return Leaf; }
  void SetLeafPosition(std::int32_t value) { Leaf = value; }
  // The current key's ordinal in the active index (0 when none).
  std::int32_t SequenceNo() const { return Sequence; }
  void SetSequenceNo(std::int32_t value) { Sequence = value; }

  // --- descent path: level 1 is the root

  std::int32_t PathDepth() const { return Depth; }
  std::int32_t GetPathPage() const { return PathPage[static_cast<std::size_t>(Depth - 1)]; }
  void SetPathPage(std::int32_t page) { PathPage[static_cast<std::size_t>(Depth - 1)] = page; }
  std::int32_t GetPathPosition() const { return PathPosition[static_cast<std::size_t>(Depth - 1)]; }
  void SetPathPosition(std::int32_t position) { PathPosition[static_cast<std::size_t>(Depth - 1)] = position; }
  void ClearPathPages() { PathPage.fill(0); }
  void ClearPathPositions() { PathPosition.fill(0); }
  // One level down; 8965 below MaxDepth.
  void PathDown();
  // One level up, never above the root.
  void PathUp() {
    if (Depth > 1) --Depth;
  }
  void SetPathDepth(std::int32_t depth) { Depth = depth; }

 private:
  TDataCursor& Cursor;
  std::unique_ptr<TPage> Scratch;
  std::int32_t Leaf = 0;
  std::int32_t Sequence = 0;
  std::int32_t Depth = 1;
  std::array<std::int32_t, MaxDepth> PathPage{};
  std::array<std::int32_t, MaxDepth> PathPosition{};
};

}  // namespace brisel
