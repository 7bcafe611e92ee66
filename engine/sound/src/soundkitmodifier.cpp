/*
 * Loads, copies, plays back parameters to and tears down a sound kit, a modifier that holds either
 * a set of sound banks or one sound descriptor, plus optional player data. ReadFile parses the
 * record through ReadRecord and only then requests the banks or the descriptor, whose pointers are
 * filled in through the slots it passes. Object references are read as keys and become pointers in
 * ResolveReferences. The player data owns the playing sounds, scripts and localizer lists, while
 * banks and descriptors are shared between copies by reference count.
 */
#include "sound/soundkitmodifier.h"

#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"
#include "sound/signalsound.h"
#include "soundrecordreader.h"
#include "script/scriptreader.h"
#include "script/scripttriggers.h"
#include "script/worldlink.h"
#include "slib/ai.h"
#include "slib/engine.h"
#include "slib/soundbank.h"
#include "slib/soundobject.h"
#include "world/gao.h"
#include "world/logicgraph.h"

namespace {

// Returned by GetFloat when there is no sound to ask or the index is unknown; a kit without player
// data returns 0 instead.
constexpr float kKitNoValue = 2147483648.0f;
constexpr uint32_t kKitZoneNumberFirst = 100;
constexpr uint32_t kKitZoneNumberLast = 200;
constexpr uint32_t kKitParamDuration = 45;
constexpr uint32_t kKitParamPlayTime = 46;
constexpr uint32_t kKitParamPitch = 20;
constexpr uint32_t kKitChannelPosition = 50;
constexpr uint32_t kKitChannelHorizon = 60;
constexpr uint32_t kKitChannelBanking = 62;
constexpr uint32_t kKitBankEntryBlock = 128;

class SoundKitFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) SoundKitModifier; }
};

// Every element is assigned a value-initialised T, so numbers start at 0 and pointers at null.
// Null is returned for a count of 0 as well as for a failed allocation, so callers must look at
// the count to tell the two apart.
template <class T>
T* KitAlloc(uint32_t count) {
  if (!count) return nullptr;
  auto* p = static_cast<T*>(mem::GetAllocator()->Alloc(sizeof(T) * count));
  if (p)
    for (uint32_t i = 0; i < count; ++i) p[i] = T();
  return p;
}

// Gives the memory back without running destructors. Elements that own memory, such as the channel
// lists, must be freed one by one beforehand.
template <class T>
void KitFree(T*& p) {
  if (p) mem::GetAllocator()->Free(p);
  p = nullptr;
}

void KitFreeList(KitLocalizers& list) {
  KitFree(list.mp_Keys);
  KitFree(list.mpp_Objects);
  KitFree(list.mp_Volumes);
  list.mu32_Count = 0;
}

// The count is set before the arrays are known to exist. After a false result the list must only
// be freed, not walked, since an array may be null while the count is not.
bool KitAllocList(KitLocalizers& list, uint32_t count) {
  list.mu32_Count = count;
  list.mp_Keys = KitAlloc<uint32_t>(count);
  list.mpp_Objects = KitAlloc<Gao*>(count);
  list.mp_Volumes = KitAlloc<uint32_t>(count);
  return !count || (list.mp_Keys && list.mpp_Objects && list.mp_Volumes);
}

bool KitCopyList(KitLocalizers& to, const KitLocalizers& from) {
  if (!KitAllocList(to, from.mu32_Count)) return false;
  for (uint32_t i = 0; i < from.mu32_Count; ++i) {
    to.mp_Keys[i] = from.mp_Keys[i];
    // The resolved pointer is copied along with its key, so a copy of a resolved list can be used
    // without resolving it again.
    to.mpp_Objects[i] = from.mpp_Objects[i];
    to.mp_Volumes[i] = from.mp_Volumes[i];
  }
  return true;
}

// Ids up to kUnresolvedIdLimit do not name an object and give null without a lookup.
Gao* KitResolve(uint32_t key) {
  return key > SoundKitPlayerData::kUnresolvedIdLimit ? script::ResolveGaoKey(key) : nullptr;
}

void KitResolveList(KitLocalizers& list) {
  for (uint32_t i = 0; i < list.mu32_Count; ++i) list.mpp_Objects[i] = KitResolve(list.mp_Keys[i]);
}

void KitReplaceInList(KitLocalizers& list, Gao* old, Gao* replacement) {
  for (uint32_t i = 0; i < list.mu32_Count; ++i)
    if (list.mpp_Objects[i] == old) list.mpp_Objects[i] = replacement;
}

