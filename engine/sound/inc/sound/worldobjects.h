#pragma once
// "sound::WorldObjects": what the sound engine reads of world objects (their
// flags, global matrices and bones), bound by the shell under
// "slib::WorldObjectsInterface". Without it micros attached to objects and
// sounds that follow their owners stay where they were first put.
#include "slib/worldobjects.h"

namespace sound {

extern com::ClassDescriptor g_WorldObjectsDescriptor;

class WorldObjects final : public slib::WorldObjectsInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_WorldObjectsDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<slib::WorldObjectsInterface>(this, id); }

  // The object's state flags word (the stale-matrix bit among them).
  uint32_t GetFlags(const Gao* object) override;
  // kControlBeingRemoved while the object's destruction is queued; the
  // world's own control word gives that bit another meaning.
  uint32_t GetControlFlags(const Gao* object) override;
  void GetGlobalMatrix(Gao* object, slib::ObjectMatrix* out) override;
  // The bone of that rank in the object's first skeleton, placed by the
  // object's global matrix.
  bool GetBoneMatrix(Gao* object, int32_t bone, slib::ObjectMatrix* out) override;
};

}  // namespace sound
