// The client's log under threads: a host replacing the log's output while
// the client's threads write lines. Every line reaches exactly one output
// and no output is deleted while a line is being written to it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelservices/core/log/log.h"

namespace qelservices {
namespace {

class CountingOutput : public LogOutput {
 public:
  explicit CountingOutput(std::atomic<int>* total) : m_total(total) {}
  void write(const String&, LogLevel, const String&, int32_t) override {
    ++m_lines;  // plain: only the log's lock orders the writes
    m_total->fetch_add(1, std::memory_order_relaxed);
  }
  ~CountingOutput() override { m_lines = -1; }

 private:
  std::atomic<int>* m_total;
  int m_lines = 0;
};

TEST(EventLogRace, OutputsReplacedWhileThreadsLogLoseNoLine) {
  std::atomic<int> total{0};
  EventLog log;
  log.setOutput(new CountingOutput(&total));
  constexpr int kLines = 2000;
  auto writer = [&] {
    for (int i = 0; i < kLines; ++i) log.log(LogLevel_Warning, LogCategory_Core, String("line"), String("here"), i);
  };
  std::thread a(writer);
  std::thread b(writer);
  for (int i = 0; i < 200; ++i) {
    log.setOutput(new CountingOutput(&total));
    std::this_thread::yield();
  }
  a.join();
  b.join();
  EXPECT_EQ(total.load(), 2 * kLines);
}

}  // namespace
}  // namespace qelservices
