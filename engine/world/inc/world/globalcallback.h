#pragma once
// Script-registered functions that the engine frame calls at fixed points,
// and the 32-bit handles with a generation count through which scripts keep
// objects and modifiers without holding their addresses.
#include <cstdint>

class Modifier;

// One registered global callback. The data words hold pointers (the
// script's context and a copy of its callback description), so they are
// pointer-sized here.
struct GlobalCallback {
  // Data word i is an owned block freed with the record (bit 1 << i).
  static constexpr uint32_t kOwnsData1 = 0x1;
  // The record itself belongs to the caller: unlinked, never freed.
  static constexpr uint32_t kRecordNotOwned = 0x20;
  // Bits the callers may give; the others are the world's own.
  static constexpr uint32_t kCallerBits = 0xF | kRecordNotOwned;

  void (*mp_Function)(GlobalCallback* record, void* argument);
  uint32_t mu32_Kind;
  uintptr_t m_Data[4];
  uint32_t mu32_Ownership;
  GlobalCallback* mp_Next;
  Modifier* mp_Owner;
};

// The points of the frame that call global callbacks.
namespace GlobalCallbackKind {
inline constexpr uint32_t kAfterPhysics = 1;
inline constexpr uint32_t kAfterScriptPass = 2;
inline constexpr uint32_t kAfterApplyOnce = 3;    // removed once called
inline constexpr uint32_t kAfterPhysicsOnce = 4;  // removed once called
inline constexpr uint32_t kPerView = 5;
inline constexpr uint32_t kAfterApply = 6;
inline constexpr uint32_t kAfterSectors = 7;
}  // namespace GlobalCallbackKind

// The table behind object and modifier reference handles: a chain of pages
// of 1024 entries. A handle is page x 1024 + index in its low 16 bits and
// the entry's generation in its high 16 bits; releasing an entry bumps the
// generation, so older handles stop resolving. Page 0 is never handed out
// by allocation: scripts place fixed entries there by index.
class ReferenceTable {
 public:
  static constexpr uint32_t kEntriesPerPage = 1024;
  // The handle's 16 bits address 64 pages.
  static constexpr uint32_t kMaxPages = 64;
  static constexpr uint16_t kKindFree = 0;
  static constexpr uint16_t kKindObject = 1;
  static constexpr uint16_t kKindModifier = 2;

  ReferenceTable() = default;
  ReferenceTable(const ReferenceTable&) = delete;
  ReferenceTable& operator=(const ReferenceTable&) = delete;
  ~ReferenceTable() { FreePages(); }

  // A new entry holding target; its handle, or 0 when every page is full
  // and the chain is at its limit (or memory runs out).
  uint32_t Allocate(void* target, uint16_t kind);
  // Places target at index of page 0 when that entry is free; 0 when done,
  // else the kind already there (kIndexRefused for an index past the page).
  static constexpr uint32_t kIndexRefused = 0xFFFFFFFF;
  uint32_t Place(void* target, uint16_t kind, uint32_t index);
  // The target of a live handle of the kind, or null.
  void* Resolve(uint32_t handle, uint16_t kind) const;
  // Frees the entry of a live handle of the kind; false when it is not.
  bool Release(uint32_t handle, uint16_t kind);
  // Every page after page 0 freed, page 0 zeroed.
  void FreePages();
  uint32_t GetPageCount() const;

 private:
  struct Entry {
    // The target, or while free the index of the next free entry.
    union {
      void* mp_Target;
      uint32_t mu32_NextFree;
    };
    uint16_t mu16_Generation;
    uint16_t mu16_Kind;
  };
  struct Page {
    Entry ma_Entries[kEntriesPerPage];
    uint32_t mu32_FreeHead;  // 0: none (entry 0 of a page is never handed out)
    uint32_t mu32_Used;      // entries handed out from the fresh end
    Page* mp_Next;
  };
  Entry* Find(uint32_t handle, Page** page) const;

  Page m_First = {};
};
