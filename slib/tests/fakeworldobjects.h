#pragma once
// World objects as a test sets them (flags, control flags, a global
// matrix, bones), bound as the sound engine's world-object interface for
// the object's life.
#include <map>

#include "slib/worldobjects.h"

namespace slibtest {

// World objects as the test sets them: flags, a matrix each, bones.
class FakeWorldObjects final : public slib::WorldObjectsInterface {
 public:
  FakeWorldObjects() : m_pPrevious(slib::g_pWorldObjects.Get()) { slib::g_pWorldObjects.Set(this); }
  ~FakeWorldObjects() override { slib::g_pWorldObjects.Set(m_pPrevious); }
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<slib::WorldObjectsInterface>(this, id); }
  uint32_t GetFlags(const Gao* o) override { return m_Objects[o].flags; }
  uint32_t GetControlFlags(const Gao* o) override { return m_Objects[o].control; }
  void GetGlobalMatrix(Gao* o, slib::ObjectMatrix* out) override { *out = m_Objects[o].matrix; }
  bool GetBoneMatrix(Gao* o, int32_t bone, slib::ObjectMatrix* out) override {
    auto& bones = m_Objects[o].bones;
    auto it = bones.find(bone);
    if (it == bones.end()) return false;
    *out = it->second;
    return true;
  }
  struct Object {
    uint32_t flags = 0;
    uint32_t control = 0;
    slib::ObjectMatrix matrix = Place(0, 0, 0);
    std::map<int32_t, slib::ObjectMatrix> bones;
  };
  static slib::ObjectMatrix Place(float x, float y, float z, float yaw = 0.0f) {
    slib::ObjectMatrix m = {{{1, yaw, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}};
    return m;
  }
  std::map<const Gao*, Object> m_Objects;

 private:
  slib::WorldObjectsInterface* m_pPrevious;
};

}  // namespace slibtest
