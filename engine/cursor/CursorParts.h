// The parts a table cursor is built from, made and owned together by
// TDataCursor. Only the front class's own sources include this; callers
// reach a part through the front's accessors (Fields(), Buffers() ...).
//
// The parts are members in the order of their construction. A part is
// handed references to the peers it uses, and a reference may name a
// peer declared after it (the peers of a cycle, such as keys and B-tree):
// no part uses a peer before the cursor is fully made.
#pragma once

#include "engine/cursor/LocalCursor.h"
#include "engine/cursor/alter/CursorAlter.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterOptimizer.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorIndexes.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/cursor/navigation/CursorRange.h"
#include "engine/cursor/navigation/CursorReading.h"
#include "engine/cursor/ranges/CursorKeyRanges.h"
#include "engine/cursor/rebuild/CursorRebuild.h"
#include "engine/cursor/repair/CursorRepair.h"
#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/cursor/upgrade/CursorUpgrade.h"
#include "engine/cursor/writing/CursorWriting.h"

namespace brisel {

class TDataCursor;

struct TCursorParts {
  explicit TCursorParts(TDataCursor& cursor);
  TCursorParts(const TCursorParts&) = delete;
  TCursorParts& operator=(const TCursorParts&) = delete;

  // The peers that navigation, reading, writing and the filters share.
  const TCursorCore Core;
  TCursorFields Fields;
  TCursorBuffers Buffers;
  TCursorKeys Keys;
  TCursorBTree BTree;
  TCursorDefinitions Definitions;
  TCursorNavigation Navigation;
  TCursorReading Reading;
  TCursorRange Range;
  TCursorIndexes Indexes;
  TCursorKeyRanges KeyRanges;
  TCursorWriting Writing;
  TCursorTextIndex TextIndex;
  TCursorBlobs Blobs;
  TCursorFilters Filters;
  TCursorOptimizer Optimizer;
  TCursorRebuild Rebuild;
  TCursorRepair Repair;
  TCursorTransfer Transfer;
  TCursorAlter Alter;
  TCursorUpgrade Upgrade;
  // The half a cursor on a table of this process hands its operations to.
  TLocalCursor Local;
};

}  // namespace brisel
