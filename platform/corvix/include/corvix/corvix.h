#pragma once
// The launcher library's save-slot calls. Asynchronous calls take a 16-byte
// overlapped record owned by the caller; a non-zero return means the
// request was accepted, and the record then tells when it completed and
// with which result (0 is success). The library owns the save list it
// hands out (valid until the next listing) and the handles.
//
// Without a launcher (the default here), no request is accepted: every
// asynchronous call returns 0, and HasLauncherClient is false.
#include <cstdint>

namespace corvix {

struct Overlapped {
  uint32_t m_Words[4];
};
static_assert(sizeof(Overlapped) == 16);

struct SaveEntry {
  uint32_t m_Slot;
  const char* m_pName;
  uint32_t m_Size;
};

struct SaveList {
  uint32_t m_Count;
  SaveEntry** m_pEntries;
};

struct SaveHandle;

inline constexpr uint32_t kModeRead = 0;
inline constexpr uint32_t kModeWrite = 1;

// Whether the launcher runs on this machine.
bool HasLauncherClient();

int CORVIX_SAVE_GetSavegames(SaveList** list, Overlapped* overlapped);
int CORVIX_SAVE_Open(uint32_t slot, uint32_t mode, SaveHandle** handle, Overlapped* overlapped);
// Reads bytes from offset into *buffer; *read receives the count on
// completion.
int CORVIX_SAVE_Read(SaveHandle* handle, uint32_t bytes, uint32_t offset, void* const* buffer, uint32_t* read,
                     Overlapped* overlapped);
int CORVIX_SAVE_SetName(SaveHandle* handle, const char* name);
int CORVIX_SAVE_Write(SaveHandle* handle, uint32_t bytes, const void* const* data, Overlapped* overlapped);
int CORVIX_SAVE_Close(SaveHandle* handle);
int CORVIX_SAVE_Remove(uint32_t slot, Overlapped* overlapped);
int CORVIX_HasOverlappedOperationCompleted(const Overlapped* overlapped);
// Writes the operation's result (0 success); returns non-zero when the
// record holds a completed operation.
int CORVIX_GetOverlappedOperationResult(const Overlapped* overlapped, uint32_t* result);

}  // namespace corvix
