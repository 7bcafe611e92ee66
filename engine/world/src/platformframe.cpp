#include "world/platformframe.h"

#include "kernel/hooks/localuser.h"
#include "kernel/services/storage.h"
#include "storage/platform/platformtasks.h"
#include "storage/savegame/saveimplementation.h"

namespace world {

com::ClassDescriptor g_PlatformFrameDescriptor = com::MakeDescriptor<PlatformFrame>("world::PlatformFrame");

com::ClassDescriptor* PlatformFrame::GetClassDescriptor() const { return &g_PlatformFrameDescriptor; }

void PlatformFrame::UserFrameStep() {
  if (user::Manager* users = user::g_pManager.Get()) users->ClearStateIfSet();
}

// The award manager and the save-game component are known to the kernel by
// interfaces without a frame step; their frame steps belong to the storage
// library's implementations, which the world reaches downward.
void PlatformFrame::AwardUpdate() {
  if (auto* awards = dynamic_cast<award::Manager*>(award::g_pManager.Get())) awards->Update();
}

void PlatformFrame::PresenceUpdate() {
  if (presence::ManagerInterface* presence = presence::g_pManager.Get()) presence->Update();
}

void PlatformFrame::PlayerUpdate() {
  if (platform::PlayerInterface* player = platform::g_pPlayer.Get()) player->Update();
}

void PlatformFrame::SaveUpdate() {
  if (auto* save = dynamic_cast<savegame::SaveImplementation*>(savegame::g_pSaveInterface.Get())) save->Update();
}

}  // namespace world
