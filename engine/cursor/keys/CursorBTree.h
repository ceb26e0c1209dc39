// The B+-trees of a table's indexes as the cursor works on them: fetching
// and freeing pages of the active index, the descent path of an insert or
// delete, the searches inside one page, inserting keys with page splits,
// removing keys with merges and page freeing, the per-entry key counts that
// give every key its ordinal, and the consistency check of a subtree. Also
// the cursor's copy of its current leaf (the scratch page) and the position
// in it.
//
// Every operation works on the cursor's active index (TCursorKeys). A tree
// of one page has a root leaf; pages of one level are linked both ways
// across parents; a branch entry holds the first key of its child, the
// child's page number and (unless the index keeps no key statistics) the
// number of keys below it.
//
//   cursor.Keys().SelectIndex(1);
//   if (cursor.BTree().KeyExists(key)) cursor.BTree().RaiseDuplicateKey();
//   cursor.BTree().AddKey(key, recordNo);      // under the table's write lock
//   cursor.BTree().RemoveKey(oldKey);          // 8965 when it is not there
//
// Fetched pages are pinned in the table's cache until ReleasePage; every
// operation here releases what it fetched on every path. A reading
// operation whose fetch reports that another process changed the table
// starts again from the root; inserts and deletes run under the table's
// write lock and read without that check.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/cursor/keys/CursorKeys.h"
#include "engine/storage/formats/IndexPage.h"

namespace brisel {

class TBufferClient;
class TCursorBTree;
class TCursorState;

// How a descent from the root ended.
enum class TDescent : std::uint8_t { Restart, Empty, Leaf };
class TRecordsBitmap;

// The active index and the cursor's place on it (its leaf copy, entry and
// ordinal), kept while an operation works through other indexes and put
// back afterwards, so that the cursor stays where it was.
class TIndexChoice {
 public:
  TIndexChoice();
  ~TIndexChoice();
  TIndexChoice(const TIndexChoice&) = delete;
  TIndexChoice& operator=(const TIndexChoice&) = delete;

  void Save(const TCursorKeys& keys, TCursorBTree& tree);
  void Restore(TCursorKeys& keys, TCursorBTree& tree) const;
  std::uint8_t Index() const { return Chosen; }

 private:
  std::uint8_t Chosen = 0;
  std::int32_t Leaf = 0;
  std::int32_t Sequence = 0;
  std::unique_ptr<TPage> Page;
  bool PageKept = false;
  // The scratch page was empty: put back by a clear to this layout, no copy
  // of it made.
  bool PageEmpty = false;
  TPageKeyLayout EmptyLayout;
};

// Saves the index choice on construction and restores it on destruction.
class TIndexChoiceScope {
 public:
  TIndexChoiceScope(TCursorKeys& keys, TCursorBTree& tree) : Keys(keys), Tree(tree) { Choice.Save(keys, tree); }
  ~TIndexChoiceScope() { Choice.Restore(Keys, Tree); }
  TIndexChoiceScope(const TIndexChoiceScope&) = delete;
  TIndexChoiceScope& operator=(const TIndexChoiceScope&) = delete;

 private:
  TCursorKeys& Keys;
  TCursorBTree& Tree;
  TIndexChoice Choice;
};

// A set of (key, record) entries summed up so that two sets can be compared
// without holding either: how many, and two sums of a 64-bit digest of each
// entry (a sum does not depend on the order the entries come in). The
// verification sums each index's entries once from the records, in record
// order, and once from the index's leaves, in key order: an entry one side
// has and the other lacks, or links elsewhere, leaves the two sums equal
// only by a chance of the order of one in 2^128.
struct TKeyTally {
  std::int64_t Count = 0;
  std::uint64_t SumA = 0;
  std::uint64_t SumB = 0;

  void Add(const std::uint8_t* key, std::int32_t size, std::int32_t recordNo);
  bool operator==(const TKeyTally&) const = default;
};

class TCursorBTree {
 public:
  static constexpr std::int32_t MaxDepth = 64;

  // client: whom the table's caches ask about change detection and read
  // ahead (the cursor).
  TCursorBTree(const TCursorState& state, TBufferClient& client, TCursorKeys& keys);
  ~TCursorBTree();
  TCursorBTree(const TCursorBTree&) = delete;
  TCursorBTree& operator=(const TCursorBTree&) = delete;

