#include "engine/cursor/keys/CursorBTree.h"

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"

namespace brisel {

TCursorBTree::TCursorBTree(TDataCursor& cursor) : Cursor(cursor) {}
TCursorBTree::~TCursorBTree() = default;

void TCursorBTree::CreateScratchPage() {
  Scratch = std::make_unique<TPage>(Cursor.Table()->IndexFile());
  Scratch->Clear(static_cast<std::int8_t>(Cursor.Keys().ActiveIndex()));
}

void TCursorBTree::FreeScratchPage() { Scratch.reset(); }

void TCursorBTree::PathDown() {
  if (Depth >= MaxDepth) Cursor.RaiseError(BRISEL_INDEXCORRUPT);
  ++Depth;
}

}  // namespace brisel
