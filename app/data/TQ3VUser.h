// The program's users: table Users lists each user name under which the
// program runs with its access level, "A" (update access) or "R" (read-only
// access). TUserRecClass is the record of one user, kept by the user list
// and user form; RegisterNetworkUser adds the running user at start-up and
// fixes the run's AccessRights from the user's level. The fillers hand the
// user grid and the deleted users to the user interface as rows.
//
//   RegisterNetworkUser(context, context.State.CurrentUser);   // AccessRights set
//
//   TUserRecClass user(context);
//   user.UserID = id;
//   user.Load();                           // false when the user is gone
//   user.SetUserAccess("R");               // locks the row on the first change
//   user.Save(context.State.CurrentUser);  // EDupUserNameError for a name in use
//
// The rights protect users from mistakes, not data from users: the data
// folder's file permissions are the security boundary.
//
// Record objects and fillers belong to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/FillerRows.h"
#include "app/data/TSQLRec.h"

namespace cartavelo {

// A save met a user name in use already, in any letter case.
class EDupUserNameError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

// The access levels of UserAccess.
inline constexpr std::string_view UpdateAccess = "A";
inline constexpr std::string_view ReadOnlyAccess = "R";

class TUserRecClass : public TSQLRecClass {
 public:
  explicit TUserRecClass(const TDataContext& context);

  std::int32_t UserID = 0;  // 0: a record not stored yet
  std::string UserName;
  std::string UserAccess;

  // UserName and UserAccess emptied; UserID kept.
  void Clear() override;
  // Reads the row of UserID; false (and no message) when there is none.
  bool Load();
  // Reads the row of UserName, in any letter case; false when there is
  // none. The table stays on its user-name index.
  bool LoadByName();
  // Writes a modified record: a new row for UserID 0, else the row of
  // UserID (one deleted meanwhile is re-created under the same UserID when
  // the user says so); the save also releases the row's lock. Raises
  // EDupUserNameError when another user has the name in any letter case.
  bool Save(std::string_view userName) override;
  // Moves the row to its twin; a copy is always kept (noCopy is ignored).
  bool Delete(std::string_view userName, bool noCopy) override;
  // Brings the twin's row of UserID back.
  bool Restore(std::string_view userName) override;
  // The base lock on a stored row; a new record only notes the holder.
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

  // Marks the record modified; the first mark locks it for the current user.
  void SetModified(bool value) { MarkModified(value); }
  bool GetModified() const { return Modified; }
  void SetUserName(std::string_view value);
  void SetUserAccess(std::string_view value);

 private:
  // Positions table (the users' table or its twin) on the row of UserID.
  bool FindUser(brisel::TBriselTable& table) const;
};

// The rights of a run for an access level: all rights for "A", read-only
// for "R", none for anything else.
std::int32_t AccessRightsOf(std::string_view userAccess);

// Adds the user with update access when the table does not know the name,
// and sets the context state's AccessRights from the user's level. True when
// the user exists or was added; when adding fails (after the record's own
// message) false, and the run gets no rights.
bool RegisterNetworkUser(const TDataContext& context, std::string_view userName);

// One grid row per user in name order: the name, "Update Access",
// "Read-Only Access" or "Other", and the ID in decimal. HasDeleted: the
// twin holds users.
TGridFill FillUserGrid(const TDataContext& context);
// The deleted users in name order: name and ID.
std::vector<TListRow> ListDeletedUsers(const TDataContext& context);

}  // namespace cartavelo
