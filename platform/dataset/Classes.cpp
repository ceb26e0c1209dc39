/*
 * Keeps parent and child lists, change counts and stream positions in step for the base objects of
 * the dataset family. Components and collection items enter their parent's list in the constructor
 * and leave it in the destructor, so a parent that deletes its children detaches them first. Edits
 * to collections and string lists end in Changed, which reports nothing while an update count is
 * above zero; closing the outermost bracket reports once. The stream helpers need only Read, Write
 * and Seek, which TMemoryStream supplies over a byte vector.
 */
#include "platform/dataset/Classes.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/lib/Numeric.h"

namespace brisel {

namespace {

// Independent of the locale: bytes outside A to Z, such as those of UTF-8 sequences, come back
// unchanged.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where byte c next occurs in text from start on; text.size() if nowhere.
std::size_t FindByte(std::string_view text, std::size_t start, char c) {
  // Keeps the subtraction below from wrapping, and memchr from being handed the null data of an
  // empty view.
  if (start >= text.size()) return text.size();
  const void* at = std::memchr(text.data() + start, c, text.size() - start);
  return at == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// Calls take(line) for each line of text, split at LF, CR LF or CR; a last
// line without a break counts. SetText and EqualsText both split here, so
// that they cannot disagree on where a line ends. Each kind of line end is
// looked for again only once a line has passed the one found.
template <typename TTake>
void ForEachLine(std::string_view text, TTake&& take) {
  const std::size_t size = text.size();
  std::size_t nextLf = FindByte(text, 0, '\n');
  std::size_t nextCr = FindByte(text, 0, '\r');
  std::size_t start = 0;
  while (start < size) {
    // A position equal to start is still good: it is the break that ends an empty line. One that
    // was not found equals size, so the rest is not scanned again for it.
    if (nextLf < start) nextLf = FindByte(text, start, '\n');
    if (nextCr < start) nextCr = FindByte(text, start, '\r');
    std::size_t end = std::min(nextLf, nextCr);
    take(text.substr(start, end - start));
    // CR LF has to be taken as one break, or it would yield an extra empty line. For "a\r\nb\n",
    // the first line ends at 1 and start moves to 3; the second ends at 4 and start becomes 5, the
    // size, so no empty line follows the final break.
    if (end < size && text[end] == '\r') {
      ++end;
      if (end < size && text[end] == '\n') ++end;
    } else if (end < size) {
      ++end;
    }
    start = end;
  }
}

}  // namespace

bool SameTextAscii(std::string_view a, std::string_view b) {
  // Besides being quick, this makes the three-iterator std::equal below valid, as it would read
  // past a shorter b.
  if (a.size() != b.size()) return false;
  // A name mostly comes back as it was written: equal bytes answer
  // without the letter-by-letter fold.
  if (a == b) return true;
  return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// ---------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent* source) {
  // Second half of a double dispatch: overrides try the source types they know and come here for
  // the rest, so the source may know how to fill this object. A null source has no such side and
  // throws.
  if (source != nullptr) {
    source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + std::string(ClassName()));
}

// End of the chain when no override took the pair. The names come from ClassName, so a class that
// does not override it appears under its base's name: a TStringList assigned to a plain
// TCollection gives "Cannot assign a TStringList to a TPersistent".
void TPersistent::AssignTo(TPersistent* dest) const {
  throw EConvertError("Cannot assign a " + std::string(ClassName()) + " to a " + std::string(dest->ClassName()));
}

// ---------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

// Runs after the destructors of descendants, so whoever is notified here may compare the pointer
// but must not use it as the derived type.
TComponent::~TComponent() {
  Destroying();
  // Those who asked to be told forget us before we go.
  while (!FreeNotifies.empty()) {
    TComponent* other = FreeNotifies.back();
    // Both ends of the link go before the call, so the loop advances whatever the override does
    // and other holds no pointer to this component afterwards.
    FreeNotifies.pop_back();
    auto& back = other->FreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, TOperation::opRemove);
  }
  while (!OwnedComponents.empty()) {
    TComponent* child = OwnedComponents.back();
    // Detaching first leaves the child without an owner, so its own destructor does not come back
    // to this list. The last added child goes first.
    RemoveComponent(child);
    delete child;
  }
  // A component deleted ahead of its owner leaves the list here; otherwise the owner would delete
  // it a second time.
  if (OwnerComponent != nullptr) OwnerComponent->RemoveComponent(this);
}

void TComponent::SetName(std::string_view name) { ComponentName = std::string(name); }

TComponent* TComponent::FindComponent(std::string_view name) const {
  // Unnamed components have an empty name, so an empty search would match the first of them. Only
  // direct children are searched, and the first match wins.
  if (name.empty()) return nullptr;
  for (TComponent* child : OwnedComponents) {
    if (SameTextAscii(child->Name(), name)) return child;
  }
  return nullptr;
}

// Links are stored on both sides, so whichever component dies first can reach the other. One entry
// therefore serves requests in either direction, and asking twice adds nothing.
void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(FreeNotifies.begin(), FreeNotifies.end(), component) == FreeNotifies.end()) {
    FreeNotifies.push_back(component);
    component->FreeNotifies.push_back(this);
  }
}

