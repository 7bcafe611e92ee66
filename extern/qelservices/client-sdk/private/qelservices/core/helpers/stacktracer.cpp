/*
 * Writes readable call stacks for failed assertions and exceptions, using the Windows dbghelp
 * library. StackTracer::create sets up one process-wide tracer and loads the symbol handler, and
 * destroy releases both. reportAssertion and handleException write a heading and then walk the
 * stack, turning each address into a location and a symbol name. exceptionFilter is the entry for
 * exceptions and decides whether they are reported.
 */
#include "qelservices/core/helpers/stacktracer.h"

#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dbghelp/dbghelp.h"
#include "kernel/trace/channellog.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/memory/memory.h"
#include "win32/process.h"

namespace qelservices {

namespace {

StackTracer* g_instance = nullptr;

constexpr uint32_t kSymbolBlockSize = 10000;
constexpr uint32_t kSymbolNameCapacity = 9976;
constexpr win32::DWORD kUndecorateFlags = 0x42E2;

// -1 is the Windows pseudo-handle for the current process, which needs no closing.
win32::HANDLE currentProcess() { return reinterpret_cast<win32::HANDLE>(static_cast<intptr_t>(-1)); }

// Adds nothing when the variable is unset or doesn't fit in 512 bytes with its terminator; in the
// second case the call returns the size needed, hence the >= test. With a suffix both forms are
// added: C:\Windows gives ";C:\Windows;C:\Windows\System32".
void appendVariable(StdString& path, const char* name, const char* suffix) {
  char value[512];
  const win32::DWORD length = win32::GetEnvironmentVariableA(name, value, sizeof(value));
  if (length == 0 || length >= sizeof(value)) return;
  path += ';';
  path += value;
  if (suffix) {
    path += ';';
    path += value;
    path += suffix;
  }
}

}  // namespace

StackTracer* StackTracer::getInstance() { return g_instance; }

StackTracer* StackTracer::create(bool filterEnabled, bool reportBreakpoints) {
  // A second call returns the existing tracer and ignores its arguments, so the first caller's
  // switches stay.
  if (g_instance) return g_instance;
  g_instance = new StackTracer;
  if (!g_instance) return nullptr;
  g_instance->m_filterEnabled = filterEnabled;
  g_instance->m_reportBreakpoints = reportBreakpoints;
  const StdString path = getSymbolSearchPath();
  // Options are set before the symbol handler starts because it enumerates the loaded modules at
  // once; deferred loading puts off reading their symbols until an address needs them.
  dbghelp::SymSetOptions(dbghelp::SYMOPT_UNDNAME | dbghelp::SYMOPT_DEFERRED_LOADS | dbghelp::SYMOPT_LOAD_LINES);
  dbghelp::SymInitialize(currentProcess(), path.c_str(), win32::TRUE);
  return g_instance;
}

void StackTracer::destroy() {
  if (!g_instance) return;
  dbghelp::SymCleanup(currentProcess());
  delete g_instance;
  g_instance = nullptr;
}

// An m_output takes the line alone. Otherwise it goes to both the channel log and stderr.
void StackTracer::writeLine(const char* text) {
  if (m_output) {
    m_output->writeLine(text);
    return;
  }
  // The engine log the live client was given, when one is up.
  const EventLog* log = liveclient::getLog();
  trace::WriteChannelLog(log ? log->getChannelLog() : nullptr, kQelServicesChannel, 4, text, "stackTracer", 0);
  std::fprintf(stderr, "%s\n", text);
}

void StackTracer::writeCallStack() {
  dbghelp::STACKFRAME64 frame{};
  while (dbghelp::StackWalk64(0, currentProcess(), nullptr, &frame, nullptr, nullptr, nullptr, nullptr, nullptr) &&
         frame.AddrPC.Offset != 0) {
    const StdString location = getFrameLocationText(frame.AddrPC.Offset);
    const StdString symbol = getFrameSymbolText(frame.AddrPC.Offset);
    StdString line = "  ";
    line += location;
    line += " : ";
    line += symbol;
    writeLine(line.c_str());
  }
}

void StackTracer::reportAssertion(const char* condition, const char* file, int line) {
  char heading[1024];
  // Null texts become empty because %s must not get a null pointer. A heading longer than the
  // buffer is cut, not overrun.
  std::snprintf(heading, sizeof(heading), "Call Stack for assertion failure: %s (%s, line %d)",
                condition ? condition : "", file ? file : "", line);
  writeLine(heading);
  writeCallStack();
}

void StackTracer::handleException(const char* text, const ExceptionInfo& info) {
  char heading[1024];
  // Code 0xC0000005 at 0x7FF612345678 with the text "Tick" reads "Tick: exception 0xC0000005 at
  // 0x00007FF612345678".
  std::snprintf(heading, sizeof(heading), "%s: exception 0x%08" PRIX32 " at 0x%016" PRIX64, text ? text : "",
                info.m_code, info.m_address);
  writeLine(heading);
  writeCallStack();
}

// The current directory comes first and is the whole path when no variable is usable.
StdString getSymbolSearchPath() {
  StdString path = ".";
  appendVariable(path, "_NT_SYMBOL_PATH", nullptr);
  appendVariable(path, "_NT_ALTERNATE_SYMBOL_PATH", nullptr);
  appendVariable(path, "SYSTEMROOT", "\\System32");
  return path;
}

// Falls back in steps: source file and line, then module name with the address, then the bare
// address. The result is never empty.
StdString getFrameLocationText(uint64_t address) {
  char text[1024];
  dbghelp::IMAGEHLP_LINE64 line{};
  // dbghelp checks this size to learn the structure's layout, so it must be set before the call.
  line.SizeOfStruct = sizeof(line);
  win32::DWORD displacement = 0;
  if (dbghelp::SymGetLineFromAddr64(currentProcess(), address, &displacement, &line) && line.FileName) {
    std::snprintf(text, sizeof(text), "%s, line %u", line.FileName, static_cast<unsigned>(line.LineNumber));
    return StdString(text);
  }
  dbghelp::IMAGEHLP_MODULE64 module{};
  module.SizeOfStruct = sizeof(module);
  const char* name = "?";
  if (dbghelp::SymGetModuleInfo64(currentProcess(), address, &module)) name = module.ModuleName;
  // Addresses are 64-bit: all 16 digits are written.
  if (name[0] == 0 || std::strcmp(name, "?") == 0)
    std::snprintf(text, sizeof(text), "0x%016" PRIX64, address);
  else
    std::snprintf(text, sizeof(text), "%s!0x%016" PRIX64, name, address);
  return StdString(text);
}

// Gives "?" when the block can't be allocated, no symbol covers the address or the name can't be
// undecorated, so the caller always has something to print.
StdString getFrameSymbolText(uint64_t address) {
  void* block = memAlloc(kSymbolBlockSize, alignof(dbghelp::IMAGEHLP_SYMBOL64), MemCategory_Array);
  if (!block) return StdString("?");
  std::memset(block, 0, kSymbolBlockSize);
  auto* symbol = static_cast<dbghelp::IMAGEHLP_SYMBOL64*>(block);
  symbol->SizeOfStruct = kSymbolBlockSize;
  symbol->MaxNameLength = kSymbolNameCapacity;
  StdString result = "?";
  dbghelp::DWORD64 displacement = 0;
  if (dbghelp::SymGetSymFromAddr64(currentProcess(), address, &displacement, symbol)) {
    char readable[512];
    if (dbghelp::UnDecorateSymbolName(symbol->Name, readable, sizeof(readable), kUndecorateFlags) != 0)
      result = readable;
  }
  // The result already holds its own copy of the name, so the block can go.
  memFree(block, MemCategory_FreeArray);
  return result;
}

// Returns the values of a Windows exception filter: 0 passes the exception on to the next handler,
// 1 has the caller's handler run after the stack is written.
int exceptionFilter(const char* text, const ExceptionInfo& info) {
  std::feclearexcept(FE_ALL_EXCEPT);
  StackTracer* tracer = StackTracer::getInstance();
  // The switches are set with the tracer: without one the filter is off.
  if (!tracer || !tracer->m_filterEnabled) return 0;
  // Breakpoints are passed on unless reporting them was asked for at creation.
  if (info.m_code == kBreakpointExceptionCode && !tracer->m_reportBreakpoints) return 0;
  tracer->handleException(text, info);
  return 1;
}

}  // namespace qelservices
