/*
 * Gives callers one interface to the dialog code: lifecycle calls go to the DialogEngine
 * singleton, lookups and releases to the functions in namespace dialogs. The accessors accept null
 * files and entries and answer with a neutral value such as 0, -1, null or InvalidKey. Texts are
 * not read from the dialog files but fetched by key from the loader. A list must be given back
 * through ReleaseTextList, which takes down its contexts along with its files.
 */
#include "ui/dialogservices.h"

#include "kernel/big/preloader.h"
#include "ui/diallibrary.h"
#include "ui/dialogengine.h"
#include "ui/valuetypes.h"
#include "world/text.h"

namespace ui {

com::ClassDescriptor g_DialogServicesDescriptor = com::MakeDescriptor<DialogServices>("dialog::Services");

namespace {

// Returns null for key 0, without a loader or if the loader has no object, so callers must test
// it. The cast is unchecked: the key has to be that of a localised text.
const LocalisedText* TextRecord(big::Key key) {
  if (key == 0 || !loa::g_pInterface) return nullptr;
  return static_cast<const LocalisedText*>(loa::g_pInterface->GetObject(key));
}

}  // namespace

com::ClassDescriptor* DialogServices::GetClassDescriptor() const { return &g_DialogServicesDescriptor; }

void DialogServices::Init() { DialogEngine::Get().Init(); }
void DialogServices::Reset() { DialogEngine::Get().Reset(); }
void DialogServices::Shutdown() { DialogEngine::Get().Shutdown(); }
void DialogServices::RegisterScriptLibrary(uint32_t owner) {
  RegisterDialogLibrary(owner);
  // The script data the library's dialogs carry needs the value types and
  // the enumeration classes; both registrations are idempotent.
  if (reflx::IdentifiableServicesInterface* services = reflx::g_pIdentifiableServices.Get())
    ValueTypes_Register(*services);
  data::EnumTypes_Register();
}
void DialogServices::Tick(float frameTime) { DialogEngine::Get().Tick(frameTime); }
loa::LoadCallback DialogServices::GetFileLoader() { return &DialogFile::LoadCallback; }
void DialogServices::ReleaseFile(DialogFile* file) { dialogs::Release(file); }

void DialogServices::ReleaseTextList(DialogTextList* list) {
  if (!list) return;
  // Contexts refer to the list's files by pointer, so they have to go before the files are
  // released.
  DialogEngine::Get().DestroyContextsOf(list);
  for (DialogFile* file : list->m_Files) dialogs::Release(file);
  list->m_Files.clear();
  // The id tables point into the entries of the files just released and must not outlive them.
  list->m_Ids = DialogIdTables();
}

DialogEntry* DialogServices::FindById(const DialogTextList* list, uint32_t id) { return dialogs::FindById(list, id); }

uint32_t DialogServices::GetVisibleCount(const DialogFile* file) {
  return file ? static_cast<uint32_t>(file->m_Visible.size()) : 0;
}

DialogEntry* DialogServices::GetVisibleEntry(const DialogFile* file, uint32_t rank) {
  return file && rank < file->m_Visible.size() ? file->m_Visible[rank] : nullptr;
}

DialogEntry* DialogServices::FindEntryByLocalKey(const DialogFile* file, uint32_t localKey) {
  return file ? file->FindEntryByLocalKey(localKey) : nullptr;
}

big::Key DialogServices::GetFileKey(const DialogFile* file) { return file ? file->GetKey() : big::InvalidKey; }
uint32_t DialogServices::GetEntryId(const DialogEntry* entry) { return entry ? entry->mu32_Id : 0; }
uint32_t DialogServices::GetEntryLocalKey(const DialogEntry* entry) { return entry ? entry->mu32_LocalKey : 0; }

DialogEntry* DialogServices::GetAlternative(const DialogEntry* entry, uint32_t index) {
  return entry ? entry->m_Alternatives.At(index) : nullptr;
}

// An unknown selector gives -1, the same answer as a null entry.
int32_t DialogServices::GetEntryValue(const DialogEntry* entry, uint32_t which) {
  if (!entry) return -1;
  switch (which) {
    case 0: return entry->mu8_Category;
    case 1: return entry->mu16_User0;
    case 2: return entry->mu16_User1;
    default: return -1;
  }
}

uint32_t DialogServices::GetTextList(const DialogTextList* list, uint32_t id, big::Key out[4]) {
  return dialogs::GetTextList(list, id, out);
}

const char16_t* DialogServices::GetText(big::Key key, int32_t language, uint32_t* length) {
  const LocalisedText* record = TextRecord(key);
  // The length is zeroed before the checks, so it is valid on every null return too.
  if (length) *length = 0;
  // The sign is tested first because the cast would turn a negative language into a large index.
  if (!record || language < 0 || static_cast<uint32_t>(language) >= LocalisedText::kMaxLanguages) return nullptr;
  const LocalisedTextSlot& slot = record->ma_Slots[language];
  if (slot.mu32_TextLength == 0) return nullptr;
  if (length) *length = static_cast<uint32_t>(slot.m_Text.size());
  // The pointer leads into the record's own string, so it must not be used after the record is
  // gone or its text has changed.
  return slot.m_Text.c_str();
}

// The world's text record keeps its texts, sound handles and three words;
// the delay, subtitle and named output are not kept by it, so these read
// as the neutral answers of a record without them.
big::Key DialogServices::GetTextSound(big::Key key, int32_t language) { return TextSoundKey(key, language); }
float DialogServices::GetTextDelay(big::Key) { return 0.0f; }
uint32_t DialogServices::GetTextOutput(big::Key) { return 0; }
int32_t DialogServices::GetTextSubtitle(big::Key) { return 0; }
// -1 stands for a missing record, though a stored word of 0xFFFFFFFF reads the same.
int32_t DialogServices::GetTextWord(big::Key key) {
  const LocalisedText* record = TextRecord(key);
  return record ? static_cast<int32_t>(record->mu32_Value3) : -1;
}

}  // namespace ui