void KitReleaseSound(slib::SoundObject* sound) {
  slib::Engine* engine = slib::g_Engine;
  // The engine may have ended the sound already, so it is asked before the first field is touched.
  // The callback is detached ahead of Destroy so that the owner is not notified of a release it
  // caused itself.
  if (!sound || !engine || !engine->IsValidSound(sound)) return;
  sound->m_pCallback = nullptr;
  sound->m_pUserData = nullptr;
  sound->Destroy();
}

// The serialised zone reference: one byte kind, then a number (kind 1) or
// an object key.
bool KitReadZone(scriptio::Reader& reader, KitZoneRef* zone) {
  uint8_t kind = 0;
  uint32_t value = 0;
  if (!reader.Bytes(&kind, 1, "zone kind") || !reader.U32(&value, "zone")) return false;
  // Every kind other than 1 is stored as state 2, an object key, which ResolveLocalizers later
  // turns into a pointer.
  zone->mu8_State = kind == 1 ? 1 : 2;
  zone->mu32_Value = value;
  return true;
}

// A script of the kit: records from version 16 store a script data block
// (a chunk header and the compiled callable), read into *into; older
// records embed an old script instance, read and dropped.
bool KitReadScript(scriptio::Reader& reader, uint32_t version, LogicScript** into) {
  if (version < 16) {
    // The old instance still has to be parsed in full, because the reader must stand at the next
    // field afterwards.
    AITrigger dropped{};
    return AIInstanceData_Load(&dropped, reader);
  }
  auto* script = new (std::nothrow) LogicScript;
  if (!script) return reader.Fail("out of memory");
  // *into takes ownership before Load runs, so a script that fails to load is still freed together
  // with its player data.
  delete *into;
  *into = script;
  return script->Load(reader.Stream()) || reader.Fail("kit script data block");
}

void KitFreeScript(LogicScript*& script) {
  delete script;
  script = nullptr;
}

// The target's old script is freed first. A null source is a success that leaves the target empty;
// otherwise the target gets a script of its own, as FreeScripts deletes the scripts of each player
// separately.
bool KitCopyScript(LogicScript*& to, const LogicScript* from) {
  KitFreeScript(to);
  if (!from) return true;
  to = new (std::nothrow) LogicScript(*from);
  return to != nullptr;
}

// Play or stop activation (kind in byte 0 of the word); a script kind that
// older records embed becomes kind 0.
bool KitReadActivation(scriptio::Reader& reader, uint32_t version, uint32_t* word, uint32_t* activation,
                       KitZoneRef* zone, LogicScript** script) {
  // The kind decides how many bytes follow, so a wrong kind would shift every later field. Kinds
  // not listed here store nothing.
  switch (static_cast<uint8_t>(*word)) {
    case SoundKitPlayerData::kActivationZone:
      if (!reader.U32(activation, "activation zone")) return false;
      if (version >= 15) return KitReadZone(reader, zone);
      {
        uint32_t id = 0;
        if (!reader.U32(&id, "u_Id")) return false;
        // Before version 15 the record has no kind byte, and the value itself decides: 150 lies
        // within 100 to 200 and is a zone number, while 5000 is taken as an object key.
        const bool number = id >= kKitZoneNumberFirst && id <= kKitZoneNumberLast;
        zone->mu8_State = number ? 1 : 2;
        zone->mu32_Value = id;
      }
      return true;
    case SoundKitPlayerData::kActivationScript:
      if (!KitReadScript(reader, version, script)) return false;
      // The dropped script leaves nothing to activate by. Clearing the low byte makes the kind 0
      // and keeps the other three bytes, so 0x0302 becomes 0x0300 if the kind was 2.
      if (version < 16) *word &= ~0xFFu;
      return true;
    case SoundKitPlayerData::kActivationGroup: return reader.U32(activation, "activation group");
    default: return true;
  }
}

// The optional second script after an activation.
bool KitReadSecondScript(scriptio::Reader& reader, uint32_t version, LogicScript** script) {
  // Before version 8 the second script is always there; from then on a byte says whether it
  // follows, and 0 means that nothing more is read.
  if (version < 8) return KitReadScript(reader, version, script);
  uint8_t present = 0;
  if (!reader.Bytes(&present, 1, "second script")) return false;
  return !present || KitReadScript(reader, version, script);
}

