// Taking photos and the photo displayer textures (PHOTO_Take,
// PHOTO_Texture...): both go through the renderer's services. A capture of
// the album's rectangle of the main frame (or of the target of the
// viewpoint of the album's viewport modifier) is encoded and stored under the
// number PHOTO_Take was given when the renderer hands it over; the
// displayers are reached by handle. Without a renderer a photo is never
// taken and every displayer is absent.
#include <atomic>

#include "kernel/services/renderer/photos.h"
#include "script/photoalbum.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"
#include "world/modifier.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// Fetched anew on each call and null while no renderer service is present, so each entry below
// tests the result before using it.
renderer::PhotosInterface* Renderer() { return renderer::g_pPhotos.Get(); }

// The album holder as the renderer keeps it: the scripts' own word.
renderer::PhotoAlbumHandle* AlbumHandle(void* holder) { return static_cast<renderer::PhotoAlbumHandle*>(holder); }

// The capture waiting for the renderer: one at a time.
class AlbumCapture final : public renderer::PhotoCaptureSink {
 public:
  // The photo is stored first and the flag cleared last. While the flag is up, Take refuses new
  // requests and leaves the capture number alone, so the pixels are stored under the number they
  // were requested with. Clearing the flag first would let another Take change that number in the
  // middle.
  void OnPhotoCapture(uint8_t* pixels, uint32_t size, uint32_t width, uint32_t height) override {
    PhotoAlbum::OnCapture(pixels, size, static_cast<int32_t>(width), static_cast<int32_t>(height), false);
    mb_Pending.store(false);
  }
  // True from the moment Take claims the slot until the capture has been stored, or until Take
  // itself gives the slot back because no request was accepted.
  std::atomic<bool> mb_Pending{false};
};

// Lives at file scope because its address is handed to the renderer, which may call it after Take
// has returned.
AlbumCapture g_AlbumCapture;

// --- Plain entries ------------------------------------------------------------------

int64_t Take(int32_t number) {
  // The result is 0 on every path, so a script cannot tell from it whether a capture was
  // requested.
  const PhotoAlbumHeader* a = PhotoAlbum::Get();
  renderer::PhotosInterface* r = Renderer();
  if (a == nullptr || r == nullptr) return 0;
  bool idle = false;
  // Test and claim are one atomic step: the exchange succeeds only if the flag was false. A second
  // Take during a waiting capture ends here, is not queued, and leaves the number of the first
  // untouched.
  if (!g_AlbumCapture.mb_Pending.compare_exchange_strong(idle, true)) return 0;
  // Set after the slot is claimed, so a refused call cannot change it, and before the request, so
  // the number is in place however early the renderer calls the sink.
  PhotoAlbum::SetCaptureNumber(static_cast<uint32_t>(number));
  const uint32_t width = static_cast<uint32_t>(a->mi32_RectWidth), height = static_cast<uint32_t>(a->mi32_RectHeight);
  // A viewport modifier set for the album is captured from the target its
  // viewpoint draws into.
  bool asked = false;
  // Once a viewport word is set there is no falling back to the main frame: if the word yields no
  // modifier, or the modifier has no viewpoint, asked stays false and no photo is taken.
  if (a->mw_Viewpoint != 0) {
    auto* viewport = script::FromWordAs<Modifier>(a->mw_Viewpoint);
    renderer::ViewpointHandle* viewpoint = viewport != nullptr ? viewport->GetViewpoint() : nullptr;
    asked = viewpoint != nullptr && r->RequestViewpointPhotoCapture(a->mi32_RectX, a->mi32_RectY, width, height,
                                                                    viewpoint, &g_AlbumCapture);
  } else {
    asked = r->RequestPhotoCapture(a->mi32_RectX, a->mi32_RectY, width, height, &g_AlbumCapture);
  }
  // With no accepted request there is no callback to lower the flag, and leaving it up would make
  // every later Take return early.
  if (!asked) g_AlbumCapture.mb_Pending.store(false);
  return 0;
}

