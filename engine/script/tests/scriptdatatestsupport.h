/*
 * Gives a test a script engine together with a loader that reads files from memory. Serve puts
 * bytes under a key, LoadThrough asks the loader for that key and returns once the queue is
 * drained, and LoadInstance adds the steps a freshly read instance needs before use. The loader
 * takes the place of the global interface for the length of one test.
 */
#pragma once
// Compiled script files served through the storage library's preloader,
// with the script kind registered, for the loader, linker, instance and
// data-access tests.
#include <cstring>
#include <vector>

#include "kernel/big/preloader.h"
#include "script/dataopcodes.h"
#include "script/modifier_scr.h"
#include "script/scriptdata.h"
#include "script/scriptmodel.h"
#include "scripttestsupport.h"
#include "storage/big/preloader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/scriptdata/scriptfiles.h"
#include "world/modifierkindregistry.h"

namespace scriptdatatest {

class ScriptFilesTest : public scripttest::ScriptEngineTest {
 protected:
  void SetUp() override {
    ScriptEngineTest::SetUp();
    AIDataOpcodes_Register(0);
    ASSERT_TRUE(loa::Init());
    // Read after Init, so that TearDown can put back the pointer Init left before loa::Shutdown
    // runs.
    previousLoader_ = loa::g_pInterface;
    loa::g_pInterface = &loader_;
    ModifierKindRegistry::SetFactory(Modifier_SCR::kKind, &Modifier_SCR::Factory());
    ModifierKindRegistry::RegisterAll();
  }
  void TearDown() override {
    // The lists go while the script kind and this loader are still in place; the rest is undone in
    // the reverse order of SetUp.
    ScriptGlobalLists_Release();
    ModifierKindRegistry::Shutdown();
    ModifierKindRegistry::SetFactory(Modifier_SCR::kKind, nullptr);
    loa::g_pInterface = previousLoader_;
    loa::Shutdown();
    ScriptEngineTest::TearDown();
  }

  void Serve(uint32_t key, std::vector<uint8_t> bytes) { files_.Add(key, std::move(bytes)); }

  // Asks the preloader for a key with a reader and drains the queue.
  template <class T>
  T* LoadThrough(uint32_t key, loa::LoadCallback reader, uintptr_t user = 0) {
    // The loader writes to this local through its address, so the queue is drained before the
    // function returns. A refused file leaves it null.
    void* slot = nullptr;
    loader_.RequestLoad(key, &slot, reader, 0, user, true, big::InvalidKey);
    loader_.ProcessRequests();
    return static_cast<T*>(slot);
  }

  Modifier_SCR* LoadInstance(uint32_t key) {
    auto* instance = LoadThrough<Modifier_SCR>(key, &Modifier_SCR::ReadFile);
    if (instance != nullptr) {
      instance->ResolveReferences();
      instance->Reinit();
    }
    return instance;
  }

  restest::FakeFileSystem files_;
  loa::Implementation loader_;
  loa::Interface* previousLoader_ = nullptr;
};

// An int member description entry.
inline scriptdata::VarEntry IntVar(uint32_t slot, const char* name, uint32_t offset, uint16_t flags = 0) {
  scriptdata::VarEntry entry;
  entry.slot = slot;
  entry.name = name;
  entry.offset = offset;
  entry.flags = flags;
  return entry;
}

}  // namespace scriptdatatest