bool KitReadList(scriptio::Reader& reader, KitLocalizers& list, uint32_t count) {
  // Each entry takes 8 bytes, a key word and a volume word. The count is checked against the data
  // before memory is taken for it, so a damaged count does not lead to a huge allocation.
  if (!reader.Fits(count, 8, "localizers") || !KitAllocList(list, count)) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (!reader.U32(&list.mp_Keys[i], "localizer") || !reader.U32(&list.mp_Volumes[i], "volume")) return false;
  return true;
}

// Shared by all kits: GetVector returns a pointer to it, so a caller must copy the value before
// the next GetVector call.
mth::Vector3 g_KitVector;

}  // namespace

// ---- player data ----

void SoundKitPlayerData::FreeLocalizers() {
  // With channels, m_Localizers.mu32_Count is the number of channel lists. They have to be freed
  // before KitFreeList sets that count to 0, or their arrays would be lost.
  if (mp_Channels) {
    for (uint32_t ch = 0; ch < m_Localizers.mu32_Count; ++ch) KitFreeList(mp_Channels[ch]);
    KitFree(mp_Channels);
  }
  KitFreeList(m_Localizers);
}

void SoundKitPlayerData::ReleaseSound(slib::SoundObject* sound) { KitReleaseSound(sound); }

void SoundKitPlayerData::ReleaseSounds(bool) {
  for (PlayingNode* node = mp_Playing; node;) {
    // The link is saved first, because the node that holds it is deleted before the loop moves on.
    PlayingNode* next = node->mp_Next;
    KitReleaseSound(node->mp_Sound);
    mem::Delete(node);
    node = next;
  }
  mp_Playing = nullptr;
  mu32_PlayingCount = 0;
}

void SoundKitPlayerData::FreeScripts() {
  KitFreeScript(mp_PlayScript);
  KitFreeScript(mp_PlayScript2);
  KitFreeScript(mp_StopScript);
  KitFreeScript(mp_StopScript2);
}

void SoundKitPlayerData::Release() {
  ReleaseSounds(true);
  FreeLocalizers();
  FreeScripts();
}

void SoundKitPlayerData::Reset() {
  mu32_PlayerFlags |= 5;
  ReleaseSounds(false);
  // A finished player stays finished across a reset unless its play mode is 3. Any other state
  // goes back to 0.
  if (!(PlayMode() != 3 && mu32_State == kStateFinished)) mu32_State = 0;
  mau32_StateWords[0] = mau32_StateWords[1] = 0;
  mf_StartTimer = mf_StopTimer = 0.0f;
  mu32_Triggers = 0;
  // Only modes 0 and 3 start counting afresh. In mode 1, for instance, 2 plays already made still
  // count as 2 after the reset.
  if (PlayMode() == 0 || PlayMode() == 3) mu16_Plays = 0;
  if (StopMode() == 0 || StopMode() == 3) mu16_Stops = 0;
}

bool SoundKitPlayerData::Copy(const SoundKitPlayerData& source) {
  // The old lists go first, because the fields below overwrite their count and pointers. The
  // playing sounds of the source are not copied.
  FreeLocalizers();
  mu32_PlayWord = source.mu32_PlayWord;
  mu_PlayActivation = source.mu_PlayActivation;
  m_PlayZone = source.m_PlayZone;
  mi32_PlayParameter = 0;
  mu16_PlayCount = source.mu16_PlayCount;
  mu16_StopCount = source.mu16_StopCount;
  mu32_StopWord = source.mu32_StopWord;
  mu_StopActivation = source.mu_StopActivation;
  m_StopZone = source.m_StopZone;
  mu32_StopParameter = source.mu32_StopParameter;
  mu16_LocalizerMode = source.mu16_LocalizerMode;
  mu16_LocalizerFlags = source.mu16_LocalizerFlags;
  mu32_Localizer = source.mu32_Localizer;
  mp_LocalizerObject = source.mp_LocalizerObject;
  mu32_LocalizerOption = source.mu32_LocalizerOption;
  // A false result leaves the copy half filled, and the caller has to discard it, as Duplicate
  // does.
  if (!KitCopyScript(mp_PlayScript, source.mp_PlayScript) || !KitCopyScript(mp_PlayScript2, source.mp_PlayScript2) ||
      !KitCopyScript(mp_StopScript, source.mp_StopScript) || !KitCopyScript(mp_StopScript2, source.mp_StopScript2))
    return false;
  if (source.mp_Channels) {
    // In the channel layout the outer list holds one volume per channel and no keys or objects;
    // those are in the channel lists, each of which is copied in depth.
    const uint32_t channels = source.m_Localizers.mu32_Count;
    m_Localizers.mu32_Count = channels;
    m_Localizers.mp_Volumes = KitAlloc<uint32_t>(channels);
    mp_Channels = KitAlloc<KitLocalizers>(channels);
    if (!m_Localizers.mp_Volumes || !mp_Channels) return false;
    for (uint32_t ch = 0; ch < channels; ++ch) {
      m_Localizers.mp_Volumes[ch] = source.m_Localizers.mp_Volumes[ch];
      if (!KitCopyList(mp_Channels[ch], source.mp_Channels[ch])) return false;
    }
    return true;
  }
  return KitCopyList(m_Localizers, source.m_Localizers);
}

