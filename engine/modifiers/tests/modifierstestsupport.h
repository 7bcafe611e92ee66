#pragma once
// Shared pieces of the modifier kinds' tests: stored modifiers read through
// the storage library's preloader over files in memory, the kinds'
// prototypes in the world's registry, and script calls through the
// registered wrappers as compiled code makes them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "engine/kernel/tests/servicestubs.h"
#include "kernel/services/renderer.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "storage/big/preloader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/scriptdata/librarycalls.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

namespace modtest {

// Files in memory, the preloader over them and the registry filled with
// the prototypes of the installed factories.
class KindLoading {
 public:
  KindLoading() {
    restest::EnsureTables();
    EXPECT_TRUE(loa::Init());
    loa::g_pInterface = &loader;
    ModifierKindRegistry::RegisterAll();
  }
  ~KindLoading() {
    ModifierKindRegistry::Shutdown();
    loa::g_pInterface = previous_;
    loa::Shutdown();
  }
  KindLoading(const KindLoading&) = delete;
  KindLoading& operator=(const KindLoading&) = delete;

  // Loads the stored modifier of the kind under key; null when refused.
  Modifier* Load(uint32_t kind, big::Key key, void* owner = nullptr) {
    Modifier* slot = nullptr;
    ModifierKindRegistry::LoadModifier(kind, owner, key, &slot, big::InvalidKey);
    loader.ProcessRequests();
    return slot;
  }

  restest::FakeFileSystem files;
  loa::Implementation loader;

 private:
  loa::Interface* previous_ = loa::g_pInterface;
};

// A preloader that knows some objects by key (the loaded objects), both
// ways.
class KeyedObjects : public restest::FakePreloader {
 public:
  void* GetObject(big::Key key) override {
    auto it = m_Objects.find(key);
    return it != m_Objects.end() ? it->second : nullptr;
  }
  big::Key* GetKey(big::Key* out, void* object) override {
    for (const auto& [key, known] : m_Objects)
      if (known == object) *out = key;
    return out;
  }
  std::map<big::Key, void*> m_Objects;
};

// Reads a kind's payload (what follows its headers) at a format version;
// consumed, when given, receives the bytes the reader took. Kinds whose
// version is the file header's read it from the revision field.
template <class Kind>
bool ReadPayload(Kind& modifier, std::vector<uint8_t> bytes, uint16_t version, bool bigEndian,
                 uint64_t* consumed = nullptr, uint16_t Modifier::*versionField = &Modifier::mu16_Version) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  modifier.*versionField = version;
  const bool ok = modifier.ReadFields(reader);
  if (consumed != nullptr) *consumed = stream.Tell();
  return ok;
}

// The first n bytes: a file cut short.
inline std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n));
}

// Blocks in the engine's address window, which scripts name by word.
inline void* AllocInWindow(size_t bytes) {
  void* p = mem::GetAllocator()->AllocAligned(bytes, 16);
  std::memset(p, 0, bytes);
  return p;
}
inline void FreeInWindow(void* p) { mem::GetAllocator()->FreeAligned(p); }
// Tests link no engine global new, so modifiers that scripts name are
// placed in the window by hand.
template <class T>
T* NewInWindow() {
  return ::new (AllocInWindow(sizeof(T))) T;
}
template <class T>
void DeleteInWindow(T* p) {
  p->~T();
  FreeInWindow(p);
}

// The value types and the registry, one kind's library registered on its
// prototype, the stacks empty.
class ScriptCalls : public scriptdata::LibraryCalls {
 public:
  explicit ScriptCalls(Modifier& prototype) {
    EXPECT_TRUE(AIValueTypes_Register());
    prototype.RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
  }
  ~ScriptCalls() {
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
  }
  ScriptCalls(const ScriptCalls&) = delete;
  ScriptCalls& operator=(const ScriptCalls&) = delete;
};

// A renderer double: a renderer without a display. Tests override what
// they watch.
class RendererDouble : public ksvc::RendererStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
};

// Binds a renderer (or another service, by its slot's name) for one scope
// and restores the slot.
class RendererBinding {
 public:
  explicit RendererBinding(com::Component* services, const char* slot = "renderer::ServicesInterface")
      : mp_Slot(com::InterfaceSlot::Find(slot)) {
    EXPECT_NE(mp_Slot, nullptr);
    if (mp_Slot == nullptr) return;
    mp_Previous = mp_Slot->GetBound();
    mp_Slot->Set(services);
  }
  ~RendererBinding() {
    if (mp_Slot != nullptr) mp_Slot->Set(mp_Previous);
  }
  RendererBinding(const RendererBinding&) = delete;
  RendererBinding& operator=(const RendererBinding&) = delete;

 private:
  com::InterfaceSlot* mp_Slot;
  com::Component* mp_Previous = nullptr;
};

}  // namespace modtest
