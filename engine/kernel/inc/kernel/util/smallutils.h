#pragma once
// Small kernel routines other subsystems call: the string CRC that keys the
// graphics device's caches, the preloader callback scope, removal from the
// kernel's intrusive lists and the initialisers of small float records.
#include <cstdint>

#include "kernel/big/preloader.h"
#include "kernel/bounds/boundingvolume.h"

// CRC-32 (ISO 3309, reflected, initial value all ones, complemented) one byte
// at a time through the start-up table. A negative length runs to the
// terminating zero.
uint32_t StringCrc32(const char* text, int32_t length);

// Calls the preloader's installed callback with the enter value (0 in the
// first variant, 1 in the second) and with the other value when it ends;
// nothing when no callback is installed.
class PreloaderCallbackScope {
 public:
  explicit PreloaderCallbackScope(int32_t enterValue);
  ~PreloaderCallbackScope();
  PreloaderCallbackScope(const PreloaderCallbackScope&) = delete;
  PreloaderCallbackScope& operator=(const PreloaderCallbackScope&) = delete;

 private:
  loa::ProgressHook m_pCallback;
  int32_t m_EnterValue;
};

// A circular list with a sentinel node and a count; nodes hold a value.
class LinkedList {
 public:
  struct Node {
    Node* mp_Next;
    Node* mp_Prev;
    void* mp_Value;
  };

  LinkedList();
  ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Appends a node; null when it cannot be allocated.
  Node* PushBack(void* value);
  // Unlinks and deletes the first node holding the value; nothing when none
  // does.
  static void RemoveValue(LinkedList* list, void* value);

  uint32_t GetCount() const { return mu32_Count; }
  const Node* GetSentinel() const { return &m_Sentinel; }

 private:
  Node m_Sentinel;
  uint32_t mu32_Count;
};

namespace mth {

// Centre (0, 0, 0), minimum (-1, -1, -1), maximum (1, 1, 1).
void UnitBounds(BoxBounds& bounds);
// (0, 0, 0) and 1.0 in the fourth float.
void ResetUnitW(Vector4& record);
// (0, 0, 0), 1.0 in the fourth float and 2.0 in the fifth.
void ResetUnitWTwo(float record[5]);

}  // namespace mth