  // Whom the table's caches ask about change detection (the cursor).
  TBufferClient& BufferClient() const { return Client; }

  // --- the scratch page and the position in it

  // A standalone page of the open table's index file, for the current leaf.
  void CreateScratchPage();
  void FreeScratchPage();
  TPage* ScratchPage() const { return Scratch ? &*Scratch : nullptr; }
  // The scratch page := a copy of the leaf, unless it already is one that
  // nothing changed since (stepping along a leaf copies it once).
  void CopyLeafToScratch(const TPage& leaf);
  // The scratch page is still the copy of the cached leaf it was last
  // copied from: nothing changed a buffer of the index file (the scratch
  // page's own included) or dropped one since, so stepping inside it reads
  // what the leaf holds.
  bool ScratchIsCurrent() const;
  // The open table's index file.
  TIndexFile& IndexFile() const;

  std::int32_t LeafPosition() const { return Leaf; }
  void SetLeafPosition(std::int32_t value) { Leaf = value; }
  // The current key's ordinal in the active index (0 when none).
  std::int32_t SequenceNo() const { return Sequence; }
  void SetSequenceNo(std::int32_t value) { Sequence = value; }
  // The key of the current leaf entry (the scratch page at the leaf
  // position); nullptr when there is none.
  const std::uint8_t* GetCurrentKey() const;

  // --- pages of the active index

  // False, with page nullptr, when another process changed the table (the
  // caches were dropped): the caller starts again from the root.
  bool GetIndexPage(std::int32_t pageNo, TPage*& page);
  // A page of the full-text index (31), whatever index is active.
  bool GetTextPage(std::int32_t pageNo, TPage*& page);
  // Nothing for nullptr.
  void ReleasePage(TPage* page);
  // 0: the index is empty.
  std::int32_t GetRootPage() const;
  void SetRootPage(std::int32_t pageNo);
  // The first full-text parameter page; 0 when none.
  std::int32_t GetTextDataRoot() const;
  void SetTextDataRoot(std::int32_t pageNo);
  // True with the root pinned; false for an empty index, or with restart
  // set when the fetch found the table changed. 8965 for a root that is no
  // root or has no entry.
  bool FetchRootPage(TPage*& page, bool& restart);
  // The first full-text parameter page pinned; false when there is none.
  // 8965 when it is no parameter page.
  bool FetchTextDataRoot(TPage*& page);
  // The free page chain's head, or the page after the last when it is empty.
  std::int32_t GetNextFreeIndexPage() const;
  void SetNextFreeIndexPage(std::int32_t pageNo);
  // A pinned page from the free chain's head, or appended; cleared for the
  // active index (AllocTextPage: for index 31) and marked modified.
  TPage* AllocIndexPage();
  TPage* AllocTextPage();
  // Empties the page and puts it at the head of the free chain; the caller
  // still releases it.
  void FreeIndexPage(TPage& page);
  // The bytes of a page after its header.
  std::int32_t GetIndexPageDataSize() const;

  // --- reading descents

  // From the root to a leaf, taking at each page the entry that
  // choose(page, ordinal, position) picks (its answer: the key was found);
  // ends with the leaf pinned. Restart: a fetch found the table changed,
  // and nothing stays pinned.
  template <class TChoose>
  TDescent DescendToLeaf(TChoose&& choose, TPage*& leaf, std::int32_t& ordinal, std::int32_t& position, bool& found) {
    leaf = nullptr;
    found = false;
    bool restart = false;
    TPage* page = nullptr;
    if (!FetchRootPage(page, restart)) return restart ? TDescent::Restart : TDescent::Empty;
    for (std::int32_t depth = 1;; ++depth) {
      try {
        found = choose(*page, ordinal, position);
      } catch (...) {
        ReleasePage(page);
        throw;
      }
      if (page->IsLeaf()) {
        leaf = page;
        return TDescent::Leaf;
      }
      const std::int32_t child = page->GetEntryLink(position);
      ReleasePage(page);
      if (depth >= MaxDepth || child <= 0) RaiseIndexCorrupt();
      page = nullptr;
      if (!GetIndexPage(child, page)) return TDescent::Restart;
    }
  }
  // The ordinal of the first key not below lowKey, 0 when there is none;
  // false when a read found the table changed (start again).
  bool FirstOrdinalFrom(const std::uint8_t* lowKey, std::int32_t& ordinal);
  // The ordinal of the last key not above highKey, 0 when there is none;
  // false as above.
  bool LastOrdinalUpTo(const std::uint8_t* highKey, std::int32_t& ordinal);

