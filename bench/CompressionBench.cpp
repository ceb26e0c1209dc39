// Throughput of the engine's buffer compression and buffer cipher on the
// buffer sizes the engine uses (64 KB image chunks, 4 KB pages). There is no
// SQLite counterpart for these; the baseline is zlib called directly, so the
// ratio shows what the engine's hook layer costs on top of the library.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/engine/DataEngine.h"

using namespace brisel;

namespace {

// Times compression, decompression, page encryption and MD5 digests over generated record text.
// Each benchmark prepares its input before its timed loop, so only the call under test is
// measured. The compress and decompress benchmarks come in pairs, engine and zlib, that work on
// the same bytes at level 6; the cipher and digest lines stand alone. Throughput counts
// uncompressed bytes, which keeps the two directions comparable.
constexpr std::size_t ChunkSize = 65536;
constexpr std::size_t PageSize = 4096;

// Record-like bytes: repeated field texts with varying numbers.
std::vector<std::uint8_t> RecordBytes(std::size_t n) {
  // The fixed seed makes equal sizes give equal bytes, so both sides of a pair get identical
  // input.
  std::mt19937 rng(3);
  std::vector<std::uint8_t> out;
  // The last row may run past n; a row is at most 39 bytes, so the 64 spare bytes rule out a
  // reallocation.
  out.reserve(n + 64);
  while (out.size() < n) {
    const std::string row =
        "Box " + std::to_string(rng() % 100000) + "|Invoices|Shelf " + std::to_string(rng() % 40) + "|2031-12-31|";
    out.insert(out.end(), row.begin(), row.end());
  }
  out.resize(n);
  return out;
}

void EngineCompress(benchmark::State& state) {
  TDataEngine engine;
  const auto data = RecordBytes(ChunkSize);
  for (auto _ : state) benchmark::DoNotOptimize(engine.CompressBuffer(data, 6));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void ZlibDirectCompress(benchmark::State& state) {
  const auto data = RecordBytes(ChunkSize);
  // compressBound gives zlib's worst-case size, so compress2 cannot run out of room even on
  // incompressible data.
  std::vector<std::uint8_t> out(compressBound(data.size()));
  for (auto _ : state) {
    // In and out: compress2 reads the capacity here and overwrites it with the packed size, so it
    // must be set again each iteration.
    uLongf length = out.size();
    compress2(out.data(), &length, data.data(), data.size(), 6);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void EngineDecompress(benchmark::State& state) {
  TDataEngine engine;
  const auto data = RecordBytes(ChunkSize);
  const auto packed = engine.CompressBuffer(data, 6);
  for (auto _ : state) benchmark::DoNotOptimize(engine.DecompressBuffer(packed, ChunkSize));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void ZlibDirectDecompress(benchmark::State& state) {
  TDataEngine engine;
  const auto data = RecordBytes(ChunkSize);
  // Packed by the engine, so both decompress lines unpack the same stream.
  const auto packed = engine.CompressBuffer(data, 6);
  std::vector<std::uint8_t> out(ChunkSize);
  for (auto _ : state) {
    uLongf length = out.size();
    uncompress(out.data(), &length, packed.data(), packed.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void EngineEncryptPage(benchmark::State& state) {
  TDataEngine engine;
  const TMD5Digest key = MD5DigestOfString("page key");
  // Made once outside the loop, which keeps key setup out of the timing.
  auto context = engine.CryptoInit(key);
  auto page = RecordBytes(PageSize);
  for (auto _ : state) {
    // The page is not refilled between iterations; each call works on what the last one left.
    engine.EncryptBuffer(*context, page);
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void RecordDigest(benchmark::State& state) {
  const auto record = RecordBytes(512);
  for (auto _ : state) benchmark::DoNotOptimize(MD5DigestOfBuffer(record.data(), record.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}

}  // namespace

BENCHMARK(EngineCompress);
BENCHMARK(ZlibDirectCompress);
BENCHMARK(EngineDecompress);
BENCHMARK(ZlibDirectDecompress);
BENCHMARK(EngineEncryptPage);
BENCHMARK(RecordDigest);
