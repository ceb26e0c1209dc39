#include "engine/storage/engine/MemoryBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/lib/EngineError.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using testing_support::EngineErrorCode;

constexpr std::int64_t MB = std::int64_t{1} << 20;

// A session of 1 MB under a user of 3 MB, the session's budget current.
struct TChain {
  std::shared_ptr<TMemoryBudget> User = std::make_shared<TMemoryBudget>(nullptr, "the user", "one user", "test");
  std::shared_ptr<TMemoryBudget> Session = std::make_shared<TMemoryBudget>(User, "the session", "one session", "test");
  TChain() {
    User->SetLimit(3 * MB);
    Session->SetLimit(1 * MB);
  }
};

// A request that frees memory may go past its budgets, by as much again
// as each allows and no further; what can go to disk still does.
TEST(MemoryBudget, AFreeingRequestGoesPastTheLimitsOnlyByTheirHeadroom) {
  struct TCase {
    const char* What;
    std::int64_t HeldBefore;  // by another structure of the session
    std::int64_t Take;
    bool Waived;
    bool Refused;
  };
  const TCase cases[] = {
      {"within the limit", 0, MB / 2, false, false},
      {"past the limit", 0, MB + 1, false, true},
      {"past the limit, waived", 0, MB + 1, true, false},
      {"at twice the limit, waived", 0, 2 * MB, true, false},
      {"past twice the limit, waived", 0, 2 * MB + 1, true, true},
      {"over already, growing, waived", 3 * MB / 2, MB / 4, true, false},
      {"over already, past the headroom, waived", 3 * MB / 2, MB, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TChain chain;
    const TMemoryBudgetScope serving(chain.Session);
    TMemoryCharge other;
    other.Set(c.HeldBefore);
    std::optional<TMemoryRefusalsWaived> waived;
    if (c.Waived) waived.emplace();
    TMemoryCharge charge;
    const int code = EngineErrorCode([&] { charge.Take(c.Take); });
    EXPECT_EQ(code != 0, c.Refused);
    EXPECT_EQ(charge.Bytes(), c.Refused ? 0 : c.Take);
    EXPECT_EQ(EngineErrorCode([] { CheckMemoryBudget(); }) != 0, chain.Session->Used() > (c.Waived ? 2 : 1) * MB);
    // A structure that can spill is told no past the limit all the same.
    TMemoryCharge spillable;
    EXPECT_FALSE(spillable.TryTake(std::max<std::int64_t>(1, MB - chain.Session->Used() + 1)));
  }
}

// The headroom is each link's own: a user whose sessions hold its limit
// between them stops a freeing request at twice the user's limit.
TEST(MemoryBudget, TheHeadroomOfEachLinkIsItsOwn) {
  TChain chain;
  chain.Session->SetLimit(0);
  const TMemoryBudgetScope serving(chain.Session);
  const TMemoryRefusalsWaived waived;
  TMemoryCharge charge;
  charge.Take(6 * MB);
  EXPECT_NE(EngineErrorCode([&] { charge.Take(6 * MB + 1); }), 0);
  EXPECT_EQ(charge.Bytes(), 6 * MB);
}

}  // namespace
}  // namespace brisel
