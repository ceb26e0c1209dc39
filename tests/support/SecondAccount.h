// An ordinary account beside the one the tests run under, for tests of what
// a process without the right to write a folder sees (a reader's account on
// a shared data folder). Making the account needs root; a test that cannot
// have it skips with the reason.
//
//   std::string why;
//   const std::optional<TAccount> reader = SecondAccount(why);
//   if (!reader) GTEST_SKIP() << why;
//   OpenForReading(folder.Path);                      // the folder and its files
//   InChildProcess([&] {
//     ASSERT_TRUE(BecomeAccount(*reader));            // for good, in the child
//     ... what the reader may do ...
//   });
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace brisel::testing_support {

struct TAccount {
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// The account "cartavelo-reader", made (without a home folder or a login)
// when it does not exist yet. nullopt, with the reason in why, when this
// process is not root or the account cannot be made.
std::optional<TAccount> SecondAccount(std::string& why);

// Gives up the process's own rights for the account's: its group, no
// supplementary groups, then its user. For a child process only: there is no
// way back. False when the system refuses a step.
bool BecomeAccount(const TAccount& account);

// Lets every account read folder (which ends in "/") and the files in it,
// and no account but the owner's write them.
void OpenForReading(const std::string& folder);

}  // namespace brisel::testing_support
