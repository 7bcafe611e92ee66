// The photo album functions (PHOTO_): numbers, copies, moves and the
// capture settings of the engine-wide album. Taking a photo and the photo
// displayer textures are in photocapturefunctions.cpp.
#include "script/photoalbum.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// --- Plain entries ------------------------------------------------------------------

int64_t NewPhoto() {
  // Reads the last photo number kept in the album header; -1 means there is no album at all.
  const PhotoAlbumHeader* a = PhotoAlbum::Get();
  return a != nullptr ? a->mi32_LastPhoto : -1;
}
int64_t Exist(int32_t id) { return PhotoAlbum::FindPhoto(static_cast<uint32_t>(id)) != nullptr ? 1 : 0; }
int64_t Delete(int32_t id) {
  PhotoAlbum::RemovePhoto(static_cast<uint32_t>(id));
  return 0;
}
// The source comes first here, while Move takes the target first.
int64_t Copy(int32_t source, int32_t target) {
  PhotoAlbum::CopyPhoto(static_cast<uint32_t>(source), static_cast<uint32_t>(target));
  return 0;
}
// Takes the target first, the reverse of Copy: Move(5, 3) drops photo 5 and then renames photo 3
// to 5.
int64_t Move(int32_t target, int32_t source) {
  // Both tests must precede the removal. With a missing source the target would be deleted for
  // nothing, and with equal numbers the removal would delete the very photo to be moved.
  if (PhotoAlbum::FindPhoto(static_cast<uint32_t>(source)) == nullptr || target == source) return 0;
  // Frees the number before the rename, so that two photos do not end up sharing it.
  PhotoAlbum::RemovePhoto(static_cast<uint32_t>(target));
  PhotoAlbum::RenamePhoto(static_cast<uint32_t>(source), static_cast<uint32_t>(target));
  return 0;
}
// The inner cast makes the number signed before it is widened, so 0xFFFFFFFF would reach the
// caller as -1.
int64_t GetNextId(int32_t id) { return static_cast<int32_t>(PhotoAlbum::NextId(static_cast<uint32_t>(id))); }
int64_t SetMax(int32_t limit) {
  PhotoAlbum::SetMaxCount(static_cast<uint32_t>(limit));
  return 0;
}
int64_t SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  PhotoAlbum::SetRect(x, y, width, height);
  return 0;
}
int64_t SetResolution(int32_t width, int32_t height) {
  PhotoAlbum::SetResolution(width, height);
  return 0;
}
// The album keeps the modifier as a script word. Take turns the word back and asks the modifier
// for its viewpoint only when a photo is taken, so the modifier has to exist at that time, not
// just now.
int64_t ViewpointSet(Modifier* viewpoint) {
  PhotoAlbum::SetViewpoint(script::ToWord(viewpoint));
  return 0;
}
// The argument is ignored, but it has to be in the signature for WrapViewpoint, which pops one
// modifier for either entry.
int64_t ViewpointReset(Modifier*) {
  PhotoAlbum::ClearViewpoint();
  return 0;
}
// Only flag 0 gives the album holder, the same one TextureGet ties to a displayer and a fitting
// argument for PHOTO_TextureSetData.
void* GetData(int32_t flag) { return flag != 0 ? nullptr : PhotoAlbum::Holder(); }

// --- Wrappers -----------------------------------------------------------------------

template <int64_t (*Entry)(int32_t), bool Result>
AIResult WrapOne(AICell* instruction) {
  // Result is a compile-time choice: true pushes the entry's value, false drops it and pushes
  // nothing. It has to agree with what scripts expect of the function, or the stack would be one
  // value off after the call.
  int32_t a = 0;
  if (!PopArg(&a)) return kAIExitAbort;
  const auto value = static_cast<int32_t>(Entry(a));
  return Result ? Next(instruction, PushResult(value)) : AINext(instruction, 1);
}
template <int64_t (*Entry)(int32_t, int32_t)>
AIResult WrapTwo(AICell* instruction) {
  // The second argument is on top and is popped first, then both are passed in call order. For
  // Move this means a is the target and b the source.
  int32_t a = 0, b = 0;
  if (!PopArg(&b) || !PopArg(&a)) return kAIExitAbort;
  Entry(a, b);
  return AINext(instruction, 1);
}
AIResult WrapSetRect(AICell* instruction) {
  int32_t x = 0, y = 0, w = 0, h = 0;
  if (!PopArg(&h) || !PopArg(&w) || !PopArg(&y) || !PopArg(&x)) return kAIExitAbort;
  SetRect(x, y, w, h);
  return AINext(instruction, 1);
}
AIResult WrapNewPhoto(AICell* instruction) { return Next(instruction, PushResult(static_cast<int32_t>(NewPhoto()))); }
template <int64_t (*Entry)(Modifier*)>
AIResult WrapViewpoint(AICell* instruction) {
  // SCR_PopModifier returns the modifier itself and has no separate success flag as PopArg does,
  // so an empty stack is ruled out beforehand.
  if (AIStack::Peek() == nullptr) return kAIExitAbort;
  Entry(SCR_PopModifier());
  return AINext(instruction, 1);
}
AIResult WrapGetData(AICell* instruction) {
  int32_t flag = 0;
  if (!PopArg(&flag)) return kAIExitAbort;
  return Next(instruction, PushResult(script::ToWord(GetData(flag))));
}

// Only the Exist and GetNextId rows set the Result flag of WrapOne; Delete and SetMax always
// return 0, which is not worth pushing.
const AILibraryEntry kPhotoEntries[] = {
    {8401, "PHOTO_SetRect", WrapSetRect, Plain(SetRect)},
    {8402, "PHOTO_SetResolution", WrapTwo<SetResolution>, Plain(SetResolution)},
    {8403, "PHOTO_SetMax", WrapOne<SetMax, false>, Plain(SetMax)},
    {8404, "PHOTO_Exist", WrapOne<Exist, true>, Plain(Exist)},
    {8405, "PHOTO_Delete", WrapOne<Delete, false>, Plain(Delete)},
    {8406, "PHOTO_Copy", WrapTwo<Copy>, Plain(Copy)},
    {8407, "PHOTO_Move", WrapTwo<Move>, Plain(Move)},
    {8409, "PHOTO_NewPhoto", WrapNewPhoto, Plain(NewPhoto)},
    {8410, "PHOTO_GetData", WrapGetData, Plain(GetData)},
    {8411, "PHOTO_GetNextId", WrapOne<GetNextId, true>, Plain(GetNextId)},
    {8412, "PHOTO_ViewpointSet", WrapViewpoint<ViewpointSet>, Plain(ViewpointSet)},
    {8413, "PHOTO_ViewpointReset", WrapViewpoint<ViewpointReset>, Plain(ViewpointReset)},
};

}  // namespace

const AILibraryEntry* SCR_PhotoFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kPhotoEntries) / sizeof(kPhotoEntries[0]);
  return kPhotoEntries;
}
