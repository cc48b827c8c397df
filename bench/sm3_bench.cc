// Our SM3 against OpenSSL's own SM3 on short, medium and long messages.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "bench/ratio_reporter.h"
#include "sm/sm3.h"

namespace {

// Times two SM3 implementations over the same buffers of one repeated byte, so each size gives a
// pair of results. The library names a run after its function and argument, such as
// "BM_Sm3_Ours/1024", and main rebuilds those names from this array to pair them. The sizes here
// must therefore match the Arg lists at the registrations.
const size_t kSizes[] = {64, 1024, 1 << 20};

void BM_Sm3_Ours(benchmark::State& state) {
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    sm3_digest(out, msg.data(), static_cast<int32_t>(msg.size()));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

void BM_Sm3_OpenSsl(benchmark::State& state) {
  std::vector<uint8_t> msg(static_cast<size_t>(state.range(0)), 0x5A);
  // Fetched before the loop, so the timing leaves out the algorithm lookup. The one context serves
  // all passes, since each init starts a new digest.
  EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint8_t out[32];
  for (auto _ : state) {
    unsigned int len = 0;
    if (!EVP_DigestInit_ex(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, msg.data(), msg.size()) ||
        !EVP_DigestFinal_ex(ctx, out, &len)) {
      state.SkipWithError("digest failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

BENCHMARK(BM_Sm3_Ours)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Sm3_OpenSsl)->Arg(64)->Arg(1024)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  wydbench::RatioReporter reporter;
  for (size_t size : kSizes) {
    std::string arg = "/" + std::to_string(size);
    // Only 1048576 bytes takes 1.1; 64 and 1024 take 1.0.
    reporter.Compare("SM3 " + std::to_string(size) + " B", "BM_Sm3_Ours" + arg,
                     "BM_Sm3_OpenSsl" + arg, size == (1 << 20) ? 1.1 : 1.0);
  }
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