void SoundKitPlayerData::ResolveLocalizers() {
  // Zone sources named by object key; micro numbers stay numbers.
  if (PlayKind() == kActivationZone && m_PlayZone.mu8_State == 2)
    m_PlayZone.mp_Object = script::ResolveGaoKey(m_PlayZone.mu32_Value);
  if (StopKind() == kActivationZone && m_StopZone.mu8_State == 2)
    m_StopZone.mp_Object = script::ResolveGaoKey(m_StopZone.mu32_Value);
  // The mode tells which storage is in use: 2 is the single object, 3 to 5 the flat list, and 6
  // one list per channel. In the remaining modes no localizer is looked up.
  if (mu16_LocalizerMode == 2) mp_LocalizerObject = KitResolve(mu32_Localizer);
  if (mu16_LocalizerMode >= 3 && mu16_LocalizerMode <= 5) KitResolveList(m_Localizers);
  if (mu16_LocalizerMode == 6 && mp_Channels)
    for (uint32_t ch = 0; ch < m_Localizers.mu32_Count; ++ch) KitResolveList(mp_Channels[ch]);
}

void SoundKitPlayerData::ReplaceObject(Gao* old, Gao* replacement) {
  for (KitZoneRef* zone : {&m_PlayZone, &m_StopZone})
    if (zone->mp_Object == old) zone->mp_Object = replacement;
  if (mp_LocalizerObject == old) mp_LocalizerObject = replacement;
  // m_Localizers has an object array only in the flat layout. With channels that array is null
  // although the count is not, so the two layouts must not be mixed here.
  if (!mp_Channels) KitReplaceInList(m_Localizers, old, replacement);
  for (uint32_t ch = 0; mp_Channels && ch < m_Localizers.mu32_Count; ++ch)
    KitReplaceInList(mp_Channels[ch], old, replacement);
}

slib::SoundObject* SoundKitPlayerData::FirstSound() const { return mp_Playing ? mp_Playing->mp_Sound : nullptr; }

// ---- the kit ----

SoundKitModifier::SoundKitModifier() { mu32_Kind = kKind; }

SoundKitModifier::~SoundKitModifier() { ReleaseSounds(); }

ModifierKindFactory& SoundKitModifier::Factory() {
  // One factory serves the whole program; it is built on the first call and lives until exit.
  static SoundKitFactory factory;
  return factory;
}

void SoundKitModifier::ReleaseSounds() {
  // The player goes first, since its sounds may still use the banks and the descriptor released
  // after it. Every pointer is cleared and the bank count set to 0, so that a second call, as from
  // the destructor after Unregister, finds nothing left to release.
  if (mp_Player) {
    delete mp_Player;
    mp_Player = nullptr;
  }
  for (uint32_t i = 0; mpp_Banks && i < m_bankCount; ++i) {
    slib::ReleaseBank(mpp_Banks[i]);
    mpp_Banks[i] = nullptr;
  }
  KitFree(mpp_Banks);
  m_bankCount = 0;
  if (mp_Descriptor && slib::g_Engine) slib::g_Engine->UnloadDescriptor(mp_Descriptor);
  mp_Descriptor = nullptr;
  KitFree(mp_Keys);
  mu32_KeyCount = 1;
}

void SoundKitModifier::Unregister(bool destroy) {
  ReleaseSounds();
  Modifier::Unregister(destroy);
}

void SoundKitModifier::Reset() {
  if (mp_Player) mp_Player->Reset();
  for (uint32_t i = 0; mpp_Banks && i < m_bankCount; ++i)
    if (mpp_Banks[i]) mpp_Banks[i]->UnmergeOnReset();
}

