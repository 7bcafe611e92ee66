// Localised text entries, languages, displayed text items and the text
// modifier.
#include "world/text.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/world.h"

namespace world {
com::InterfacePointer<TextResourceInterface> g_pTextResources("world::TextResourceInterface");
com::InterfacePointer<TextSoundInterface> g_pTextSounds("world::TextSoundInterface");
}

// Languages.

namespace languages {
namespace {
int32_t g_TextLanguage = 0;
int32_t g_VoiceLanguage = 0;
int32_t g_VoiceLanguageCopy = 0;
}  // namespace

bool IsValidText(int32_t id) {
  static constexpr int32_t kValid[] = {0, 2, 3, 4, 5, 6, 7, 11, 26};
  return std::find(std::begin(kValid), std::end(kValid), id) != std::end(kValid);
}

// Narrower than the text list: 6, 7 and 11 are accepted for text but not for voice.
bool IsValidVoice(int32_t id) {
  static constexpr int32_t kValid[] = {0, 2, 3, 4, 5, 26};
  return std::find(std::begin(kValid), std::end(kValid), id) != std::end(kValid);
}

void SetTextLanguage(int32_t id) { g_TextLanguage = IsValidText(id) ? id : 0; }

// An id that is not accepted becomes 0. Both voice values are written together, so they agree
// after each call.
void SetVoiceLanguage(int32_t id) { g_VoiceLanguage = g_VoiceLanguageCopy = IsValidVoice(id) ? id : 0; }

// Each part is checked on its own: SetLanguages(7) gives text 7 and voice 0.
void SetLanguages(int32_t id) {
  SetVoiceLanguage(id);
  SetTextLanguage(id);
}

// The install language is the starting point, and a configured value replaces it when it is not
// above kMaxConfigured. A configured value within that limit but not in the valid list gives 0,
// not the install language.
void InitLanguages(int32_t install, int32_t configuredText, int32_t configuredVoice) {
  SetLanguages(install);
  if (configuredText <= kMaxConfigured) SetTextLanguage(configuredText);
  if (configuredVoice <= kMaxConfigured) SetVoiceLanguage(configuredVoice);
}

int32_t GetTextLanguage() { return g_TextLanguage; }
int32_t GetVoiceLanguage() { return g_VoiceLanguage; }
int32_t GetVoiceLanguageCopy() { return g_VoiceLanguageCopy; }

}  // namespace languages

// Text entries.