  // --- descent path: level 1 is the root; at each level the page one level
  // up (0 at the root) and the entry position in this level's page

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

  // --- keys in the tree (callers hold the table's write lock for changes)

  void AddKey(const std::uint8_t* key, std::int32_t recordNo);
  // 8965 when the key is not in the index.
  void RemoveKey(const std::uint8_t* key);
  // Removes oldKey (8965 when missing), then adds newKey for recordNo.
  void ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNo);
  // Whether the whole key is in the index; no positioning.
  bool FindExactKey(const std::uint8_t* key);
  // The duplicate test before an insert into a unique index.
  bool KeyExists(const std::uint8_t* key) { return FindExactKey(key); }
  // The key is in the index, every branch entry on the way holds its
  // child's first key, and the leaf entry links recordNo.
  bool KeyPointsToRecord(const std::uint8_t* key, std::int32_t recordNo);
  // 9729 naming the active index ("Primary" for index 0).
  [[noreturn]] void RaiseDuplicateKey() const;
  bool IsUniqueIndex(std::uint8_t n) const;
  // The subtree of pageNo is sound: every page has entries, its first key
  // is expectedFirstKey (when given), leaves link records 1 .. the data
  // file's record count, every branch entry's child is sound with the
  // entry's key and count, and the keys below add up to expectedCount.
  // Without key statistics the counts are not compared. With leaves given,
  // the leaf entries are walked in key order: each key must lie above the
  // one before it (a key of a unique index, whose keys carry no record
  // number, strictly) and every entry is added to the tally; start a walk
  // with a fresh TLeafWalk.
  struct TLeafWalk {
    TKeyTally Tally;
    std::array<std::uint8_t, MaxIndexKeySize> LastKey{};
    bool HaveLast = false;
  };
  bool VerifyIndexPage(std::int32_t pageNo, const std::uint8_t* expectedFirstKey, std::int64_t expectedCount,
                       TLeafWalk* leaves = nullptr);
  // From position in the leaf page, includes the record of every key up to
  // and including highKey in bitmap, walking right through the leaves.
  // page and position end where the walk stopped (position past the last
  // key included); restart set, with page nullptr, when a fetch found the
  // table changed. The caller releases page.
  void AddKeysToBitmap(TPage*& page, TRecordsBitmap& bitmap, bool& restart, std::int32_t& position,
                       const std::uint8_t* highKey);

  // --- searches inside one page (entries from 1; each raises 8965 for a
  // page without entries). ordinal is the running ordinal of a descent: a
  // counting form adds the keys before the position it ends on.