// The kind is registered once, when the world fills its kind registry:
// its script library, and the sound signals' component that reaches the
// kits (bound by name, so nothing is bound without the sound components).
void SoundKitModifier::RegisterAILibrary() {
  SND_RegisterLibrary(kKind);
  sound::BindSignalSound();
}

Modifier* SoundKitModifier::Create(void* owner, Modifier* existing) {
  Modifier* kit = existing != nullptr ? existing : new (std::nothrow) SoundKitModifier;
  if (kit != nullptr) kit->mp_Owner = owner;
  return kit;
}

Modifier* SoundKitModifier::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  // An existing modifier is used as it is and must be a SoundKitModifier, because the cast is not
  // checked.
  auto* copy = existing != nullptr ? static_cast<SoundKitModifier*>(existing) : new (std::nothrow) SoundKitModifier;
  if (copy == nullptr) return nullptr;
  CopyBaseTo(newOwner, copy);
  copy->m_soundFileType = m_soundFileType;
  copy->m_useBank = m_useBank;
  loa::Interface* preloader = loa::g_pInterface;
  if (m_bankCount && copy->AllocateBanks(m_bankCount))
    for (uint32_t i = 0; i < m_bankCount; ++i) {
      copy->mp_Keys[i] = mp_Keys ? mp_Keys[i] : big::InvalidKey;
      copy->mpp_Banks[i] = mpp_Banks[i];
      // Copies share the bank itself. Each takes a reference of its own, which its ReleaseSounds
      // gives back later; without it the first kit to go would take the bank from the others.
      if (mpp_Banks[i] && preloader) preloader->AddRef(mpp_Banks[i]);
    }
  if (mp_Descriptor) {
    copy->mp_Descriptor = mp_Descriptor;
    if (preloader) preloader->AddRef(mp_Descriptor);
  }
  if (mp_Player) {
    copy->mp_Player = new (std::nothrow) SoundKitPlayerData;
    if (copy->mp_Player && !copy->mp_Player->Copy(*mp_Player)) {
      // Player data that could not be copied whole is dropped, and the copy is still returned,
      // without a player.
      delete copy->mp_Player;
      copy->mp_Player = nullptr;
    }
  }
  return copy;
}

void SoundKitModifier::SetFloat(uint64_t index, float value) {
  if (!mp_Player) return;
  for (SoundKitPlayerData::PlayingNode* node = mp_Player->mp_Playing; node; node = node->mp_Next) {
    if (!node->mp_Sound) continue;
    if (index >= slib::kGlobalParamFirst && index < slib::kGlobalParamFirst + slib::kGlobalParamCount)
      slib::GetGlobalParams()[index - slib::kGlobalParamFirst] = value;
    else if (index >= slib::kInstanceParamFirst && index < slib::kInstanceParamFirst + slib::SoundObject::kParamCount)
      node->mp_Sound->SetParam(static_cast<uint32_t>(index - slib::kInstanceParamFirst), value);
  }
}

void SoundKitModifier::SetVector(uint64_t channel, const mth::Vector3& value) {
  if (!mp_Player) return;
  const float v[3] = {value.x, value.y, value.z};
  for (SoundKitPlayerData::PlayingNode* node = mp_Player->mp_Playing; node; node = node->mp_Next) {
    slib::SoundObject* sound = node->mp_Sound;
    if (!sound) continue;
    if (channel == kKitChannelPosition) {
      sound->SetPosition(v);
    } else if (channel >= kKitChannelHorizon && channel <= kKitChannelBanking) {
      float rows[9];
      // The channel picks one row of three floats: 60 writes from index 0, 61 from 3 and 62 from
      // 6. The current orientation is copied first so that the other two rows keep their values.
      std::memcpy(rows, sound->m_Orientation, sizeof(rows));
      std::memcpy(rows + 3 * (channel - kKitChannelHorizon), v, sizeof(v));
      sound->SetOrientation(rows);
    }
  }
}

float SoundKitModifier::GetFloat(uint64_t index) {
  if (!mp_Player) return 0.0f;
  // Of several playing sounds only the first in the list is read, whereas SetFloat writes instance
  // parameters to all of them.
  slib::SoundObject* s = mp_Player->FirstSound();
  if (index == kKitParamDuration) return s ? s->GetDuration() : kKitNoValue;
  // Global parameters do not belong to a sound, so they are answered before the check for a
  // missing one and can be read while nothing plays.
  if (index >= slib::kGlobalParamFirst && index < slib::kGlobalParamFirst + slib::kGlobalParamCount)
    return slib::GetGlobalParams()[index - slib::kGlobalParamFirst];
  if (!s) return kKitNoValue;
  if (index >= slib::kInstanceParamFirst && index < slib::kInstanceParamFirst + slib::SoundObject::kParamCount)
    return s->m_Params[index - slib::kInstanceParamFirst];
  if (index == kKitParamPitch) return s->m_Pitch;
  if (index == kKitParamPlayTime) return s->GetPlayTime(true);
  return kKitNoValue;
}

