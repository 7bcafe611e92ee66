#pragma once
// The world's side of script::WorldLinkInterface, built over the world
// manager: objects by key with placeholders for world objects that are not
// loaded yet, global callbacks added and removed (one by one or with their
// owner), inactive sectors, object and modifier reference handles and the
// default ray filter.
// Registered as "script::WorldLink"; the shell binds it as
// "script::WorldLinkInterface". Without a world manager every step answers
// as a world without objects.
#include <cstdint>

#include "script/worldlink.h"

namespace script {

class WorldLink final : public WorldLinkInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<WorldLinkInterface>(this, id); }

  Gao* ResolveGaoKey(big::Key key) override;
  void RemoveGlobalCallbacksOf(void* owner) override;
  GlobalCallback* AddGlobalCallback(Modifier* owner, uint32_t bucket, void (*function)(GlobalCallback*, void*),
                                    uint32_t kind, const uintptr_t data[4], uint32_t ownership) override;
  void RemoveGlobalCallback(GlobalCallback* record) override;
  // The world keeps no switch of its own for modifier callback events, so
  // the link holds it: off until the game turns it on.
  bool AreScriptCallbacksOn() override { return mb_ScriptCallbacksOn; }
  void SetScriptCallbacksOn(bool on) { mb_ScriptCallbacksOn = on; }
  bool IsSectorInactive(uint32_t sector) override;
  Gao* ResolveObjRef(uint32_t reference) override;
  Modifier* ResolveMdfRef(uint32_t reference) override;
  void AddRayFilterEntry(uint32_t group, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
  void ClearRayFilter() override;

 private:
  bool mb_ScriptCallbacksOn = false;
};
extern com::ClassDescriptor g_WorldLinkDescriptor;

}  // namespace script