namespace {

constexpr char16_t kNotLocalized[] = u"NOT LOCALIZED";
constexpr char16_t kTarskOutputName[] = u"TARSK_Output";

// Stops at the terminator or at capacity, so a completely filled buffer without a terminator is
// not read past its end.
uint32_t MeasureBounded(const char16_t* text, uint32_t capacity) {
  uint32_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

// The buffer must hold LocalisedText::kBufferChars characters. With a null out the string is read
// only to move the stream past it.
bool ReadText(StreamReader& reader, char16_t* buffer, const char* field, std::u16string* out) {
  if (reader.ReadWideString(buffer, LocalisedText::kBufferChars, field) == 0) return false;
  if (out) out->assign(buffer, MeasureBounded(buffer, LocalisedText::kBufferChars));
  return true;
}

// Keys 0 and InvalidKey name no resource and leave the slot as it is. The preloader receives the
// slot's address, so the slot must not move while the load is open.
void RequestInto(big::Key key, void** slot, loa::LoadCallback loader, uintptr_t userArgument) {
  if (key == 0 || key == big::InvalidKey || !loader || !loa::g_pInterface) return;
  loa::g_pInterface->RequestLoad(key, slot, loader, 0, userArgument, true, big::InvalidKey);
}

}  // namespace

// Reads the entry in stored order: language count, values, one dropped string, flags, string
// pairs, then a text and three keys for each language. It stops with false at the first short
// read, leaving the entry partly filled, and Load then deletes it.
bool LocalisedText::Read(StreamReader& reader, uint32_t version) {
  ResourceStream* stream = reader.GetStream();
  uint8_t count = 0;
  if (stream->Read(&count, 1) != 1) return false;
  // The count later indexes ma_Slots, so it is checked before anything uses it.
  if (count > kMaxLanguages) {
    APP_Log("Text entry %08X names %u languages, more than %u", m_Key, count, kMaxLanguages);
    return false;
  }
  mu8_LanguageCount = count;
  if (reader.Read32(&mu32_Value1, "value1") != 4) return false;
  // Files of version 2 and up store this value between the other two.
  if (version > 1 && reader.Read32(&mu32_Value3, "value3") != 4) return false;
  if (reader.Read32(&mu32_Value2, "value2") != 4) return false;
  auto first = std::make_unique<char16_t[]>(kBufferChars);
  auto second = std::make_unique<char16_t[]>(kBufferChars);
  if (!ReadText(reader, first.get(), "pz_TempBuf", nullptr)) return false;
  uint8_t pairs = 0;
  if (stream->Read(&mu8_Flags, 1) != 1 || stream->Read(&pairs, 1) != 1) return false;
  m_First.resize(pairs);
  m_Second.resize(pairs);
  for (uint32_t i = 0; i < pairs; ++i)
    if (!ReadText(reader, first.get(), "pz_TempBuf", &m_First[i]) ||
        !ReadText(reader, second.get(), "pz_TempBuf2", &m_Second[i]))
      return false;
  world::TextResourceInterface* dialogs = world::g_pTextResources.Get();
  world::TextSoundInterface* sounds = world::g_pTextSounds.Get();
  // Only the text of the language current at this moment is kept; the others are read and dropped.
  // After a change of text language the entry must be read again to get its text.
  const int32_t current = languages::GetTextLanguage();
  for (uint32_t j = 0; j < count; ++j) {
    LocalisedTextSlot& slot = ma_Slots[j];
    std::u16string text;
    if (!ReadText(reader, first.get(), "pz_TempBuf", &text)) return false;
    if (static_cast<int32_t>(j) == current && !text.empty() && text != kNotLocalized) {
      slot.m_Text = std::move(text);
      // The length includes the terminator: a three-letter text gives 4.
      slot.mu32_TextLength = static_cast<uint32_t>(slot.m_Text.size()) + 1;
    }
    // The keys follow each language's text whether or not that text was kept, so they are read for
    // all of them.
    uint32_t sound = 0, key2 = 0, key3 = 0;
    if (reader.Read32(&sound, "sound") != 4 || reader.Read32(&key2, "key2") != 4 ||
        reader.Read32(&key3, "key3") != 4)
      return false;
    // The all-ones pointer marks a language that has no sound, as distinct from null.
    // ReleaseLanguageObjects relies on it and must not release it as a handle.
    if (sound == 0)
      slot.mp_Sound = reinterpret_cast<void*>(~uintptr_t{0});
    else if (sounds)
      RequestInto(sound, &slot.mp_Sound, sounds->GetSoundLoader(), world::TextSoundInterface::kUserArgument);
    if (dialogs) {
      RequestInto(key2, &slot.mp_Resource2, dialogs->GetDialogResourceLoader(), 0);
      RequestInto(key3, &slot.mp_Resource3, dialogs->GetDialogResourceLoader(), 0);
    }
  }
  // Set only after everything has been read and the loads have been requested.
  mu32_State = kStateLoaded;
  return true;
}

// Gives both dialog handles of each slot back through the service whose loader they were requested
// with.
LocalisedText::~LocalisedText() {
  world::TextResourceInterface* dialogs = world::g_pTextResources.Get();
  if (!dialogs) return;
  for (LocalisedTextSlot& slot : ma_Slots)
    for (void** handle : {&slot.mp_Resource2, &slot.mp_Resource3}) {
      if (*handle) dialogs->ReleaseLanguageHandle(*handle);
      *handle = nullptr;
    }
}

// An index out of range and an empty string both give null. The pointer belongs to the entry and
// must not outlive it.
const char16_t* LocalisedText::GetFirst(uint32_t pair) const {
  return pair < m_First.size() && !m_First[pair].empty() ? m_First[pair].c_str() : nullptr;
}

const char16_t* LocalisedText::GetSecond(uint32_t pair) const {
  return pair < m_Second.size() && !m_Second[pair].empty() ? m_Second[pair].c_str() : nullptr;
}

// Opens the entry's file, reads its header and lets the header's version choose the layout in
// Read. Returns a new entry, or null after logging when the file cannot be opened or read.
void* LocalisedText::Load(const big::Key* key) {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0) || !stream) {
    APP_Log("Text entry %08X cannot be opened", *key);
    return nullptr;
  }
  auto* entry = new (std::nothrow) LocalisedText;
  bool ok = entry != nullptr;
  if (ok) {
    entry->m_Key = *key;
    StreamReader reader(stream, false);
    big::FileHeader header(true);
    ok = header.Read(reader) != 0 && entry->Read(reader, header.GetVersion());
  }
  // Closed on success and failure alike, before the failure branch returns.
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Text entry %08X is damaged", *key);
    delete entry;
    return nullptr;
  }
  return entry;
}