const mth::Vector3* SoundKitModifier::GetVector(uint64_t channel) {
  slib::SoundObject* s = mp_Player ? mp_Player->FirstSound() : nullptr;
  // Null tells the caller that no sound is playing.
  if (!s) return nullptr;
  if (channel == kKitChannelPosition) {
    float p[3];
    s->GetWorldPosition(p);
    g_KitVector = {p[0], p[1], p[2]};
  } else if (channel >= kKitChannelHorizon && channel <= kKitChannelBanking) {
    const float* row = s->m_Orientation + 3 * (channel - kKitChannelHorizon);
    g_KitVector = {row[0], row[1], row[2]};
  }
  return &g_KitVector;
}

void SoundKitModifier::ReplaceObject(Gao* old, Gao* replacement) {
  if (mp_Player) mp_Player->ReplaceObject(old, replacement);
}

void SoundKitModifier::ResolveReferences() {
  if (mp_Player) mp_Player->ResolveLocalizers();
}

bool SoundKitModifier::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  // ReadFile is passed as the function that builds the kit from the file, and slot is where the
  // caller expects the result.
  return loa::RequestOwnedLoad(key, slot, &SoundKitModifier::ReadFile, owner, ownerKey);
}

bool SoundKitModifier::AllocateBanks(uint32_t count) {
  // The old arrays are freed without releasing the banks in them, so this is meant for a kit that
  // holds no banks yet.
  KitFree(mpp_Banks);
  KitFree(mp_Keys);
  m_bankCount = 0;
  mpp_Banks = KitAlloc<slib::SoundBank*>(count);
  mp_Keys = KitAlloc<big::Key>(count);
  if (count && (!mpp_Banks || !mp_Keys)) return false;
  // Unset keys must read as InvalidKey, since KitAlloc leaves them at 0 and ReadFile requests
  // every key that is not InvalidKey.
  for (uint32_t i = 0; i < count; ++i) mp_Keys[i] = big::InvalidKey;
  // The count is set last. If an allocation fails it stays 0, and no loop over the banks touches a
  // missing array.
  m_bankCount = count;
  mu32_KeyCount = count;
  return true;
}