// Gives the handle of a displayer for one texture slot, tied to the album's current holder, or 0
// when there is no renderer, no list or a negative index. The signs are tested before the casts
// because -1 would turn into index 4294967295.
int64_t TextureGet(void* list, int32_t element, int32_t material, int32_t texture) {
  renderer::PhotosInterface* r = Renderer();
  if (r == nullptr || list == nullptr || element < 0 || material < 0 || texture < 0) return 0;
  // Scripts hand the material list over as a plain address.
  return r->GetPhotoDisplayer(static_cast<const renderer::MaterialListHandle*>(list), static_cast<uint32_t>(element), static_cast<uint32_t>(material),
                              static_cast<uint32_t>(texture), AlbumHandle(PhotoAlbum::Holder()));
}
// Points an existing displayer at another album holder. The pointer is passed on without a test,
// so a null one reaches the renderer as null.
int64_t TextureSetData(uint32_t texture, void* data) {
  if (renderer::PhotosInterface* r = Renderer()) r->PhotoDisplayerSetAlbum(texture, AlbumHandle(data));
  return 0;
}
int64_t TextureRefresh(uint32_t texture) {
  if (renderer::PhotosInterface* r = Renderer()) r->PhotoDisplayerRefresh(texture);
  return 0;
}
int64_t TextureSetPhotoId(uint32_t texture, int32_t number) {
  if (renderer::PhotosInterface* r = Renderer()) r->PhotoDisplayerSetPhotoId(texture, number);
  return 0;
}
// Without a renderer the answer is -1, whereas TextureGet reports its failure as 0.
int64_t TextureGetPhotoId(uint32_t texture) {
  renderer::PhotosInterface* r = Renderer();
  return r != nullptr ? r->PhotoDisplayerGetPhotoId(texture) : -1;
}
// The colour arrives as a signed script integer and keeps its bits in the cast: -1 becomes
// 0xFFFFFFFF.
int64_t TextureBorderSet(uint32_t texture, int32_t size, int32_t colour) {
  if (renderer::PhotosInterface* r = Renderer())
    r->PhotoDisplayerSetBorder(texture, size, static_cast<uint32_t>(colour));
  return 0;
}
int64_t TextureMosaicSet(uint32_t texture, int32_t on, int32_t rows, int32_t columns) {
  if (renderer::PhotosInterface* r = Renderer()) r->PhotoDisplayerSetMosaic(texture, on, rows, columns);
  return 0;
}
// The row comes before the column, matching the rows and columns order of TextureMosaicSet.
int64_t TextureMosaicCellSet(uint32_t texture, int32_t row, int32_t column, int32_t number) {
  if (renderer::PhotosInterface* r = Renderer()) r->PhotoDisplayerSetMosaicCell(texture, row, column, number);
  return 0;
}

// --- Wrappers -----------------------------------------------------------------------