// Displayed text items.

namespace TextItems {

// Created at the first call, so it does not depend on the order in which globals are initialised.
std::vector<TextItem>& Items() {
  static std::vector<TextItem> items;
  return items;
}

std::vector<TextTimer>& Timers() {
  static std::vector<TextTimer> timers;
  return timers;
}

void Init() {
  Items().clear();
  Timers().clear();
  // Reserved up front, so adding timers up to this capacity does not move those already there.
  Timers().reserve(kTimerCapacity);
  // The default item, created by no modifier.
  Items().push_back(TextItem{});
}

void Shutdown() {
  Timers().clear();
  Items().clear();
  Items().shrink_to_fit();
}

void UpdateTimers(float frameTime) {
  for (TextTimer& t : Timers())
    if (t.mf_Remaining > 0.0f) t.mf_Remaining = std::max(0.0f, t.mf_Remaining - frameTime);
}

void Add(const TextItem& item) { Items().push_back(item); }

// Drops all items of one creator and keeps the order of the rest.
void RemoveItemsOf(const Modifier* creator) {
  std::vector<TextItem>& items = Items();
  items.erase(std::remove_if(items.begin(), items.end(), [creator](const TextItem& i) { return i.mp_Creator == creator; }),
              items.end());
}

void Clear() { Items().clear(); }

}  // namespace TextItems

// Keyed text resources.

void KeyedResource_Release(KeyedTextResource* resource) {
  // Null is accepted because Unregister passes its bank entries on untested.
  if (!resource) return;
  // The preloader answers false while other references remain.
  if (loa::g_pInterface && !loa::g_pInterface->Release(resource)) return;
  world::TextResourceInterface* services = world::g_pTextResources.Get();
  // From here the resource has no other user: its language handles go back to the service, then
  // its entries and the resource itself are deleted.
  for (void*& handle : resource->map_Handles) {
    if (handle && services) services->ReleaseLanguageHandle(handle);
    handle = nullptr;
  }
  for (LocalisedText* e : resource->m_Entries) delete e;
  delete resource;
}

// Looks up a resource the preloader already has and returns its handle for the current text
// language. Null covers a missing key, preloader or resource, as well as a language without a
// slot.
void* GetLocalizedTextEntry(const big::Key* key) {
  if (!key || !loa::g_pInterface) return nullptr;
  auto* resource = static_cast<KeyedTextResource*>(loa::g_pInterface->GetObject(*key));
  const int32_t language = languages::GetTextLanguage();
  if (!resource || language < 0 || static_cast<uint32_t>(language) >= KeyedTextResource::kLanguageSlots) return nullptr;
  return resource->map_Handles[language];
}

// The text modifier.

Modifier* Modifier_TXT::Create(void* owner, Modifier* existing) {
  // An instance that is passed in is reused instead of allocated. It must be a Modifier_TXT, since
  // Duplicate casts the result to that type.
  Modifier* instance = existing ? existing : new (std::nothrow) Modifier_TXT;
  if (instance) instance->mp_Owner = owner;
  return instance;
}

