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

// The player services for a movie that exists, else null.
plyx::ServicesInterface* Movie(uint32_t movie) {
  plyx::ServicesInterface* p = Player();
  return p && p->HasMovie(movie) ? p : nullptr;
}

plyx::ServicesInterface* Element(uint32_t movie, int32_t element) {
  plyx::ServicesInterface* p = Movie(movie);
  return p && p->HasElement(movie, element) ? p : nullptr;
}

uint32_t WideLength(const char16_t* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

uint32_t Plyx_UpdateFrame(float seconds, bool asJob) {
  plyx::ServicesInterface* p = Player();
  if (!p || !p->Exists()) return 0;
  return p->UpdateFrame(static_cast<uint32_t>(seconds * 1000000.0f), asJob);
}

Plyx_Implementation::Plyx_Implementation() {
  m_FreeSlots.Init(sizeof(uint32_t), kSlots, false);
  for (uint32_t i = 0; i < kSlots; ++i) m_FreeSlots.Add(&i);
}

com::ClassDescriptor* Plyx_Implementation::GetClassDescriptor() const { return &g_Plyx_ImplementationDescriptor; }

uint32_t Plyx_Implementation::MovieCall(uint32_t movie, uint32_t call, uint32_t argument) {
  plyx::ServicesInterface* p = Movie(movie);
  return p && p->CallMovie(movie, call, argument, 0) >= 0 ? 1 : 0;
}

uint32_t Plyx_Implementation::MovieCall2(uint32_t movie, uint32_t call, uint32_t argument) {
  plyx::ServicesInterface* p = Movie(movie);
  return p && p->CallMovie(movie, call, argument, 1) >= 0 ? 1 : 0;
}

void Plyx_Implementation::SetSecondListRunning(bool running) {
  // Set: every entry runs (the pause bit cleared).
  if (plyx::ServicesInterface* p = Player()) p->SetSecondListPaused(!running);
}

uint32_t Plyx_Implementation::InputDeviceCall(uint32_t movie, uint32_t device) {
  plyx::ServicesInterface* p = Movie(movie);
  return p && device < 4 ? p->InputDeviceCall(movie, device) : 0;
}

void Plyx_Implementation::SetMovieFlag(uint32_t movie, uint32_t bit, bool on) {
  if (plyx::ServicesInterface* p = Movie(movie)) p->SetMovieFlags(movie, bit, on);
}

bool Plyx_Implementation::GetMovieFlag(uint32_t movie, uint32_t bit) {
  plyx::ServicesInterface* p = Movie(movie);
  return p && (p->GetMovieFlags(movie) & bit) != 0;
}

void Plyx_Implementation::SetDisplayFlag(uint32_t movie, uint32_t bit, bool on) {
  if (plyx::ServicesInterface* p = Movie(movie)) p->SetDisplayFlags(movie, bit, on);
}

bool Plyx_Implementation::GetDisplayFlag(uint32_t movie, uint32_t bit) {
  plyx::ServicesInterface* p = Movie(movie);
  return p && (p->GetDisplayFlags(movie) & bit) != 0;
}

void* Plyx_Implementation::GetMainObject(uint32_t movie) {
  plyx::ServicesInterface* p = Movie(movie);
  return p ? p->GetMainObject(movie) : nullptr;
}

int32_t Plyx_Implementation::GetMovieIndexFromKey(big::Key key) {
  plyx::ServicesInterface* p = Player();
  return p ? p->GetMovieIndexFromKey(key) : -1;
}

void Plyx_Implementation::AttachEntry(uint32_t movie, uint32_t entry) {
  if (plyx::ServicesInterface* p = Movie(movie)) p->AttachEntry(movie, entry);
}

void Plyx_Implementation::SetMovieValue(uint32_t movie, uint32_t value) {
  if (plyx::ServicesInterface* p = Movie(movie)) p->SetMovieValue(movie, value);
}

void Plyx_Implementation::PassArgument(uint32_t movie, uint32_t argument) {
  if (plyx::ServicesInterface* p = Movie(movie)) p->PassArgument(movie, argument);
}

void Plyx_Implementation::CallChannels(uint32_t movie) {
  if (plyx::ServicesInterface* p = Movie(movie)) {
    p->CallChannel(movie, 0);
    p->CallChannel(movie, 1);
  }
}

int32_t Plyx_Implementation::FindOrCreateElement(uint32_t movie, const char* name) {
  plyx::ServicesInterface* p = Movie(movie);
  return p ? p->FindOrCreateElement(movie, name) : -1;
}

void Plyx_Implementation::DeleteElement(uint32_t movie, int32_t element) {
  if (plyx::ServicesInterface* p = Element(movie, element)) p->DeleteElement(movie, element);
}

void Plyx_Implementation::SetElement(uint32_t movie, int32_t element, uint32_t operation, const float* values,
                                     uint32_t count, uint32_t flag) {
  if (plyx::ServicesInterface* p = Element(movie, element))
    p->SetElementValues(movie, element, operation, values, count, flag);
}

void Plyx_Implementation::SetElementRotation(uint32_t movie, int32_t element, float radians) {
  const float degrees = radians * 57.295776f;
  SetElement(movie, element, plyx::kSetRotationDegrees, &degrees, 1, 0);
}

void Plyx_Implementation::SetElementText(uint32_t movie, int32_t element, const char* text) {
  plyx::ServicesInterface* p = Element(movie, element);
  if (!p || !text) return;
  mem::AllocatorInterface* a = mem::GetAllocator();
  const size_t length = std::strlen(text);
  auto* wide = a ? static_cast<char16_t*>(a->Alloc((length + 1) * sizeof(char16_t))) : nullptr;
  if (!wide) return;
  for (size_t i = 0; i <= length; ++i) wide[i] = static_cast<unsigned char>(text[i]);
  p->SetElementText(movie, element, wide);
  a->Free(wide);
}

void Plyx_Implementation::SetElementTextW(uint32_t movie, int32_t element, const char16_t* text) {
  if (plyx::ServicesInterface* p = Element(movie, element); p && text) p->SetElementText(movie, element, text);
}

uint32_t Plyx_Implementation::GetElement(uint32_t movie, int32_t element, uint32_t operation, float* values) {
  plyx::ServicesInterface* p = Element(movie, element);
  return p ? p->GetElementValues(movie, element, operation, values) : 0;
}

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
    m_FreeSlots.Add(&i);
    return 0;
  }
  return 1;
}

void Plyx_Implementation::DeliverEvent(uint16_t event, const char16_t* const* arguments, uint32_t count) {
  if (count > kMaxArguments) count = kMaxArguments;
  // The listeners get copies: an argument may live in the movie, which a
  // listener may change.
  mem::AllocatorInterface* a = mem::GetAllocator();
  char16_t* copies[kMaxArguments] = {};
  for (uint32_t i = 0; i < count; ++i) {
    if (!arguments[i] || !a) continue;
    const uint32_t length = WideLength(arguments[i]);
    copies[i] = static_cast<char16_t*>(a->Alloc((length + 1) * sizeof(char16_t)));
    if (copies[i]) std::memcpy(copies[i], arguments[i], (length + 1) * sizeof(char16_t));
  }
  for (Listener* l : m_Slots)
    if (l) l->OnEvent(event, copies, count);
  for (uint32_t i = 0; i < count; ++i)
    if (copies[i]) a->Free(copies[i]);
}

}  // namespace Plyx
