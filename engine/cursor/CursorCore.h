// The peers that the parts of a table cursor which move over and change its
// records all work through: the cursor's own state and synchronisation,
// and its fields, buffers, keys and B-tree parts. The cursor makes one and
// hands it to the navigation, reading, writing and filter parts, which take
// the six as their own members:
//
//   TCursorNavigation navigation(core, filters, reading, range);
//   ... Keys.ActiveIndex() ... Tree.ReleasePage(leaf) ...
#pragma once

namespace brisel {

class TCursorBTree;
class TCursorBuffers;
class TCursorFields;
class TCursorKeys;
class TCursorState;
class TCursorSync;

struct TCursorCore {
  TCursorState& State;
  TCursorSync& Sync;
  TCursorFields& Fields;
  TCursorBuffers& Buffers;
  TCursorKeys& Keys;
  TCursorBTree& Tree;
};

}  // namespace brisel
