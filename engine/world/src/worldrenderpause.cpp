// Render pauses and hidden worlds: both only change what the objects'
// sector registration lets the renderer see.
#include "world/gao.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

constexpr uint32_t kReregisterPasses = Gao::kPassVisibility | Gao::kPassSectors;

// InvalidKey stands for every world and so also matches an object without one. With a real key, an
// object whose world is null never matches.
bool InWorldOf(const Gao* object, big::Key key) {
  if (key == big::InvalidKey) return true;
  const World* world = static_cast<const World*>(object->mp_World);
  return world != nullptr && world->m_Key == key;
}

}  // namespace

// Mode 0 and the other modes use separate state bits, so two pauses can overlap: ending one leaves
// the other's bit set on the same object.
void WorldManager::PauseRender(int32_t mode, big::Key key) {
  const uint32_t exempt = mode == 0 ? Gao::kCtrlNoCullPause : Gao::kCtrlNoCullPauseOther;
  const uint32_t paused = mode == 0 ? Gao::kStateCullPaused : Gao::kStateCullPausedOther;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    Gao* o = m_ObjectList[i];
    if (o == nullptr || !InWorldOf(o, key) || (o->mu32_ControlFlags & exempt)) continue;
    // The bit changes before the registration is updated, so that the update works from the new
    // state.
    o->mu32_StateFlags |= paused;
    o->UpdateSectorRegistration(kReregisterPasses);
  }
}

void WorldManager::UnPauseRender(int32_t mode, big::Key key) {
  const uint32_t paused = mode == 0 ? Gao::kStateCullPaused : Gao::kStateCullPausedOther;
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i) {
    Gao* o = m_ObjectList[i];
    // Tests the paused bit and not the exemption, so an object that became exempt during the pause
    // is still released.
    if (o == nullptr || !InWorldOf(o, key) || !(o->mu32_StateFlags & paused)) continue;
    o->mu32_StateFlags &= ~paused;
    o->UpdateSectorRegistration(kReregisterPasses);
  }
}

bool WorldManager::SetWorldHidden(big::Key key, bool hidden) {
  World* found = nullptr;
  for (World* w : m_LoadedWorlds)
    if (w != nullptr && w->m_Key == key) {
      found = w;
      break;
    }
  if (found == nullptr) return false;
  if (hidden)
    found->mu32_Flags |= World::kFlagNoVisibility;
  else
    found->mu32_Flags &= ~World::kFlagNoVisibility;
  // The flag sits on the world, so its objects have to register again to take it up.
  for (uint32_t i = 0; i < m_ObjectList.GetCount(); ++i)
    if (Gao* o = m_ObjectList[i]; o != nullptr && o->mp_World == found) o->UpdateSectorRegistration(kReregisterPasses);
  return true;
}
