#pragma once
// Localised texts: the text entries (one resource per entry, keeping only
// the current language's text), the text and voice languages, the
// engine-wide list of displayed text items with its timers, and the text
// modifier (kind 8) that carries a world's text banks.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "kernel/com/registry.h"
#include "kernel/services/dialog.h"
#include "world/modifier.h"

class StreamReader;
class World;
struct KeyedTextResource;

namespace world {

// What the text entries need of the dialog library: the loader of the two
// dialog resources a language slot names, the release of the handles a
// keyed text resource holds, and the resolution of a bank's entries (ids
// of children, enables, disables and alternatives become entries, and the
// bank's indexes are rebuilt). Bound by name; without it those resources
// are not requested and banks stay unresolved.
class TextResourceInterface : public com::Component {
 public:
  virtual loa::LoadCallback GetDialogResourceLoader() = 0;
  virtual void ReleaseLanguageHandle(void* handle) = 0;
  virtual void ResolveBank(KeyedTextResource* bank) = 0;
};
extern com::InterfacePointer<TextResourceInterface> g_pTextResources;

// What the text entries (and the physics modifier's sound slots) need of
// the sound engine: the loader of a sound by key (text entries request
// with user argument 3, the physics slots with their sound kind) and the
// release of a sound it gave. Bound by name; without it no sound is
// requested.
class TextSoundInterface : public com::Component {
 public:
  static constexpr uintptr_t kUserArgument = 3;
  virtual loa::LoadCallback GetSoundLoader() = 0;
  virtual void ReleaseSound(void* sound) = 0;
};
extern com::InterfacePointer<TextSoundInterface> g_pTextSounds;

}  // namespace world

// Text and voice languages. Ids outside the valid sets become 0.
namespace languages {
inline constexpr int32_t kMaxConfigured = 31;
bool IsValidText(int32_t id);
bool IsValidVoice(int32_t id);
void SetTextLanguage(int32_t id);
void SetVoiceLanguage(int32_t id);
// Voice (and its copy) and text from one id.
void SetLanguages(int32_t id);
// At boot: the install language, then the configured ones when they are
// at most 31.
void InitLanguages(int32_t install, int32_t configuredText, int32_t configuredVoice);
int32_t GetTextLanguage();
int32_t GetVoiceLanguage();
int32_t GetVoiceLanguageCopy();
}  // namespace languages

struct LocalisedTextSlot {
  // The sound named by the file (-1 as a pointer when it names none).
  void* mp_Sound = nullptr;
  void* mp_Resource2 = nullptr;
  void* mp_Resource3 = nullptr;
  // Characters with the terminator; 0 without a kept text.
  uint32_t mu32_TextLength = 0;
  std::u16string m_Text;
};

// One localised text entry. Only the slot of the language current when it
// was read keeps its text.
class LocalisedText {
 public:
  static constexpr uint32_t kMaxLanguages = 16;
  static constexpr uint32_t kBufferChars = 4097;
  static constexpr uint32_t kStateLoaded = 3;

  LocalisedText() = default;
  LocalisedText(const LocalisedText&) = delete;
  LocalisedText& operator=(const LocalisedText&) = delete;
  // Gives the dialog resources of its slots back to the dialog library.
  ~LocalisedText();

  // The preloader's loader: null (and nothing kept) when the file cannot
  // be opened or is damaged.
  static void* Load(const big::Key* key);
  // The entry's fields after its file header; false on a damaged entry or
  // a language count above 16.
  bool Read(StreamReader& reader, uint32_t version);
  // A pair's texts; the second is null when it is empty.
  const char16_t* GetFirst(uint32_t pair) const;
  const char16_t* GetSecond(uint32_t pair) const;
  uint32_t GetPairCount() const { return static_cast<uint32_t>(m_First.size()); }

  big::Key m_Key = big::InvalidKey;
  uint32_t mu32_Value1 = 0;
  uint32_t mu32_Value2 = 0;
  uint32_t mu32_Value3 = 0xFFFFFFFF;
  uint8_t mu8_Flags = 0;
  uint32_t mu32_State = 0;
  uint8_t mu8_LanguageCount = 0;
  std::vector<std::u16string> m_First, m_Second;
  LocalisedTextSlot ma_Slots[kMaxLanguages];
};

// Engine-wide displayed text items (each names the text modifier that
// created it) and the text timers.
struct TextItem {
  Modifier* mp_Creator = nullptr;
  uint32_t mu32_Word = 0;
};
struct TextTimer {
  uint32_t mu32_Word;
  float mf_Remaining;
};
namespace TextItems {
inline constexpr uint32_t kTimerCapacity = 10;
void Init();
void Shutdown();
// Every positive remaining time loses the frame time, down to 0.
void UpdateTimers(float frameTime);
void Add(const TextItem& item);
// Removes the items of one modifier, keeping the others' order.
void RemoveItemsOf(const Modifier* creator);
void Clear();
std::vector<TextItem>& Items();
std::vector<TextTimer>& Timers();
}  // namespace TextItems

// A keyed text resource: the texts of a bank for 32 language ids, each
// slot's handle released through the dialog library.
struct KeyedTextResource {
  static constexpr uint32_t kLanguageSlots = 32;
  big::Key m_Key = big::InvalidKey;
  void* map_Handles[kLanguageSlots] = {};
  std::vector<LocalisedText*> m_Entries;
};
// Drops one preloader reference; the last one destroys the resource.
void KeyedResource_Release(KeyedTextResource* resource);
// The current text language's slot of the loaded text resource of the
// key; null for a null key, a key not loaded or a language past the slots.
void* GetLocalizedTextEntry(const big::Key* key);

// A dialog variable record: a wide name and its value; unset without a
// name.
struct DialogVariable {
  const char16_t* mp_Name = nullptr;
  uint32_t mu32_Value = 0;
};
// The value of a set variable named "TARSK_Output"; 0 for any other.
uint32_t IsTarskOutput(const DialogVariable* variable);

class Modifier_TXT : public Modifier {
 public:
  static constexpr uint32_t kKind = 8;

  Modifier_TXT() { mu32_Kind = kKind; }
  // A modifier deleted while listed leaves its world's table.
  ~Modifier_TXT() override;

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  void Reinit() override;
  // Deletes every dialog context and clears the dialog memory.
  void Reset() override;
  // The DIAL_ and TXT_ functions, registered through the dialog library.
  void RegisterAILibrary() override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // The preloader's loader of stored text modifiers (user argument: the
  // owner). Null when the file cannot be opened or is damaged.
  static void* ReadFile(const big::Key* key);
  // The body after the common header: the id when the header had none,
  // the first bank reference and the bank count, checked against the
  // reference table.
  bool ReadBody(StreamReader& reader, bool headerHadId, uint32_t refCount);
  // Releases the sound handle of the current text language's slot in
  // every entry of every bank (the world's resource refresh).
  void ReleaseLanguageObjects();
  // Resolves every bank through the dialog library (skipped without it),
  // then registers the modifier in its world's text-list table.
  void ResolveReferences() override;
  // The world whose text-list table takes the modifier: the owner itself
  // for a world modifier, else the owner object's world.
  World* GetTextListWorld() const;

  std::vector<KeyedTextResource*> m_Banks;
  // The dialog files of the modifier and the id tables over them, kept by
  // the dialog library.
  DialogTextList m_Dialogs;
  uint32_t mu32_FirstBankRef = 0;
  uint32_t mu32_BankCount = 0;
  // The world that lists the modifier now (set and cleared by the world).
  World* mp_TextListWorld = nullptr;
};
