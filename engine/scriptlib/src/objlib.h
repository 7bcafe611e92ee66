#pragma once
// Shared pieces of the OBJ_ families. Every function works on the current
// object of the call (taken once, which sets the register back to the
// script's own object) and does nothing, with a zero result, when there is
// none. Objects handed in by scripts arrive as script words.
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "script/scriptword.h"
#include "scriptlib/calltarget.h"
#include "world/gao.h"

namespace objlib {

inline Gao* ObjectOf(script::Word word) { return script::FromWordAs<Gao>(word); }

// Row i of a matrix's 3x3 part dotted with v, for i = 0 to 2: v times the
// transpose.
inline mth::Vector3 DotRows(const mth::Matrix44& m, const mth::Vector3& v) {
  return {v.Dot(m.GetRow3(0)), v.Dot(m.GetRow3(1)), v.Dot(m.GetRow3(2))};
}

// The local transform of an object that follows a father; null for one
// that follows none (no hierarchy link, a father reset or detached): its
// world transform is its own, and nothing would apply a local one.
inline const Transform* FollowedLocal(const Gao* object) {
  return object->GetEffectiveFather() != nullptr ? object->GetLocalMatrix() : nullptr;
}

// The object's local translation when it follows a father, so that a turn
// or a scale can put it back: the object must not move relative to its
// father.
class KeepLocalPosition {
 public:
  explicit KeepLocalPosition(Gao* object) : mp_Object(object) {
    if (const Transform* local = FollowedLocal(object)) {
      m_Position = local->m_Translation;
      mb_Kept = true;
    }
  }
  KeepLocalPosition(const KeepLocalPosition&) = delete;
  KeepLocalPosition& operator=(const KeepLocalPosition&) = delete;
  ~KeepLocalPosition() {
    if (mb_Kept) mp_Object->SetLocalPos(m_Position);
  }

 private:
  Gao* mp_Object;
  mth::Vector3 m_Position{};
  bool mb_Kept = false;
};

}  // namespace objlib
