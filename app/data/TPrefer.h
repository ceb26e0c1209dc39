// The program's settings as named text values (preferences). One
// TPreferenceRecClass object reads or writes one preference, kept either in
// the user's settings under the program's key ("Initialization" or
// "Folders") or in a row of the Prefer table, which workstations share and
// lock like any record. A TPreferenceListClass holds the seven preferences of
// the user interface with their defaults; the program keeps one for the run.
//
//   TPreferenceRecClass pref(context);     // "Initialization", by default
//   pref.PreferID = "ShowTips";
//   if (!pref.Load()) pref.SetValue("1");  // false: missing or empty
//
//   TPreferenceListClass list(context);
//   list.SetValue("Printer", "1");         // saving the interface settings
//   if (list.LockAll(context.State.CurrentUser)) list.SaveChanged();
//   list.UnlockAll(context.State.CurrentUser);
//
// Objects of the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/TSQLRec.h"

namespace brisel {
class TBriselTable;
}  // namespace brisel

namespace cartavelo {

// Where a preference lives (TPreferenceRecClass::Source).
inline constexpr std::uint8_t PreferInitialization = 0;  // settings key "Initialization"
inline constexpr std::uint8_t PreferTable = 1;           // a row of the Prefer table
inline constexpr std::uint8_t PreferFolders = 2;         // settings key "Folders"

class TPreferenceRecClass : public TSQLRecClass {
 public:
  explicit TPreferenceRecClass(const TDataContext& context);

  std::string Section;  // the settings key below the program's: "Initialization" or "Folders"
  std::string PreferID;
  std::uint8_t Source = PreferInitialization;
  std::string Value;

  // Also picks the section that goes with the source.
  void SetSource(std::uint8_t source);
  // Marks the preference modified when the value differs from the one held.
  void SetValue(std::string_view value);

  // True when a non-empty value was found (Value then holds it); false
  // leaves the caller to apply its default. A settings value of another type
  // than text raises brisel::ERegistryException.
  bool Load();
  // Empties Value only.
  void Clear() override;
  // Writes the value; a failure is shown and answered with false. A
  // settings preference stays modified, so that each later save writes it
  // again.
  bool Save(std::string_view userName) override;
  // The lock of a Prefer row; settings preferences and a closed table need
  // none and answer true.
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

 private:
  bool LoadFromSettings();
  bool SaveToSettings();
  bool LoadFromTable();
  bool SaveToTable(std::string_view userName);
  // The Prefer table standing on this preference's row, or none when the
  // table is not open; found tells whether the row exists.
  brisel::TBriselTable* FindPreference(bool& found) const;
};

class TPreferenceListClass {
 public:
  // The preferences it loads are made with the context.
  explicit TPreferenceListClass(const TDataContext& context) : Context(context) {}
  TPreferenceListClass(const TPreferenceListClass&) = delete;
  TPreferenceListClass& operator=(const TPreferenceListClass&) = delete;

  // Frees every preference and empties the list.
  void Clear();
  // Loads the seven interface preferences; each one missing or empty takes
  // its default and is marked modified, so that the next SaveChanged writes
  // it. Always true.
  bool Load();
  // Adds a preference under the name, after those already listed; the list
  // owns it.
  void Add(std::string_view name, std::unique_ptr<TPreferenceRecClass> preference);

  // The value of a listed preference (names compare ignoring case); another
  // name raises std::out_of_range, as the platform's string list does.
  std::string GetValue(std::string_view name) const;
  // The listed preference of that name; another name raises as GetValue.
  TPreferenceRecClass& Preference(std::string_view name) const { return Find(name); }
  // Always true.
  bool SetValue(std::string_view name, std::string_view value);
  // Saves each modified preference in list order under the current user;
  // false at the first save that fails, leaving the rest unsaved.
  bool SaveChanged();
  // Locks every preference, in list order, inside a transaction on the
  // program's database (the caller's, when one runs; else one of their own
  // that commits on success and rolls back on a refused lock or an
  // exception). False at the first refused lock.
  bool LockAll(std::string_view userName);
  // As LockAll, unlocking the preferences this user holds.
  bool UnlockAll(std::string_view userName);

  int Count() const { return static_cast<int>(Entries.size()); }

  const TDataContext Context;

 private:
  struct TEntry {
    std::string Name;
    std::unique_ptr<TPreferenceRecClass> Preference;
  };
  TPreferenceRecClass& Find(std::string_view name) const;

  std::vector<TEntry> Entries;
};

}  // namespace cartavelo
