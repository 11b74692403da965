// Bytes per second of every kernel this processor can run, both directions,
// on one whole chunk of random data: the figures of tarnwick_bench's
// KERNEL/encrypt/random and KERNEL/decrypt/random, for builds without Google
// Benchmark (the Windows cross builds, run under Wine). Prints one line per
// kernel and direction, the median of ROUNDS rounds (default 15) of enough
// calls to take about 0.1 s each, in processor time; with KERNEL, for that
// kernel alone.
//   tarnwick_rate [ROUNDS [KERNEL]]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "kernels.h"
#include "tarnwick_format.h"

namespace {

// Processor time of this process: Windows' clock() counts wall time.
double ProcessorSeconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto ticks = [](FILETIME t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string only = argc > 2 ? argv[2] : "";
  tarnwick::KeyTable ctx;
  tarnwick::DeriveKeyTable("kd47mv", ctx);
  std::vector<std::uint8_t> b(tarnwick::ChunkSize);
  std::mt19937_64 gen(42);
  for (auto& v : b) v = static_cast<std::uint8_t>(gen());
  for (const tarnwick::kernels::Kernel& k : tarnwick::kernels::All()) {
    if (!k.available() || (!only.empty() && only != k.name)) continue;
    for (const bool encrypt : {true, false}) {
      const auto fn = encrypt ? k.encrypt : k.decrypt;
      std::vector<double> rates;
      for (int r = 0; r < rounds; ++r) {
        int calls = 0;
        const double start = ProcessorSeconds();
        double now = start;
        // Each call runs on the previous output, which stays random-looking.
        for (; now - start < 0.1; now = ProcessorSeconds(), ++calls) fn(ctx.table, b.data(), b.size());
        const double seconds = now - start;
        rates.push_back(static_cast<double>(calls) * static_cast<double>(b.size()) / seconds / 1e6);
      }
      std::sort(rates.begin(), rates.end());
      std::printf("%s/%s/random %.0f MB/s\n", k.name, encrypt ? "encrypt" : "decrypt", rates[rates.size() / 2]);
    }
  }
}
