/*
 * Looks up a fixed account, has useradd create it when it is missing, and lets a process switch to
 * it. The ids that SecondAccount returns are what BecomeAccount takes. OpenForReading has to run
 * before the switch, because changing modes takes the folder's owner or root. Nothing here removes
 * the account, so later runs find it at the first lookup.
 */
#include "tests/support/SecondAccount.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace brisel::testing_support {
namespace {

constexpr const char* AccountName = "cartavelo-reader";

std::optional<TAccount> FindAccount() {
  const passwd* entry = ::getpwnam(AccountName);
  if (entry == nullptr) return std::nullopt;
  return TAccount{entry->pw_uid, entry->pw_gid};
}

}  // namespace

std::optional<TAccount> SecondAccount(std::string& why) {
  if (::geteuid() != 0) {
    why = "a second account needs root to make it and to run as it";
    return std::nullopt;
  }
  if (std::optional<TAccount> found = FindAccount()) return found;
  // Several test programs may get here at once: useradd refuses all but one,
  // and the account is there afterwards either way.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("useradd", "useradd", "--system", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
             AccountName, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // The exit status goes unread: a failed fork, a missing useradd (127) and a refusal all lead to
  // the second lookup, which decides.
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (std::optional<TAccount> made = FindAccount()) return made;
  why = std::string("the account ") + AccountName + " could not be made with useradd";
  return std::nullopt;
}

bool BecomeAccount(const TAccount& account) {
  // The user goes last: once root is given up, the group calls would be refused.
  return ::setgroups(0, nullptr) == 0 && ::setgid(account.Gid) == 0 && ::setuid(account.Uid) == 0 &&
         ::geteuid() == account.Uid;
}

void OpenForReading(const std::string& folder) {
  namespace fs = std::filesystem;
  using fs::perms;
  fs::permissions(folder,
                  perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
  // One level only; subfolders keep their modes.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file())
      fs::permissions(entry.path(), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

}  // namespace brisel::testing_support
