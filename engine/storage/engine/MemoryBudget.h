// What the engine's growing structures may hold in memory: budgets that
// in-memory files (in-memory tables, result tables and the indexes that
// sort them), the SQL engine's key maps and a cursor's BLOB buffers charge
// as they grow and release as they shrink or go, checked while a request
// runs rather than only before it. A memory budget may have a disk budget
// beside it, of the same form: what the temporary files that leave memory
// for the disk (TMemoryFile) take there.
//
// Budgets form a chain: a server's session charges its own budget, its
// user's and the server's in one step, and a budget refuses when any link
// of the chain would pass its limit. The budget a structure charges is the
// one current on its thread when it took its first byte (the server makes
// a session's budget current while it serves one of its requests); with no
// budget current, as in the embedded engine, nothing is counted and
// nothing refused. The disk budget current is the one beside the memory
// budget current.
//
//   const TMemoryBudgetScope serving(session.Memory);   // the request's thread
//   ...
//   TMemoryCharge charge;                 // a structure's share
//   charge.Take(newBytes);                // raises the refusal; nothing changes then
//   grow to newBytes ...
//   charge.Set(heldBytes);                // counts what is held, never raises
//   CheckMemoryBudget();                  // before a change that will grow memory
//   TMemoryCharge onDisk(TBudgetKind::Disk);   // charges the disk budget beside it
//
// Budgets are safe for concurrent use (their counts are atomic; the limit
// is read as it is at each check). A charge belongs to its structure and
// shares its locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace brisel {

// What a budget counts: memory, or the disk that temporary files take once
// they leave memory.
enum class TBudgetKind : std::uint8_t { Memory, Disk };

class TMemoryBudget {
 public:
  // The refusal reads "<holder> would hold more than 8 MB of memory, the
  // most the server allows <whom>" (holder "the session", whom "one
  // session"), or "... 8 MB of temporary disk space, ..." for a disk
  // budget; serverName: the server that refuses.
  TMemoryBudget(std::shared_ptr<TMemoryBudget> parent, std::string holder, std::string whom, std::string serverName,
                TBudgetKind kind = TBudgetKind::Memory);
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  // Bytes; 0: no limit.
  void SetLimit(std::int64_t bytes) { Limit.store(bytes, std::memory_order_relaxed); }
  std::int64_t LimitBytes() const { return Limit.load(std::memory_order_relaxed); }
  std::int64_t Used() const { return Held.load(std::memory_order_relaxed); }
  const std::shared_ptr<TMemoryBudget>& Parent() const { return Above; }
  // The disk budget beside a memory budget (null: the disk is not
  // counted); set before the budget is first made current.
  const std::shared_ptr<TMemoryBudget>& DiskBudget() const { return Disk; }
  void SetDiskBudget(std::shared_ptr<TMemoryBudget> disk) { Disk = std::move(disk); }

  // Counts bytes (negative: gives them back) here and in every budget
  // above; never refuses.
  void Add(std::int64_t bytes) noexcept;
  // The first budget of the chain from here up that holds more than its
  // limit (twice it with the headroom) after adding extra bytes; nullptr
  // when none would.
  const TMemoryBudget* Exceeded(std::int64_t extra = 0, bool headroom = false) const;
  // Raises the budget's refusal (11279 naming the budget and its limit).
  [[noreturn]] void Refuse() const;

  // The budget of kind current on this thread; null when none is.
  static const std::shared_ptr<TMemoryBudget>& Current(TBudgetKind kind = TBudgetKind::Memory);

 private:
  std::shared_ptr<TMemoryBudget> Above;
  std::shared_ptr<TMemoryBudget> Disk;
  std::string Holder;
  std::string Whom;
  std::string ServerName;
  TBudgetKind Kind;
  std::atomic<std::int64_t> Limit{0};
  std::atomic<std::int64_t> Held{0};
};

// Makes a budget current on this thread for the scope (null: none), and
// puts the one before it back at the end.
class TMemoryBudgetScope {
 public:
  explicit TMemoryBudgetScope(std::shared_ptr<TMemoryBudget> budget);
  ~TMemoryBudgetScope();
  TMemoryBudgetScope(const TMemoryBudgetScope&) = delete;
  TMemoryBudgetScope& operator=(const TMemoryBudgetScope&) = delete;

 private:
  std::shared_ptr<TMemoryBudget> Previous;
};

// For the scope, growth on this thread is refused only past twice each
// link's limit: Take and CheckMemoryBudget let a chain over its limits go
// on up to that headroom. TryTake still answers false past a limit, so
// that a structure that can go to disk or take a leaner way still does.
// For a request that frees memory (removes rows or tables, ends a
// transaction): its changes hold copies for a while, and a session over
// its budget must still be able to make room; the headroom keeps such a
// request whose conditions build large structures bounded all the same.
class TMemoryRefusalsWaived {
 public:
  TMemoryRefusalsWaived();
  ~TMemoryRefusalsWaived();
  TMemoryRefusalsWaived(const TMemoryRefusalsWaived&) = delete;
  TMemoryRefusalsWaived& operator=(const TMemoryRefusalsWaived&) = delete;

 private:
  bool Previous;
};

// Raises the refusal of the current budget's chain when a link of it holds
// more than its limit: the check a change makes before it grows memory.
void CheckMemoryBudget();

// The bytes one structure holds, charged to the budget of its kind current
// when it came to hold any (and kept charged to it until it holds none),
// given back when it goes.
class TMemoryCharge {
 public:
  explicit TMemoryCharge(TBudgetKind kind = TBudgetKind::Memory) : Kind(kind) {}
  ~TMemoryCharge() { Set(0); }
  TMemoryCharge(const TMemoryCharge&) = delete;
  TMemoryCharge& operator=(const TMemoryCharge&) = delete;

  // The structure now holds bytes; never raises.
  void Set(std::int64_t bytes) noexcept;
  // The structure is about to hold bytes: refused (the budget's refusal,
  // the charge as it was) when growing to them would take a link of the
  // chain past its limit, unless refusals are waived.
  void Take(std::int64_t bytes);
  // As Take, answering false in place of the refusal.
  bool TryTake(std::int64_t bytes);
  std::int64_t Bytes() const { return Charged; }

 private:
  // The link of the chain that growing to bytes would take past its limit.
  const TMemoryBudget* Refuser(std::int64_t bytes, bool headroom) const;

  std::shared_ptr<TMemoryBudget> Budget;
  std::int64_t Charged = 0;
  TBudgetKind Kind;
};

}  // namespace brisel
