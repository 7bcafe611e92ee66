#pragma once
// Controls of the launcher stand-in for tests that play a machine with the
// launcher: its slots are kept in memory.
#include <cstdint>

namespace corvix::standin {

enum class Completion : uint32_t {
  kSucceed = 0,  // operations complete at once with result 0
  kFail = 1,     // operations complete at once with a failure result
  kNever = 2,    // operations never complete
};

// Removes the launcher and forgets every slot, handle and counter.
void Reset();
void SetLauncherRunning(bool running);
void SetCompletion(Completion completion);
// The stored bytes of a slot (false when the slot is empty).
bool GetSlot(uint32_t slot, const uint8_t** data, uint32_t* size, const char** name);
void PutSlot(uint32_t slot, const char* name, const void* data, uint32_t size);
// Requests accepted since the last reset, and handles still open.
uint32_t GetRequestCount();
uint32_t GetReadCount();
uint32_t GetOpenHandleCount();

}  // namespace corvix::standin