// Removes the pair as a whole, so a request that component made about this one ends too.
void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  FreeNotifies.erase(std::remove(FreeNotifies.begin(), FreeNotifies.end(), component), FreeNotifies.end());
  auto& back = component->FreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::BeginLoading() {
  State.Include(TComponentStateFlag::csLoading).Include(TComponentStateFlag::csReading);
}

// csReading is already clear when Loaded runs, while csLoading stays set until the base Loaded is
// reached. An override that does not call the base leaves the component in the loading state.
void TComponent::EndLoading() {
  State.Exclude(TComponentStateFlag::csReading);
  Loaded();
}

void TComponent::SetDesigning(bool value) {
  if (value) {
    State.Include(TComponentStateFlag::csDesigning);
  } else {
    State.Exclude(TComponentStateFlag::csDesigning);
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component != nullptr) {
    FreeNotifies.erase(std::remove(FreeNotifies.begin(), FreeNotifies.end(), component), FreeNotifies.end());
  }
}

void TComponent::Loaded() { State.Exclude(TComponentStateFlag::csLoading); }

void TComponent::Destroying() { State.Include(TComponentStateFlag::csDestroying); }

void TComponent::InsertComponent(TComponent* component) {
  OwnedComponents.push_back(component);
  component->OwnerComponent = this;
}

void TComponent::RemoveComponent(TComponent* component) {
  OwnedComponents.erase(std::remove(OwnedComponents.begin(), OwnedComponents.end(), component), OwnedComponents.end());
  component->OwnerComponent = nullptr;
}

// Inserted arguments are not scanned again, so a "%s" inside one stays as text. With too few
// arguments the remaining markers are copied: "%s of %s" with only "A" gives "A of %s". Surplus
// arguments are ignored.
std::string FormatMessage(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string text;
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      text += *next++;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  }
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args,
                      const TComponent* component) {
  DatabaseError(FormatMessage(format, args), component);
}

// ---------------------------------------------------------------------------
// Collections

TCollectionItem::TCollectionItem(TCollection* collection) : OwnerCollection(collection) {
  if (collection != nullptr) collection->InsertItem(this);
}

TCollectionItem::~TCollectionItem() {
  if (OwnerCollection != nullptr) OwnerCollection->RemoveItem(this);
}

// Searched anew on each call, so the result follows insertions and deletions, at a cost that grows
// with the list.
int TCollectionItem::Index() const {
  if (OwnerCollection == nullptr) return -1;
  const auto& items = OwnerCollection->ItemList;
  const auto found = std::find(items.begin(), items.end(), this);
  return found == items.end() ? -1 : static_cast<int>(found - items.begin());
}

std::string TCollectionItem::DisplayName() const { return std::string(ClassName()); }

void TCollectionItem::Changed(bool allItems) {
  if (OwnerCollection != nullptr && OwnerCollection->Updating == 0) {
    OwnerCollection->Update(allItems ? nullptr : this);
  }
}

TCollection::TCollection(TPersistent* owner) : CollectionOwner(owner) {}

TCollection::~TCollection() {
  Updating = 1;  // no notifications while tearing down
  Clearing = true;
  for (TCollectionItem* item : ItemList) {
    // With its owner cleared, the item's destructor skips RemoveItem, which would erase from the
    // list this loop is walking.
    item->OwnerCollection = nullptr;
    delete item;
  }
  ItemList.clear();
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return ItemList[static_cast<std::size_t>(index)];
}

TCollectionItem* TCollection::NewItem() { return new TCollectionItem(this); }

TCollectionItem* TCollection::Add() { return NewItem(); }

void TCollection::Clear() {
  if (ItemList.empty()) return;
  BeginUpdate();
  Clearing = true;
  try {
    while (!ItemList.empty()) {
      TCollectionItem* item = ItemList.back();
      // Taken off the list and detached before the delete, so the item's destructor finds no
      // collection to call back.
      ItemList.pop_back();
      item->OwnerCollection = nullptr;
      delete item;
    }
  } catch (...) {
    Clearing = false;
    EndUpdate();
    throw;
  }
  Clearing = false;
  EndUpdate();
}

// The item's destructor takes it out of the list through RemoveItem; an index out of range throws
// before anything is deleted.
void TCollection::Delete(int index) { delete Items(index); }

void TCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // The bracket folds the clearing, each added item and each copied value into one report. If an
  // item cannot be assigned, the items added so far stay and the bracket is still closed.
  BeginUpdate();
  try {
    Clear();
    for (TCollectionItem* item : other->ItemList) Add()->Assign(item);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::BeginUpdate() { ++Updating; }

// Reports even if nothing changed inside the bracket. Each BeginUpdate needs exactly one
// EndUpdate, on the exception path as well.
void TCollection::EndUpdate() {
  if (--Updating == 0) Changed();
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Changed() {
  if (Updating == 0) Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
  ItemList.push_back(item);
  // Numbers are not reused, even after Clear: with items 0, 1 and 2, deleting 1 and adding another
  // gives it 3, while its Index is 2.
  item->ItemID = NextID++;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
  ItemList.erase(std::remove(ItemList.begin(), ItemList.end(), item), ItemList.end());
  item->OwnerCollection = nullptr;
  if (!Clearing) Changed();
}

// ---------------------------------------------------------------------------
// String lists

void TStrings::CheckIndex(int index, int limit) const {
  if (index < 0 || index >= limit) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStrings::Strings(int index) const {
  CheckIndex(index, Count());
  return Lines[static_cast<std::size_t>(index)].Text;
}

// value is the method's own copy, so passing a string of this same list works.
void TStrings::SetString(int index, std::string value) {
  CheckIndex(index, Count());
  Changing();
  Lines[static_cast<std::size_t>(index)].Text = std::move(value);
  Changed();
}

TObject* TStrings::Objects(int index) const {
  CheckIndex(index, Count());
  return Lines[static_cast<std::size_t>(index)].Object;
}

void TStrings::SetObject(int index, TObject* object) {
  CheckIndex(index, Count());
  Changing();
  Lines[static_cast<std::size_t>(index)].Object = object;
  Changed();
}

int TStrings::Add(std::string value, TObject* object) {
  Insert(Count(), std::move(value), object);
  return Count() - 1;
}

void TStrings::Insert(int index, std::string value, TObject* object) {
  // One more than Count is allowed so that an insert can append: a list of 3 takes indexes 0 to 3
  // here, but 0 to 2 in Delete.
  CheckIndex(index, Count() + 1);
  Changing();
  Lines.insert(Lines.begin() + index, TLine{std::move(value), object});
  Changed();
}

// Drops only the pointer to the line's object; the list does not own these objects and never
// deletes them.
void TStrings::Delete(int index) {
  CheckIndex(index, Count());
  Changing();
  Lines.erase(Lines.begin() + index);
  Changed();
}

void TStrings::Clear() {
  // Clearing an empty list raises no change events.
  if (Lines.empty()) return;
  Changing();
  Lines.clear();
  Changed();
}

int TStrings::IndexOf(std::string_view value) const {
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (SameTextAscii(Lines[i].Text, value)) return static_cast<int>(i);
  }
  return -1;
}

std::string TStrings::Text() const {
  std::string text;
  GetText(text);
  return text;
}

void TStrings::GetText(std::string& text) const {
  text.clear();
  text.reserve(TextSize());
  for (const TLine& line : Lines) {
    text += line.Text;
    text += '\n';
  }
}

std::size_t TStrings::TextSize() const {
  // Starts at one line feed per line: "ab" and "c" give 2 + 2 + 1 = 5, the length of "ab\nc\n".
  // GetText reserves by this, so both must count the same separators.
  std::size_t size = Lines.size();
  for (const TLine& line : Lines) size += line.Text.size();
  return size;
}

void TStrings::SetText(std::string_view text) {
  // std::less orders pointers into unrelated strings, which the plain < operator does not promise.
  const std::less<const char*> before;
  // True when text starts inside a stored line, its end included. Overwriting lines in place would
  // then change text while it is still being split.
  const bool withinLines = std::any_of(Lines.begin(), Lines.end(), [&](const TLine& line) {
    const char* start = line.Text.data();
    return !before(text.data(), start) && !before(start + line.Text.size(), text.data());
  });
  if (!withinLines) {
    // The new lines are written over the old ones, whose storage stays: a
    // list set again and again (a query's script) allocates only to grow.
    BeginUpdate();
    Changing();
    std::size_t count = 0;
    try {
      ForEachLine(text, [this, &count](std::string_view line) {
        if (count < Lines.size()) {
          Lines[count].Text.assign(line);
          // A reused line must not keep the object that belonged to its old text.
          Lines[count].Object = nullptr;
        } else {
          Lines.push_back(TLine{std::string(line), nullptr});
        }
        ++count;
      });
    } catch (...) {
      // Half written is no text that was set.
      Lines.clear();
      Changed();
      EndUpdate();
      throw;
    }
    // Drops old lines beyond the new count: 2 lines written over 5 leave 2.
    Lines.resize(count);
    Changed();
    EndUpdate();
    return;
  }
  // Split before the old lines go: text is one of them.
  std::vector<TLine> lines;
  // Done before the bracket opens, so a failed allocation here leaves the list as it was and
  // raises no event.
  ForEachLine(text, [&lines](std::string_view line) { lines.push_back(TLine{std::string(line), nullptr}); });
  BeginUpdate();
  Changing();
  Lines = std::move(lines);
  Changed();
  EndUpdate();
}

void TStrings::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TStrings*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Assigning a list to itself changes nothing, so no events are raised.
  if (other == this) return;
  BeginUpdate();
  Changing();
  // Object pointers are copied along with the strings, so both lists then refer to the same
  // objects.
  Lines = other->Lines;
  Changed();
  EndUpdate();
}

// Compares case exactly, unlike IndexOf, and ignores the attached objects.
bool TStrings::Equals(const TStrings& other) const {
  if (Lines.size() != other.Lines.size()) return false;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (Lines[i].Text != other.Lines[i].Text) return false;
  }
  return true;
}

