// The platform's general classes that the dataset family and its users build
// on: the root object, persistent objects with Assign, components with an
// owner, a name and removal notification, collections with update brackets,
// the string list with change events, and streams (a memory stream and the
// abstract base that BLOB streams implement).
//
// Ownership follows the platform: a component made with an owner is owned by
// it and destroyed with it (so it must be made with new); a collection owns
// its items. Events are std::function values; an empty one is "not assigned".
// None of these classes is safe for concurrent use; each belongs to the
// thread that uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/lib/EngineError.h"

namespace brisel {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// A set of flags of an enumeration whose values are distinct bits.
template <class E>
class TFlags {
 public:
  using Bits = std::underlying_type_t<E>;
  constexpr TFlags() = default;
  constexpr TFlags(E flag) : Value(static_cast<Bits>(flag)) {}
  constexpr TFlags(std::initializer_list<E> flags) {
    for (E flag : flags) Value |= static_cast<Bits>(flag);
  }
  constexpr bool Contains(E flag) const { return (Value & static_cast<Bits>(flag)) != 0; }
  constexpr bool Empty() const { return Value == 0; }
  constexpr TFlags& Include(E flag) {
    Value |= static_cast<Bits>(flag);
    return *this;
  }
  constexpr TFlags& Exclude(E flag) {
    Value &= static_cast<Bits>(~static_cast<Bits>(flag));
    return *this;
  }
  constexpr Bits Raw() const { return Value; }
  friend constexpr TFlags operator|(TFlags a, TFlags b) { return FromRaw(a.Value | b.Value); }
  friend constexpr bool operator==(TFlags, TFlags) = default;
  static constexpr TFlags FromRaw(Bits bits) {
    TFlags flags;
    flags.Value = bits;
    return flags;
  }

 private:
  Bits Value = 0;
};

// ---------------------------------------------------------------------------
// Persistent objects

class TPersistent : public TObject {
 public:
  // Copies source into this object; the base asks source to AssignTo this
  // one, and raises EConvertError when neither side knows the other.
  virtual void Assign(const TPersistent* source);
  virtual std::string_view ClassName() const { return "TPersistent"; }

 protected:
  virtual void AssignTo(TPersistent* dest) const;
};

// ---------------------------------------------------------------------------
// Components

enum class TComponentStateFlag : std::uint8_t {
  csLoading = 1,
  csReading = 2,
  csDesigning = 4,
  csDestroying = 8,
};
using TComponentState = TFlags<TComponentStateFlag>;

enum class TOperation : std::uint8_t { opInsert, opRemove };

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  std::string_view ClassName() const override { return "TComponent"; }
  TComponent* Owner() const { return OwnerComponent; }
  const std::string& Name() const { return ComponentName; }
  virtual void SetName(std::string_view name);
  TComponentState ComponentState() const { return State; }

  int ComponentCount() const { return static_cast<int>(OwnedComponents.size()); }
  TComponent* Components(int index) const { return OwnedComponents.at(static_cast<std::size_t>(index)); }
  // The owned component of that name (ignoring case), or none.
  TComponent* FindComponent(std::string_view name) const;

  // Asks to be told (Notification opRemove) when component is destroyed.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Loading from a stored form: BeginLoading sets csLoading and csReading;
  // Loaded (called by EndLoading) is where a component applies what it read.
  void BeginLoading();
  void EndLoading();
  void SetDesigning(bool value);

 protected:
  virtual void Notification(TComponent* component, TOperation operation);
  virtual void Loaded();
  // Marks the component as being destroyed; descendants call it first in
  // their destructors so that overrides see csDestroying.
  void Destroying();

 private:
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);

  TComponent* OwnerComponent = nullptr;
  std::string ComponentName;
  TComponentState State;
  std::vector<TComponent*> OwnedComponents;
  std::vector<TComponent*> FreeNotifies;
};

// The platform's database error, raised as EDatabaseError (EngineError.h).
// The message is prefixed with the component's name and ": " when the
// component has a name.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// format with each "%s" replaced by the next argument.
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<std::string_view> args,
                                   const TComponent* component = nullptr);
