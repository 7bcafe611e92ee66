/*
 * Offers the movie system to the rest of the engine as a component whose methods take plain player
 * slots. Most calls find the manager, then the player in that slot, and forward to it; nothing is
 * cached, so each call sees the present state. A missing manager, player or element is not an
 * error: setters do nothing and getters return 0, false, null or -1. Frame updates, rendering and
 * display changes go straight to the manager.
 */
#include "ui/plyxservices.h"

#include <string>

#include "ui/moviemanager.h"

namespace ui {

// The component is described under the name "plyx::Services", not its C++ class name.
// GetClassDescriptor hands out the address of this one object.
com::ClassDescriptor g_PlyxServicesDescriptor = com::MakeDescriptor<PlyxServices>("plyx::Services");

com::ClassDescriptor* PlyxServices::GetClassDescriptor() const { return &g_PlyxServicesDescriptor; }

namespace {

// The shared lookup for the slot-based methods. It returns null without a manager, so callers need
// just one test.
Plyx::Player* PlayerAt(uint32_t slot) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->GetPlayer(slot) : nullptr;
}

}  // namespace

bool PlyxServices::HasPlayer(uint32_t player) { return PlayerAt(player) != nullptr; }

int32_t PlyxServices::CallEvent(uint32_t player, const char16_t* name, uint32_t count,
                                const char16_t* const* arguments) {
  Plyx::Player* p = PlayerAt(player);
  // The -1 stands for a missing player; any other result is what the player's CallEvent returned.
  return p != nullptr ? p->CallEvent(name, count, arguments) : -1;
}

void PlyxServices::SetInputBlocked(bool blocked) {
  if (Plyx::MovieManager* manager = Plyx::MovieManager::Get()) manager->SetInputBlocked(blocked ? 1 : 0);
}

void PlyxServices::SetPlayerFlags(uint32_t player, uint32_t bits, bool on) {
  if (Plyx::Player* p = PlayerAt(player)) p->SetFlagBits(bits, on);
}

// A missing player also gives 0, so callers that must tell it from cleared flags should ask
// HasPlayer.
uint32_t PlyxServices::GetPlayerFlags(uint32_t player) {
  const Plyx::Player* p = PlayerAt(player);
  return p != nullptr ? p->Flags() : 0;
}

// Changes the flags of the player's movie entry, whereas SetPlayerFlags changes those of the
// player itself. Bits outside the mask are kept. Relaxed order makes the change atomic but does
// not order other memory around it.
void PlyxServices::SetPlayerMovieFlags(uint32_t player, uint32_t bits, bool on) {
  const Plyx::Player* p = PlayerAt(player);
  if (Plyx::MovieEntry* entry = p != nullptr ? p->Entry() : nullptr) {
    if (on)
      entry->mu32_Flags.fetch_or(bits, std::memory_order_relaxed);
    else
      entry->mu32_Flags.fetch_and(~bits, std::memory_order_relaxed);
  }
}

uint32_t PlyxServices::GetPlayerMovieFlags(uint32_t player) {
  const Plyx::Player* p = PlayerAt(player);
  const Plyx::MovieEntry* entry = p != nullptr ? p->Entry() : nullptr;
  return entry != nullptr ? entry->Flags() : 0;
}

plyx::PlyxApiPlayer* PlyxServices::GetApiPlayer(uint32_t player) {
  // Converts to the base class; a null player stays null.
  return static_cast<plyx::PlyxApiPlayer*>(PlayerAt(player));
}

int32_t PlyxServices::GetMovieIndexFromKey(big::Key key) {
  const Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  return manager != nullptr ? manager->GetMovieIndexFromKey(key) : -1;
}

uint32_t PlyxServices::SetPlayerMovie(uint32_t player, uint32_t movie) {
  Plyx::Player* p = PlayerAt(player);
  // A player can only have come from the manager, so the manager is not tested again here.
  Plyx::MovieData* data = p != nullptr ? Plyx::MovieManager::Get()->GetMovieData(static_cast<int32_t>(movie)) : nullptr;
  // Reports 1 only if the movie exists and SetMovie itself returned 1.
  return data != nullptr && p->SetMovie(data) == 1 ? 1 : 0;
}

void PlyxServices::SetParameter(uint32_t player, uint32_t value) {
  // The qualified name calls the PlyxApiPlayer version directly, bypassing any override in the
  // player class. SetOption and PurgeCache do the same.
  if (Plyx::Player* p = PlayerAt(player)) p->PlyxApiPlayer::SetParameter(value);
}

void PlyxServices::SetOption(uint32_t player, uint32_t flag) {
  // Comparing with 0 before narrowing matters: a flag of 256 cast straight to uint8_t would become
  // 0.
  if (Plyx::Player* p = PlayerAt(player)) p->PlyxApiPlayer::SetOption(static_cast<uint8_t>(flag != 0));
}

void PlyxServices::PurgeCache(uint32_t player, uint32_t kind) {
  if (Plyx::Player* p = PlayerAt(player)) p->PlyxApiPlayer::PurgeCache(kind);
}