bool SoundKitModifier::ReadRecord(scriptio::Reader& reader, uint32_t v) {
  if (v > kNewestVersion) return reader.Fail("kit version too new");
  // Records older than version 4 are accepted without reading further; the kit keeps its initial
  // values and has no player data.
  if (v < 4) return true;
  uint32_t singleKey = big::InvalidKey;
  if (v >= 17) {
    if (!reader.U32(&m_useBank, "m_useBank")) return false;
    if (m_useBank) {
      uint32_t count = 0;
      if (!reader.U32(&count, "m_bankCount") || !reader.Fits(count, 4, "banks")) return false;
      if (!AllocateBanks(count)) return reader.Fail("out of memory");
      for (uint32_t i = 0; i < count; ++i)
        if (!reader.U32(&mp_Keys[i], "bank key")) return false;
    } else {
      if (!reader.U32(&singleKey, "sound key") || !reader.U32(&m_soundFileType, "m_soundFileType")) return false;
    }
  } else {
    // Before version 17 all three words are stored, and the file type decides which key counts: a
    // single sound type uses the sound key, any other type turns the kit into one with a single
    // bank.
    uint32_t bankKey = big::InvalidKey;
    if (!reader.U32(&bankKey, "bank key") || !reader.U32(&singleKey, "sound key") ||
        !reader.U32(&m_soundFileType, "m_soundFileType"))
      return false;
    if (!IsSingleSoundType(m_soundFileType)) {
      m_useBank = 1;
      if (!AllocateBanks(1)) return reader.Fail("out of memory");
      mp_Keys[0] = bankKey;
    }
  }
  if (!m_useBank) {
    mp_Keys = KitAlloc<big::Key>(1);
    if (!mp_Keys) return reader.Fail("out of memory");
    // A file type that is not a single sound leaves InvalidKey here, and ReadFile then requests no
    // descriptor.
    mp_Keys[0] = IsSingleSoundType(m_soundFileType) ? singleKey : big::InvalidKey;
  }

  uint32_t playWord = 0;
  if (!reader.U32(&playWord, "play word")) return false;
  // From version 8 on, a play kind of 0 ends the record. Versions 4 to 7 store the remaining
  // fields even then, so they are read through and the player is dropped at the end.
  if ((playWord & 0xFF) == 0 && v >= 8) return true;
  auto* player = new (std::nothrow) SoundKitPlayerData;
  if (!player) return reader.Fail("out of memory");
  // The kit owns the player from here on, so the error returns below need not free it.
  mp_Player = player;
  player->mu32_PlayWord = playWord;
  player->m_Key = reader.GetKey();
  if (!KitReadActivation(reader, v, &player->mu32_PlayWord, &player->mu_PlayActivation, &player->m_PlayZone,
                         &player->mp_PlayScript) ||
      !KitReadSecondScript(reader, v, &player->mp_PlayScript2))
    return false;
  uint32_t playParameter = 0;
  if (!reader.U32(&playParameter, "play parameter") || !reader.U16(&player->mu16_PlayCount, "play count") ||
      !reader.U16(&player->mu16_StopCount, "stop count") || !reader.U32(&player->mu32_StopWord, "stop word"))
    return false;
  player->mi32_PlayParameter = static_cast<int32_t>(playParameter);
  if (!KitReadActivation(reader, v, &player->mu32_StopWord, &player->mu_StopActivation, &player->m_StopZone,
                         &player->mp_StopScript) ||
      !KitReadSecondScript(reader, v, &player->mp_StopScript2) ||
      !reader.U32(&player->mu32_StopParameter, "stop parameter"))
    return false;
  if (v >= 12) {
    if (!reader.U16(&player->mu16_LocalizerMode, "localizer mode") ||
        !reader.U16(&player->mu16_LocalizerFlags, "localizer flags"))
      return false;
  } else {
    // Before version 12 the mode is a whole word and there are no separate flags. Its low 16 bits
    // are kept: 0x00010003 gives mode 3.
    uint32_t mode = 0;
    if (!reader.U32(&mode, "u_LocalizerMode")) return false;
    player->mu16_LocalizerMode = static_cast<uint16_t>(mode);
  }
  if (!reader.U32(&player->mu32_Localizer, "localizer") ||
      !reader.U32(&player->mu32_LocalizerOption, "localizer option"))
    return false;
  // The all-ones word is brought to the one value 255, so that later code has a single number to
  // compare with.
  if (player->mu32_LocalizerOption == 0xFFFFFFFF) player->mu32_LocalizerOption = 255;
  if (v >= 5 && !reader.U32(&player->mu_MaxInstance, "mu_MaxInstance")) return false;
  if (v >= 6) {
    uint32_t count = 0;
    if (!reader.U32(&count, "mu_LocalizerCount")) return false;
    const uint16_t mode = player->mu16_LocalizerMode;
    // The mode read earlier decides the layout: 3 to 5 store a flat list, 6 stores channels. With
    // another mode, or a count of 0, no entries follow.
    if (count && mode >= 3 && mode <= 5) {
      if (!KitReadList(reader, player->m_Localizers, count)) return false;
    } else if (count && mode == 6) {
      // Each channel takes at least 8 bytes, one word for its volume and one for its number of
      // entries. The entries themselves are checked in KitReadList.
      if (!reader.Fits(count, 8, "channels")) return false;
      player->m_Localizers.mu32_Count = count;
      player->m_Localizers.mp_Volumes = KitAlloc<uint32_t>(count);
      player->mp_Channels = KitAlloc<KitLocalizers>(count);
      if (!player->m_Localizers.mp_Volumes || !player->mp_Channels) return reader.Fail("out of memory");
      for (uint32_t ch = 0; ch < count; ++ch) {
        uint32_t entries = 0;
        if (!reader.U32(&player->m_Localizers.mp_Volumes[ch], "mai_LocalizerVolumes") ||
            !reader.U32(&entries, "u_LocalizerCount") || !KitReadList(reader, player->mp_Channels[ch], entries))
          return false;
      }
    }
  }
  // Kind 0 gets this far in records before version 8, or when KitReadActivation has cleared the
  // kind of an old script. Removing the player gives the same result as the early return for newer
  // records.
  if (player->PlayKind() == 0) {
    delete mp_Player;
    mp_Player = nullptr;
  }
  return true;
}