AIResult WrapTake(AICell* instruction) {
  int32_t number = 0;
  if (!PopArg(&number)) return kAIExitAbort;
  Take(number);
  return AINext(instruction, 1);
}
// Arguments lie on the stack in call order with the last on top, so they are popped in reverse:
// texture, material, element, list. The list is popped as a script word and turned into a pointer
// only for the call. The handle is pushed as an unsigned 32-bit value.
AIResult WrapTextureGet(AICell* instruction) {
  script::Word list = 0;
  int32_t element = 0, material = 0, texture = 0;
  if (!PopArg(&texture) || !PopArg(&material) || !PopArg(&element) || !PopArg(&list)) return kAIExitAbort;
  const auto handle = static_cast<uint32_t>(TextureGet(script::FromWord(list), element, material, texture));
  return Next(instruction, PushResult(handle));
}
// The holder is the second argument and therefore comes off first, as a whole script word rather
// than a 32-bit integer.
AIResult WrapTextureSetData(AICell* instruction) {
  uint32_t texture = 0;
  script::Word data = 0;
  if (!PopArg(&data) || !PopArg(&texture)) return kAIExitAbort;
  TextureSetData(texture, script::FromWord(data));
  return AINext(instruction, 1);
}
// The entry is a template argument, so each one gets its own wrapper with the call fixed at
// compile time. Its return value is dropped and nothing is pushed, which suits only entries whose
// result carries no information.
template <int64_t (*Entry)(uint32_t)>
AIResult WrapTexture(AICell* instruction) {
  uint32_t texture = 0;
  if (!PopArg(&texture)) return kAIExitAbort;
  Entry(texture);
  return AINext(instruction, 1);
}
// Kept apart from WrapTexture because it has to push a result; the -1 for an absent renderer
// reaches the script as a signed integer.
AIResult WrapTextureGetPhotoId(AICell* instruction) {
  uint32_t texture = 0;
  if (!PopArg(&texture)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(TextureGetPhotoId(texture))));
}
template <int64_t (*Entry)(uint32_t, int32_t)>
AIResult WrapTextureOne(AICell* instruction) {
  uint32_t texture = 0;
  int32_t a = 0;
  if (!PopArg(&a) || !PopArg(&texture)) return kAIExitAbort;
  Entry(texture, a);
  return AINext(instruction, 1);
}
// A failed pop aborts before Entry runs, so the renderer never sees a partly filled argument list.
// Arguments already popped are not put back.
template <int64_t (*Entry)(uint32_t, int32_t, int32_t)>
AIResult WrapTextureTwo(AICell* instruction) {
  uint32_t texture = 0;
  int32_t a = 0, b = 0;
  if (!PopArg(&b) || !PopArg(&a) || !PopArg(&texture)) return kAIExitAbort;
  Entry(texture, a, b);
  return AINext(instruction, 1);
}
template <int64_t (*Entry)(uint32_t, int32_t, int32_t, int32_t)>
AIResult WrapTextureThree(AICell* instruction) {
  uint32_t texture = 0;
  int32_t a = 0, b = 0, c = 0;
  if (!PopArg(&c) || !PopArg(&b) || !PopArg(&a) || !PopArg(&texture)) return kAIExitAbort;
  Entry(texture, a, b, c);
  return AINext(instruction, 1);
}

// Each row pairs two routes to the same entry: the wrapper, which takes its arguments from the
// script stack, and the function itself through Plain. A change to an entry's parameters must be
// matched in the pop order of its wrapper.
const AILibraryEntry kPhotoCaptureEntries[] = {
    {8400, "PHOTO_Take", WrapTake, Plain(Take)},
    {8430, "PHOTO_TextureGet", WrapTextureGet, Plain(TextureGet)},
    {8431, "PHOTO_TextureSetData", WrapTextureSetData, Plain(TextureSetData)},
    {8432, "PHOTO_TextureRefresh", WrapTexture<TextureRefresh>, Plain(TextureRefresh)},
    {8433, "PHOTO_TextureSetPhotoId", WrapTextureOne<TextureSetPhotoId>, Plain(TextureSetPhotoId)},
    {8434, "PHOTO_TextureGetPhotoId", WrapTextureGetPhotoId, Plain(TextureGetPhotoId)},
    {8435, "PHOTO_TextureBorderSet", WrapTextureTwo<TextureBorderSet>, Plain(TextureBorderSet)},
    {8436, "PHOTO_TextureMosaicSet", WrapTextureThree<TextureMosaicSet>, Plain(TextureMosaicSet)},
    {8437, "PHOTO_TextureMosaicCellSet", WrapTextureThree<TextureMosaicCellSet>, Plain(TextureMosaicCellSet)},
};

}  // namespace

// The count is derived from the array, so a new row needs no change here. The table is static and
// stays owned by this code.
const AILibraryEntry* SCR_PhotoCaptureFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kPhotoCaptureEntries) / sizeof(kPhotoCaptureEntries[0]);
  return kPhotoCaptureEntries;
}
