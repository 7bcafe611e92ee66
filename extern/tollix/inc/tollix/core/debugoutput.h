#pragma once
// Debug output: diagnostic text goes to up to 16 sinks (by default the
// debugger output and the console). Usable before start-up; output is
// serialised by a critical section once start-up has enabled it.
//   Tollix::DebugOutput::Print("loaded %u files\n", count);     // channel 1
//   Tollix::DebugOutput::Print(16, "%s\n", text);                // channel mask 16
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Tollix::DebugOutput {

inline constexpr uint32_t MAX_SINKS = 16;
inline constexpr uint32_t PRINT_BUFFER_SIZE = 1024;

// A sink: the invoker calls the function with the object and (channel, text).
struct Sink {
  using Invoker = void (*)(const Sink& sink, uint32_t channel, const char* text);
  void* function = nullptr;
  void* object = nullptr;
  uintptr_t spare = 0;
  Invoker invoker = nullptr;
};
using SinkFn = void (*)(uint32_t channel, const char* text);

void Print(uint32_t channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrint(uint32_t channel, const char* format, va_list args);
void VPrint(const char* format, va_list args);
void Output(uint32_t channel, const char* text);
// Lines of 16-byte rows: "%08X" row address (its low 32 bits: the line
// layout is fixed), ":", the bytes in hex, then the characters.
void HexDump(uint32_t channel, const void* address, size_t size);

bool AddSink(const Sink& sink);
bool AddSink(SinkFn function);
bool RemoveSink(const Sink& sink);
bool RemoveSink(SinkFn function);
uint32_t GetSinkCount();

void EnableSerialisation();
// Back to the state before the first use (sinks, serialisation); for the
// library's shutdown and tests.
void Reset();

}  // namespace Tollix::DebugOutput
