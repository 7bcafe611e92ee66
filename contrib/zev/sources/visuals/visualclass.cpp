/*
 * Keeps the list of live visual class objects, which the constructor fills and the destructor
 * empties, so that a class can be found by position or by name.
 */
#include "visuals/visualclass.h"

#include <cstring>

#include "kernel/app/log.h"

namespace {

// Filled by the kinds' static class objects; a plain array so that it is
// ready before any of them is constructed.
VisualClass* g_VisualClasses[VisualClass::kMaxClasses];
uint32_t g_VisualClassCount;

}  // namespace

VisualClass::VisualClass() {
  if (g_VisualClassCount < kMaxClasses)
    g_VisualClasses[g_VisualClassCount++] = this;
  else
    APP_Log("Visual class table full: %s left out", "a class");
}

VisualClass::~VisualClass() {
  for (uint32_t i = 0; i < g_VisualClassCount; ++i) {
    if (g_VisualClasses[i] != this) continue;
    // Closes the gap and keeps the order of the rest: with five classes and i at 1, three pointers
    // move down one place and the last slot is cleared.
    std::memmove(&g_VisualClasses[i], &g_VisualClasses[i + 1], (g_VisualClassCount - i - 1) * sizeof(VisualClass*));
    g_VisualClasses[--g_VisualClassCount] = nullptr;
    return;
  }
}

uint32_t VisualClass::GetClassCount() { return g_VisualClassCount; }

VisualClass* VisualClass::GetClassAt(uint32_t index) {
  return index < g_VisualClassCount ? g_VisualClasses[index] : nullptr;
}

VisualClass* VisualClass::FindByName(const char* name) {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < g_VisualClassCount; ++i) {
    if (std::strcmp(g_VisualClasses[i]->GetName(), name) == 0) return g_VisualClasses[i];
  }
  return nullptr;
}
