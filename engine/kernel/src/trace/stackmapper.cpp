#include "kernel/trace/stackmapper.h"

#include <cstdarg>
#include <cstdio>

#include "tollix/core/singleton.h"
#include "tollix/device/devicemanager.h"
#include "win32/process.h"

namespace trace {

namespace {

// Formats one piece of text and writes it to the file; false once a write
// fails (the rest is then skipped).
[[gnu::format(printf, 2, 3)]] bool Put(Tollix::File* file, const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return false;
  const uint32_t bytes = static_cast<uint32_t>(length) < sizeof text ? static_cast<uint32_t>(length) : sizeof text - 1;
  uint32_t written = 0;
  return file->Write(text, bytes, &written) && written == bytes;
}

}  // namespace

bool StackMapper::DumpStacks(const char* path) {
  // Through the core library's devices, so aliases ("game:" ...) and the
  // file events work as for every other file; created or emptied.
  Tollix::DeviceManager& devices = TOLLIX_GOBJ(DeviceManager);
  Tollix::File* file = path ? devices.OpenFile(path, Tollix::File::WRITE | Tollix::File::CREATE) : nullptr;
  if (!file) return false;
  static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  win32::SYSTEMTIME local{};
  win32::GetLocalTime(&local);  // thread-safe, unlike the C library's localtime
  bool ok = Put(file, ";------------------------------------------------\n") && Put(file, "STACKS LIST\n") &&
            Put(file, ";------------------------------------------------\n\n") && Put(file, ";Format\n") &&
            Put(file, "1\n") && Put(file, ";Time stamp\n") &&
            Put(file, "%s %02d %02d %02d:%02d:%02d %4d\n\n", kDays[local.wDayOfWeek % 7], local.wMonth, local.wDay,
                local.wHour, local.wMinute, local.wSecond, local.wYear) &&
            Put(file, ";StackID\tCallers stack list\n");
  for (auto it = m_Stacks.begin(); ok && it != m_Stacks.end(); ++it) {
    ok = Put(file, "%8d:\t", static_cast<int>(it->first));
    for (uintptr_t caller : it->second.m_Callers) ok = ok && Put(file, "%8p\t", reinterpret_cast<void*>(caller));
    ok = ok && Put(file, "\n");
  }
  devices.CloseFile(file);
  return ok;
}

}  // namespace trace
