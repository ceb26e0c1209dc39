// The caches of an application benchmark's two sides. By default each side
// keeps its own default (the engine component's limits, SQLite's
// cache_size); with CARTAVELO_BENCH_CACHE_MB set in the environment both get
// that many megabytes: the engine's data, index and BLOB buffers each, with
// buffer counts high enough that the bytes decide, and SQLite its
// cache_size. Run both ways for the default-cache and the equal-cache
// figures:
//
//   bin/FolderListBench
//   CARTAVELO_BENCH_CACHE_MB=64 bin/FolderListBench
#pragma once

#include <cstdint>
#include <cstdlib>

#include "engine/components/BriselEngine.h"

namespace brisel::bench_support {

// The equal cache in bytes, or 0 for each side's default.
inline std::int32_t EqualCacheBytes() {
  const char* value = std::getenv("CARTAVELO_BENCH_CACHE_MB");
  if (value == nullptr || *value == '\0') return 0;
  const long megabytes = std::strtol(value, nullptr, 10);
  return megabytes > 0 && megabytes <= 1024 ? static_cast<std::int32_t>(megabytes << 20) : 0;
}

// Gives the engine component the equal cache; before the engine is active
// (its setters refuse a change while it is). Nothing without one.
inline void SetEngineCache(std::int32_t bytes) {
  if (bytes <= 0) return;
  TBriselEngine& engine = GetEngineComponent();
  engine.SetMaxTableDataBufferSize(bytes);
  engine.SetMaxTableDataBufferCount(1'000'000);
  engine.SetMaxTableIndexBufferSize(bytes);
  engine.SetMaxTableIndexBufferCount(1'000'000);
  engine.SetMaxTableBlobBufferSize(bytes);
  engine.SetMaxTableBlobBufferCount(1'000'000);
}

// The cache line both sides print: "default" or the megabytes.
inline const char* CacheLabel() { return EqualCacheBytes() > 0 ? "equal" : "default"; }

}  // namespace brisel::bench_support