// Makes a copy that shares the banks and dialog files with this modifier. Returns null when no
// instance could be allocated.
Modifier* Modifier_TXT::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = static_cast<Modifier_TXT*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(newOwner, copy);
  copy->m_Banks = m_Banks;
  copy->mu32_FirstBankRef = mu32_FirstBankRef;
  copy->mu32_BankCount = mu32_BankCount;
  // Each shared bank gains a reference, because the copy's own Unregister will release it once
  // more.
  if (loa::g_pInterface)
    for (KeyedTextResource* bank : m_Banks)
      if (bank) loa::g_pInterface->AddRef(bank);
  // The copy shares the dialog files and builds its own id tables.
  if (dialog::ServicesInterface* dialogs = dialog::g_pServices.Get()) {
    copy->m_Dialogs.m_Files = m_Dialogs.m_Files;
    if (loa::g_pInterface)
      for (DialogFile* file : m_Dialogs.m_Files)
        if (file) loa::g_pInterface->AddRef(file);
    dialogs->ResolveTextList(&copy->m_Dialogs);
  }
  return copy;
}

// Does the teardown only when the preloader reports that the last reference is gone; earlier calls
// just give one back. The base class step comes last, after all work on this object's members.
void Modifier_TXT::Unregister(bool destroy) {
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  for (KeyedTextResource* bank : m_Banks) KeyedResource_Release(bank);
  m_Banks.clear();
  // The dialog service needs the file list to release it, so the list is cleared only afterwards.
  if (dialog::ServicesInterface* dialogs = dialog::g_pServices.Get()) dialogs->ReleaseTextList(&m_Dialogs);
  m_Dialogs.m_Files.clear();
  m_Dialogs.m_Ids = DialogIdTables();
  // Displayed items point back at their creator, so they must go before this modifier does.
  TextItems::RemoveItemsOf(this);
  if (mp_TextListWorld) mp_TextListWorld->UnregisterTextModifier(this);
  Modifier::Unregister(destroy);
}

// The item and timer lists are shared by all text modifiers, so reinitialising one empties them
// for all.
void Modifier_TXT::Reinit() {
  Modifier::Reinit();
  TextItems::Clear();
  TextItems::Timers().clear();
}

void Modifier_TXT::Reset() {
  // The world's reset starts every conversation again.
  if (dialog::ServicesInterface* dialogs = dialog::g_pServices.Get()) dialogs->Reset();
}

void Modifier_TXT::RegisterAILibrary() {
  if (dialog::ServicesInterface* dialogs = dialog::g_pServices.Get()) dialogs->RegisterScriptLibrary(kKind);
}

// Queues the load with ReadFile as its loader. The owner travels in the request, where ReadFile
// picks it up again.
bool Modifier_TXT::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_TXT::ReadFile, owner, ownerKey);
}

// Reads the part after the common header and checks that the bank range lies inside the reference
// table. The sum is taken in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and
// pass.
bool Modifier_TXT::ReadBody(StreamReader& reader, bool headerHadId, uint32_t refCount) {
  if (!headerHadId) {
    // Used when the common header carried no id. The stored word has 32 bits, of which the low 16
    // are kept.
    uint32_t id = 0;
    if (reader.Read32(&id, "id") != 4) return false;
    mu16_Id = static_cast<uint16_t>(id);
  }
  if (reader.Read32(&mu32_FirstBankRef, "first") != 4 || reader.Read32(&mu32_BankCount, "count") != 4) return false;
  // The banks are entries of the file's reference table.
  return static_cast<uint64_t>(mu32_FirstBankRef) + mu32_BankCount <= refCount;
}

