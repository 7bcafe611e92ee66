#pragma once
// A started sound engine with the script-facing component and the kit
// interface bound, a file system and a preloader that loads at once, and
// writers of sound-kit records and bank resources.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loadingpreloader.h"
#include "slib/ai.h"
#include "slib/engine.h"
#include "slib/soundbank.h"
#include "slib/soundobject.h"
#include "sound/aiimplementation.h"
#include "sound/kitinterface.h"
#include "sound/signalsound.h"
#include "sound/sndlibrary.h"
#include "sound/soundkitmodifier.h"
#include "startedengine.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/sound/bankwriters.h"
#include "testsupport/resource/resourcetestutil.h"

namespace soundtest {

using KitWriter = soundwriters::RecordWriter;
using soundwriters::NewKitRecord;
static_assert(soundwriters::kSoundKitKind == SoundKitModifier::kKind);

// An old embedded script instance (no stock marker): 196 bytes.
inline void LegacyScript(KitWriter& w) {
  w.U32(0xFFFFFFFF);
  const char name[64] = "OnPlay";
  w.Bytes(name, sizeof(name));
  w.U32(0xFFFFFFFF).U32(0);
  for (int i = 0; i < 30; ++i) w.U32(0);
}

// A bank resource naming the given descriptor keys (kind 4 each).
inline std::vector<uint8_t> BankResource(const std::vector<big::Key>& keys, uint32_t word = 0) {
  return soundwriters::BankResource(std::vector<uint32_t>(keys.begin(), keys.end()), word);
}

// Registering the kit kind binds the sound signals' component by name; a
// test that registers it keeps one of these so that the binding it made is
// undone and the slot holds what it held before.
class SignalSoundBindingGuard {
 public:
  SignalSoundBindingGuard() : mp_Saved(soundshared::g_pSignalSound.Get()), m_WasBound(sound::g_SignalSoundDescriptor.m_Instance) {}
  ~SignalSoundBindingGuard() {
    if (!m_WasBound && sound::g_SignalSoundDescriptor.m_Instance) com::Unbind(sound::g_SignalSoundDescriptor);
    soundshared::g_pSignalSound.Set(mp_Saved);
  }
  SignalSoundBindingGuard(const SignalSoundBindingGuard&) = delete;
  SignalSoundBindingGuard& operator=(const SignalSoundBindingGuard&) = delete;

 private:
  soundshared::SignalSoundInterface* mp_Saved;
  bool m_WasBound;
};

class SoundKitTest : public slibtest::StartedEngineTest {
 protected:
  void SetUp() override {
    StartedEngineTest::SetUp();
    m_pSavedAi = slib::g_pAi.Get();
    m_pSavedKits = snk::g_pInterface.Get();
    slib::g_pAi.Set(&m_Ai);
    snk::g_pInterface.Set(&m_Kits);
    std::memcpy(m_SavedParams, slib::GetGlobalParams(), sizeof(m_SavedParams));
  }
  void TearDown() override {
    for (Modifier* kit : m_Kits_) kit->Unregister(true);  // deletes it
    m_Kits_.clear();
    slib::g_pAi.Set(m_pSavedAi);
    snk::g_pInterface.Set(m_pSavedKits);
    std::memcpy(slib::GetGlobalParams(), m_SavedParams, sizeof(m_SavedParams));
    StartedEngineTest::TearDown();
  }
  // Every sound object of that owner that is not stopped.
  std::vector<slib::SoundObject*> SoundsOf(const Gao* owner) {
    std::vector<slib::SoundObject*> out;
    for (uint32_t t = 0; t < slib::kTableCount; ++t) {
      const auto& table = Engine()->GetTable(static_cast<slib::TableIndex>(t));
      for (uint32_t i = 0; i < table.count; ++i)
        if (table.items[i]->GetOwnerObject() == owner && table.items[i]->GetSoundStatus() != 0)
          out.push_back(table.items[i]);
    }
    return out;
  }
  // A blank sound that the preloader hands out for its key.
  big::Key Loaded(slib::SoundDescriptor* d) {
    m_Preloader.m_Loaded[d->m_Key] = d;
    m_Preloader.Register(d->m_Key, d);
    return d->m_Key;
  }
  // Reads a kit record through the preloader's callback; null when refused.
  SoundKitModifier* ReadKit(const KitWriter& w, big::Key key = 0x5000) {
    m_Files.Add(key, w.Build());
    loa::Request request{key, 0, nullptr, nullptr};
    auto* kit = static_cast<SoundKitModifier*>(SoundKitModifier::ReadFile(&request.m_Key));
    if (kit) m_Kits_.push_back(kit);
    return kit;
  }
  // A version-17 kit over banks of those items (each bank its own key).
  SoundKitModifier* BankKit(const std::vector<std::vector<slib::SoundDescriptor*>>& banks, big::Key key) {
    KitWriter w = NewKitRecord(17);
    w.U32(1).U32(static_cast<uint32_t>(banks.size()));
    for (uint32_t b = 0; b < banks.size(); ++b) {
      std::vector<big::Key> keys;
      for (slib::SoundDescriptor* d : banks[b]) keys.push_back(d ? Loaded(d) : 0);  // key 0: an empty entry
      m_Files.Add(key + 0x100 + b, BankResource(keys));
      w.U32(key + 0x100 + b);
    }
    w.U32(0);  // no player
    return ReadKit(w, key);
  }

  SignalSoundBindingGuard m_SignalBinding;
  restest::FakeFileSystem m_Files;
  slibtest::LoadingPreloader m_Preloader;
  slib::ai_Implementation m_Ai;
  snk::Implementation m_Kits;
  std::vector<Modifier*> m_Kits_;

 private:
  slib::ai* m_pSavedAi = nullptr;
  snk::Interface* m_pSavedKits = nullptr;
  float m_SavedParams[slib::kGlobalParamCount] = {};
};

}  // namespace soundtest
