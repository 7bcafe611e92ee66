#pragma once
// The client's stack tracer: walks the calling thread's stack through the
// debug-help layer and writes two lines per frame (where the address is and
// which function it belongs to). The game creates none; a host that wants
// call stacks for failed checks or crashes creates one. Minidumps are not
// written: the platform has no minidump format.
#include <cstdint>

#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

// What the exception filter is given of a crash.
struct ExceptionInfo {
  uint32_t m_code = 0;
  uint64_t m_address = 0;
};

inline constexpr uint32_t kBreakpointExceptionCode = 0x80000003u;

// Receives the lines of a walk (replaceable for tests); the default writes
// them to the engine's channel log at error severity and to the standard
// error stream.
class StackTraceOutput {
 public:
  virtual ~StackTraceOutput() = default;
  virtual void writeLine(const char* text) = 0;
};

class StackTracer : public RootObject {
 public:
  // Null until create; create replaces nothing when one exists.
  static StackTracer* getInstance();
  static StackTracer* create(bool filterEnabled, bool reportBreakpoints);
  static void destroy();

  // "Call Stack for assertion failure: " and the frames of the caller.
  void reportAssertion(const char* condition, const char* file, int line);
  // The crash report: the text, the exception code and address, the frames.
  void handleException(const char* text, const ExceptionInfo& info);

  // Null restores the default output.
  void setOutput(StackTraceOutput* output) { m_output = output; }

  bool m_filterEnabled = true;
  bool m_reportBreakpoints = false;

 private:
  void writeLine(const char* text);
  void writeCallStack();

  StackTraceOutput* m_output = nullptr;
};

// The symbol search path: "." then, when set, ";" and each of
// _NT_SYMBOL_PATH, _NT_ALTERNATE_SYMBOL_PATH, and SYSTEMROOT followed by
// SYSTEMROOT\System32.
StdString getSymbolSearchPath();

// "<file>, line <n>" when line information exists; else "<module>!0x<16
// hex digits>", or "0x<16 hex digits>" when no module is known.
StdString getFrameLocationText(uint64_t address);
// The readable name of the function holding the address, "?" when unknown.
StdString getFrameSymbolText(uint64_t address);

// 1 when the crash was handed to the tracer, 0 to let the search for a
// handler go on (filter off, a breakpoint not to be reported, no tracer).
int exceptionFilter(const char* text, const ExceptionInfo& info);

}  // namespace qelservices
