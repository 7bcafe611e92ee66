/*
 * Gives scripts access to a Modifier_VP: its FOV value, its object list, its mode and one flag
 * bit. The functions take a plain Modifier and narrow it through VpOf; when that yields null,
 * setters do nothing and the others return 0 or -1. VP_ModeSet sizes the list that
 * VP_ListObjectInsert and VP_ListObjectRemove then work on in place, so a mode with a list has to
 * be set before anything can be inserted. kVpRows ties the functions to script numbers and names,
 * and VP_RegisterLibrary registers those rows for a modifier kind.
 */
#include "mdfscript.h"
#include "modifiers/modifier_vp.h"

namespace vplib {

namespace {
Modifier_VP* VpOf(Modifier* modifier) { return Modifier::As<Modifier_VP>(modifier); }
}  // namespace

float VP_FocalGet(Modifier* modifier) {
  Modifier_VP* vp = VpOf(modifier);
  return vp != nullptr ? vp->mt_VP.f32_FOV : 0.0f;
}

void VP_FocalSet(Modifier* modifier, float fov) {
  if (Modifier_VP* vp = VpOf(modifier)) vp->mt_VP.f32_FOV = fov;
}

// Returns the slot that holds the object, or -1 when there is no list or no room. The list does
// not grow here, and a word of 0 marks a free slot.
int32_t VP_ListObjectInsert(Modifier* modifier, script::Word object) {
  Modifier_VP* vp = VpOf(modifier);
  if (vp == nullptr || !vp->UsesList()) return -1;
  // The first hole is remembered while the scan goes on, so a duplicate behind it is still found.
  // With {0, A}, inserting A returns 1 and inserting B fills slot 0.
  int32_t free = -1;
  for (size_t i = 0; i < vp->m_Objects.size(); ++i) {
    if (vp->m_Objects[i] == object) return int32_t(i);
    if (free < 0 && vp->m_Objects[i] == 0) free = int32_t(i);
  }
  if (free >= 0) vp->m_Objects[size_t(free)] = object;
  return free;
}

// Zeroes matching entries without compacting, so the indices handed out for other objects stay
// valid.
void VP_ListObjectRemove(Modifier* modifier, script::Word object) {
  Modifier_VP* vp = VpOf(modifier);
  if (vp == nullptr || !vp->UsesList()) return;
  for (script::Word& entry : vp->m_Objects)
    if (entry == object) entry = 0;
}

// Returns 1 when the mode was taken, 0 for a wrong modifier or a mode other than 0, 2 or 3.
int32_t VP_ModeSet(Modifier* modifier, int32_t mode, int32_t size) {
  Modifier_VP* vp = VpOf(modifier);
  if (vp == nullptr || (mode != 0 && mode != 2 && mode != 3)) return 0;
  vp->mt_VP.u32_SubType = uint32_t(mode);
  // The unsigned cast turns a negative size into a huge one, so -1 ends up as kMaxListSize
  // entries, not none.
  const uint32_t entries = uint32_t(size) < Modifier_VP::kMaxListSize ? uint32_t(size) : Modifier_VP::kMaxListSize;
  // Resizing keeps the entries that still fit and fills new ones with 0, the free mark. Both
  // vectors change together so that they stay the same length. Mode 0, or a size of 0, drops both.
  if (mode != 0 && entries != 0) {
    vp->m_Objects.resize(entries, 0);
    vp->m_ListWords.resize(entries, 0);
  } else {
    vp->m_Objects = {};
    vp->m_ListWords = {};
  }
  return 1;
}

void VP_FlagsSet(Modifier* modifier, int32_t set, int32_t clear) {
  Modifier_VP* vp = VpOf(modifier);
  if (vp == nullptr) return;
  // Scripts reach just this bit; others in either argument are ignored. Set is applied after
  // clear, so set wins when both name it, the reverse of ZDE_FlagsSet.
  constexpr uint32_t bit = Modifier_VP::kFlagScriptBit;
  if (uint32_t(clear) & bit) vp->mt_VP.u32_Flags &= ~bit;
  if (uint32_t(set) & bit) vp->mt_VP.u32_Flags |= bit;
}

namespace {

const mdfscript::Row kVpRows[] = {
    mdfscript::Function<&VP_FocalGet>(100, "VP_FocalGet"),
    mdfscript::Function<&VP_FocalSet>(101, "VP_FocalSet"),
    mdfscript::Function<&VP_ListObjectInsert>(102, "VP_ListObjectInsert"),
    mdfscript::Function<&VP_ListObjectRemove>(103, "VP_ListObjectRemove"),
    mdfscript::Function<&VP_ModeSet>(104, "VP_ModeSet"),
    mdfscript::Function<&VP_FlagsSet>(105, "VP_FlagsSet"),
};

}  // namespace

}  // namespace vplib

void VP_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(vplib::kVpRows, kind); }
