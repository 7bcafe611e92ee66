#pragma once
// Dialog files (".txd"): the entries of one file, the lines a conversation
// may say, with their texts, children, alternatives and the entries that
// choosing one enables or disables.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"

class StreamReader;
namespace ui {
class ScriptDataObject;
}  // namespace ui

// Links of an entry to other entries: ids as stored, entries once the
// owning text list resolved them (a missing id gives a null entry).
struct DialogLinks {
  uint32_t* mpu32_Ids = nullptr;
  struct DialogEntry** mpp_Entries = nullptr;
  uint8_t mu8_Count = 0;

  struct DialogEntry* At(uint32_t i) const { return mpp_Entries && i < mu8_Count ? mpp_Entries[i] : nullptr; }
  void Free();
};

struct DialogEntry {
  // Entry flags.
  static constexpr uint32_t kGlobal = 0x1;
  static constexpr uint32_t kOnce = 0x2;
  static constexpr uint32_t kEnabledByDefault = 0x4;
  static constexpr uint32_t kResolved = 0x8;
  static constexpr uint32_t kSequential = 0x10;
  static constexpr uint32_t kRandom = 0x20;
  static constexpr uint32_t kRandomNotLast = 0x40;
  static constexpr uint32_t kRandomCycle = 0x80;
  static constexpr uint32_t kRandomStopWhenDone = 0x400;
  static constexpr uint32_t kSticky = 0x800;
  static constexpr uint32_t kTextFromAlternative = 0x1000;
  static constexpr uint32_t kHidden = 0x2000;
  static constexpr uint32_t kAlternativeRandom = 0x8000;
  static constexpr uint32_t kAlternativeNotLast = 0x10000;
  static constexpr uint32_t kAlternativeCycle = 0x20000;
  // Cleared when a file is read.
  static constexpr uint32_t kClearedOnLoad = 0x8 | 0x100 | 0x200;

  big::Key ma_Texts[4] = {};
  DialogLinks m_Children;
  DialogLinks m_Enables;
  DialogLinks m_Disables;
  DialogLinks m_Alternatives;
  uint32_t mu32_LocalKey = 0;
  uint32_t mu32_Id = 0;
  uint32_t mu32_Flags = 0;
  uint8_t mu8_Category = 0;
  float mf_Cooldown = 0.0f;
  uint16_t mu16_User0 = 0;
  uint16_t mu16_User1 = 0;
  // The entry's script data (from version 9 on) under the dialog line
  // model of the first script library; every entry has one.
  ui::ScriptDataObject* mp_Script = nullptr;

  DialogEntry() = default;
  DialogEntry(const DialogEntry&) = delete;
  DialogEntry& operator=(const DialogEntry&) = delete;
  ~DialogEntry();

  // Number of leading non-zero text keys.
  uint32_t TextCount() const;
};

class DialogFile {
 public:
  static constexpr uint32_t kCurrentVersion = 10;
  static constexpr uint32_t kLoadedNotFinalized = 0x10000;

  explicit DialogFile(big::Key key = big::InvalidKey) : m_Key(key) {}
  DialogFile(const DialogFile&) = delete;
  DialogFile& operator=(const DialogFile&) = delete;
  ~DialogFile();

  // Reads the file of its key through the file system; false when the
  // resource cannot be opened or is damaged (the file then holds nothing).
  bool Load();
  // Reads header and entries from the reader. False on a damaged file:
  // counts beyond the bytes left, a cut record, a version outside 2 to 10.
  // Nothing is kept then.
  bool Read(StreamReader& reader, uint32_t resourceSize);
  // The preloader's loader of dialog files: a loaded file, or null.
  static void* LoadCallback(const big::Key* key);

  // First visible entry with the local key, or null.
  DialogEntry* FindEntryByLocalKey(uint32_t localKey) const;
  void BuildVisibleList();
  // Frees every entry and text (the file is empty afterwards).
  void Clear();

  big::Key GetKey() const { return m_Key; }
  uint32_t mu32_Flags = 0;
  std::vector<DialogEntry*> m_Entries;
  std::vector<DialogEntry*> m_Visible;
  // Text resources requested for the entries' texts (the preloader's
  // objects) and their keys.
  std::vector<void*> m_Texts;
  std::vector<big::Key> m_TextKeys;

 private:
  big::Key m_Key;
};
