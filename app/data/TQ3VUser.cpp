/*
 * Keeps the program's users: loads, saves, deletes, restores and locks their rows, and fills the
 * grid and the list of deleted users. Rows are found by UserID, except in LoadByName, which goes
 * through the name index. Deleting and restoring run in the base class's transactions after a
 * check that the row is there, with deleted users listed from a twin table. RegisterNetworkUser
 * ties the parts together: it looks a user up by name, adds an unknown one, and sets the access
 * rights the program state holds.
 */
#include "app/data/TQ3VUser.h"

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/EngineNames.h"
#include "app/data/TNextID.h"
#include "app/data/UiServices.h"

namespace cartavelo {

namespace {

// The index that keeps user names unique without regard to case.
constexpr std::string_view UserNameIndex = "UserName";

TBriselTable& UserTwins(const TDataContext& context) { return *context.DeletedModule().tblUsersDelete; }

// Whether a failed write broke the uniqueness of user names: told by the
// index the engine names, since the message text is the engine's to word.
bool IsDuplicateName(const EBriselEngineError& error) {
  // Both tests are needed: a key violation on another index, such as a UserID in use, is no
  // duplicate name and gets the general save message instead.
  return error.ErrorCode == brisel::BRISEL_KEYVIOL && brisel::SameTextAscii(error.IndexName, UserNameIndex);
}

std::string AccessText(std::string_view userAccess) {
  if (userAccess == UpdateAccess) return "Update Access";
  if (userAccess == ReadOnlyAccess) return "Read-Only Access";
  return "Other";
}

}  // namespace

TUserRecClass::TUserRecClass(const TDataContext& context) : TSQLRecClass(context, "Cartavelo User", "tblUsers") {
  TUserRecClass::Clear();
  // Set apart from Clear, which leaves UserID alone because Load clears the object and then
  // searches by that ID.
  UserID = 0;
}

void TUserRecClass::Clear() {
  TSQLRecClass::Clear();
  UserName.clear();
  UserAccess.clear();
}

void TUserRecClass::SetUserName(std::string_view value) {
  // Compared before the assignment, which would make the two texts equal and hide the change.
  const bool changed = value != UserName;
  UserName = value;
  if (changed) SetModified(true);
}

void TUserRecClass::SetUserAccess(std::string_view value) {
  const bool changed = value != UserAccess;
  UserAccess = value;
  if (changed) SetModified(true);
}

// The user's row is looked for with what other workstations changed taken
// in, so that a row one of them deleted is missing here too.
bool TUserRecClass::FindUser(TBriselTable& table) const { return FindRow(table, {Variant(UserID)}, true); }

// When the row is gone, the name and access stay empty and UserID keeps the ID that was looked
// for.
bool TUserRecClass::Load() {
  Clear();
  TBriselTable& table = *Context.Data.tblUsers;
  if (!FindUser(table)) return false;
  UserName = table.FieldByName("UserName")->AsString();
  UserAccess = table.FieldByName("UserAccess")->AsString();
  LockHolder.clear();
  return true;
}

// Does not clear first, since UserName is the search key. On false the object is unchanged, so
// RegisterNetworkUser can go on to fill in and save the same object. On success UserName keeps the
// caller's spelling, which may differ from the row's in case.
bool TUserRecClass::LoadByName() {
  TBriselTable& table = *Context.Data.tblUsers;
  table.SetIndexName(UserNameIndex);
  if (!table.FindKeyValues({Variant(UserName)})) return false;
  UserID = table.FieldByName("UserID")->AsInteger();
  UserAccess = table.FieldByName("UserAccess")->AsString();
  LockHolder.clear();
  return true;
}

bool TUserRecClass::Save(std::string_view userName) {
  if (!Modified) return true;
  CheckTextsFit({{"UserName", UserName}});
  TBriselTable& table = *Context.Data.tblUsers;
  try {
    // A UserID of 0 means a user not stored yet, who gets a new row. Any other ID must find its
    // row again, or the row is re-created if EditOrRecreate allows it.
    if (UserID == 0) {
      table.Append();
      // The ID is the larger of the stored counter and the highest UserID plus one. With a counter
      // of 12 and a highest ID of 14, the new user gets 15 and the counter moves to 16.
      table.FieldByName("UserID")->SetAsInteger(GetNextID(Context.Data, "Users"));
    } else {
      const bool found = FindUser(table);
      if (!EditOrRecreate(table, found, userName, "Cartavelo User record is missing",
                          "This " + DisplayName +
                              " record no longer exists in the database.  Do you want to "
                              "re-create the record?"))
        return false;
      // A re-created row keeps its old ID, so that the object still refers to the same user.
      if (!found) table.FieldByName("UserID")->SetAsInteger(UserID);
    }
    table.FieldByName("UserName")->SetAsString(UserName);
    table.FieldByName("UserAccess")->SetAsString(UserAccess);
    // Emptied in the same post as the new values, so the write and the release of the lock reach
    // the other workstations together.
    table.FieldByName("LockedBy")->Clear();
    table.Post();
  } catch (const EBriselEngineError& error) {
    CancelPending(table);
    // The pending change is already cancelled here. An exception thrown from this handler is not
    // caught by the one below it and goes straight to the caller.
    if (IsDuplicateName(error)) throw EDupUserNameError("This User ID has already been used.  Please try another one.");
    ShowMessage("Cartavelo User save error", "The following error occurred saving the record: " +
                                                 std::string(error.what()) + "\n\n" + "The record was NOT saved.");
    return false;
  } catch (...) {
    CancelPending(table);
    throw;
  }
  // Taken over only after the post: a new user whose save failed still has UserID 0, and the next
  // Save appends again.
  UserID = table.FieldByName("UserID")->AsInteger();
  Modified = false;
  Context.State.DataChanged = true;
  return true;
}

bool TUserRecClass::Delete(std::string_view userName, bool) {
  if (!FindUser(*Context.Data.tblUsers)) RaiseDeleteNotFound("Cartavelo User " + UserName + ".");
  DeletedByMarker.clear();
  if (!DeleteInTransactions(userName, false, "Cartavelo User delete error")) return false;
  Clear();
  // The object no longer stands for a stored row, so a later change and save would append a new
  // user instead of looking for the deleted one.
  UserID = 0;
  Context.State.DataChanged = true;
  return true;
}

bool TUserRecClass::Restore(std::string_view userName) {
  TBriselTable& twin = UserTwins(Context);
  if (!FindUser(twin)) RaiseRestoreNotFound("Cartavelo User " + UserName + ".");
  // Read from the twin row because the object may hold only the ID, with an empty or older name.
  const std::string deletedName = twin.FieldByName("UserName")->AsString();
  const TRestoreTexts texts{.ErrorHeading = "Cartavelo User restore error",
                            .ErrorWithCode = true,
                            .DuplicateHeading = "Cartavelo User already exists",
                            .DuplicateText = "The " + deletedName + " " + DisplayName +
                                             " record has already been re-created.  This record can not be restored.",
                            .BusyAfterMessage = false};
  if (!RestoreInTransactions(userName, texts)) return false;
  Clear();
  UserID = 0;
  return true;
}

bool TUserRecClass::Lock(std::string_view userName) { return LockFound(FindUser(*Context.Data.tblUsers), userName); }

bool TUserRecClass::Unlock(std::string_view userName) {
  return UnlockFound(FindUser(*Context.Data.tblUsers), userName);
}

// Matches the codes exactly. An empty or unknown code gives no rights, the same codes AccessText
// shows as "Other".
std::int32_t AccessRightsOf(std::string_view userAccess) {
  if (userAccess == UpdateAccess) return UpdateAccessRights;
  if (userAccess == ReadOnlyAccess) return ReadOnlyAccessRights;
  return NoAccessRights;
}

bool RegisterNetworkUser(const TDataContext& context, std::string_view userName) {
  TUserRecClass user(context);
  user.SetUserName(userName);
  bool known = user.LoadByName();
  bool added = false;
  if (!known) {
    // A user the table does not know yet gets update access: the rights
    // guard against slips, the data folder's permissions against intruders.
    user.SetUserAccess(UpdateAccess);
    // Save runs only if the lock was granted. UserID is still 0 at this point, so Save appends a
    // row.
    added = user.Lock(userName) && user.Save(userName);
  }
  // A user who could not be added holds no level in the table, and so no
  // rights for the run.
  context.State.AccessRights = known || added ? AccessRightsOf(user.UserAccess) : NoAccessRights;
  return known || added;
}

// --- fillers

TGridFill FillUserGrid(const TDataContext& context) {
  TGridFill fill;
  TBriselTable& table = *context.Data.tblUsers;
  // The table stays on the name index, as the grid shows it.
  table.SetIndexName(UserNameIndex);
  // Refreshed before the first row is read, so that changes made by other workstations show in the
  // grid.
  table.Refresh();
  table.First();
  // The ID goes in as text in the last column, after the name and the readable access level.
  AddGridRows(fill, table, "UserID", [](const TDataSet& user, std::int32_t id) {
    return std::vector<std::string>{user.FieldByName("UserName")->AsString(),
                                    AccessText(user.FieldByName("UserAccess")->AsString()), std::to_string(id)};
  });
  fill.HasDeleted = TwinHasRows(UserTwins(context));
  return fill;
}

std::vector<TListRow> ListDeletedUsers(const TDataContext& context) {
  std::vector<TListRow> rows;
  TBriselTable& twin = UserTwins(context);
  // Gives the rows in name order. The twin table is shared with Restore, so the index is set back
  // on both ways out, after success and before an exception passes on.
  twin.SetIndexName(UserNameIndex);
  try {
    twin.Refresh();
    twin.First();
    rows = TwinListRows(twin, "UserName", "UserID");
  } catch (...) {
    twin.SetIndexName("");
    throw;
  }
  twin.SetIndexName("");
  return rows;
}

}  // namespace cartavelo
