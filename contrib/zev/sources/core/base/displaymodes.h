#pragma once
// The display modes of the primary display, listed once for the settings
// code that offers resolutions.
#include <cstdint>

namespace zev {

struct DisplayMode {
  uint32_t mu32_Width;
  uint32_t mu32_Height;
  uint32_t mu32_BitsPerPixel;
  uint32_t mu32_RefreshRate;
};
static_assert(sizeof(DisplayMode) == 16, "a display mode is four 32-bit words");

class DisplayModeList {
 public:
  DisplayModeList() = default;
  ~DisplayModeList();
  DisplayModeList(const DisplayModeList&) = delete;
  DisplayModeList& operator=(const DisplayModeList&) = delete;

  // Frees the modes.
  void Clear();
  // Counts the system's modes, then reads them (at most that many); 1, or
  // 0 when the records cannot be allocated.
  uint32_t Enumerate();
  // The first mode equal in all four values; -1 when none.
  int32_t Find(const DisplayMode& mode) const;
  // The system's current mode in the list; -1 when it is not listed.
  int32_t GetCurrentIndex() const;
  // The mode at the index; an index outside the list gives the current
  // mode, and the first mode when the current one is not listed either.
  // Null only for an empty list.
  const DisplayMode* Get(int32_t index) const;

  int32_t GetCount() const { return ms32_Count; }

 private:
  int32_t ms32_Count = 0;
  DisplayMode* mp_Modes = nullptr;
};

}  // namespace zev
