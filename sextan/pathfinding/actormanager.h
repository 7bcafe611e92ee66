#pragma once
// The library's actor registry: actor ids mapped to the host's actor
// objects, which it does not own. Registration places the meshes that were
// set aside for the actor; unregistration sets them aside again (or destroys
// them). The map has no lock: the host registers actors from one thread.
#include "sextan/core/actor.h"
#include "sextan/core/memory.h"
#include "sextan/core/sachashmap.h"

namespace Sextan {

// Code of the refusal of a second registration of an id.
inline constexpr uint32_t ActorAlreadyRegisteredCode = 0x5C000000u;

class ActorManagerImplementation : public ActorManager {
 public:
  ActorManagerImplementation() = default;
  ~ActorManagerImplementation() override = default;

  Actor* GetActor(uint32_t id) const override;
  uint32_t GetActorCount() const override { return m_Actors.GetCount(); }
  bool RegisterActor(Actor& actor) override;
  int32_t UnregisterActor(Actor& actor, bool destroyMeshes) override;
  bool IsActorRegistered(uint32_t id) const override { return m_Actors.Find(id) != nullptr; }
  const Tollix::SacHashMap<uint32_t, Actor*>& GetActorMap() const override { return m_Actors; }

 private:
  Tollix::SacHashMap<uint32_t, Actor*> m_Actors{37, MemContainer};
};

}  // namespace Sextan
