// The draw log keeps each draw's state as its changes: every record read
// back must still hold the whole state its draw was made with, through
// reads between draws, the log dropping its oldest records and clearing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../src/drawlog.h"

namespace {

using d3d9::detail::DrawLog;
using namespace d3d9;
namespace dt = d3d9::testing;

// The state of draw n, written over the state of any other draw: a
// constant and a render state change with every draw, a stream every 5th,
// the viewport every 50th.
void StateOf(size_t n, dt::DeviceState& s) {
  for (size_t i = 0; i < 256; ++i) s.vertexF[i][0] = i <= n % 256 ? static_cast<float>(n - n % 256 + i) : 0.0f;
  s.renderStates[D3DRS_CULLMODE] = static_cast<DWORD>(n % 3 + 1);
  s.streams[3].stride = static_cast<UINT>(n / 5);
  s.viewport.Width = static_cast<DWORD>(n / 50);
  s.pixelB[15] = (n & 1) != 0;
}

// Marks what StateOf writes, as the device marks its writes.
void TouchWrites(DrawLog& log, const dt::DeviceState& s) {
  const auto mark = [&](const auto& field) {
    log.Touch(static_cast<size_t>(reinterpret_cast<const uint8_t*>(&field) - reinterpret_cast<const uint8_t*>(&s)),
              sizeof(field));
  };
  mark(s.vertexF);
  mark(s.renderStates[D3DRS_CULLMODE]);
  mark(s.streams[3]);
  mark(s.viewport);
  mark(s.pixelB[15]);
}

void ExpectRecordsFrom(DrawLog& log, size_t first, size_t count) {
  auto expected = std::make_unique<dt::DeviceState>();
  std::memset(expected.get(), 0, sizeof(dt::DeviceState));
  size_t read = 0;
  const dt::DrawRecord* records = log.Records(&read);
  ASSERT_EQ(read, count);
  for (size_t i = 0; i < count; ++i) {
    StateOf(first + i, *expected);
    ASSERT_EQ(records[i].primitiveCount, first + i);
    ASSERT_EQ(std::memcmp(&records[i].state, expected.get(), sizeof(dt::DeviceState)), 0) << "draw " << first + i;
  }
}

TEST(DrawLogTest, RecordsHoldTheirWholeStateThroughReadsDropsAndClears) {
  auto log = std::make_unique<DrawLog>();
  auto state = std::make_unique<dt::DeviceState>();
  std::memset(state.get(), 0, sizeof(dt::DeviceState));
  size_t first = 0;
  const size_t total = dt::kMaxDrawRecords + 700;
  for (size_t n = 0; n < total; ++n) {
    StateOf(n, *state);
    TouchWrites(*log, *state);
    if (n == dt::kMaxDrawRecords) first = n - dt::kMaxDrawRecords / 4;  // the newest quarter stays
    log->Append(dt::Call::DrawPrimitive, *state).primitiveCount = static_cast<UINT>(n);
    // Reads between draws, before and after the log dropped records.
    if (n == 10 || n == 3000 || n == dt::kMaxDrawRecords + 100) ExpectRecordsFrom(*log, first, n + 1 - first);
  }
  ExpectRecordsFrom(*log, first, total - first);
  // Each draw changed a few pieces of the state, not all of it.
  EXPECT_LE(log->ChangeCount(), log->Size() * 5);

  log->Clear();
  size_t count = 1;
  log->Records(&count);
  EXPECT_EQ(count, 0u);
  for (size_t n = 7; n < 10; ++n) {
    StateOf(n, *state);
    // A device reset marks the whole state written.
    if (n == 9) log->TouchAll(); else TouchWrites(*log, *state);
    log->Append(dt::Call::DrawIndexedPrimitive, *state).primitiveCount = static_cast<UINT>(n);
  }
  ExpectRecordsFrom(*log, 7, 3);
}

}  // namespace
