#include "ui/plyxservices.h"

#include "ui/moviemanager.h"

namespace ui {

com::ClassDescriptor g_PlyxServicesDescriptor = com::MakeDescriptor<PlyxServices>("plyx::Services");

com::ClassDescriptor* PlyxServices::GetClassDescriptor() const { return &g_PlyxServicesDescriptor; }

namespace {

Plyx::MovieEntry* Entry(uint32_t movie) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->GetEntry(static_cast<int32_t>(movie)) : nullptr;
}

Plyx::Player* PlayerAt(uint32_t slot) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->GetPlayer(slot) : nullptr;
}

}  // namespace

bool PlyxServices::HasMovie(uint32_t movie) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr && manager->GetMovieData(static_cast<int32_t>(movie)) != nullptr;
}

void PlyxServices::SetMovieFlags(uint32_t movie, uint32_t bits, bool on) {
  if (Plyx::MovieEntry* entry = Entry(movie)) {
    if (on)
      entry->mu32_Flags.fetch_or(bits, std::memory_order_relaxed);
    else
      entry->mu32_Flags.fetch_and(~bits, std::memory_order_relaxed);
  }
}

uint32_t PlyxServices::GetMovieFlags(uint32_t movie) {
  const Plyx::MovieEntry* entry = Entry(movie);
  return entry != nullptr ? entry->Flags() : 0;
}

void PlyxServices::SetDisplayFlags(uint32_t player, uint32_t bits, bool on) {
  if (Plyx::Player* p = PlayerAt(player)) p->SetFlagBits(bits, on);
}

uint32_t PlyxServices::GetDisplayFlags(uint32_t player) {
  const Plyx::Player* p = PlayerAt(player);
  return p != nullptr ? p->Flags() : 0;
}

int32_t PlyxServices::GetMovieIndexFromKey(big::Key key) {
  const Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->GetMovieIndexFromKey(key) : -1;
}

uint32_t PlyxServices::UpdateFrame(uint32_t microseconds, bool asJob) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr && manager->UpdateFrame(microseconds, asJob) ? 1 : 0;
}

bool PlyxServices::Exists() { return Plyx::MovieManager::Get() != nullptr; }

void* PlyxServices::GetMovieManager() { return Plyx::MovieManager::Get(); }

void PlyxServices::AdvanceMovieManager(void* manager, float) {
  // The job carries the frame time the manager stored when it queued it.
  if (manager != nullptr && manager == Plyx::MovieManager::Get()) static_cast<Plyx::MovieManager*>(manager)->Update();
}

void PlyxServices::AdvanceRenderThreadMovies(uint32_t microseconds) {
  if (Plyx::MovieManager* manager = Plyx::MovieManager::Get()) manager->AdvanceRenderThreadMovies(microseconds);
}

void PlyxServices::RenderTexturePlayers() {
  if (Plyx::MovieManager* manager = Plyx::MovieManager::Get()) manager->RenderTexturePlayers();
}

void PlyxServices::OnDisplayResize() {
  if (Plyx::MovieManager* manager = Plyx::MovieManager::Get()) manager->OnDisplayResize();
}

uint32_t PlyxServices::PlayerMovieDrawsBackground(uint32_t slot) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->PlayerMovieDrawsBackground(slot) : 0;
}

void PlyxServices::Destroy() { Plyx::MovieManager::Destroy(); }

}  // namespace ui
