/*
 * Forwards the steps of a frame to the user, award, presence, player and save services. Each step
 * fetches its service through a global interface pointer on every call and does nothing when that
 * gives null, so a step can run while its service is absent. The steps share no state here.
 */
#include "world/platformframe.h"

#include "kernel/hooks/localuser.h"
#include "kernel/services/storage.h"
#include "storage/platform/platformtasks.h"

namespace world {

com::ClassDescriptor g_PlatformFrameDescriptor = com::MakeDescriptor<PlatformFrame>("world::PlatformFrame");

com::ClassDescriptor* PlatformFrame::GetClassDescriptor() const { return &g_PlatformFrameDescriptor; }

void PlatformFrame::UserFrameStep() {
  if (user::Manager* users = user::g_pManager.Get()) users->ClearStateIfSet();
}

void PlatformFrame::AwardUpdate() {
  if (award::ManagerInterface* awards = award::g_pManager.Get()) awards->Update();
}

void PlatformFrame::PresenceUpdate() {
  if (presence::ManagerInterface* presence = presence::g_pManager.Get()) presence->Update();
}

void PlatformFrame::PlayerUpdate() {
  if (platform::PlayerInterface* player = platform::g_pPlayer.Get()) player->Update();
}

void PlatformFrame::SaveUpdate() {
  if (savegame::SaveInterface* save = savegame::g_pSaveInterface.Get()) save->Update();
}

}  // namespace world
