// Bytes per second of every kernel this processor can run, both directions,
// on one whole chunk of random and of all-zero data, and, when
// TARNWICK_CORPORA names a directory, over every chunk of each file in it;
// and the time the content check takes on a first chunk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "tarnwick_format.h"

namespace {

using tarnwick::kernels::Kernel;

std::vector<std::uint8_t> Chunk(bool random) {
  std::vector<std::uint8_t> b(tarnwick::ChunkSize);
  if (random) {
    std::mt19937_64 gen(42);
    for (auto& v : b) v = static_cast<std::uint8_t>(gen());
  }
  return b;
}

const std::uint8_t* Table() {
  static const tarnwick::KeyTable ctx = [] {
    tarnwick::KeyTable c;
    tarnwick::DeriveKeyTable("kd47mv", c);
    return c;
  }();
  return ctx.table;
}

void Run(benchmark::State& state, const Kernel* kernel, bool encrypt, bool random) {
  std::vector<std::uint8_t> b = Chunk(random);
  const auto fn = encrypt ? kernel->encrypt : kernel->decrypt;
  for (auto _ : state) {
    // Each call runs on the previous output: the data keeps its shape for
    // random input; zero input turns into what the kernels meet in practice.
    fn(Table(), b.data(), b.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    if (!random) std::fill(b.begin(), b.end(), 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}

// One pass over a corpus file, chunk by chunk, each chunk copied into a work
// buffer and transformed there; only the transforms are timed, in processor
// time (the machine may be shared, and the rate wanted is one core's). Reports the
// overall rate and the 10th percentile and slowest of the per-chunk rates, in
// MB/s (10^6 bytes).
void RunCorpus(benchmark::State& state, const Kernel* kernel, bool encrypt, const std::vector<std::uint8_t>* corpus) {
  const auto fn = encrypt ? kernel->encrypt : kernel->decrypt;
  std::vector<std::uint8_t> b(tarnwick::ChunkSize);
  std::vector<double> rates;
  double total_seconds = 0;
  for (auto _ : state) {
    rates.clear();
    double seconds = 0;
    for (std::size_t at = 0; at < corpus->size(); at += tarnwick::ChunkSize) {
      const std::size_t n = std::min(tarnwick::ChunkSize, corpus->size() - at);
      std::memcpy(b.data(), corpus->data() + at, n);
      const std::clock_t start = std::clock();
      fn(Table(), b.data(), n);
      benchmark::ClobberMemory();
      const double s = std::max(1.0, static_cast<double>(std::clock() - start)) / CLOCKS_PER_SEC;
      seconds += s;
      rates.push_back(static_cast<double>(n) / s / 1e6);
    }
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  std::sort(rates.begin(), rates.end());
  const double bytes = static_cast<double>(corpus->size()) * static_cast<double>(state.iterations());
  state.counters["overall_MBps"] = bytes / total_seconds / 1e6;
  state.counters["p10_MBps"] = rates.empty() ? 0 : rates[rates.size() / 10];
  state.counters["slowest_MBps"] = rates.empty() ? 0 : rates.front();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The files of TARNWICK_CORPORA, by name without extension; none when unset.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& Corpora() {
  static std::vector<std::pair<std::string, std::vector<std::uint8_t>>> corpora = [] {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    const char* dir = std::getenv("TARNWICK_CORPORA");
    std::error_code error;
    if (!dir || !std::filesystem::is_directory(dir, error)) return out;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      out.emplace_back(path.stem().string(),
                       std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return out;
  }();
  return corpora;
}

// The content check on the first chunk of a file: a new judge each time (its
// table is cleared and filled), as a run has. Zeros are its slowest input
// (every position looked at, none novel); random bytes and text stop once
// enough novel positions are counted; a wrong key's result of a run of
// zeros is a short repeated pattern, looked up at every position.
void Judge(benchmark::State& state, int shape) {
  std::vector<std::uint8_t> b = Chunk(shape == 1);
  if (shape == 2) {
    const char* words[] = {"the ", "file ", "is ", "kept ", "in ", "place\n", "and ", "a ", "password "};
    std::mt19937_64 gen(7);
    for (std::size_t i = 0; i < b.size();) {
      for (const char* w = words[gen() % 9]; *w && i < b.size(); ++w) b[i++] = static_cast<std::uint8_t>(*w);
    }
  }
  if (shape == 3) tarnwick::DecryptChunk(Table(), b.data(), b.size());
  for (auto _ : state) {
    tarnwick::ContentJudge judge;
    benchmark::DoNotOptimize(judge.Add(b.data(), b.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}

const bool registered = [] {
  const char* shapes[] = {"zero", "random", "text", "pattern"};
  for (int shape = 0; shape < 4; ++shape) {
    benchmark::RegisterBenchmark((std::string("content-check/") + shapes[shape]).c_str(), Judge, shape)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const Kernel& k : tarnwick::kernels::All()) {
    if (!k.available()) continue;
    for (bool encrypt : {true, false}) {
      const std::string prefix = std::string(k.name) + (encrypt ? "/encrypt/" : "/decrypt/");
      for (bool random : {true, false}) {
        benchmark::RegisterBenchmark((prefix + (random ? "random" : "zero")).c_str(), Run, &k, encrypt, random)
            ->Unit(benchmark::kMicrosecond);
      }
      for (const auto& [name, bytes] : Corpora()) {
        benchmark::RegisterBenchmark((prefix + "corpus-" + name).c_str(), RunCorpus, &k, encrypt, &bytes)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
