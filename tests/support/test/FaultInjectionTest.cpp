// The fault guard disarms what was armed, however it was armed, when its
// scope ends; also when the scope ends at a failed assertion.
#include "tests/support/FaultInjection.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>

using namespace brisel;
using namespace brisel::testing_support;

namespace {

TEST(OsFaultGuard, DisarmsEveryFaultAtTheEndOfItsScope) {
  {
    TOsFaultGuard faults(TOsCall::Write, EIO, 3);
    faults.Inject(TOsCall::Read, ENOSPC, 1, 2);
    OsInjectFault(TOsCall::Open, EMFILE);
    EXPECT_EQ(faults.Pending(TOsCall::Write), 3);
    EXPECT_EQ(faults.Pending(TOsCall::Read), 1);
    EXPECT_EQ(faults.Pending(TOsCall::Open), 1);
  }
  for (const TOsCall call : {TOsCall::Write, TOsCall::Read, TOsCall::Open}) EXPECT_EQ(OsPendingFaults(call), 0);
}

void ArmAndStop() {
  TOsFaultGuard faults(TOsCall::Flush, EIO);
  ASSERT_TRUE(false) << "stopped with a fault armed";
}

TEST(OsFaultGuard, AFailedAssertionLeavesNothingArmed) {
  EXPECT_FATAL_FAILURE(ArmAndStop(), "stopped with a fault armed");
  EXPECT_EQ(OsPendingFaults(TOsCall::Flush), 0);
}

TEST(OsFaultGuard, ClearDisarmsBeforeTheEnd) {
  TOsFaultGuard faults(TOsCall::Delete, EACCES, 2);
  faults.Clear();
  EXPECT_EQ(faults.Pending(TOsCall::Delete), 0);
}

}  // namespace
