#pragma once
// The dialog library as the kernel and the world see it: dialog files and
// entries are the library's own records (opaque here), the text-list
// modifier keeps its files and two id tables, and the operations the world
// and the dialog facade call. Bound by the application shell from the
// implementation "dialog::Services"; null while absent (no dialog files
// are loaded then).
#include <cstdint>
#include <map>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "kernel/com/registry.h"

class DialogFile;
struct DialogEntry;

// The id tables of one text list: entry id -> entry and entry id -> the
// key of the file holding it (the first file in rank order wins).
struct DialogIdTables {
  std::map<uint32_t, DialogEntry*> m_Entries;
  std::map<uint32_t, big::Key> m_FileKeys;
};

// The dialogs of a text list (the text-list modifier): its dialog files (a
// file's rank is its index) and the id tables over them.
struct DialogTextList {
  std::vector<DialogFile*> m_Files;
  DialogIdTables m_Ids;
};

namespace dialog {

class ServicesInterface : public com::Component {
 public:
  // Engine lifetime: contexts, pick memory and the global entry table.
  virtual void Init() = 0;
  virtual void Reset() = 0;
  virtual void Shutdown() = 0;
  // Registers the DIAL_ and TXT_ script functions under the text-list
  // modifier kind, and the value types and enumeration classes of the
  // script data that dialogs carry.
  virtual void RegisterScriptLibrary(uint32_t owner) = 0;
  // Counts the entries' cooldowns down by the frame time (seconds).
  virtual void Tick(float frameTime) = 0;

  // The preloader's loader of dialog files (".txd").
  virtual loa::LoadCallback GetFileLoader() = 0;
  // Drops one preloader reference of a file; the last one destroys it.
  virtual void ReleaseFile(DialogFile* file) = 0;
  // Destroys the contexts of a text list and releases its files.
  virtual void ReleaseTextList(DialogTextList* list) = 0;
  // The entry of an id in a text list's tables (or the global table), or
  // null.
  virtual DialogEntry* FindById(const DialogTextList* list, uint32_t id) = 0;

  // Walks of the dialog facade over a file's visible entries: the count,
  // the rank-th entry and its local key, id and alternatives.
  virtual uint32_t GetVisibleCount(const DialogFile* file) = 0;
  virtual DialogEntry* GetVisibleEntry(const DialogFile* file, uint32_t rank) = 0;
  virtual DialogEntry* FindEntryByLocalKey(const DialogFile* file, uint32_t localKey) = 0;
  virtual big::Key GetFileKey(const DialogFile* file) = 0;
  virtual uint32_t GetEntryId(const DialogEntry* entry) = 0;
  virtual uint32_t GetEntryLocalKey(const DialogEntry* entry) = 0;
  // The alternative's entry, or null when absent or out of range.
  virtual DialogEntry* GetAlternative(const DialogEntry* entry, uint32_t index) = 0;
  // The entry's category, user0 and user1 (which = 0, 1, 2).
  virtual int32_t GetEntryValue(const DialogEntry* entry, uint32_t which) = 0;
  // The text keys of an entry (alternatives picked), at most four.
  virtual uint32_t GetTextList(const DialogTextList* list, uint32_t id, big::Key out[4]) = 0;

  // Loaded text records (".txi") by key; a key not loaded gives null, 0
  // or -1 as documented.
  virtual float GetTextDelay(big::Key key) = 0;
  // The text in a language (its length without terminator), or null.
  virtual const char16_t* GetText(big::Key key, int32_t language, uint32_t* length) = 0;
  // The value a record holds under the name "TARSK_Output", else 0.
  virtual uint32_t GetTextOutput(big::Key key) = 0;
  // The key of the record's sound in a language; the invalid key when none.
  virtual big::Key GetTextSound(big::Key key, int32_t language) = 0;
  virtual int32_t GetTextSubtitle(big::Key key) = 0;
  // A 32-bit value of the record, -1 when not loaded.
  virtual int32_t GetTextWord(big::Key key) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace dialog