  // Over the first length bytes. Leaf: true at an equal entry, else the
  // last entry below the key (1 when none). Branch: an equal entry, else
  // the last entry below (1 when none); never true.
  bool FindExactKeyInPage(const TPage& page, const std::uint8_t* key, std::int32_t length,
                          std::int32_t& position) const;
  // Branch: an equal entry, else the last below (1 when none). Leaf: true at
  // an equal entry; else with nearest the first entry above (the last when
  // all are below), without it the last below (1 when none).
  bool FindKeyInPageCounting(const TPage& page, const std::uint8_t* key, bool nearest, std::int32_t& ordinal,
                             std::int32_t& position) const;
  // Walks from entry 1 while the entries are not above highKey. Branch:
  // stops at an equal entry, else at the last entry below the key. Leaf:
  // true at an equal entry; else with nearest the first entry above it,
  // without it the last below. The page's last entry ends the walk where it
  // is; an entry above highKey ends it one entry back (never before 1).
  bool FindKeyInPageInRange(const TPage& page, const std::uint8_t* key, bool nearest, const std::uint8_t* highKey,
                            std::int32_t& ordinal, std::int32_t& position) const;
  // Walks entries adding their key counts to ordinal until the entry whose
  // subtree holds the wanted ordinal (the last entry at the latest); true
  // on a leaf whose entry has exactly that ordinal.
  bool FindOrdinalInPage(const TPage& page, std::int32_t wanted, std::int32_t& ordinal, std::int32_t& position) const;
  void FindFirstKeyInPage(const TPage& page, std::int32_t& ordinal, std::int32_t& position) const;
  // The last entry; on a descent from the root (the root gives the whole
  // ordinal of the tree's last key, the levels below add nothing).
  void FindLastKeyInPage(const TPage& page, std::int32_t& ordinal, std::int32_t& position) const;
  // Leaf: the first entry not below the key (the last when all are below).
  // Branch: an equal entry, else the last below (1 when none).
  void FindLowKeyInPage(const TPage& page, const std::uint8_t* key, std::int32_t& position) const;
  // Leaf: FindLowKeyInPage's answer, searched outward from entry near (a
  // key close to near's comes out in a few comparisons).
  std::int32_t FindLowKeyInLeafNear(const TPage& page, const std::uint8_t* key, std::int32_t near) const;
  void FindLowKeyInPageCounting(const TPage& page, const std::uint8_t* key, std::int32_t& ordinal,
                                std::int32_t& position) const;
  // The last entry not above the key (1 when all are above).
  void FindHighKeyInPage(const TPage& page, const std::uint8_t* key, std::int32_t& position) const;
  void FindHighKeyInPageCounting(const TPage& page, const std::uint8_t* key, std::int32_t& ordinal,
                                 std::int32_t& position) const;

  // --- the steps of insert and delete, at the path's current level

  // Inserts key after the level's recorded position with keyCount and link,
  // carries a new first key up, and splits the page when it is full
  // (making a new root above a split root). afterFillingEntry: the entry
  // the next inserts are expected under is the one before the new entry
  // (a split below kept the key just added in its old page), not the new
  // entry itself.
  void InsertPageEntry(TPage& page, const std::uint8_t* key, std::int32_t keyCount, std::int32_t link,
                       bool afterFillingEntry = false);
  // Moves the last n div 2 entries of oldPage to the empty newPage, linked
  // in after it (all but the first of three when filling is 1); a
  // compressed leaf then shifts entries until both fit. filledAtEnd: the
  // entry that filled oldPage is its last (keys coming in order), so
  // newPage is the half that fills on (TPage::SplitEntries). filling: the
  // entry the next inserts are expected under.
  void SplitPage(TPage& oldPage, TPage& newPage, bool filledAtEnd = false, std::int32_t filling = 0);
  // Removes the entry at the level's recorded position; an underfull
  // branch merges with or shares a sibling inside its parent, an empty
  // leaf (or branch) leaves the tree, a root with one entry gives way to
  // its child.
  void DeletePageEntry(TPage& page);
  // Appends page's entries to prior's.
  void MergeIntoPrior(TPage& page, TPage& prior);
  // Puts page's entries in front of next's.
  void MergeIntoNext(TPage& page, TPage& next);
  // Shares the entries of both pages out: prior keeps the first t - t div 2.
  void BalanceWithPrior(TPage& page, TPage& prior);
  // page keeps the first t div 2.
  void BalanceWithNext(TPage& page, TPage& next);
  // When the level's recorded position is 1: the parent entries above
  // take page's first key, as far up as the changed entry is the first.
  void UpdateParentKey(TPage& page);

  // --- filling an empty index at once

  // Builds the active index, which must be empty, from count keys of
  // KeySize() bytes each, back to back in keys in ascending key order
  // (equal keys in the order wanted), key i linking links[i]: the leaves
  // are filled one after another, then each level of branches above them,
  // every page as full as an insert leaves it before it splits. No descent
  // and no split. Under the table's write lock; the caller writes the
  // headers.
  void LoadSortedKeys(const std::uint8_t* keys, const std::int32_t* links, std::size_t count);

  // --- rebuilding after the index file was made anew