std::string FormatMessage(std::string_view format, std::initializer_list<std::string_view> args);

// ---------------------------------------------------------------------------
// Collections

class TCollection;

class TCollectionItem : public TPersistent {
 public:
  explicit TCollectionItem(TCollection* collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return OwnerCollection; }
  int Index() const;
  // A number unique within the collection, given when the item is added.
  int ID() const { return ItemID; }
  virtual std::string DisplayName() const;

 protected:
  // Tells the collection about a change of this item (or of all items).
  void Changed(bool allItems);

 private:
  friend class TCollection;
  TCollection* OwnerCollection;
  int ItemID = 0;
};

class TCollection : public TPersistent {
 public:
  explicit TCollection(TPersistent* owner = nullptr);
  ~TCollection() override;

  TPersistent* Owner() const { return CollectionOwner; }
  int Count() const { return static_cast<int>(ItemList.size()); }
  TCollectionItem* Items(int index) const;
  // A new item of the collection's kind, appended.
  TCollectionItem* Add();
  void Clear();
  void Delete(int index);
  void Assign(const TPersistent* source) override;

  // Changes inside a bracket are reported once, by the outermost EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return Updating; }

 protected:
  // Makes one item of the collection's kind, already attached to it.
  virtual TCollectionItem* NewItem();
  // Called after an item changed (all items when item is none), outside
  // update brackets.
  virtual void Update(TCollectionItem* item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* item);
  void RemoveItem(TCollectionItem* item);

  TPersistent* CollectionOwner;
  std::vector<TCollectionItem*> ItemList;  // owned
  int Updating = 0;
  int NextID = 0;
  bool Clearing = false;
};

// ---------------------------------------------------------------------------
// String lists

class TStrings : public TPersistent {
 public:
  int Count() const { return static_cast<int>(Lines.size()); }
  const std::string& Strings(int index) const;
  void SetString(int index, std::string value);
  TObject* Objects(int index) const;
  void SetObject(int index, TObject* object);
  int Add(std::string value, TObject* object = nullptr);
  void Insert(int index, std::string value, TObject* object = nullptr);
  void Delete(int index);
  void Clear();
  // The first line equal to value ignoring ASCII case, or -1.
  int IndexOf(std::string_view value) const;
  // The lines, each followed by a line feed.
  std::string Text() const;
  // Text() into text, whose storage is kept for the next one.
  void GetText(std::string& text) const;
  // The size of Text(), without making it.
  std::size_t TextSize() const;
  // Splits at LF, CR LF or CR; a last line without a break counts.
  void SetText(std::string_view text);
  void Assign(const TPersistent* source) override;
  bool Equals(const TStrings& other) const;
  // Whether SetText(text) would give these lines, without making them.
  bool EqualsText(std::string_view text) const;

  void BeginUpdate();
  void EndUpdate();

 protected:
  virtual void Changing() {}
  virtual void Changed() {}
  int UpdateCount = 0;

 private:
  struct TLine {
    std::string Text;
    TObject* Object = nullptr;
  };
  void CheckIndex(int index, int limit) const;
  std::vector<TLine> Lines;
};

// A string list that reports changes: OnChanging before and OnChange after
// each change, once per update bracket.
class TStringList : public TStrings {
 public:
  std::string_view ClassName() const override { return "TStringList"; }
  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  void Changing() override;
  void Changed() override;
};

// ---------------------------------------------------------------------------
// Streams

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TStream : public TObject {
 public:
  // Bytes read (or written); fewer than count at the end of the data.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t newSize) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  std::int64_t Size();
  // All count bytes or EStreamError ("Stream read error", "Stream write error").
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);
  // Copies count bytes of source from its position (count 0: the whole of
  // source from its start); the bytes copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
 public:
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

  std::uint8_t* Memory() { return Data.data(); }
  const std::vector<std::uint8_t>& Bytes() const { return Data; }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 private:
  std::vector<std::uint8_t> Data;
  std::int64_t Offset = 0;
};

// Names of fields, parameters and definitions compare without regard to
// the case of ASCII letters.
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace brisel