void* SoundKitModifier::ReadFile(const big::Key* key) {
  // A modifier header of version 0 leaves the version to the record.
  SoundKitModifier* kit = soundrecord::Read<SoundKitModifier>(
      key, "Sound kit", [](SoundKitModifier& k, scriptio::Reader& reader, uint32_t version) {
        if (version != 0 || reader.U32(&version, "version")) k.ReadRecord(reader, version);
      });
  if (kit == nullptr) return nullptr;
  // The requests go out once the record is accepted, so that nothing is
  // ever written into a kit that was dropped.
  if (loa::Interface* preloader = loa::g_pInterface) {
    // Each bank is loaded straight into its array slot, so mpp_Banks must not be reallocated while
    // a request is open. Keys that are InvalidKey leave their slot null.
    for (uint32_t i = 0; kit->m_useBank && i < kit->m_bankCount; ++i)
      if (kit->mp_Keys[i] != big::InvalidKey)
        preloader->RequestLoad(kit->mp_Keys[i], reinterpret_cast<void**>(&kit->mpp_Banks[i]),
                               &SoundKitModifier::ReadBank, 0, 0, true, big::InvalidKey);
    if (!kit->m_useBank && kit->mp_Keys && kit->mp_Keys[0] != big::InvalidKey)
      slib::RequestDescriptor(&kit->mp_Keys[0], reinterpret_cast<void**>(&kit->mp_Descriptor), kit->m_soundFileType);
  }
  return kit;
}

void* SoundKitModifier::ReadBank(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  // Without the file system or the file there is no stream to close, so null is returned at once.
  if (files == nullptr || !files->OpenFile(*key, &stream, 0) || stream == nullptr) return nullptr;
  StreamReader stored(stream, false);
  scriptio::Reader reader(stored, *key);
  big::FileHeader header;
  slib::SoundBank* bank = nullptr;
  if (header.Read(stored) == 0) {
    reader.Fail("bad resource header");
  } else {
    // The bank gets one entry per row of the header's reference table, and none if the header has
    // no references.
    const uint32_t count = header.GetRefs() ? header.GetRefTableCount() : 0;
    // The sum is made in 64 bits, so a large payload size cannot wrap round to a small end
    // position.
    const uint64_t payloadEnd = uint64_t{reader.Position()} + header.GetPayloadSize();
    uint32_t word = 0;
    // The word after the header must be 0; the blocks after it (one per
    // entry) are not interpreted but must be in the payload.
    if (reader.U32(&word, "bank word") && word != 0) reader.Fail("bank word not 0");
    // The position is compared first, because the subtraction would wrap if it were past the end.
    // Three entries, for example, need 3 * 128 = 384 bytes between the position and the payload
    // end.
    if (!reader.Failed() && (reader.Position() > payloadEnd ||
                             uint64_t{count} * kKitBankEntryBlock > payloadEnd - reader.Position()))
      reader.Fail("bank blocks beyond the payload");
    if (!reader.Failed()) {
      bank = mem::New<slib::SoundBank>();
      if (!bank || !bank->Allocate(count)) reader.Fail("out of memory");
    }
  }
  files->CloseFile(stream);
  // All failures above meet here, after the stream has been closed. The reason is logged, and a
  // bank that was created but could not be filled is deleted.
  if (reader.Failed()) {
    APP_Log("Sound bank %08X refused: %s", *key, reader.Reason());
    mem::Delete(bank);
    return nullptr;
  }
  const big::Ref* refs = header.GetRefs();
  // Entry i of the bank belongs to reference i, and this index is what GetEntry is later asked
  // for. Skipped references therefore keep their place with an empty slot instead of moving the
  // others up.
  for (uint32_t i = 0; refs && i < bank->GetCount(); ++i) {
    const big::Ref& ref = refs[i];
    if ((ref.mu32_State & big::Ref::kStateKeyRead) || ref.m_Key == 0 || ref.m_Key == big::InvalidKey) continue;
    // The object field of the reference is read as a number here, not as a pointer, and is passed
    // where ReadFile passes the sound file type. The descriptor arrives in the bank's own slot, so
    // the bank can be returned before its entries are filled.
    slib::RequestDescriptor(&ref.m_Key, reinterpret_cast<void**>(bank->GetEntrySlot(i)),
                            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ref.mp_Object)));
  }
  return bank;
}
