/*
 * Creates objects from a class name through registered creator functions. Registrations made while
 * no factory exists wait in a fixed static list, which the factory's constructor replays; later
 * ones go straight into its map, keyed by the hash of the name. Creation and registration are
 * announced through the notifier, so its events are added before the replay.
 */
#include "tollix/pattern/classfactory.h"

#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/math/hash.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/str.h"

namespace Tollix {
namespace {

// Marks a refused registration: RegisterClass returns it for a duplicate, and Unregister ignores
// it, since it must not be read as text.
const char* const kAllOnes = reinterpret_cast<const char*>(~uintptr_t{0});

// Classes registered before the factory exists; kept for the whole process.
struct StaticRegistration {
  const char* className;
  ClassFactory::Creator creator;
};
StaticRegistration g_StaticList[ClassFactory::STATIC_REGISTRATION_MAX];
uint32_t g_StaticCount = 0;

// The singleton pointer is null before construction and holds a marker after destruction; neither
// may be called through.
bool FactoryExists() {
  ClassFactory* f = SingletonPtr<ClassFactory>::s_pRef;
  return f != nullptr && f != DestroyedSingleton<ClassFactory>();
}

}  // namespace

uint32_t ClassFactory::HashName(const char* className) {
  return Hash::Lookup2(className, std::strlen(className));
}

ClassFactory::ClassFactory() {
  m_Notifier.AddEvent(EVENT_CREATED);
  m_Notifier.AddEvent(EVENT_CREATED_WITH_ARGUMENT);
  m_Notifier.AddEvent(EVENT_REGISTERED);
  for (uint32_t i = 0; i < g_StaticCount; ++i) Register(g_StaticList[i].creator, g_StaticList[i].className);
}

ClassFactory::~ClassFactory() {
  while (Entry* e = m_Map.GetRoot()) {
    m_Map.Remove(*e);
    MemDelete(e, GetDefaultAllocator());
  }
}

void* ClassFactory::CreateEntry(const char* className, void* argument, uint32_t event) {
  const Entry* e = m_Map.Find(HashName(className)).node;
  if (e == nullptr) return nullptr;
  // Listeners run after the creator, and the object is read back from info once they are done.
  CreatedInfo info{className, e->creator(argument)};
  m_Notifier.Notify(event, &info);
  return info.object;
}

void* ClassFactory::Create(const char* className) {
  if (className == nullptr) return nullptr;
  return CreateEntry(className, nullptr, EVENT_CREATED);
}

void* ClassFactory::Create(const char* className, void* argument) {
  if (argument == nullptr || className == nullptr) return nullptr;
  return CreateEntry(className, argument, EVENT_CREATED_WITH_ARGUMENT);
}

bool ClassFactory::Register(Creator creator, const char* className) {
  if (!TOLLIX_ASSERT(className != 0)) return false;
  const uint32_t hash = HashName(className);
  // The hash alone identifies a class, so a second registration under the same hash is refused and
  // the first one stays.
  if (!m_Map.Find(hash).Empty()) return false;
  Entry* e = MemNew<Entry>(GetDefaultAllocator());
  if (e == nullptr) return false;
  e->SetKey(hash);
  e->creator = creator;
  e->className = className;
  m_Map.Insert(*e);
  RegisteredInfo info{className, creator};
  m_Notifier.Notify(EVENT_REGISTERED, &info);
  return true;
}

bool ClassFactory::IsRegistered(const char* className) const {
  if (className == nullptr) return false;
  return !m_Map.Find(HashName(className)).Empty();
}

void ClassFactory::Unregister(const char* className) {
  if (!TOLLIX_ASSERT(className != 0)) return;
  if (m_Map.IsEmpty() || className == kAllOnes) return;
  Entry* e = m_Map.Find(HashName(className)).node;
  if (e == nullptr) return;
  m_Map.Remove(*e);
  MemDelete(e, GetDefaultAllocator());
}

// Returns the name on success, kAllOnes when the registration is refused, and null for a null name
// or a full static list.
const char* ClassFactory::RegisterClass(Creator creator, const char* className) {
  if (className == nullptr) return nullptr;
  if (FactoryExists()) return SingletonPtr<ClassFactory>::s_pRef->Register(creator, className) ? className : kAllOnes;
  for (uint32_t i = 0; i < g_StaticCount; ++i) {
    if (Str::Compare(g_StaticList[i].className, className) == 0) return kAllOnes;
  }
  if (g_StaticCount >= STATIC_REGISTRATION_MAX) return nullptr;
  // Only the pointer is stored, so the name must outlive the list.
  g_StaticList[g_StaticCount++] = {className, creator};
  return className;
}

uint32_t ClassFactory::GetStaticRegistrationCount() { return g_StaticCount; }

}  // namespace Tollix
