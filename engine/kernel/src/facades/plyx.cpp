// The vector-animation player's facade.
#include "kernel/facades/plyx.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/plyx.h"

namespace Plyx {

com::ClassDescriptor g_Plyx_ImplementationDescriptor =
    com::MakeDescriptor<Plyx_Implementation>("Plyx::Plyx_Implementation");
com::InterfacePointer<Plyx_Interface> g_pInterface("Plyx::Plyx_Interface");

namespace {

plyx::ServicesInterface* Player() { return plyx::g_pServices.Get(); }

// The player services when that player exists, else null.
plyx::ServicesInterface* PlayerAt(uint32_t player) {
  plyx::ServicesInterface* p = Player();
  // A player number that does not exist gives null, which turns the calls built on this into
  // no-ops or default answers.
  return p && p->HasPlayer(player) ? p : nullptr;
}

plyx::ServicesInterface* Element(uint32_t player, int32_t element) {
  plyx::ServicesInterface* p = PlayerAt(player);
  return p && p->HasElement(player, element) ? p : nullptr;
}

uint32_t CallPlayerEvent(uint32_t player, const char16_t* name, uint32_t count, const char16_t* const* arguments) {
  plyx::ServicesInterface* p = PlayerAt(player);
  // The service reports failure as a negative number, which becomes 0; zero and above become 1.
  return p && p->CallEvent(player, name, count, arguments) >= 0 ? 1 : 0;
}

uint32_t WideLength(const char16_t* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  // Counts 16-bit units without the terminator, so a copy needs n + 1. The text must not be null.
  return n;
}

}  // namespace

uint32_t Plyx_UpdateFrame(float seconds, bool asJob) {
  plyx::ServicesInterface* p = Player();
  if (!p || !p->Exists()) return 0;
  // Seconds become whole microseconds with the fraction cut off: 0.25 gives 250000. The 32-bit
  // result limits the input to between 0 and about 4294 seconds.
  return p->UpdateFrame(static_cast<uint32_t>(seconds * 1000000.0f), asJob);
}

Plyx_Implementation::Plyx_Implementation() {
  // Each slot starts free. The list is used as a stack, so the highest number is handed out first;
  // a step of kSlots lets a single growth hold them all.
  m_FreeSlots.Init(sizeof(uint32_t), kSlots, false);
  for (uint32_t i = 0; i < kSlots; ++i) m_FreeSlots.Add(&i);
}

com::ClassDescriptor* Plyx_Implementation::GetClassDescriptor() const { return &g_Plyx_ImplementationDescriptor; }

uint32_t Plyx_Implementation::CallEvent(uint32_t player, const char16_t* name, uint32_t count,
                                        const char16_t* const* arguments) {
  return CallPlayerEvent(player, name, count, arguments);
}

uint32_t Plyx_Implementation::CallEvent2(uint32_t player, const char16_t* name, uint32_t count,
                                         const char16_t* const* arguments) {
  return CallPlayerEvent(player, name, count, arguments);
}

void Plyx_Implementation::SetInputBlocked(bool blocked) {
  if (plyx::ServicesInterface* p = Player()) p->SetInputBlocked(blocked);
}

uint32_t Plyx_Implementation::InputDeviceCall(uint32_t player, uint32_t device) {
  plyx::ServicesInterface* p = PlayerAt(player);
  // Devices are numbered 0 to 3; other numbers answer 0 without reaching the player.
  return p && device < 4 ? p->InputDeviceCall(player, device) : 0;
}

void Plyx_Implementation::SetPlayerFlag(uint32_t player, uint32_t bit, bool on) {
  if (plyx::ServicesInterface* p = PlayerAt(player)) p->SetPlayerFlags(player, bit, on);
}

bool Plyx_Implementation::GetPlayerFlag(uint32_t player, uint32_t bit) {
  plyx::ServicesInterface* p = PlayerAt(player);
  // The argument is a mask, not a bit position: if it has several bits, one match is enough for
  // true.
  return p && (p->GetPlayerFlags(player) & bit) != 0;
}

void Plyx_Implementation::SetPlayerMovieFlag(uint32_t player, uint32_t bit, bool on) {
  if (plyx::ServicesInterface* p = PlayerAt(player)) p->SetPlayerMovieFlags(player, bit, on);
}

bool Plyx_Implementation::GetPlayerMovieFlag(uint32_t player, uint32_t bit) {
  plyx::ServicesInterface* p = PlayerAt(player);
  return p && (p->GetPlayerMovieFlags(player) & bit) != 0;
}

void* Plyx_Implementation::GetApiPlayer(uint32_t player) {
  plyx::ServicesInterface* p = PlayerAt(player);
  return p ? p->GetApiPlayer(player) : nullptr;
}

int32_t Plyx_Implementation::GetMovieIndexFromKey(big::Key key) {
  plyx::ServicesInterface* p = Player();
  return p ? p->GetMovieIndexFromKey(key) : -1;
}

void Plyx_Implementation::SetPlayerMovie(uint32_t player, uint32_t movie) {
  if (plyx::ServicesInterface* p = PlayerAt(player)) p->SetPlayerMovie(player, movie);
}

void Plyx_Implementation::SetParameter(uint32_t player, uint32_t value) {
  if (plyx::ServicesInterface* p = PlayerAt(player)) p->SetParameter(player, value);
}

void Plyx_Implementation::SetOption(uint32_t player, uint32_t flag) {
  if (plyx::ServicesInterface* p = PlayerAt(player)) p->SetOption(player, flag);
}

void Plyx_Implementation::PurgeCaches(uint32_t player) {
  if (plyx::ServicesInterface* p = PlayerAt(player)) {
    p->PurgeCache(player, 0);
    p->PurgeCache(player, 1);
  }
}

int32_t Plyx_Implementation::FindOrCreateElement(uint32_t player, const char* name) {
  plyx::ServicesInterface* p = PlayerAt(player);
  return p ? p->FindOrCreateElement(player, name) : -1;
}

void Plyx_Implementation::DeleteElement(uint32_t player, int32_t element) {
  if (plyx::ServicesInterface* p = Element(player, element)) p->DeleteElement(player, element);
}

void Plyx_Implementation::SetElement(uint32_t player, int32_t element, uint32_t operation, const float* values,
                                     uint32_t count, uint32_t flag) {
  if (plyx::ServicesInterface* p = Element(player, element))
    p->SetElementValues(player, element, operation, values, count, flag);
}

void Plyx_Implementation::SetElementRotation(uint32_t player, int32_t element, float radians) {
  const float degrees = radians * 57.295776f;
  // The operation takes degrees, and 57.295776 is about 180 / pi, so 1.5708 radians become roughly
  // 90. The value is passed by the address of a local, which lives only for this call.
  SetElement(player, element, plyx::kSetRotationDegrees, &degrees, 1, 0);
}

void Plyx_Implementation::SetElementText(uint32_t player, int32_t element, const char* text) {
  plyx::ServicesInterface* p = Element(player, element);
  if (!p || !text) return;
  mem::AllocatorInterface* a = mem::GetAllocator();
  const size_t length = std::strlen(text);
  auto* wide = a ? static_cast<char16_t*>(a->Alloc((length + 1) * sizeof(char16_t))) : nullptr;
  if (!wide) return;
  // Each byte becomes one 16-bit unit, so UTF-8 sequences are not decoded. The cast through
  // unsigned char keeps 0xE9 as 0x00E9 instead of a sign-extended 0xFFE9, and i <= length copies
  // the terminator too.
  for (size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  p->SetElementText(player, element, wide);
  // The service can use the wide text only during the call above.
  a->Free(wide);
}

void Plyx_Implementation::SetElementTextW(uint32_t player, int32_t element, const char16_t* text) {
  if (plyx::ServicesInterface* p = Element(player, element); p && text) p->SetElementText(player, element, text);
}

uint32_t Plyx_Implementation::GetElement(uint32_t player, int32_t element, uint32_t operation, float* values) {
  plyx::ServicesInterface* p = Element(player, element);
  return p ? p->GetElementValues(player, element, operation, values) : 0;
}

// Answers 0 on success, 2 for a listener already registered, and 3 for a null one or when no slot
// is free. A slot number is either in the free list or holds a listener; the pop and the store
// below belong together to keep it so.
uint32_t Plyx_Implementation::RegisterListener(Listener* listener) {
  if (!listener) return 3;
  for (Listener* l : m_Slots)
    if (l == listener) return 2;
  if (m_FreeSlots.GetCount() == 0) return 3;
  const uint32_t slot = *static_cast<uint32_t*>(m_FreeSlots.GetAt(m_FreeSlots.GetCount() - 1));
  m_FreeSlots.PopBack();
  m_Slots[slot] = listener;
  listener->mi32_Slot = static_cast<int32_t>(slot);
  return 0;
}

uint32_t Plyx_Implementation::UnregisterListener(Listener* listener) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (!listener || m_Slots[i] != listener) continue;
    m_Slots[i] = nullptr;
    listener->mi32_Slot = -1;
    // The slot goes on top of the stack and is the next one given out. The list once held all
    // kSlots numbers, so it has room for this one without growing.
    m_FreeSlots.Add(&i);
    return 0;
  }
  return 1;
}

