// The buffer cache against plain pread on the same 100 MB file in the same
// run: the cost of a cache hit, and sequential and random block reads. The
// file is made in a folder of the benchmark's own and deleted at the end;
// both sides read it from the OS page cache, so the ratio shows what the
// cache costs or saves on top of the system call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/lib/OsLayer.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/BufferedFile.h"

using namespace brisel;

namespace {

constexpr std::int32_t BlockSize = 4096;
constexpr std::int64_t HeaderSize = 512;
constexpr std::int32_t BlockCount = 100 * 1024 * 1024 / BlockSize;  // 100 MB of blocks
constexpr std::int32_t CacheBuffers = 8192;                         // 32 MB
constexpr std::int32_t SequentialReadAhead = 32;

std::string Folder;
std::string FileName;

class TBenchTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return false; }
  bool TableWritten() const override { return false; }
  void MarkTableWritten() override {}
  bool ForceBufferFlush() const override { return false; }
  std::string TableName() const override { return "Bench"; }
  std::string DatabaseName() const override { return "Bench"; }
};

class TBenchClient : public TBufferClient {
 public:
  bool StrictChangeDetection() const override { return false; }
  bool CheckForChanges() override { return false; }
  std::int32_t ReadAheadCount(std::uint8_t) override { return ReadAhead; }
  std::int32_t BlobReadAheadCount() override { return ReadAhead; }
  void LogMessage(std::string_view) override {}
  std::int32_t ReadAhead = 1;
};

class TBenchFile : public TBufferedFile {
 public:
  TBenchFile(TDataEngine& engine, TBenchTable& table) : TBufferedFile(engine, table) {}
  std::unique_ptr<TBuffer> NewBufferObject() override { return std::make_unique<TBuffer>(*this); }
  void RaiseBuffersCorrupt() override { RaiseTableError(BRISEL_FILECORRUPT); }
  void BlockAppended() override {}
  std::int32_t GetMaxBufferCount() override { return CacheBuffers; }
  std::int32_t GetMaxReadAhead() override { return CacheBuffers / 2; }
  std::int32_t GetBlockSize() override { return BlockSize; }
  std::int32_t GetBufferSize() override { return BlockSize; }
  std::int64_t GetFirstBlockOffset() override { return HeaderSize; }
  std::int32_t GetBlockCount() override { return BlockCount; }
  std::uint32_t GetChangeCount() override { return 0; }
  std::uint8_t GetCapacityGrowth() override { return 64; }
  std::int32_t GetReadAheadCount(TBufferClient* client, std::uint8_t direction) override {
    return client->ReadAheadCount(direction);
  }
  void ReadHeader() override {}
  bool WriteHeader(bool) override { return false; }
  void MarkHeaderModified() override {}
  void CheckHeader() override {}
  bool VerifyRepair(TBufferClient*, bool) override { return true; }
  bool HeaderChanged() override { return false; }
};

// An open cached file with a fresh, empty cache.
struct TCachedFile {
  TCachedFile() : File(Engine, Table) {
    File.SetFileName(FileName);
    File.Open();
    File.ResetCache();
  }
  std::uint8_t Get(std::int32_t block, std::uint8_t direction = 0, bool readAhead = false) {
    TBuffer* b = nullptr;
    File.GetBuffer(&Client, -1, block, readAhead, direction, b);
    const std::uint8_t first = b->Data()[0];
    File.ReleaseBuffer(b);
    return first;
  }

  TDataEngine Engine;
  TBenchTable Table;
  TBenchClient Client;
  TBenchFile File;
};

std::vector<std::int32_t> RandomBlocks(std::size_t count, std::int32_t range, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int32_t> pick(1, range);
  std::vector<std::int32_t> out(count);
  for (auto& b : out) b = pick(rng);
  return out;
}

std::int64_t Offset(std::int32_t block) { return HeaderSize + static_cast<std::int64_t>(block - 1) * BlockSize; }

// --- hits

void CacheHitSameBlock(benchmark::State& state) {
  TCachedFile f;
  f.Get(7);
  for (auto _ : state) benchmark::DoNotOptimize(f.Get(7));
  state.SetItemsProcessed(state.iterations());
}

// Gets random blocks among the first range through the cache.
void GetRandomBlocks(benchmark::State& state, TCachedFile& f, std::int32_t range, unsigned seed) {
  const auto blocks = RandomBlocks(1 << 16, range, seed);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.Get(blocks[i]));
    i = (i + 1) & 0xFFFF;
  }
  state.SetItemsProcessed(state.iterations());
}

void CacheHitRandomCachedBlock(benchmark::State& state) {
  TCachedFile f;
  const auto cached = static_cast<std::int32_t>(state.range(0));
  for (std::int32_t b = 1; b <= cached; ++b) f.Get(b);
  GetRandomBlocks(state, f, cached, 1);
}

