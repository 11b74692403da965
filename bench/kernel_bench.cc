// Bytes per second of every kernel this processor can run, both directions,
// on one whole chunk of random and of all-zero data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "tarnwick.h"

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

void Run(benchmark::State& state, const Kernel* kernel, bool encrypt, bool random) {
  tarnwick::KeyContext ctx;
  tarnwick::DeriveKeyTable("kd47mv", ctx);
  std::vector<std::uint8_t> b = Chunk(random);
  const auto fn = encrypt ? kernel->encrypt : kernel->decrypt;
  for (auto _ : state) {
    // Each call runs on the previous output: the data keeps its shape for
    // random input; zero input turns into what the kernels meet in practice.
    fn(ctx.table, b.data(), b.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
    if (!random) std::fill(b.begin(), b.end(), 0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.size()));
}

const bool registered = [] {
  for (const Kernel& k : tarnwick::kernels::All()) {
    if (!k.available()) continue;
    for (bool encrypt : {true, false}) {
      for (bool random : {true, false}) {
        const std::string name = std::string(k.name) + (encrypt ? "/encrypt" : "/decrypt") +
                                 (random ? "/random" : "/zero");
        benchmark::RegisterBenchmark(name.c_str(), Run, &k, encrypt, random)->Unit(benchmark::kMicrosecond);
      }
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
