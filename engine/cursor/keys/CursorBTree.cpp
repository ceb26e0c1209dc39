#include "engine/cursor/keys/CursorBTree.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/CursorState.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/RecordsBitmap.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {
namespace {

// A page pinned for the length of a scope: released on every path.
class TPinnedPage {
 public:
  TPinnedPage(TCursorBTree& tree, TPage* page) : Tree(tree), Page(page) {}
  ~TPinnedPage() { Tree.ReleasePage(Page); }
  TPinnedPage(const TPinnedPage&) = delete;
  TPinnedPage& operator=(const TPinnedPage&) = delete;

  TPage* operator->() const { return Page; }
  TPage& operator*() const { return *Page; }
  explicit operator bool() const { return Page != nullptr; }
  // Releases the page held and holds page instead.
  void Reset(TPage* page) {
    Tree.ReleasePage(Page);
    Page = page;
  }

 private:
  TCursorBTree& Tree;
  TPage* Page;
};

bool IsRootType(std::uint8_t type) { return type == PageTypes::RootBranch || type == PageTypes::RootLeaf; }

std::int32_t EntrySize(const TPage& page) { return page.Layout().KeySize + PageEntryOverhead; }

std::int32_t TotalKeys(const TPage& page) { return static_cast<std::int32_t>(page.GetTotalKeyCount()); }

}  // namespace

TIndexChoice::TIndexChoice() = default;
TIndexChoice::~TIndexChoice() = default;

void TIndexChoice::Save(const TCursorKeys& keys, TCursorBTree& tree) {
  Chosen = keys.ActiveIndex();
  Leaf = tree.LeafPosition();
  Sequence = tree.SequenceNo();
  const TPage* scratch = tree.ScratchPage();
  PageKept = scratch != nullptr;
  if (!PageKept) return;
  // The optimizer keeps the choice of a cursor just opened, mostly in record
  // order: an empty page is noted, not copied.
  PageEmpty = scratch->Blank();
  if (PageEmpty) {
    EmptyLayout = scratch->Layout();
    return;
  }
  if (!Page) Page = std::make_unique<TPage>(tree.IndexFile());
  Page->Assign(*scratch);
}

void TIndexChoice::Restore(TCursorKeys& keys, TCursorBTree& tree) const {
  keys.SelectIndex(Chosen);
  if (TPage* scratch = tree.ScratchPage(); PageKept && scratch != nullptr) {
    if (!PageEmpty) {
      scratch->Assign(*Page);
    } else if (!scratch->Blank() || scratch->Layout() != EmptyLayout) {
      scratch->Clear(static_cast<std::int8_t>(Chosen));
      scratch->SetBlockNumber(0);
      scratch->SetLayout(EmptyLayout);
    }
  }
  tree.SetLeafPosition(Leaf);
  tree.SetSequenceNo(Sequence);
}

TCursorBTree::TCursorBTree(const TCursorState& state, TBufferClient& client, TCursorKeys& keys)
    : State(state), Client(client), Keys(keys) {}
TCursorBTree::~TCursorBTree() = default;

// ---------------------------------------------------------------------------
// The scratch page

void TCursorBTree::CreateScratchPage() {
  Scratch.emplace(State.Table()->IndexFile());
  Scratch->Clear(ActiveIndexNumber());
  // Made with the room of a whole page, but a copy sizes it to the leaf it
  // takes: without that room the first copy zeroes no bytes it does not copy.
  Scratch->TrimCapacity();
  ScratchSource = nullptr;
}

void TCursorBTree::FreeScratchPage() {
  Scratch.reset();
  ScratchSource = nullptr;
}

void TCursorBTree::CopyLeafToScratch(const TPage& leaf) {
  // Every change to either page, and every buffer leaving the cache, moves
  // the index file's count on: an equal count means both pages hold what
  // they held after the last copy. The block number guards against the
  // leaf's buffer having been taken for another block in between.
  TBufferedFile& file = leaf.Owner();
  if (ScratchSource == &leaf && ScratchSourceState == file.BufferStateCount() && &Scratch->Owner() == &file &&
      Scratch->BlockNumber() == leaf.BlockNumber())
    return;
  Scratch->Assign(leaf);
  ScratchSource = &leaf;
  ScratchSourceState = file.BufferStateCount();
}

bool TCursorBTree::ScratchIsCurrent() const {
  if (!Scratch || ScratchSource == nullptr || State.Table() == nullptr) return false;
  const TBufferedFile& file = IndexFile();
  return &Scratch->Owner() == &file && ScratchSourceState == file.BufferStateCount();
}

TIndexFile& TCursorBTree::IndexFile() const { return State.Table()->IndexFile(); }

const std::uint8_t* TCursorBTree::GetCurrentKey() const {
  if (!Scratch || Leaf < 1 || Leaf > Scratch->GetKeyCount()) return nullptr;
  return Scratch->GetKeyPtr(Leaf);
}

// ---------------------------------------------------------------------------
// Pages

std::int8_t TCursorBTree::ActiveIndexNumber() const { return static_cast<std::int8_t>(Keys.ActiveIndex()); }

std::int32_t TCursorBTree::KeySize() const { return Keys.KeySize(); }

int TCursorBTree::Compare(const std::uint8_t* a, const std::uint8_t* b, std::int32_t length) const {
  return Keys.CompareKeys(a, b, length);
}

bool TCursorBTree::GetIndexPage(std::int32_t pageNo, TPage*& page) {
  TBuffer* buffer = nullptr;
  const bool fetched = State.Table()->GetIndexPage(&Client, ActiveIndexNumber(), buffer, pageNo);
  page = static_cast<TPage*>(buffer);
  return fetched;
}

bool TCursorBTree::GetTextPage(std::int32_t pageNo, TPage*& page) {
  TBuffer* buffer = nullptr;
  const bool fetched = State.Table()->GetIndexPage(&Client, TextIndexNumber, buffer, pageNo);
  page = static_cast<TPage*>(buffer);
  return fetched;
}

void TCursorBTree::ReleasePage(TPage* page) {
  if (page != nullptr) State.Table()->ReleaseIndexPage(page);
}

