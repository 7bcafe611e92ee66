// Render commands: 10,000 records of 32 or 160 bytes pushed on the general
// command list and executed by the render side (Renderer::PushCommand, then
// Renderer::ExecuteViewCommands), against the usual alternative, a
// mutex-guarded std::vector<std::function<void()>> whose closures carry the
// same payload. Both sum the payloads they run, and the sums are checked
// equal before anything is timed. Each round times both once, in
// alternating order; the counters are medians: ours_us, function_us and
// ratio (ours / function, lower is better).
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "bench/benchstats.h"
#include "bench/zevbenchmain.h"
#include "core/frame/renderer.h"
#include "d3d9/testing.h"
#include "device/graphicsdevice.h"

namespace {

constexpr uint32_t kRecords = 10000;

template <uint32_t kBytes>
struct Command {
  DeferredCall m_Header;
  std::array<uint32_t, (kBytes - sizeof(DeferredCall)) / 4> m_Payload;
};
static_assert(sizeof(Command<32>) == 32 && sizeof(Command<160>) == 160, "the record sizes measured");

class SummingTarget final : public DeferredCallTarget {
 public:
  uint32_t Execute(DeferredCall* record) override {
    const auto* words = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(record) + record->m_ArgOffset);
    m_Sum += words[0] + words[(record->m_Size - record->m_ArgOffset) / 4 - 1];
    return 1;
  }
  uint64_t m_Sum = 0;
};

struct FunctionQueue {
  std::mutex m_Mutex;
  std::vector<std::function<void()>> m_Calls;
  void Push(std::function<void()> call) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Calls.push_back(std::move(call));
  }
  void ExecuteAll() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& call : m_Calls) call();
    m_Calls.clear();
  }
};

template <uint32_t kBytes>
uint64_t RunOurs(zev::Renderer* renderer, double* microseconds) {
  SummingTarget target;
  Command<kBytes> command{};
  command.m_Header = {&target, 1, 2, sizeof(DeferredCall), static_cast<uint16_t>(kBytes)};
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kRecords; ++i) {
    command.m_Payload.front() = i;
    command.m_Payload.back() = 1;
    renderer->PushCommand(&command.m_Header);
  }
  renderer->ExecuteViewCommands(zev::Renderer::kGeneralList);
  *microseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return target.m_Sum;
}

template <uint32_t kBytes>
uint64_t RunFunctions(FunctionQueue* queue, double* microseconds) {
  uint64_t sum = 0;
  std::array<uint32_t, (kBytes - sizeof(DeferredCall)) / 4> payload{};
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < kRecords; ++i) {
    payload.front() = i;
    payload.back() = 1;
    queue->Push([payload, &sum] { sum += payload.front() + payload.back(); });
  }
  queue->ExecuteAll();
  *microseconds = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  return sum;
}

template <uint32_t kBytes>
void BM_PushAndExecute(benchmark::State& state, zev::Renderer* renderer) {
  FunctionQueue queue;
  double ours = 0.0, peer = 0.0;
  if (RunOurs<kBytes>(renderer, &ours) != RunFunctions<kBytes>(&queue, &peer)) {
    state.SkipWithError("the two queues ran different work");
    return;
  }
  std::vector<double> ourTimes, peerTimes, ratios;
  bool peerFirst = false;
  for (auto _ : state) {
    if (peerFirst) {
      RunFunctions<kBytes>(&queue, &peer);
      RunOurs<kBytes>(renderer, &ours);
    } else {
      RunOurs<kBytes>(renderer, &ours);
      RunFunctions<kBytes>(&queue, &peer);
    }
    peerFirst = !peerFirst;
    ourTimes.push_back(ours);
    peerTimes.push_back(peer);
    ratios.push_back(ours / peer);
    state.SetIterationTime((ours + peer) * 1e-6);
  }
  state.counters["ours_us"] = Median(ourTimes);
  state.counters["function_us"] = Median(peerTimes);
  state.counters["ratio"] = Median(ratios);
}

}  // namespace

// The general list is filled and executed on this thread.
int main(int argc, char** argv) {
  const BenchRenderer started;
  if (!started.Get()) return 1;
  benchmark::RegisterBenchmark("BM_PushAndExecute<32>", BM_PushAndExecute<32>, started.Get())
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PushAndExecute<160>", BM_PushAndExecute<160>, started.Get())
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  return RunBenchmarks(argc, argv);
}