// Listeners are called in slot order, so until slots are reused the first one registered, holding
// the highest slot, is called last. Each must take what it needs during OnEvent, because the
// copies are freed afterwards.
void Plyx_Implementation::DeliverEvent(uint16_t event, const char16_t* const* arguments, uint32_t count) {
  if (count > kMaxArguments) count = kMaxArguments;
  // The listeners get copies: an argument may live in the movie, which a
  // listener may change.
  mem::AllocatorInterface* a = mem::GetAllocator();
  char16_t* copies[kMaxArguments] = {};
  for (uint32_t i = 0; i < count; ++i) {
    // A null argument stays null in copies, as does one whose allocation failed, so the others
    // keep their positions. Listeners must expect null entries.
    if (!arguments[i] || !a) continue;
    const uint32_t length = WideLength(arguments[i]);
    copies[i] = static_cast<char16_t*>(a->Alloc((length + 1) * sizeof(char16_t)));
    if (copies[i]) std::memcpy(copies[i], arguments[i], (length + 1) * sizeof(char16_t));
  }
  // The slots are read as the loop goes, so a listener unregistered by an earlier one is no longer
  // called for this event.
  for (Listener* l : m_Slots)
    if (l) l->OnEvent(event, copies, count);
  for (uint32_t i = 0; i < count; ++i)
    if (copies[i]) a->Free(copies[i]);
}

}  // namespace Plyx
