#pragma once
// BitmapData objects (group 1100): a pixel surface owned by a counted
// record, the views through which clips show it, and the natives that
// fill, read, copy, blend and test its pixels. Every rectangle and point a
// script gives is clipped to the surfaces before a pixel is touched.
#include <cstdint>

#include "plyx/classes/natives/pixelsurface.h"
#include "plyx/core/render/bitmap.h"
#include "plyx/core/script/scriptvalue.h"

namespace plyx {

struct AtlasEntry;
struct DisplayNode;
struct NativeCall;
class PlayerCore;
class ScriptObject;
class SlotIndex;

inline constexpr uint8_t kClassBitmapData = 33;

struct BitmapView;

struct BitmapDataObject {
  PlayerCore* player = nullptr;
  PixelSurface* surface = nullptr;  // null once disposed
  // From the library bitmap it was made from (null otherwise): the atlas
  // word, the image name and the movie's atlas list.
  uintptr_t atlasWord = 0;
  const char* imageName = nullptr;
  const AtlasEntry* atlasList = nullptr;
  // Viewer node -> the view it shows the bitmap through; made on first use.
  SlotIndex* viewers = nullptr;
  int32_t refCount = 1;
  // Counts the changes of the pixels, so a host texture made of them knows
  // when it is out of date.
  uint32_t changeCount = 0;
  uint8_t transparent = 0;
  uint8_t libraryFlags = 0;

  // A bitmap of width x height (1..2880 each) filled with the colour word
  // (alpha forced to 0xFF, or premultiplied when transparent); null for
  // other sizes or when out of memory.
  static BitmapDataObject* Create(PlayerCore* player, int32_t width, int32_t height, bool transparent,
                                  uint32_t fillColor);
  bool IsValid() const;
  bool HasImage() const;
  void AddViewer(DisplayNode* viewer, BitmapView* view);
  // Drops the viewer (when given), then one reference; the last one frees
  // the surface, the viewer set and the record.
  void Release(DisplayNode* viewer);
  // Tells every viewer the rectangle (pixels) changed.
  void NotifyViewers(const FixedRect& changed);
  // Frees the surface after telling the viewers the whole area changed.
  void Dispose();
  // The stored word of a colour: premultiplied for transparent bitmaps,
  // alpha 0xFF otherwise.
  uint32_t StoredColor(uint32_t argb) const;
};

// How a clip shows or fills with a BitmapData.
struct BitmapView {
  FixedRect changed;  // pixels changed since the view last drew, empty at first
  BitmapDataObject* data = nullptr;
  DisplayNode* viewer = nullptr;
  Bitmap bitmap;  // over the surface's pixels, when it has a surface
  // The data's change count when the bitmap's host texture was made.
  uint32_t textureChange = 0;
  uintptr_t atlasWord = 0;
  const char* imageName = nullptr;
  void* image = nullptr;
  int32_t imageMatrix[6] = {20 << 16, 0, 0, 20 << 16, 0, 0};
  uint8_t libraryFlags = 0;
  uint8_t set = 0;
  ScriptValue value;

  // Null when out of memory.
  static BitmapView* Create(BitmapDataObject* data, DisplayNode* viewer);
  static void Destroy(BitmapView* view);
  void SetViewer(DisplayNode* node);
};

void BitmapDataNatives(NativeCall& call, uint32_t index);
// The record of a BitmapData object, else null.
BitmapDataObject* BitmapDataOf(const ScriptObject* object);

}  // namespace plyx