TPage& TCursorBTree::FetchParentForWrite() {
  const std::int32_t parentNo = GetPathPage();
  if (parentNo == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
  return FetchForWrite(parentNo);
}

TPage& TCursorBTree::FetchForWrite(std::int32_t pageNo) {
  // Without a client the cache asks no one whether the table changed: the
  // write lock that inserts and deletes run under has settled that.
  TBuffer* buffer = nullptr;
  if (!State.Table()->GetIndexPage(nullptr, ActiveIndexNumber(), buffer, pageNo) || buffer == nullptr)
    State.RaiseError(BRISEL_INDEXCORRUPT);
  return static_cast<TPage&>(*buffer);
}

TPage& TCursorBTree::FetchForParts(std::int32_t pageNo) {
  TBuffer* buffer = nullptr;
  if (!State.Table()->IndexFile().GetBufferForParts(nullptr, ActiveIndexNumber(), pageNo, buffer) || buffer == nullptr)
    State.RaiseError(BRISEL_INDEXCORRUPT);
  return static_cast<TPage&>(*buffer);
}

void TCursorBTree::NoteEntries(TPage& page, std::int32_t first) {
  const std::int32_t from = (std::max(first, 1) - 1) * EntrySize(page);
  page.Owner().NotePart(page, from, page.Size() - from);
}

void TCursorBTree::NoteEntry(TPage& page, std::int32_t n) {
  page.Owner().NotePart(page, (n - 1) * EntrySize(page), EntrySize(page));
}

std::int32_t TCursorBTree::GetRootPage() const { return State.Table()->GetIndexRootPage(Keys.ActiveIndex()); }

void TCursorBTree::SetRootPage(std::int32_t pageNo) { State.Table()->SetIndexRootPage(Keys.ActiveIndex(), pageNo); }

std::int32_t TCursorBTree::GetTextDataRoot() const {
  return State.Table()->IndexFile().GetDataRootPage(TextIndexNumber);
}

void TCursorBTree::SetTextDataRoot(std::int32_t pageNo) {
  State.Table()->IndexFile().SetDataRootPage(TextIndexNumber, pageNo);
}

bool TCursorBTree::FetchRootPage(TPage*& page, bool& restart) {
  page = nullptr;
  restart = false;
  const std::int32_t root = GetRootPage();
  if (root == 0) return false;
  if (!GetIndexPage(root, page)) {
    restart = true;
    page = nullptr;
    return false;
  }
  if (!IsRootType(page->GetPageType()) || page->GetKeyCount() == 0) {
    ReleasePage(page);
    page = nullptr;
    State.RaiseError(BRISEL_INDEXCORRUPT);
  }
  return true;
}

bool TCursorBTree::FetchTextDataRoot(TPage*& page) {
  page = nullptr;
  const std::int32_t root = GetTextDataRoot();
  if (root == 0) return false;
  while (!GetTextPage(root, page)) {}
  if (page->GetPageType() != PageTypes::TextParameters) {
    ReleasePage(page);
    page = nullptr;
    State.RaiseError(BRISEL_INDEXCORRUPT);
  }
  return true;
}

std::int32_t TCursorBTree::GetNextFreeIndexPage() const { return State.Table()->IndexFile().GetNextFreePage(); }

void TCursorBTree::SetNextFreeIndexPage(std::int32_t pageNo) { State.Table()->IndexFile().SetNextFreePage(pageNo); }

namespace {

TPage* AllocPage(const TCursorState& state, std::int8_t indexNumber) {
  TIndexFile& file = state.Table()->IndexFile();
  TBuffer* buffer = nullptr;
  if (!state.Table()->GetIndexPage(nullptr, indexNumber, buffer, file.GetNextFreePage()) || buffer == nullptr)
    state.RaiseError(BRISEL_INDEXCORRUPT);
  auto* page = static_cast<TPage*>(buffer);
  // An appended page links nothing, so an empty chain stays empty.
  file.SetNextFreePage(page->GetNextPage());
  page->Clear(indexNumber);
  // Cleared means clean; a new page that is never written back would be
  // read from beyond the end of the file.
  page->MarkDirty();
  return page;
}

}  // namespace

TPage* TCursorBTree::AllocIndexPage() { return AllocPage(State, ActiveIndexNumber()); }

TPage* TCursorBTree::AllocTextPage() { return AllocPage(State, TextIndexNumber); }

void TCursorBTree::FreeIndexPage(TPage& page) {
  TIndexFile& file = State.Table()->IndexFile();
  const std::int32_t head = file.GetNextFreePage();
  page.SetNextPage(head == file.GetBlockCount() + 1 ? 0 : head);
  page.SetKeyCount(0);
  page.MarkDirty();
  file.SetNextFreePage(page.BlockNumber());
}

std::int32_t TCursorBTree::GetIndexPageDataSize() const { return State.Table()->GetIndexPageSize() - PageHeaderSize; }

void TCursorBTree::RaiseIndexCorrupt() const { State.RaiseError(BRISEL_INDEXCORRUPT); }

bool TCursorBTree::FirstOrdinalFrom(const std::uint8_t* lowKey, std::int32_t& ordinal) {
  return BoundOrdinal(lowKey, true, ordinal);
}

bool TCursorBTree::LastOrdinalUpTo(const std::uint8_t* highKey, std::int32_t& ordinal) {
  return BoundOrdinal(highKey, false, ordinal);
}

bool TCursorBTree::BoundOrdinal(const std::uint8_t* bound, bool low, std::int32_t& ordinal) {
  TPage* leaf = nullptr;
  std::int32_t counted = 1;
  std::int32_t position = 0;
  bool found = false;
  const auto byBound = [this, bound, low](const TPage& page, std::int32_t& o, std::int32_t& p) {
    if (low)
      FindLowKeyInPageCounting(page, bound, o, p);
    else
      FindHighKeyInPageCounting(page, bound, o, p);
    return false;
  };
  const TDescent descent = DescendToLeaf(byBound, leaf, counted, position, found);
  if (descent == TDescent::Restart) return false;
  ordinal = 0;
  if (descent == TDescent::Empty) return true;
  const TCursorKeys& keys = Keys;
  const std::int32_t size = keys.KeySize();
  // Whether key lies on the bound's side: not below a low bound, not above
  // a high one.
  const auto inside = [&](const std::uint8_t* key) {
    const int order = keys.CompareKeys(key, bound, size);
    return low ? order >= 0 : order <= 0;
  };
  if (inside(leaf->GetKeyPtr(position))) {
    ordinal = counted;
    ReleasePage(leaf);
    return true;
  }
  // Every key of this leaf is outside the bound: the first key inside it
  // can only be the nearest key of the neighbouring leaf (the next one's
  // first for a low bound, the prior one's last for a high one).
  const std::int32_t neighbour = low ? leaf->GetNextPage() : leaf->GetPriorPage();
  ReleasePage(leaf);
  if (neighbour == 0) return true;
  TPage* page = nullptr;
  if (!GetIndexPage(neighbour, page)) return false;
  const std::int32_t count = page->GetKeyCount();
  if (count > 0 && inside(page->GetKeyPtr(low ? 1 : count))) ordinal = low ? counted + 1 : counted - 1;
  ReleasePage(page);
  return true;
}

void TCursorBTree::PathDown() {
  if (Depth >= MaxDepth) State.RaiseError(BRISEL_INDEXCORRUPT);
  ++Depth;
}

// ---------------------------------------------------------------------------
// Searches inside one page

void TCursorBTree::CheckHasEntries(const TPage& page) const {
  if (page.GetKeyCount() == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
}

std::int32_t TCursorBTree::LowerBound(const TPage& page, const std::uint8_t* key, std::int32_t length,
                                      bool& equal) const {
  // Entries lie at a fixed distance: the search reads keys in place.
  const TCursorKeys& keys = Keys;
  const std::uint8_t* first = page.GetKeyPtr(1);
  const std::int32_t stride = EntrySize(page);
  std::int32_t low = 1;
  std::int32_t high = page.GetKeyCount();
  while (low <= high) {
    const std::int32_t middle = (low + high) / 2;
    const int c = keys.CompareKeys(first + static_cast<std::ptrdiff_t>(middle - 1) * stride, key, length);
    if (c < 0) {
      low = middle + 1;
    } else if (c > 0) {
      high = middle - 1;
    } else {
      equal = true;
      return middle;
    }
  }
  equal = false;
  return low;
}

bool TCursorBTree::FindExactKeyInPage(const TPage& page, const std::uint8_t* key, std::int32_t length,
                                      std::int32_t& position) const {
  CheckHasEntries(page);
  bool equal = false;
  const std::int32_t bound = LowerBound(page, key, length, equal);
  if (equal) {
    position = bound;
    return page.IsLeaf();
  }
  position = std::max(1, bound - 1);
  return false;
}

bool TCursorBTree::FindKeyInPageCounting(const TPage& page, const std::uint8_t* key, bool nearest,
                                         std::int32_t& ordinal, std::int32_t& position) const {
  CheckHasEntries(page);
  bool equal = false;
  const std::int32_t bound = LowerBound(page, key, KeySize(), equal);
  if (equal)
    position = bound;
  else if (page.IsLeaf() && nearest)
    position = std::min<std::int32_t>(bound, page.GetKeyCount());
  else
    position = std::max(1, bound - 1);
  ordinal += static_cast<std::int32_t>(page.CountKeysBefore(position));
  return equal && page.IsLeaf();
}

bool TCursorBTree::FindKeyInPageInRange(const TPage& page, const std::uint8_t* key, bool nearest,
                                        const std::uint8_t* highKey, std::int32_t& ordinal,
                                        std::int32_t& position) const {
  CheckHasEntries(page);
  const std::int32_t size = KeySize();
  const std::int32_t count = page.GetKeyCount();
  std::int32_t at = 1;
  bool found = false;
  for (;;) {
    const std::uint8_t* entry = page.GetKeyPtr(at);
    if (Compare(entry, highKey, size) > 0) {
      at = std::max(1, at - 1);
      break;
    }
    const int c = Compare(entry, key, size);
    if (c == 0) {
      found = page.IsLeaf();
      break;
    }
    if (c > 0) {
      if (!(page.IsLeaf() && nearest)) at = std::max(1, at - 1);
      break;
    }
    if (at == count) break;
    ++at;
  }
  position = at;
  ordinal += static_cast<std::int32_t>(page.CountKeysBefore(at));
  return found;
}

bool TCursorBTree::FindOrdinalInPage(const TPage& page, std::int32_t wanted, std::int32_t& ordinal,
                                     std::int32_t& position) const {
  CheckHasEntries(page);
  const std::int32_t count = page.GetKeyCount();
  std::int32_t at = 1;
  while (at < count && ordinal + page.GetEntryKeyCount(at) <= wanted) {
    ordinal += page.GetEntryKeyCount(at);
    ++at;
  }
  position = at;
  return page.IsLeaf() && ordinal == wanted;
}

void TCursorBTree::FindFirstKeyInPage(const TPage& page, std::int32_t&, std::int32_t& position) const {
  CheckHasEntries(page);
  position = 1;
}

void TCursorBTree::FindLastKeyInPage(const TPage& page, std::int32_t& ordinal, std::int32_t& position) const {
  CheckHasEntries(page);
  position = page.GetKeyCount();
  // The last key's ordinal is the number of keys in the tree, which the
  // root's entries add up to: the levels below add nothing to it, and a
  // branch of hundreds of entries is not summed. Without key statistics
  // the counts on the path are all there is.
  if (page.Layout().NoKeyStatistics)
    ordinal += static_cast<std::int32_t>(page.CountKeysBefore(position));
  else if (IsRootType(page.GetPageType()))
    ordinal += TotalKeys(page) - 1;
}

void TCursorBTree::FindLowKeyInPage(const TPage& page, const std::uint8_t* key, std::int32_t& position) const {
  CheckHasEntries(page);
  bool equal = false;
  const std::int32_t bound = LowerBound(page, key, KeySize(), equal);
  if (page.IsLeaf())
    position = std::min<std::int32_t>(bound, page.GetKeyCount());
  else
    position = equal ? bound : std::max(1, bound - 1);
}

std::int32_t TCursorBTree::FindLowKeyInLeafNear(const TPage& page, const std::uint8_t* key, std::int32_t near) const {
  CheckHasEntries(page);
  const TCursorKeys& keys = Keys;
  const std::int32_t length = KeySize();
  const std::uint8_t* first = page.GetKeyPtr(1);
  const std::int32_t stride = EntrySize(page);
  const std::int32_t count = page.GetKeyCount();
  const auto below = [&](std::int32_t n) {
    return keys.CompareKeys(first + static_cast<std::ptrdiff_t>(n - 1) * stride, key, length) < 0;
  };
  // Entries up to low are below the key, entry high is not (count + 1:
  // none is): steps of doubling length away from near bracket the answer,
  // halving closes in on it.
  near = std::clamp(near, 1, count);
  std::int32_t low = 0;
  std::int32_t high = count + 1;
  if (below(near)) {
    low = near;
    for (std::int32_t step = 1; low + step <= count; step *= 2) {
      if (!below(low + step)) {
        high = low + step;
        break;
      }
      low += step;
    }
  } else {
    high = near;
    for (std::int32_t step = 1; high - step >= 1; step *= 2) {
      if (below(high - step)) {
        low = high - step;
        break;
      }
      high -= step;
    }
  }
  while (high - low > 1) {
    const std::int32_t middle = low + (high - low) / 2;
    if (below(middle))
      low = middle;
    else
      high = middle;
  }
  return std::min(high, count);
}

void TCursorBTree::FindLowKeyInPageCounting(const TPage& page, const std::uint8_t* key, std::int32_t& ordinal,
                                            std::int32_t& position) const {
  FindLowKeyInPage(page, key, position);
  ordinal += static_cast<std::int32_t>(page.CountKeysBefore(position));
}

void TCursorBTree::FindHighKeyInPage(const TPage& page, const std::uint8_t* key, std::int32_t& position) const {
  CheckHasEntries(page);
  bool equal = false;
  const std::int32_t bound = LowerBound(page, key, KeySize(), equal);
  position = equal ? bound : std::max(1, bound - 1);
}

void TCursorBTree::FindHighKeyInPageCounting(const TPage& page, const std::uint8_t* key, std::int32_t& ordinal,
                                             std::int32_t& position) const {
  FindHighKeyInPage(page, key, position);
  ordinal += static_cast<std::int32_t>(page.CountKeysBefore(position));
}

// ---------------------------------------------------------------------------
// Lookups

bool TCursorBTree::LookUpExact(const std::uint8_t* key, bool checkFirstKeys, const std::int32_t* recordNo) {
  const std::int32_t size = KeySize();
  for (;;) {
    TPage* root = nullptr;
    bool restart = false;
    if (!FetchRootPage(root, restart)) {
      if (restart) continue;
      return false;
    }
    TPinnedPage page(*this, root);
    bool expecting = false;
    // A damaged link back up the tree would have the descent go round for
    // ever.
    for (std::int32_t depth = 0;; ++depth) {
      if (depth >= MaxDepth) State.RaiseError(BRISEL_INDEXCORRUPT);
      if (checkFirstKeys && expecting &&
          (page->GetKeyCount() == 0 || std::memcmp(page->GetKeyPtr(1), ExpectedKey.data(), size) != 0))
        return false;
      std::int32_t position = 0;
      const bool found = FindExactKeyInPage(*page, key, size, position);
      if (page->IsLeaf()) return found && (recordNo == nullptr || page->GetEntryLink(position) == *recordNo);
      if (!page->IsBranch()) State.RaiseError(BRISEL_INDEXCORRUPT);
      if (checkFirstKeys) {
        std::memcpy(ExpectedKey.data(), page->GetKeyPtr(position), static_cast<std::size_t>(size));
        expecting = true;
      }
      const std::int32_t child = page->GetEntryLink(position);
      page.Reset(nullptr);
      TPage* next = nullptr;
      if (!GetIndexPage(child, next)) break;
      page.Reset(next);
    }
  }
}

bool TCursorBTree::FindExactKey(const std::uint8_t* key) { return LookUpExact(key, false, nullptr); }

bool TCursorBTree::KeyPointsToRecord(const std::uint8_t* key, std::int32_t recordNo) {
  return LookUpExact(key, true, &recordNo);
}

void TCursorBTree::RaiseDuplicateKey() const {
  // The primary index's definition holds no name.
  const std::string name = Keys.ActiveIndex() == 0 ? std::string("Primary") : Keys.IndexName();
  State.RaiseError(BRISEL_KEYVIOL, {.IndexName = name});
}

bool TCursorBTree::IsUniqueIndex(std::uint8_t n) const { return State.Table()->GetIndexDef(n).Unique; }

// ---------------------------------------------------------------------------
// Insert

void TCursorBTree::AddKey(const std::uint8_t* key, std::int32_t recordNo) {
  const std::int32_t rootNo = GetRootPage();
  if (rootNo == 0) {
    TPinnedPage page(*this, AllocIndexPage());
    page->SetPageType(PageTypes::RootLeaf);
    std::int32_t position = 0;
    page->InsertKey(key, position);
    page->SetEntryLink(position, recordNo);
    page->UpdateEntryCompression(position, true);
    SetRootPage(page->BlockNumber());
    return;
  }
  TPage& root = FetchForParts(rootNo);
  TPinnedPage pinned(*this, &root);
  if (!IsRootType(root.GetPageType()) || root.GetKeyCount() == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
  InsertTreeKey(root, key, recordNo);
}

template <class TBelow>
TPage& TCursorBTree::DescendForChange(TPage& root, const std::uint8_t* key, bool adding, TBelow& below) {
  ClearPathPages();
  ClearPathPositions();
  Depth = 1;
  const std::int32_t size = KeySize();
  TPage* page = &root;
  while (page->IsBranch()) {
    CheckHasEntries(*page);
    bool equal = false;
    const std::int32_t bound = LowerBound(*page, key, size, equal);
    const std::int32_t position = equal ? bound : std::max(1, bound - 1);
    SetPathPosition(position);
    if (adding) {
      NoteEntry(*page, position);
      page->IncEntryKeyCount(position);
    } else {
      page->DecEntryKeyCount(position);
    }
    const std::int32_t child = page->GetEntryLink(position);
    const std::int32_t parent = page->BlockNumber();
    TPage& next = adding ? FetchForParts(child) : FetchForWrite(child);
    below.Reset(&next);
    page = &next;
    PathDown();
    SetPathPage(parent);
  }
  if (!page->IsLeaf()) State.RaiseError(BRISEL_INDEXCORRUPT);
  return *page;
}

void TCursorBTree::InsertTreeKey(TPage& root, const std::uint8_t* key, std::int32_t recordNo) {
  const std::int32_t size = KeySize();
  // The root stays pinned by the caller; the pages below it by this guard.
  TPinnedPage below(*this, nullptr);
  TPage* page = &DescendForChange(root, key, true, below);
  std::int32_t position = 0;
  if (page->GetKeyCount() > 0) {
    bool equal = false;
    const std::int32_t bound = LowerBound(*page, key, size, equal);
    position = equal ? bound : bound - 1;
  }
  SetPathPosition(position);
  InsertPageEntry(*page, key, 0, recordNo);
}

void TCursorBTree::InsertPageEntry(TPage& page, const std::uint8_t* key, std::int32_t keyCount, std::int32_t link,
                                   bool afterFillingEntry) {
  std::int32_t position = GetPathPosition();
  // The new entry and the ones after it, with the counts of its successor.
  NoteEntries(page, position + 1);
  page.InsertKey(key, position);
  SetPathPosition(position);
  page.SetEntryLink(position, link);
  page.SetEntryKeyCount(position, keyCount);
  page.UpdateEntryCompression(position, true);
  UpdateParentKey(page);
  if (!page.NeedsSplit()) return;

  const bool wasRoot = IsRootType(page.GetPageType());
  // The new entry is the last: the page fills at its end.
  const bool atEnd = position == page.GetKeyCount();
  page.Owner().NoteWhole(page);
  TPinnedPage newPage(*this, AllocIndexPage());
  const std::int32_t filling = afterFillingEntry ? position - 1 : position;
  SplitPage(page, *newPage, atEnd, filling);
  if (wasRoot) {
    // A root below the top of the path is a page that claims the wrong
    // type: the tree is damaged, not full.
    if (Depth != 1) State.RaiseError(BRISEL_INDEXCORRUPT);
    TPinnedPage root(*this, AllocIndexPage());
    root->SetPageType(PageTypes::RootBranch);
    SetRootPage(root->BlockNumber());
    std::int32_t at = 0;
    for (TPage* child : {&page, &*newPage}) {
      root->InsertKey(child->GetKeyPtr(1), at);
      root->SetEntryLink(at, child->BlockNumber());
      root->SetEntryKeyCount(at, TotalKeys(*child));
      root->UpdateEntryCompression(at, true);
    }
    SetPathPosition(2);
    return;
  }

  TPinnedPage parent(*this, &FetchParentForWrite());
  const std::int32_t depth = Depth;
  PathUp();
  parent->SetEntryKeyCount(GetPathPosition(), TotalKeys(page));
  // The new page stays pinned and unchanged while its parent changes. The
  // inserts that follow are expected in the half that holds the key just
  // added.
  InsertPageEntry(*parent, newPage->GetKeyPtr(1), TotalKeys(*newPage), newPage->BlockNumber(),
                  filling <= page.GetKeyCount());
  Depth = depth;
}

void TCursorBTree::UpdateParentKey(TPage& page) {
  if (Depth <= 1 || GetPathPosition() != 1 || page.GetKeyCount() == 0) return;
  const std::int32_t size = KeySize();
  std::memcpy(CarriedKey.data(), page.GetKeyPtr(1), static_cast<std::size_t>(size));
  const std::int32_t depth = Depth;
  while (Depth > 1) {
    TPinnedPage parent(*this, &FetchForWrite(GetPathPage()));
    PathUp();
    const std::int32_t position = std::max(1, GetPathPosition());
    parent->SetKey(CarriedKey.data(), position);
    if (position != 1) break;
  }
  Depth = depth;
}

void TCursorBTree::SplitPage(TPage& oldPage, TPage& newPage, bool filledAtEnd, std::int32_t filling) {
  const std::int32_t count = oldPage.GetKeyCount();
  // A page of two entries at most splits its three into a full half and
  // one of a single entry. Where keys come in at its front (in reverse
  // order), the single entry is the front one: were the full half kept in
  // front, the next key would split it again, and its parent, and every
  // page up to a new root, making the tree one level deeper for every key.
  const std::int32_t moving = count == 3 && filling == 1 ? 2 : count / 2;
  const std::int32_t keeping = count - moving;
  // The new half fills on where keys come in order: it takes the page's
  // memory. Otherwise it takes the memory it is filled toward at once: the
  // inserts that follow never move it, as they would a page sized to its
  // half.
  oldPage.SplitEntries(newPage, keeping, filledAtEnd);
  const std::uint8_t type = oldPage.IsBranch() ? PageTypes::Branch : PageTypes::Leaf;
  oldPage.SetPageType(type);
  newPage.SetPageType(type);

  const std::int32_t next = oldPage.GetNextPage();
  if (next != 0) {
    TPinnedPage after(*this, &FetchForWrite(next));
    after->SetPriorPage(newPage.BlockNumber());
  }
  newPage.SetNextPage(next);
  newPage.SetPriorPage(oldPage.BlockNumber());
  oldPage.SetNextPage(newPage.BlockNumber());
  oldPage.MarkDirty();
  newPage.MarkDirty();

  oldPage.RecalcUsedSize();
  newPage.RecalcUsedSize();
  if (moving > 0) {
    // The first moved entry lost the entry its prefix was counted against.
    newPage.UpdateEntryCompression(1, true);
    newPage.RecalcUsedSize();
  }
  if (oldPage.IsLeaf() && oldPage.Layout().Compression != KeyCompression::None) FitCompressedSplit(oldPage, newPage);
}

void TCursorBTree::FitCompressedSplit(TPage& oldPage, TPage& newPage) {
  // A compressed leaf's fill is its encoded bytes, not its entry count: the
  // halves by count need not both fit.
  const std::int32_t payload = GetIndexPageDataSize();
  if (oldPage.GetUsedSize() > payload) {
    while (oldPage.GetUsedSize() > payload && oldPage.GetKeyCount() > 1) {
      std::int32_t last = oldPage.GetKeyCount();
      std::int32_t front = 0;
      newPage.InsertKey(oldPage.GetKeyPtr(last), front);
      newPage.SetEntryLink(front, oldPage.GetEntryLink(last));
      newPage.UpdateEntryCompression(front, true);
      oldPage.DeleteKey(last);
      oldPage.RecalcUsedSize();
      newPage.RecalcUsedSize();
    }
  } else {
    while (newPage.GetUsedSize() > payload && newPage.GetKeyCount() > 1) {
      std::int32_t end = oldPage.GetKeyCount();
      oldPage.InsertKey(newPage.GetKeyPtr(1), end);
      oldPage.SetEntryLink(end, newPage.GetEntryLink(1));
      oldPage.UpdateEntryCompression(end, true);
      std::int32_t first = 1;
      newPage.UpdateEntryCompression(first, false);
      newPage.DeleteKey(first);
      oldPage.RecalcUsedSize();
      newPage.RecalcUsedSize();
    }
  }
  if (oldPage.GetUsedSize() > payload || newPage.GetUsedSize() > payload) State.RaiseError(BRISEL_INDEXCORRUPT);
}

// ---------------------------------------------------------------------------
// Delete

void TCursorBTree::RemoveKey(const std::uint8_t* key) {
  if (!FindExactKey(key)) State.RaiseError(BRISEL_INDEXCORRUPT);
  const std::int32_t rootNo = GetRootPage();
  if (rootNo == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
  TPage& root = FetchForWrite(rootNo);
  TPinnedPage pinned(*this, &root);
  if (!IsRootType(root.GetPageType()) || root.GetKeyCount() == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
  DeleteTreeKey(root, key);
}

void TCursorBTree::DeleteTreeKey(TPage& root, const std::uint8_t* key) {
  const std::int32_t size = KeySize();
  TPinnedPage below(*this, nullptr);
  TPage* page = &DescendForChange(root, key, false, below);
  CheckHasEntries(*page);
  bool equal = false;
  const std::int32_t position = LowerBound(*page, key, size, equal);
  if (!equal) State.RaiseError(BRISEL_INDEXCORRUPT);
  SetPathPosition(position);
  DeletePageEntry(*page);
}

void TCursorBTree::ReplaceKey(const std::uint8_t* oldKey, const std::uint8_t* newKey, std::int32_t recordNo) {
  RemoveKey(oldKey);
  AddKey(newKey, recordNo);
}

void TCursorBTree::DeletePageEntry(TPage& page) {
  std::int32_t position = GetPathPosition();
  page.UpdateEntryCompression(position, false);
  page.DeleteKey(position);
  SetPathPosition(position);
  if (page.GetKeyCount() > 0) UpdateParentKey(page);
  if (page.IsBranch()) {
    if (page.GetKeyCount() < page.GetMaxKeyCount() / 2) HandleBranchUnderflow(page);
    return;
  }
  if (page.GetKeyCount() > 0) return;
  if (Depth == 1) {
    page.SetPriorPage(0);
    page.SetNextPage(0);
    FreeIndexPage(page);
    SetRootPage(0);
    return;
  }
  RemoveEmptyPage(page);
}

void TCursorBTree::RemoveEmptyPage(TPage& page) {
  TPinnedPage parent(*this, &FetchParentForWrite());
  const std::int32_t depth = Depth;
  PathUp();
  const std::int32_t prior = page.GetPriorPage();
  const std::int32_t next = page.GetNextPage();
  if (next != 0) {
    TPinnedPage after(*this, &FetchForWrite(next));
    after->SetPriorPage(prior);
  }
  if (prior != 0) {
    TPinnedPage before(*this, &FetchForWrite(prior));
    before->SetNextPage(next);
  }
  page.SetPriorPage(0);
  page.SetNextPage(0);
  FreeIndexPage(page);
  DeletePageEntry(*parent);
  Depth = depth;
}

void TCursorBTree::HandleBranchUnderflow(TPage& page) {
  const std::int32_t count = page.GetKeyCount();
  if (Depth == 1) {
    if (count == 1) {
      TPinnedPage child(*this, &FetchForWrite(page.GetEntryLink(1)));
      child->SetPageType(child->IsLeaf() ? PageTypes::RootLeaf : PageTypes::RootBranch);
      child->SetPriorPage(0);
      child->SetNextPage(0);
      SetRootPage(child->BlockNumber());
      page.SetPriorPage(0);
      page.SetNextPage(0);
      FreeIndexPage(page);
    } else if (count == 0) {
      // Large keys leave a root of one entry standing (one is not below
      // half of what its page holds); when that entry's child empties too,
      // the index is empty.
      page.SetPriorPage(0);
      page.SetNextPage(0);
      FreeIndexPage(page);
      SetRootPage(0);
    }
    return;
  }

  TPinnedPage parent(*this, &FetchParentForWrite());
  const std::int32_t depth = Depth;
  PathUp();
  const std::int32_t p = GetPathPosition();
  const std::int32_t c = parent->GetKeyCount();
  if (p < 1 || p > c) State.RaiseError(BRISEL_INDEXCORRUPT);
  const std::int32_t maxCount = page.GetMaxKeyCount();

  if (c == 1) {
    // The only child of its parent: the pages beside it on its level belong
    // to other parents. Left alone unless it is empty, when it leaves the
    // tree like an empty leaf.
    if (count == 0) {
      Depth = depth;
      RemoveEmptyPage(page);
    }
    Depth = depth;
    return;
  }

  if (p > 1) {
    const std::int32_t priorNo = page.GetPriorPage();
    if (priorNo == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
    TPinnedPage prior(*this, &FetchForWrite(priorNo));
    if (count + prior->GetKeyCount() < maxCount) {
      MergeIntoPrior(page, *prior);
      const std::int32_t next = page.GetNextPage();
      if (next != 0) {
        TPinnedPage after(*this, &FetchForWrite(next));
        after->SetPriorPage(prior->BlockNumber());
      }
      prior->SetNextPage(next);
      page.SetPriorPage(0);
      page.SetNextPage(0);
      FreeIndexPage(page);
      parent->SetEntryKeyCount(p - 1, TotalKeys(*prior));
      DeletePageEntry(*parent);
    } else {
      BalanceWithPrior(page, *prior);
      parent->SetKey(page.GetKeyPtr(1), p);
      parent->SetEntryKeyCount(p, TotalKeys(page));
      parent->SetEntryKeyCount(p - 1, TotalKeys(*prior));
    }
  } else {
    const std::int32_t nextNo = page.GetNextPage();
    if (nextNo == 0) State.RaiseError(BRISEL_INDEXCORRUPT);
    TPinnedPage next(*this, &FetchForWrite(nextNo));
    if (count + next->GetKeyCount() < maxCount) {
      MergeIntoNext(page, *next);
      const std::int32_t prior = page.GetPriorPage();
      next->SetPriorPage(prior);
      if (prior != 0) {
        TPinnedPage before(*this, &FetchForWrite(prior));
        before->SetNextPage(nextNo);
      }
      page.SetPriorPage(0);
      page.SetNextPage(0);
      FreeIndexPage(page);
      parent->SetKey(next->GetKeyPtr(1), p + 1);
      parent->SetEntryKeyCount(p + 1, TotalKeys(*next));
      DeletePageEntry(*parent);
    } else {
      BalanceWithNext(page, *next);
      // An emptied page (large keys) takes its first entries from the next
      // one: its first key is new, up to the parents.
      parent->SetKey(page.GetKeyPtr(1), p);
      UpdateParentKey(*parent);
      parent->SetEntryKeyCount(p, TotalKeys(page));
      parent->SetKey(next->GetKeyPtr(1), p + 1);
      parent->SetEntryKeyCount(p + 1, TotalKeys(*next));
    }
  }
  Depth = depth;
}

void TCursorBTree::Gather(const TPage& first, const TPage& second) {
  const auto entry = static_cast<std::size_t>(EntrySize(first));
  const auto firstBytes = entry * first.GetKeyCount();
  const auto secondBytes = entry * second.GetKeyCount();
  MergeBuffer.resize(firstBytes + secondBytes);
  if (firstBytes > 0) std::memcpy(MergeBuffer.data(), first.GetKeyPtr(1), firstBytes);
  if (secondBytes > 0) std::memcpy(MergeBuffer.data() + firstBytes, second.GetKeyPtr(1), secondBytes);
}

void TCursorBTree::Distribute(TPage& first, TPage& second, std::int32_t firstCount) {
  const auto entry = static_cast<std::size_t>(EntrySize(first));
  const auto total = static_cast<std::int32_t>(MergeBuffer.size() / entry);
  const std::int32_t secondCount = total - firstCount;
  first.SetKeyCount(static_cast<std::uint16_t>(firstCount));
  second.SetKeyCount(static_cast<std::uint16_t>(secondCount));
  if (firstCount > 0) std::memcpy(first.GetKeyPtr(1), MergeBuffer.data(), entry * firstCount);
  if (secondCount > 0) std::memcpy(second.GetKeyPtr(1), MergeBuffer.data() + entry * firstCount, entry * secondCount);
  first.MarkDirty();
  second.MarkDirty();
  first.RecalcUsedSize();
  second.RecalcUsedSize();
}

void TCursorBTree::MergeIntoPrior(TPage& page, TPage& prior) {
  Gather(prior, page);
  Distribute(prior, page, prior.GetKeyCount() + page.GetKeyCount());
}

void TCursorBTree::MergeIntoNext(TPage& page, TPage& next) {
  Gather(page, next);
  Distribute(page, next, 0);
}

void TCursorBTree::BalanceWithPrior(TPage& page, TPage& prior) {
  Gather(prior, page);
  const std::int32_t total = prior.GetKeyCount() + page.GetKeyCount();
  Distribute(prior, page, total - total / 2);
}

void TCursorBTree::BalanceWithNext(TPage& page, TPage& next) {
  Gather(page, next);
  const std::int32_t total = page.GetKeyCount() + next.GetKeyCount();
  Distribute(page, next, total / 2);
}

// ---------------------------------------------------------------------------
// Verification and record sets

namespace {

std::uint64_t MixBits(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// Two 64-bit digests of the key's bytes and the record number, one under
// each seed, taken in one pass: each word of the key is read once and the
// two lanes, independent of each other, run side by side.
void AddEntryDigests(std::uint64_t& sumA, std::uint64_t& sumB, const std::uint8_t* key, std::int32_t size,
                     std::int32_t recordNo) {
  const std::uint64_t sized = static_cast<std::uint64_t>(static_cast<std::uint32_t>(size)) * 0x9E3779B97F4A7C15ull;
  std::uint64_t a = 0x243F6A8885A308D3ull ^ sized;
  std::uint64_t b = 0x13198A2E03707344ull ^ sized;
  std::int32_t at = 0;
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key + at, 8);
    a = MixBits(a ^ word) + 0x9E3779B97F4A7C15ull;
    b = MixBits(b ^ word) + 0x9E3779B97F4A7C15ull;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key + at, static_cast<std::size_t>(size - at));
  tail ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(recordNo)) << 32;
  sumA += MixBits(a ^ tail);
  sumB += MixBits(b ^ tail);
}

}  // namespace

void TKeyTally::Add(const std::uint8_t* key, std::int32_t size, std::int32_t recordNo) {
  ++Count;
  AddEntryDigests(SumA, SumB, key, size, recordNo);
}

bool TCursorBTree::VerifyIndexPage(std::int32_t pageNo, const std::uint8_t* expectedFirstKey,
                                   std::int64_t expectedCount, TLeafWalk* leaves) {
  TDataTable& table = *State.Table();
  if (pageNo < 1 || pageNo > table.GetIndexPageCount()) return false;
  TPage* raw = nullptr;
  try {
    if (!GetIndexPage(pageNo, raw)) return false;
  } catch (const EBriselEngineError&) {
    // A page that does not decode is a finding, not a failure of the check.
    return false;
  }
  TPinnedPage page(*this, raw);
  const std::int32_t count = page->GetKeyCount();
  const std::int32_t size = KeySize();
  if (count == 0) return false;
  if (expectedFirstKey != nullptr && std::memcmp(page->GetKeyPtr(1), expectedFirstKey, size) != 0) return false;
  std::int64_t keys = 0;
  if (page->IsLeaf()) {
    const std::int32_t records = table.GetPhysicalRecordCount();
    const bool unique = Keys.Unique() && Keys.ActiveIndex() != TextIndexNumber;
    for (std::int32_t n = 1; n <= count; ++n) {
      const std::int32_t record = page->GetEntryLink(n);
      if (record < 1 || record > records) return false;
      if (leaves == nullptr) continue;
      const std::uint8_t* key = page->GetKeyPtr(n);
      if (leaves->HaveLast) {
        const int order = Compare(leaves->LastKey.data(), key, size);
        if (order > 0 || (order == 0 && unique)) return false;
      }
      std::memcpy(leaves->LastKey.data(), key, static_cast<std::size_t>(size));
      leaves->HaveLast = true;
      leaves->Tally.Add(key, size, record);
    }
    keys = count;
  } else if (page->IsBranch()) {
    for (std::int32_t n = 1; n <= count; ++n) {
      if (!VerifyIndexPage(page->GetEntryLink(n), page->GetKeyPtr(n), page->GetEntryKeyCount(n), leaves)) return false;
      keys += page->GetEntryKeyCount(n);
    }
  } else {
    return false;
  }
  return Keys.NoKeyStatistics() || keys == expectedCount;
}

void TCursorBTree::AddKeysToBitmap(TPage*& page, TRecordsBitmap& bitmap, bool& restart, std::int32_t& position,
                                   const std::uint8_t* highKey) {
  restart = false;
  const std::int32_t size = KeySize();
  while (page != nullptr) {
    const std::int32_t count = page->GetKeyCount();
    if (position <= count) {
      if (position < 1 || Compare(page->GetKeyPtr(position), highKey, size) > 0) return;
      std::int32_t last = count;
      if (Compare(page->GetKeyPtr(count), highKey, size) > 0) {
        // The range ends inside this page, after position: a short range
        // (a lookup's few keys) ends within a few steps, which cost less
        // than halving the page; a longer one is found by halving.
        constexpr std::int32_t ShortRange = 8;
        const std::int32_t stepEnd = std::min(count, position + ShortRange);
        last = position;
        while (last + 1 < stepEnd && Compare(page->GetKeyPtr(last + 1), highKey, size) <= 0) ++last;
        if (last + 1 == stepEnd && stepEnd < count) FindHighKeyInPage(*page, highKey, last);
      }
      for (std::int32_t n = position; n <= last; ++n) bitmap.IncludeRecord(page->GetEntryLink(n));
      position = last + 1;
      if (position <= count) return;
    }
    const std::int32_t next = page->GetNextPage();
    if (next == 0) return;
    ReleasePage(page);
    page = nullptr;
    if (!GetIndexPage(next, page)) {
      restart = true;
      page = nullptr;
      return;
    }
    position = 1;
  }
}

// ---------------------------------------------------------------------------
// Filling an empty index at once

void TCursorBTree::LoadSortedKeys(const std::uint8_t* keys, const std::int32_t* links, std::size_t count) {
  if (count == 0) return;
  if (GetRootPage() != 0) RaiseIndexCorrupt();
  const auto size = static_cast<std::size_t>(KeySize());
  // One level's entries: the keys, the pages (or records) they link and,
  // above the leaves, the keys below each.
  std::vector<std::uint8_t> levelKeys;
  std::vector<std::int32_t> levelLinks;
  std::vector<std::int32_t> levelCounts;
  const std::uint8_t* entryKeys = keys;
  const std::int32_t* entryLinks = links;
  bool leaves = true;
  for (std::int32_t depth = 1;; ++depth) {
    if (depth > MaxDepth) RaiseIndexCorrupt();
    std::vector<std::uint8_t> upKeys;
    std::vector<std::int32_t> upLinks;
    std::vector<std::int32_t> upCounts;
    TPinnedPage page(*this, nullptr);
    // The page filled so far goes up as an entry of the next level.
    const auto carryUp = [&] {
      upKeys.insert(upKeys.end(), page->GetKeyPtr(1), page->GetKeyPtr(1) + size);
      upLinks.push_back(page->BlockNumber());
      upCounts.push_back(TotalKeys(*page));
    };
    const auto startPage = [&] {
      TPage* fresh = AllocIndexPage();
      fresh->SetPageType(leaves ? PageTypes::Leaf : PageTypes::Branch);
      if (page) {
        carryUp();
        page->SetNextPage(fresh->BlockNumber());
        fresh->SetPriorPage(page->BlockNumber());
      }
      page.Reset(fresh);
    };
    for (std::size_t i = 0; i < count;) {
      if (!page) startPage();
      i += page->AppendEntries(entryKeys + i * size, entryLinks + i, leaves ? nullptr : levelCounts.data() + i,
                               count - i);
      if (i == count) break;
      // Full: the next entry opens the next page; one that a page of its
      // own cannot hold is no key of this index.
      if (page->GetKeyCount() == 0) RaiseIndexCorrupt();
      startPage();
    }
    if (upLinks.empty()) {
      page->SetPageType(leaves ? PageTypes::RootLeaf : PageTypes::RootBranch);
      SetRootPage(page->BlockNumber());
      return;
    }
    carryUp();
    levelKeys = std::move(upKeys);
    levelLinks = std::move(upLinks);
    levelCounts = std::move(upCounts);
    entryKeys = levelKeys.data();
    entryLinks = levelLinks.data();
    count = levelLinks.size();
    leaves = false;
  }
}

// ---------------------------------------------------------------------------
// Rebuilding

void TCursorBTree::FreeIndexPages(std::int32_t pageNo) {
  TPinnedPage page(*this, &FetchForWrite(pageNo));
  if (page->IsBranch())
    for (std::int32_t n = 1; n <= page->GetKeyCount(); ++n) FreeIndexPages(page->GetEntryLink(n));
  page->SetPriorPage(0);
  FreeIndexPage(*page);
}

void TCursorBTree::RebuildPrimaryIndex() {
  TDataTable& table = *State.Table();
  TCursorKeys& keys = Keys;
  const std::uint8_t previous = keys.ActiveIndex();
  table.SetRecordCount(0);
  keys.SelectIndex(0);
  std::array<std::uint8_t, MaxIndexKeySize> key{};
  const std::int32_t records = table.GetPhysicalRecordCount();
  try {
    for (std::int32_t n = 1; n <= records; ++n) {
      TBuffer* buffer = nullptr;
      while (!table.GetRecordBuffer(&Client, n, buffer, true, 1)) {}
      const auto& record = static_cast<const TRecord&>(*buffer);
      const bool live = record.GetStatus() != RecordStatus::Deleted;
      if (live) static_cast<void>(keys.BuildKey(record.Data(), key.data()));
      table.ReleaseRecordBuffer(buffer);
      if (!live) continue;
      table.IncRecordCount();
      AddKey(key.data(), n);
    }
  } catch (...) {
    if (previous == TCursorState::NoIndexChosen) keys.ResetActiveIndex();
    throw;
  }
  if (previous == TCursorState::NoIndexChosen)
    keys.ResetActiveIndex();
  else
    keys.SelectIndex(previous);
}

void TCursorBTree::ResetIndexDefinitions() {
  TDataTable& table = *State.Table();
  TIndexFile& index = table.IndexFile();
  TCursorKeys& keys = Keys;
  table.WriteLock();
  try {
    // A table kept open since its index file was made anew was rebuilt
    // once already: those pages go back to the free chain first.
    if (index.GetRootPage(0) != 0 && index.GetIndexDefinition(0).KeySize != 0) {
      const std::uint8_t previous = keys.ActiveIndex();
      keys.SelectIndex(0);
      FreeIndexPages(index.GetRootPage(0));
      if (previous == TCursorState::NoIndexChosen)
        keys.ResetActiveIndex();
      else
        keys.SelectIndex(previous);
    }
    index.RedefineIndex(0, DefaultPrimaryIndexDefinition());
    RebuildPrimaryIndex();
    index.RedefineIndex(TextIndexNumber, EmptyTextIndexDefinition());
    index.MarkHeaderModified();
    table.FlushBuffers({.ForceHeaders = {.Index = true}});
  } catch (...) {
    table.WriteUnlock();
    throw;
  }
  table.WriteUnlock();
}

}  // namespace brisel