int32_t PlyxServices::FindOrCreateElement(uint32_t player, const char* name) {
  Plyx::Player* p = PlayerAt(player);
  if (p == nullptr) return -1;
  std::u16string path;
  // Bytes are extended one by one to UTF-16 through unsigned char, so those above 0x7F keep their
  // value. A null name becomes an empty path.
  for (const char* c = name != nullptr ? name : ""; *c != '\0'; ++c) path.push_back(static_cast<unsigned char>(*c));
  return p->CreateElement(path.c_str());
}

void PlyxServices::DeleteElement(uint32_t player, int32_t element) {
  if (Plyx::Player* p = PlayerAt(player)) p->RemoveElement(element);
}

bool PlyxServices::HasElement(uint32_t player, int32_t element) {
  const Plyx::Player* p = PlayerAt(player);
  return p != nullptr && p->GetElement(element) != nullptr;
}

// Each operation needs a minimum count of values: three for a world position, two for position,
// scale and size, one for the rest. With fewer the call does nothing, and surplus values are
// ignored. Unknown operations are ignored too.
void PlyxServices::SetElementValues(uint32_t player, int32_t element, uint32_t operation, const float* values,
                                    uint32_t count, uint32_t flag) {
  Plyx::Player* p = PlayerAt(player);
  if (p == nullptr || values == nullptr) return;
  using Op = Plyx::ElementOp;
  switch (operation) {
    case plyx::kSetWorldPosition:
      if (count >= 3) p->SetElementWorldPosition(element, mth::Vector3(values[0], values[1], values[2]));
      break;
    case plyx::kSetPosition:
    case plyx::kSetScale:
    case plyx::kSetSize:
      if (count >= 2) {
        // These cases share a shape, so only the operation is translated; the last alternative
        // stands for the remaining case label.
        const Op op = operation == plyx::kSetPosition ? Op::kPosition
                      : operation == plyx::kSetScale  ? Op::kScale
                                                      : Op::kSize;
        p->SetElement(element, op, values[0], values[1]);
      }
      break;
    case plyx::kSetRotationDegrees:
    case plyx::kSetAlpha:
    case plyx::kSetVisible:
      if (count >= 1) {
        // Rotation arrives in degrees here and is passed on as it is, unlike in
        // PLX_MovieElementSetRotation, which converts from radians.
        const Op op = operation == plyx::kSetRotationDegrees ? Op::kRotation
                      : operation == plyx::kSetAlpha         ? Op::kAlpha
                                                             : Op::kVisible;
        p->SetElement(element, op, values[0]);
      }
      break;
    case plyx::kGotoFrame:
      // The frame travels as a float and is cut towards zero, so 12.9 goes to frame 12. This is
      // the one operation that reads flag, as whether to play on.
      if (count >= 1) p->ElementGotoFrame(element, static_cast<int32_t>(values[0]), flag != 0);
      break;
    default:
      break;
  }
}

void PlyxServices::SetElementText(uint32_t player, int32_t element, const char16_t* text) {
  if (Plyx::Player* p = PlayerAt(player)) p->SetElementText(element, text);
}

// Returns 1 when the query succeeded and 0 otherwise, not the number of floats written. Position,
// scale and size fill two values, so the caller's array needs room for both.
uint32_t PlyxServices::GetElementValues(uint32_t player, int32_t element, uint32_t operation, float* values) {
  const Plyx::Player* p = PlayerAt(player);
  Plyx::MovieElement* e = p != nullptr ? p->GetElement(element) : nullptr;
  if (e == nullptr || values == nullptr) return 0;
  switch (operation) {
    case plyx::kIsVisible: {
      bool visible = false;
      // The element's own calls report success as 0, the reverse of this method's result.
      if (e->m_Element.GetVisible(&visible) != 0) return 0;
      values[0] = visible ? 1.0f : 0.0f;
      return 1;
    }
    case plyx::kIsValid:
      values[0] = e->m_Element.IsValid() ? 1.0f : 0.0f;
      return 1;
    case plyx::kGetPosition:
      return e->m_Element.GetPosition(&values[0], &values[1]) == 0 ? 1 : 0;
    case plyx::kGetScale:
      return e->m_Element.GetScale(&values[0], &values[1]) == 0 ? 1 : 0;
    case plyx::kGetSize:
      return e->m_Element.GetSize(&values[0], &values[1]) == 0 ? 1 : 0;
    default:
      return 0;
  }
}

uint32_t PlyxServices::UpdateFrame(uint32_t microseconds, bool asJob) {
  Plyx::MovieManager* manager = Plyx::MovieManager::Get();
  // Gives 0 both when there is no manager and when the manager's UpdateFrame returns false.
  return manager != nullptr && manager->UpdateFrame(microseconds, asJob) ? 1 : 0;
}

bool PlyxServices::Exists() { return Plyx::MovieManager::Get() != nullptr; }

Plyx::MovieManager* PlyxServices::GetMovieManager() { return Plyx::MovieManager::Get(); }

void PlyxServices::AdvanceMovieManager(Plyx::MovieManager* manager, float) {
  // The job carries the frame time the manager stored when it queued it.
  if (manager != nullptr && manager == Plyx::MovieManager::Get()) manager->Update();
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
  // A missing manager counts as a movie that draws no background.
  return manager != nullptr ? manager->PlayerMovieDrawsBackground(slot) : 0;
}

void PlyxServices::Destroy() { Plyx::MovieManager::Destroy(); }

}  // namespace ui
