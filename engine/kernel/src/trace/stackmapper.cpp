#include "kernel/trace/stackmapper.h"

#include <cstdio>
#include <ctime>

namespace trace {

bool StackMapper::DumpStacks(const char* path) {
  std::FILE* file = std::fopen(path, "wt");
  if (!file) return false;
  static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::fputs(";------------------------------------------------\n", file);
  std::fputs("STACKS LIST\n", file);
  std::fputs(";------------------------------------------------\n\n", file);
  std::fputs(";Format\n", file);
  std::fputs("1\n", file);
  std::fputs(";Time stamp\n", file);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (const std::tm* t = std::localtime(&now)) local = *t;
  std::fprintf(file, "%s %02d %02d %02d:%02d:%02d %4d\n\n", kDays[local.tm_wday % 7], local.tm_mon + 1,
               local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  std::fputs(";StackID\tCallers stack list\n", file);
  for (const auto& [id, stack] : m_Stacks) {
    std::fprintf(file, "%8d:\t", static_cast<int>(id));
    for (uintptr_t caller : stack.m_Callers) std::fprintf(file, "%8p\t", reinterpret_cast<void*>(caller));
    std::fputs("\n", file);
  }
  std::fclose(file);
  return true;
}

}  // namespace trace
