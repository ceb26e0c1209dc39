#include "app/data/TNextID.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "app/data/AppDataMod.h"
#include "app/data/DataErrors.h"
#include "app/data/DataScopes.h"
#include "app/data/EngineNames.h"
#include "engine/components/BriselWriteHold.h"

namespace cartavelo {

std::function<void(std::string_view key)> OnNextIDAttempt;

namespace {

struct TFloorStatement {
  std::string_view Key;
  std::string_view Sql;
};

// The program's own statements, chosen by key: a key never reaches SQL text.
constexpr std::array<TFloorStatement, 10> FloorStatements = {{
    {"LabelCategory", "select max(LabelCategoryID) as MaxIDNum from LabelCategory"},
    {"DocCategory", "select max(DocCategoryID) as MaxIDNum from DocCategory"},
    {"DocType", "select max(DocTypeID) as MaxIDNum from DocType"},
    {"Period", "select max(PeriodID) as MaxIDNum from Period"},
    {"Location", "select max(LocationID) as MaxIDNum from Location"},
    {"Folder", "select max(FolderID) as MaxIDNum from Folder"},
    {"LabelName", "select max(LabelID) as MaxIDNum from LabelName"},
    {"BoxControl", "select max(ControlID) as MaxIDNum from BoxControl"},
    {"StorageBox", "select max(BoxID) as MaxIDNum from Box"},
    {"Users", "select max(UserID) as MaxIDNum from Users"},
}};

std::string_view FloorStatement(std::string_view key) {
  for (const TFloorStatement& statement : FloorStatements) {
    if (statement.Key == key) return statement.Sql;
  }
  return FloorStatements[8].Sql;
}

// Puts the table's current row in edit mode when its lock can be had at
// once; false, still browsing, when another holds it.
bool TryEdit(TAppDBDataMod& module, TBriselTable& table) {
  try {
    WithoutLockRetries(*module.AppSession, [&] { table.Edit(); });
    return true;
  } catch (const EBriselEngineError& error) {
    CancelPending(table);
    if (error.ErrorCode != brisel::BRISEL_RECLOCKFAILED) throw;
    return false;
  }
}

}  // namespace

std::int32_t GetIDFloor(TAppDBDataMod& module, std::string_view key) {
  TBriselQuery& query = module.PreparedQuery(FloorStatement(key));
  query.Open();
  // An empty table's maximum is null, which reads as 0.
  const std::int32_t floor = query.FieldByName("MaxIDNum")->AsInteger() + 1;
  query.Close();
  return floor;
}

std::int32_t GetNextID(TAppDBDataMod& module, std::string_view key, std::int32_t count) {
  TBriselTable& table = *module.tblNextID;
  table.SetIndexName("");
  for (int attempt = 1;; ++attempt) {
    bool appending = false;
    try {
      // The floor reads the key's own table: it comes first, so that no
      // lock is waited for while the NextID table's are held.
      const std::int32_t floor = GetIDFloor(module, key);
      std::int32_t next = floor;
      brisel::TField* counter = nullptr;
      const auto editAndPost = [&] {
        counter->SetAsInteger(next + count);
        table.Post();
      };
      bool posted = false;
      {
        // The row is looked up, locked, written and read back under one
        // hold of the table's write lock: the look-up takes no read lock
        // of its own, and no other workstation can change the row between
        // it and the edit. Under the hold the row's lock is only tried: its
        // holder may be waiting for the band. Held elsewhere, the row is
        // edited as always below, waiting for it with no lock held, and
        // only its post is held.
        brisel::TBriselWriteHold hold(table);
        if (table.FindKeyValues({Variant(key)})) {
          counter = table.FieldByName("NextID");
          next = std::max(counter->AsInteger(), floor);
          if (OnNextIDAttempt) OnNextIDAttempt(key);
          if (TryEdit(module, table)) {
            editAndPost();
            posted = true;
          }
        } else {
          appending = true;
          table.Append();
          table.FieldByName("TableName")->SetAsString(key);
          table.FieldByName("NextID")->SetAsInteger(next + count);
          if (OnNextIDAttempt) OnNextIDAttempt(key);
          table.Post();
          posted = true;
        }
      }
      if (!posted) {
        table.Edit();
        brisel::TBriselWriteHold hold(table);
        editAndPost();
      }
      return next;
    } catch (const EBriselEngineError& error) {
      CancelPending(table);
      // Either the row changed since it was read, or another workstation
      // appended the key's first row between the look-up and the post: the
      // next attempt finds the row as it is now.
      const bool lostRace =
          error.ErrorCode == brisel::BRISEL_KEYORRECDELETED || (appending && error.ErrorCode == brisel::BRISEL_KEYVIOL);
      if (!lostRace) throw;
      if (attempt >= NextIDAttemptLimit) {
        throw EDataLayerError("The next ID for \"" + std::string(key) + "\" could not be allocated: its NextID row " +
                              "was changed by another workstation in each of " + std::to_string(NextIDAttemptLimit) +
                              " attempts. " + error.what());
      }
    } catch (...) {
      CancelPending(table);
      throw;
    }
  }
}

void GiveBackIDs(TAppDBDataMod& module, std::string_view key, std::int32_t first, std::int32_t end) {
  if (first >= end) return;
  TBriselTable& table = *module.tblNextID;
  table.SetIndexName("");
  if (!table.FindKeyValues({Variant(key)})) return;
  brisel::TField* counter = table.FieldByName("NextID");
  if (counter->AsInteger() != end) return;
  try {
    table.Edit();
    counter->SetAsInteger(first);
    table.Post();
  } catch (const EBriselEngineError& error) {
    CancelPending(table);
    // Another workstation took IDs since the row was read: those given
    // back stay unused.
    if (error.ErrorCode != brisel::BRISEL_KEYORRECDELETED) throw;
  } catch (...) {
    CancelPending(table);
    throw;
  }
}

}  // namespace cartavelo
