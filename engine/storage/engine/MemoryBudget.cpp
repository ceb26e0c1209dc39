/*
 * Counts held bytes against a chain of budgets, in which a budget's bytes also count in those
 * above it. A scope makes a budget current for its thread; a charge binds to the current one when
 * it first holds bytes and reports later changes there. Take raises when a limit would be passed,
 * TryTake returns false, and Set records without asking. Waiving refusals doubles the limits for
 * the thread instead of lifting them.
 */
#include "engine/storage/engine/MemoryBudget.h"

#include <utility>

#include "engine/lib/EngineError.h"

namespace brisel {

namespace {

thread_local std::shared_ptr<TMemoryBudget> CurrentBudget;
thread_local bool RefusalsWaived = false;

}  // namespace

TMemoryBudget::TMemoryBudget(std::shared_ptr<TMemoryBudget> parent, std::string holder, std::string whom,
                             std::string serverName, TBudgetKind kind)
    : Above(std::move(parent)),
      Holder(std::move(holder)),
      Whom(std::move(whom)),
      ServerName(std::move(serverName)),
      Kind(kind) {}

void TMemoryBudget::Add(std::int64_t bytes) noexcept {
  for (TMemoryBudget* budget = this; budget != nullptr; budget = budget->Above.get())
    budget->Held.fetch_add(bytes, std::memory_order_relaxed);
}

const TMemoryBudget* TMemoryBudget::Exceeded(std::int64_t extra, bool headroom) const {
  for (const TMemoryBudget* budget = this; budget != nullptr; budget = budget->Above.get()) {
    const std::int64_t limit = budget->LimitBytes();
    // A limit of 0 means none, and reaching a limit exactly is allowed: with limit 100 and 90
    // used, 10 more pass and 11 do not; headroom lets the total reach 200.
    if (limit != 0 && budget->Used() + extra > (headroom ? 2 * limit : limit)) return budget;
  }
  return nullptr;
}

void TMemoryBudget::Refuse() const {
  const std::int64_t limit = LimitBytes();
  // 3145728 prints as "3 MB", 1500 as "1500 bytes".
  const std::string amount =
      limit % (std::int64_t{1} << 20) == 0 ? std::to_string(limit >> 20) + " MB" : std::to_string(limit) + " bytes";
  TErrorNames names;
  const char* const what = Kind == TBudgetKind::Disk ? " of temporary disk space" : " of memory";
  names.ErrorMessage = Holder + " would hold more than " + amount + what + ", the most the server allows " + Whom;
  names.RemoteName = ServerName;
  RaiseError(BRISEL_REMOTEUNKNOWN, names);
}

const std::shared_ptr<TMemoryBudget>& TMemoryBudget::Current(TBudgetKind kind) {
  // The result is a reference, so "no budget" needs an object that outlives the call.
  static const std::shared_ptr<TMemoryBudget> None;
  if (kind == TBudgetKind::Memory) return CurrentBudget;
  return CurrentBudget ? CurrentBudget->Disk : None;
}

TMemoryBudgetScope::TMemoryBudgetScope(std::shared_ptr<TMemoryBudget> budget)
    : Previous(std::exchange(CurrentBudget, std::move(budget))) {}

TMemoryBudgetScope::~TMemoryBudgetScope() { CurrentBudget = std::move(Previous); }

TMemoryRefusalsWaived::TMemoryRefusalsWaived() : Previous(std::exchange(RefusalsWaived, true)) {}

TMemoryRefusalsWaived::~TMemoryRefusalsWaived() { RefusalsWaived = Previous; }

void CheckMemoryBudget() {
  if (!CurrentBudget) return;
  if (const TMemoryBudget* full = CurrentBudget->Exceeded(0, RefusalsWaived)) full->Refuse();
}

void TMemoryCharge::Set(std::int64_t bytes) noexcept {
  if (bytes == Charged) return;
  // Bound only on leaving zero and kept until zero again, so bytes go back to the chain that
  // counted them even if the current budget has changed since.
  if (Charged == 0) Budget = TMemoryBudget::Current(Kind);
  if (Budget) Budget->Add(bytes - Charged);
  Charged = bytes;
  if (Charged == 0) Budget.reset();
}

const TMemoryBudget* TMemoryCharge::Refuser(std::int64_t bytes, bool headroom) const {
  // Shrinking or staying level passes even when the budget is already over its limit.
  if (bytes <= Charged) return nullptr;
  const std::shared_ptr<TMemoryBudget>& budget = Charged == 0 ? TMemoryBudget::Current(Kind) : Budget;
  return budget ? budget->Exceeded(bytes - Charged, headroom) : nullptr;
}

void TMemoryCharge::Take(std::int64_t bytes) {
  if (const TMemoryBudget* full = Refuser(bytes, RefusalsWaived)) full->Refuse();
  Set(bytes);
}

bool TMemoryCharge::TryTake(std::int64_t bytes) {
  // Ignores a waiver: the plain limit applies here.
  if (Refuser(bytes, false) != nullptr) return false;
  Set(bytes);
  return true;
}

}  // namespace brisel