// Loader for Load: builds the modifier from its file, then requests its dialog files. Without a
// request the owner is null. Returns null after logging when the file cannot be opened or is
// damaged.
void* Modifier_TXT::ReadFile(const big::Key* key) {
  const loa::Request* request = loa::Request::FromKey(key);
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (!files || !files->OpenFile(*key, &stream, 0) || !stream) {
    APP_Log("Text modifier %08X cannot be opened", *key);
    return nullptr;
  }
  auto* m = new (std::nothrow) Modifier_TXT;
  bool ok = m != nullptr;
  // Declared outside the reading block because its reference table is still needed after the
  // stream is closed.
  big::FileHeader header;
  if (ok) {
    m->mp_Owner = reinterpret_cast<void*>(request ? request->m_UserArgument : 0);
    StreamReader reader(stream, false);
    bool hadId = false;
    // Each step starts in the stream where the one before it stopped, and the first failure ends
    // the chain.
    ok = header.Read(reader) != 0 && header.Check(m->GetResourceTypeIndex()) == big::FileHeader::kValid &&
         m->ReadCommonHeader(reader, header.GetVersion(), &hadId) &&
         m->ReadBody(reader, hadId, header.GetRefTableCount());
  }
  files->CloseFile(stream);
  if (!ok) {
    APP_Log("Text modifier %08X is damaged", *key);
    delete m;
    return nullptr;
  }
  // The banks are the modifier's dialog files, loaded by the dialog
  // library; without it the modifier holds none.
  dialog::ServicesInterface* dialogs = dialog::g_pServices.Get();
  if (header.GetRefTableCount() != 0 && dialogs) {
    // Sized in full before the first request, since each request takes the address of an element
    // and a growing vector would move them.
    m->m_Dialogs.m_Files.assign(m->mu32_BankCount, nullptr);
    for (uint32_t i = 0; i < m->mu32_BankCount; ++i) {
      // In range because ReadBody has checked first plus count against the table.
      const big::Ref& ref = header.GetRefs()[m->mu32_FirstBankRef + i];
      RequestInto(ref.m_Key, reinterpret_cast<void**>(&m->m_Dialogs.m_Files[i]), dialogs->GetFileLoader(), 0);
    }
  }
  return m;
}

// Covers an instance deleted without Unregister, which would otherwise leave a dangling pointer in
// its world's list.
Modifier_TXT::~Modifier_TXT() {
  if (mp_TextListWorld) mp_TextListWorld->UnregisterTextModifier(this);
}

// For a world modifier mp_Owner is the world itself; for others it is reached through the owning
// object, and is null without one.
World* Modifier_TXT::GetTextListWorld() const {
  if (mu32_Flags & kWorldModifier) return static_cast<World*>(mp_Owner);
  const Gao* owner = GetOwnerGao();
  return owner ? static_cast<World*>(owner->mp_World) : nullptr;
}

// Resolves the banks and the dialog list first and only then registers with the world, so the
// world's list receives a modifier already resolved.
void Modifier_TXT::ResolveReferences() {
  if (world::TextResourceInterface* dialogs = world::g_pTextResources.Get())
    for (KeyedTextResource* bank : m_Banks)
      if (bank) dialogs->ResolveBank(bank);
  if (dialog::ServicesInterface* dialogs = dialog::g_pServices.Get()) dialogs->ResolveTextList(&m_Dialogs);
  if (World* world = GetTextListWorld()) world->RegisterTextModifier(this);
}

// Returns the value of the variable with that name, otherwise 0. A matching variable that holds 0
// therefore looks the same as no match.
uint32_t IsTarskOutput(const DialogVariable* variable) {
  if (!variable || !variable->mp_Name) return 0;
  return std::u16string_view(variable->mp_Name) == kTarskOutputName ? variable->mu32_Value : 0;
}

// Releases the sounds of the current text language in all banks. To drop the sounds of a language
// being left, call it before SetTextLanguage, as the slot is chosen by the language set at that
// moment.
void Modifier_TXT::ReleaseLanguageObjects() {
  world::TextSoundInterface* services = world::g_pTextSounds.Get();
  const int32_t language = languages::GetTextLanguage();
  if (!services || language < 0 || static_cast<uint32_t>(language) >= LocalisedText::kMaxLanguages) return;
  // Same marker that LocalisedText::Read stores for a language without sound.
  void* const none = reinterpret_cast<void*>(~uintptr_t{0});
  for (KeyedTextResource* bank : m_Banks) {
    if (!bank) continue;
    for (LocalisedText* entry : bank->m_Entries) {
      void*& handle = entry->ma_Slots[language].mp_Sound;
      if (handle && handle != none) {
        services->ReleaseSound(handle);
        // Cleared so that a second call does not release the same sound again.
        handle = nullptr;
      }
    }
  }
}