bool TStrings::EqualsText(std::string_view text) const {
  std::size_t index = 0;
  bool same = true;
  ForEachLine(text, [&](std::string_view line) {
    same = same && index < Lines.size() && Lines[index].Text == line;
    // Counts on after a mismatch, as the splitter cannot be stopped early. The final count check
    // catches a list with more lines than text.
    ++index;
  });
  return same && index == Lines.size();
}

void TStrings::BeginUpdate() {
  // Has to come before the increment, because TStringList::Changing is silent once the count is
  // above zero. EndUpdate mirrors this by counting down first.
  if (UpdateCount == 0) Changing();
  ++UpdateCount;
}

void TStrings::EndUpdate() {
  if (--UpdateCount == 0) Changed();
}

void TStringList::Changing() {
  if (UpdateCount == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount == 0 && OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// Streams

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// Makes a single Read and treats a short result as an error, so a stream's Read has to deliver all
// it has up to count in one call. Bytes read before the error stay consumed.
void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  std::int64_t left = count;
  while (left > 0) {
    // Bounds both the buffer and the 32-bit count that Read and Write take: 150000 bytes go as
    // 65536, 65536 and 18928. If source runs out, chunks already written stay in this stream.
    const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
    source.ReadBuffer(chunk.data(), step);
    WriteBuffer(chunk.data(), step);
    left -= step;
  }
  return count;
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  // Seek may leave the position beyond the data, where reading yields 0 bytes.
  if (count <= 0 || Offset >= static_cast<std::int64_t>(Data.size())) return 0;
  const auto available = static_cast<std::int64_t>(Data.size()) - Offset;
  const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(available, count));
  std::memcpy(buffer, Data.data() + Offset, static_cast<std::size_t>(step));
  Offset += step;
  return step;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = Offset + count;
  // Grows only when the write passes the end, and fills any gap with zeros: 2 bytes written at
  // position 10 of a 4-byte stream give 12 bytes, with 4 to 9 zero.
  if (end > static_cast<std::int64_t>(Data.size())) Data.resize(static_cast<std::size_t>(end));
  std::memcpy(Data.data() + Offset, buffer, static_cast<std::size_t>(count));
  Offset = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: Offset = offset; break;
    case TSeekOrigin::soCurrent: Offset += offset; break;
    // Offsets from the end are normally negative: -3 on 10 bytes gives 7.
    case TSeekOrigin::soEnd: Offset = static_cast<std::int64_t>(Data.size()) + offset; break;
  }
  if (Offset < 0) Offset = 0;
  return Offset;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  Data.resize(static_cast<std::size_t>(std::max<std::int64_t>(newSize, 0)));
  // Shrinking from 10 bytes to 4 with the position at 7 moves it to 4; growing leaves it alone and
  // adds zero bytes.
  if (Offset > newSize) Offset = newSize;
}

void TMemoryStream::Clear() {
  Data.clear();
  Offset = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  // Size restores the position set just above, so the read below starts at the first byte.
  const std::int64_t size = source.Size();
  SetSize(size);
  if (size > 0) source.ReadBuffer(Data.data(), static_cast<std::int32_t>(size));
  Offset = 0;
}

// Writes all the data whatever the current position, which does not move, and starts at dest's own
// position rather than at its beginning.
void TMemoryStream::SaveToStream(TStream& dest) {
  if (!Data.empty()) dest.WriteBuffer(Data.data(), static_cast<std::int32_t>(Data.size()));
}

}  // namespace brisel
