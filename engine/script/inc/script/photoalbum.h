#pragma once
// The engine-wide photo album: photos as JPEG data under numbers that
// scripts choose, kept in one growable block (a 48-byte header, then the
// records back to back). Scripts reach the block through the album holder,
// a word in the address window that always points at the current block.
#include <cstdint>

#include "script/scriptword.h"

struct PhotoAlbumHeader {
  uint32_t mu32_Size;      // bytes used, header included
  uint32_t mu32_MaxCount;  // photo numbers must be below it (unsigned)
  int32_t mi32_RectX;      // -1 centres
  int32_t mi32_RectY;
  int32_t mi32_RectWidth;  // at least 32
  int32_t mi32_RectHeight;
  int32_t mi32_ResolutionWidth;
  int32_t mi32_ResolutionHeight;
  int32_t mi32_Quality;    // starting JPEG quality of a capture
  int32_t mi32_MaxPhotoSize;
  int32_t mi32_LastPhoto;
  script::Word mw_Viewpoint;  // render source of captures; 0 = the main frame
};
static_assert(sizeof(PhotoAlbumHeader) == 48);

// Records are packed back to back at any byte offset: the record is read
// unaligned.
struct [[gnu::packed]] PhotoRecord {
  uint32_t mu32_Id;
  uint32_t mu32_Size;  // 12 + JPEG bytes
  uint16_t mu16_Width;
  uint16_t mu16_Height;
  // JPEG bytes follow.
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this) + 12; }
  uint32_t DataSize() const { return mu32_Size - 12; }
};
static_assert(sizeof(PhotoRecord) == 12 && alignof(PhotoRecord) == 1);

namespace PhotoAlbum {

inline constexpr uint32_t kDefaultMaxCount = 100;
// Qualities below this are not tried: a capture that does not fit the size
// limit there is not stored.
inline constexpr int32_t kMinQuality = 5;

// An empty album (the holder made once); false without memory.
bool Create(uint32_t maxCount);
// The block and the holder freed (script engine shutdown).
void Destroy();
// Every photo dropped; the settings back at their defaults, the maximum
// count kept (world switch).
void Reset();
PhotoAlbumHeader* Get();
// The holder word's address: what scripts get as the album's data.
void* Holder();

bool AddPhoto(uint32_t id, uint32_t width, uint32_t height, uint32_t length, const uint8_t* data);
void SetPhoto(uint32_t id, uint32_t width, uint32_t height, uint32_t length, const uint8_t* data);
void CopyPhoto(uint32_t source, uint32_t target);
void RemovePhoto(uint32_t id);
PhotoRecord* FindPhoto(uint32_t id);
// The smallest stored id above id (unsigned), 0xFFFFFFFF when none.
uint32_t NextId(uint32_t id);
void RenamePhoto(uint32_t oldId, uint32_t newId);
void SetMaxCount(uint32_t n);
void SetRect(int32_t x, int32_t y, int32_t width, int32_t height);
void SetResolution(int32_t width, int32_t height);
void SetViewpoint(script::Word viewpoint);
void ClearViewpoint();

// The capture number that the next completed capture is stored under.
void SetCaptureNumber(uint32_t id);
// Capture completion: width x height 32-bit pixels (B, G, R, A from the
// main frame; R, G, B, A and bottom row first from a viewpoint target),
// size bytes long, converted in place to RGB, encoded at the album's
// quality (lowered by 5 until the JPEG fits the size limit) and stored
// under the capture number.
void OnCapture(uint8_t* pixels, uint64_t size, int32_t width, int32_t height, bool fromViewpoint);

}  // namespace PhotoAlbum
