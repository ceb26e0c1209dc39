/*
 * Reads and writes single preferences and keeps the list of interface preferences. A preference's
 * Source decides its path: the table source goes through the shared database table with its row
 * locks, and the others go through the settings key made of the program's key and the section. The
 * list fills itself from a fixed table of names and defaults, and then finds, changes, saves,
 * locks and unlocks its entries by walking them in order. PreferID and Source must be set before a
 * load, save or lock, since each of these looks the value up afresh from them. Save failures
 * raised by the engine or the settings are shown to the user and come back as false.
 */
#include "app/data/TPrefer.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/components/BriselTypes.h"
#include "platform/registry/Registry.h"

namespace cartavelo {

namespace {

constexpr std::string_view ProgramKey = "\\Software\\Quillan\\Cartavelo\\";
constexpr std::string_view InitializationSection = "Initialization";
constexpr std::string_view FoldersSection = "Folders";

std::string SectionKey(std::string_view section) { return std::string(ProgramKey) + std::string(section); }

void ShowSaveError(TUiServices& ui, std::string_view errorMessage) {
  ShowOkMessage(ui, "Cartavelo Preference save error",
                "The following error occurred saving the preference: " + std::string(errorMessage) +
                    " - The record was NOT saved.");
}

// Folds only the letters A to Z, so other characters must match exactly. Both ends are passed to
// std::equal, which makes texts of different length unequal instead of reading past the shorter
// one.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// One preference

TPreferenceRecClass::TPreferenceRecClass(const TDataContext& context)
    : TSQLRecClass(context, "Preferences", "tblPreferences") {
  // The qualified name states which Clear runs: during construction a virtual call would not reach
  // a derived class's override anyway.
  TPreferenceRecClass::Clear();
  SetSource(PreferInitialization);
}

// The table source also gets the "Initialization" section, but the table path never reads Section.
// Assigning Source directly would leave the old section in place, and a settings value would then
// be looked for under the wrong key.
void TPreferenceRecClass::SetSource(std::uint8_t source) {
  Source = source;
  Section = std::string(source == PreferFolders ? FoldersSection : InitializationSection);
}

void TPreferenceRecClass::SetValue(std::string_view value) {
  if (value != Value) Modified = true;
  Value = std::string(value);
}

// The base's Clear is not called, so Modified and LockHolder outlive it, and PreferID and Source
// stay usable for the look-up that follows in LoadFromTable.
void TPreferenceRecClass::Clear() { Value.clear(); }

bool TPreferenceRecClass::Load() { return Source == PreferTable ? LoadFromTable() : LoadFromSettings(); }

bool TPreferenceRecClass::Save(std::string_view userName) {
  return Source == PreferTable ? SaveToTable(userName) : SaveToSettings();
}

// Value is assigned only once a non-empty text has been read, so a false answer leaves the held
// value alone. The assignment bypasses SetValue, because a value just read is not a change to be
// saved.
bool TPreferenceRecClass::LoadFromSettings() {
  brisel::TRegistry settings;
  if (!settings.OpenKeyReadOnly(SectionKey(Section))) return false;
  std::string text = settings.ReadString(PreferID);
  if (text.empty()) return false;
  Value = std::move(text);
  return true;
}

bool TPreferenceRecClass::SaveToSettings() {
  brisel::TRegistry settings;
  try {
    // A key that cannot be opened is turned into the same exception type the handler below
    // catches, so it ends like a failed write: one message and false.
    if (!settings.OpenKey(SectionKey(Section), true))
      throw brisel::ERegistryException("Failed to open the key " + SectionKey(Section));
    settings.WriteString(PreferID, Value);
  } catch (const brisel::ERegistryException& error) {
    // A value that never reached the settings file would otherwise be lost
    // without a word at the next start.
    ShowSaveError(Context.Ui, error.what());
    return false;
  }
  return true;
}

// Gives two answers: a null table means the preference cannot be reached at all, while a table
// with found false means it has no row yet. SaveToTable gives up on the first and appends a row on
// the second.
brisel::TBriselTable* TPreferenceRecClass::FindPreference(bool& found) const {
  found = false;
  brisel::TBriselTable* table = Context.Data.Table(TableComponentName);
  if (table == nullptr || !table->Active()) return nullptr;
  found = FindRow(*table, {brisel::Variant(PreferID)});
  return table;
}

bool TPreferenceRecClass::LoadFromTable() {
  bool found = false;
  brisel::TBriselTable* table = FindPreference(found);
  if (table == nullptr) return false;
  // Cleared only after the table proved to be open: a closed table leaves Value as it was, a
  // missing row leaves it empty.
  Clear();
  if (!found) return false;
  Value = table->FieldByName("PreferValue")->AsString();
  // UnlockAll compares this name with its user to choose which preferences to unlock.
  LockHolder = table->FieldByName("LockedBy")->AsString();
  return true;
}

bool TPreferenceRecClass::SaveToTable(std::string_view userName) {
  bool found = false;
  brisel::TBriselTable* table = FindPreference(found);
  if (table == nullptr) return false;
  // The base's Save has to agree before an existing row is edited. A row that does not exist yet
  // skips this step and is appended.
  if (found && !TSQLRecClass::Save(userName)) return false;
  try {
    if (found) {
      table->Edit();
    } else {
      table->Append();
      table->FieldByName("PreferID")->SetAsString(PreferID);
    }
    table->FieldByName("PreferValue")->SetAsString(Value);
    table->Post();
  } catch (const brisel::EBriselEngineError& error) {
    // Cancelled before the message is shown, so that the shared table is not left in edit or
    // insert mode while the user reads it.
    table->Cancel();
    ShowSaveError(Context.Ui, error.what());
    return false;
  } catch (...) {
    // The exception is the caller's; the pending change is not: the table is
    // shared by every record object and is left browsing.
    try {
      table->Cancel();
    } catch (...) {
      // The first exception says what went wrong.
    }
    throw;
  }
  // Reached only after a successful post, so a failed save stays modified and SaveChanged tries it
  // again.
  Modified = false;
  return true;
}

bool TPreferenceRecClass::Lock(std::string_view userName) {
  if (Source != PreferTable) return true;
  bool found = false;
  if (FindPreference(found) == nullptr) return true;
  return LockFound(found, userName);
}

bool TPreferenceRecClass::Unlock(std::string_view userName) {
  if (Source != PreferTable) return true;
  bool found = false;
  if (FindPreference(found) == nullptr) return true;
  return UnlockFound(found, userName);
}

// ---------------------------------------------------------------------------
// The interface preferences

namespace {

struct TInterfacePreference {
  const char* Name;
  std::function<std::string(TUiServices& ui)> Default;
};

// Built once, on the first call. The order here is the order in which Load adds the entries, and
// so the order of saving and locking. Defaults are functions because two of them depend on the
// screen: a colour depth of 16 gives "3" for ToolBar and 15 gives "1", while 96 pixels per inch
// gives "96" for FontSettings.
const std::vector<TInterfacePreference>& InterfacePreferences() {
  static const std::vector<TInterfacePreference> preferences = {
      {"ShowButtonBorder", [](TUiServices&) { return std::string("1"); }},
      {"ToolBar", [](TUiServices& ui) { return std::string(ui.ColorDepth() > 15 ? "3" : "1"); }},
      {"FontSettings", [](TUiServices& ui) { return std::to_string(ui.ScreenPixelsPerInch()); }},
      {"StartupState", [](TUiServices&) { return std::string("0"); }},
      {"Printer", [](TUiServices&) { return std::string("0"); }},
      {"FilterSettings", [](TUiServices&) { return std::string("0"); }},
      {"DataBackupSetting", [](TUiServices&) { return std::string("1"); }},
  };
  return preferences;
}

// Runs step on each preference in list order inside a transaction on the
// program's database: the caller's when one runs, else one started here,
// committed when every step succeeded and rolled back by the scope on a
// failed step or an exception. Without a connected database no preference
// of the table can be reached, and settings preferences need no
// transaction: the steps then run without one.
bool EachInTransaction(TAppDBDataMod& module, const std::vector<TPreferenceRecClass*>& preferences,
                       const std::function<bool(TPreferenceRecClass&)>& step) {
  std::optional<TTransactionScope> transaction;
  if (module.CartaveloDB->Connected()) transaction.emplace(*module.CartaveloDB);
  for (TPreferenceRecClass* preference : preferences)
    if (!step(*preference)) return false;
  // A failed step has returned before this, leaving the scope uncommitted. If the third of five
  // locks is refused in a transaction started here, the first two are rolled back with it.
  if (transaction) transaction->Commit();
  return true;
}

}  // namespace

void TPreferenceListClass::Clear() { Entries.clear(); }

bool TPreferenceListClass::Load() {
  Clear();
  for (const TInterfacePreference& item : InterfacePreferences()) {
    auto preference = std::make_unique<TPreferenceRecClass>(Context);
    preference->PreferID = item.Name;
    preference->SetSource(PreferInitialization);
    // The new object's Value is still empty here, so SetValue sees a difference for each default
    // and sets Modified.
    if (!preference->Load()) preference->SetValue(item.Default(Context.Ui));
    Add(item.Name, std::move(preference));
  }
  return true;
}

// Names are not checked for duplicates. Find answers the first match, so a second entry of the
// same name is out of its reach, though SaveChanged and LockAll still visit it.
void TPreferenceListClass::Add(std::string_view name, std::unique_ptr<TPreferenceRecClass> preference) {
  Entries.push_back({std::string(name), std::move(preference)});
}

// The reference stays valid while entries are added, since the list holds pointers to the objects.
// Clear and Load destroy them.
TPreferenceRecClass& TPreferenceListClass::Find(std::string_view name) const {
  for (const TEntry& entry : Entries)
    if (EqualIgnoringCase(entry.Name, name)) return *entry.Preference;
  throw std::out_of_range("List index out of bounds (-1)");
}

std::string TPreferenceListClass::GetValue(std::string_view name) const { return Find(name).Value; }

bool TPreferenceListClass::SetValue(std::string_view name, std::string_view value) {
  Find(name).SetValue(value);
  return true;
}

// No transaction is opened here, so preferences saved before a failing one stay saved.
bool TPreferenceListClass::SaveChanged() {
  for (const TEntry& entry : Entries)
    if (entry.Preference->Modified && !entry.Preference->Save(Context.State.CurrentUser)) return false;
  return true;
}

bool TPreferenceListClass::LockAll(std::string_view userName) {
  // Borrowed pointers: the entries keep ownership, so the list must not be cleared while the steps
  // run.
  std::vector<TPreferenceRecClass*> preferences;
  for (const TEntry& entry : Entries) preferences.push_back(entry.Preference.get());
  return EachInTransaction(Context.Data, preferences,
                           [&](TPreferenceRecClass& preference) { return preference.Lock(userName); });
}

bool TPreferenceListClass::UnlockAll(std::string_view userName) {
  std::vector<TPreferenceRecClass*> preferences;
  for (const TEntry& entry : Entries)
    if (entry.Preference->LockHolder == userName) preferences.push_back(entry.Preference.get());
  return EachInTransaction(Context.Data, preferences,
                           [&](TPreferenceRecClass& preference) { return preference.Unlock(userName); });
}

}  // namespace cartavelo