  // Frees the primary index's pages, makes it the default one on RecordID
  // and adds the key of every live record (the record count follows), and
  // installs the empty full-text definition; under the table's write lock,
  // flushed at the end.
  void ResetIndexDefinitions();
  // The primary index from every live record; the table's record count
  // becomes the number of them.
  void RebuildPrimaryIndex();

 private:
  [[noreturn]] void RaiseIndexCorrupt() const;
  // FirstOrdinalFrom (low) or LastOrdinalUpTo of bound.
  bool BoundOrdinal(const std::uint8_t* bound, bool low, std::int32_t& ordinal);
  // A pinned page fetched for an insert or delete: no change check.
  TPage& FetchForWrite(std::int32_t pageNo);
  // The same for the page one level up the path (GetPathPage); 8965 at the
  // root, which has none.
  TPage& FetchParentForWrite();
  // As FetchForWrite, for an insert's descent, which changes a branch's
  // key count and a leaf's entries from the new key's place on: each
  // noted (NoteEntries) before it changes, or the whole page (NoteWhole)
  // before a split. A page changed earlier in the transaction is then not
  // copied whole for the change's undo.
  TPage& FetchForParts(std::int32_t pageNo);
  // Notes the entries from first (1-based) to the last and the header of
  // a page fetched for parts, before they change.
  static void NoteEntries(TPage& page, std::int32_t first);
  static void NoteEntry(TPage& page, std::int32_t n);
  std::int8_t ActiveIndexNumber() const;
  std::int32_t KeySize() const;
  int Compare(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const;
  // The first entry whose key is not below key over length (count + 1 when
  // none); equal tells whether that entry equals it.
  std::int32_t LowerBound(const TPage& page, const std::uint8_t* key, std::int32_t length, bool& equal) const;
  void CheckHasEntries(const TPage& page) const;
  // From root down to the leaf where key belongs, recording the path and
  // counting the key in (adding) or out of every branch entry passed; the
  // pages below the root stay pinned by below.
  template <class TBelow>
  TPage& DescendForChange(TPage& root, const std::uint8_t* key, bool adding, TBelow& below);
  void InsertTreeKey(TPage& root, const std::uint8_t* key, std::int32_t recordNo);
  void DeleteTreeKey(TPage& root, const std::uint8_t* key);
  // An empty page leaves its level's chain and the tree: freed, and its
  // parent's entry removed.
  void RemoveEmptyPage(TPage& page);
  void HandleBranchUnderflow(TPage& page);
  // Entries of both pages in order into the merge buffer.
  void Gather(const TPage& first, const TPage& second);
  void Distribute(TPage& first, TPage& second, std::int32_t firstCount);
  // Moves the entries of a compressed leaf across a split until both
  // pages' encoded entries fit.
  void FitCompressedSplit(TPage& oldPage, TPage& newPage);
  void FreeIndexPages(std::int32_t pageNo);
  bool LookUpExact(const std::uint8_t* key, bool checkFirstKeys, const std::int32_t* recordNo);

  const TCursorState& State;
  TBufferClient& Client;
  TCursorKeys& Keys;
  // In place rather than on the heap, as a cursor of one query makes it
  // once; mutable because ScratchPage() hands it out from const callers as
  // a pointer would.
  mutable std::optional<TPage> Scratch;
  // The cached leaf the scratch page was last copied from, and its file's
  // buffer state count right after the copy.
  const TPage* ScratchSource = nullptr;
  std::uint64_t ScratchSourceState = 0;
  std::int32_t Leaf = 0;
  std::int32_t Sequence = 0;
  std::int32_t Depth = 1;
  std::array<std::int32_t, MaxDepth> PathPage{};
  std::array<std::int32_t, MaxDepth> PathPosition{};
  // A key carried up to the parents while the page that holds it changes.
  // This key and the next are written before they are read, so a new
  // cursor leaves them as they come.
  std::array<std::uint8_t, MaxIndexKeySize> CarriedKey;
  // The key a lookup expects as the first of the child it reads next.
  std::array<std::uint8_t, MaxIndexKeySize> ExpectedKey;
  // The entries of two pages being merged or shared out.
  std::vector<std::uint8_t> MergeBuffer;
};

}  // namespace brisel