// Plain pread of random blocks among the first range, as the cache sees them.
void PreadRandomBlocks(benchmark::State& state, std::int32_t range, unsigned seed) {
  const int fd = ::open(FileName.c_str(), O_RDONLY);
  const auto blocks = RandomBlocks(1 << 16, range, seed);
  std::vector<std::uint8_t> buffer(BlockSize);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(::pread(fd, buffer.data(), BlockSize, Offset(blocks[i])));
    i = (i + 1) & 0xFFFF;
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void PreadRandomHotBlock(benchmark::State& state) {
  PreadRandomBlocks(state, static_cast<std::int32_t>(state.range(0)), 1);
}

// --- sequential: one pass over the whole file per iteration

void CacheSequential(benchmark::State& state) {
  TCachedFile f;
  f.Client.ReadAhead = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    for (std::int32_t b = 1; b <= BlockCount; ++b) benchmark::DoNotOptimize(f.Get(b, 1, true));
  }
  state.SetBytesProcessed(state.iterations() * BlockCount * static_cast<std::int64_t>(BlockSize));
  state.counters["reads/pass"] =
      static_cast<double>(f.File.Stats().DiskReads) / static_cast<double>(state.iterations());
}

void PreadSequential(benchmark::State& state) {
  const int fd = ::open(FileName.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buffer(BlockSize);
  for (auto _ : state) {
    for (std::int32_t b = 1; b <= BlockCount; ++b)
      benchmark::DoNotOptimize(::pread(fd, buffer.data(), BlockSize, Offset(b)));
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * BlockCount * static_cast<std::int64_t>(BlockSize));
}

// --- random: 32 MB of cache over 100 MB

void CacheRandom(benchmark::State& state) {
  TCachedFile f;
  GetRandomBlocks(state, f, BlockCount, 2);
  const TBufferCacheStats& s = f.File.Stats();
  state.counters["hit%"] = 100.0 * static_cast<double>(s.Hits) / static_cast<double>(s.Hits + s.Misses);
}

void PreadRandom(benchmark::State& state) { PreadRandomBlocks(state, BlockCount, 2); }

// --- appending in a transaction: a result built past the cache limit

// A file that grows: 512-byte blocks over the same bytes, the limit of a
// small table cache, in a transaction, so nothing appended is written back
// and replacement can only take the clean blocks the rows also read.
class TAppendTable : public TBenchTable {
 public:
  bool InTransaction() const override { return true; }
};

class TAppendFile : public TBenchFile {
 public:
  TAppendFile(TDataEngine& engine, TAppendTable& table) : TBenchFile(engine, table) {}
  void BlockAppended() override { ++Blocks; }
  std::int32_t GetMaxBufferCount() override { return 64; }
  std::int32_t GetMaxReadAhead() override { return 1; }
  std::int32_t GetBlockSize() override { return 512; }
  std::int32_t GetBufferSize() override { return 512; }
  std::int32_t GetBlockCount() override { return Blocks; }
  std::int32_t Blocks = 4096;
};

// Each row appends a block and reads one of a few hundred existing ones, as
// a row written with an index lookup does.
void CacheAppendInTransaction(benchmark::State& state) {
  const auto rows = static_cast<std::int32_t>(state.range(0));
  const auto reads = RandomBlocks(static_cast<std::size_t>(rows), 256, 4);
  for (auto _ : state) {
    TDataEngine engine;
    TAppendTable table;
    TBenchClient client;
    TAppendFile file(engine, table);
    file.SetFileName(FileName);
    file.Open();
    file.ResetCache();
    for (std::int32_t r = 0; r < rows; ++r) {
      TBuffer* b = nullptr;
      file.GetBuffer(&client, -1, file.Blocks + 1, false, 0, b);
      b->Data()[0] = static_cast<std::uint8_t>(r);
      b->MarkDirty();
      file.ReleaseBuffer(b);
      file.GetBuffer(&client, -1, reads[static_cast<std::size_t>(r)], false, 0, b);
      benchmark::DoNotOptimize(b->Data()[0]);
      file.ReleaseBuffer(b);
    }
    file.FreeAllBuffers();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

bool MakeFile() {
  std::string pattern = OsTempDirectory() + "cachebenchXXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  Folder = pattern;
  FileName = Folder + "/bench.dat";
  std::FILE* out = std::fopen(FileName.c_str(), "wb");
  if (!out) return false;
  std::vector<std::uint8_t> chunk(HeaderSize, 0);
  bool ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
  std::mt19937 rng(3);
  chunk.resize(BlockSize);
  for (std::int32_t b = 1; ok && b <= BlockCount; ++b) {
    for (auto& byte : chunk) byte = static_cast<std::uint8_t>(rng());
    ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
  }
  return std::fclose(out) == 0 && ok;
}

void RemoveFile() {
  if (!FileName.empty()) std::remove(FileName.c_str());
  if (!Folder.empty()) ::rmdir(Folder.c_str());
}

}  // namespace

BENCHMARK(CacheHitSameBlock);
BENCHMARK(CacheHitRandomCachedBlock)->Arg(16)->Arg(1024)->Arg(8192);
BENCHMARK(PreadRandomHotBlock)->Arg(16)->Arg(1024)->Arg(8192);
BENCHMARK(CacheSequential)->Arg(1)->Arg(SequentialReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(PreadSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(CacheRandom);
BENCHMARK(PreadRandom);
BENCHMARK(CacheAppendInTransaction)->Arg(10'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!MakeFile()) {
    std::fprintf(stderr, "cannot create the benchmark file\n");
    RemoveFile();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveFile();
  return 0;
}
