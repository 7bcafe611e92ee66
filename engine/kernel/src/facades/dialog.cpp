// The dialog facade.
#include "kernel/facades/dialog.h"

#include "kernel/big/preloader.h"
#include "kernel/services/sound.h"
#include "kernel/services/world/settings.h"

namespace dialog {
com::InterfacePointer<ServicesInterface> g_pServices("dialog::ServicesInterface");
}

namespace ZoRNs {

com::ClassDescriptor g_DialogSDK_ImplementationDescriptor =
    com::MakeDescriptor<DialogSDK_Implementation>("ZoRNs::DialogSDK_Implementation");

namespace {

world::SettingsInterface* World() { return world::g_pSettings.Get(); }
dialog::ServicesInterface* Dialogs() { return dialog::g_pServices.Get(); }

// The resource of a key: none for key 0.
void* Resource(big::Key key) { return key != 0 && loa::g_pInterface ? loa::g_pInterface->GetObject(key) : nullptr; }

// Puts the iterator on an entry of its file (null: the position is empty).
bool Select(dialog::ServicesInterface* d, DialogIterator* it, const DialogEntry* entry, int32_t alternative) {
  // The position is reset first, so a null entry or a missing alternative leaves the current id at
  // 0. Alternative -1 shows the entry itself. With a number, mp_Entry stays the main entry and
  // only the id comes from the alternative, which lets NextLine still find its place.
  it->mp_Entry = entry;
  it->mi32_Alternative = alternative;
  it->mu32_Current = 0;
  if (!entry) return false;
  const DialogEntry* shown = entry;
  if (alternative != -1) {
    shown = d->GetAlternative(entry, static_cast<uint32_t>(alternative));
    if (!shown) return false;
  }
  it->mu32_Current = d->GetEntryId(shown);
  return true;
}

}  // namespace

com::ClassDescriptor* DialogSDK_Implementation::GetClassDescriptor() const {
  return &g_DialogSDK_ImplementationDescriptor;
}

void DialogSDK_Implementation::SetVoiceLanguage(int32_t language) {
  if (World()) World()->SetVoiceLanguage(language);
}

void* DialogSDK_Implementation::GetSoundLibrary() {
  sound::ServicesInterface* s = sound::g_pServices.Get();
  return s ? s->GetLibrary() : nullptr;
}

void DialogSDK_Implementation::SetTextLanguage(int32_t language) {
  if (World()) World()->SetTextLanguage(language);
}

int32_t DialogSDK_Implementation::GetTextLanguage() { return World() ? World()->GetTextLanguage() : 0; }

void DialogSDK_Implementation::SetLanguages(int32_t language) {
  SetVoiceLanguage(language);
  SetTextLanguage(language);
}

// Puts the iterator on the first visible entry of the file at rank. It is overwritten before the
// other checks, so a failed call does not leave an older position in it.
bool DialogSDK_Implementation::Begin(const DialogTextList* list, uint32_t rank, DialogIterator* it) {
  if (!it) return false;
  *it = DialogIterator();
  dialog::ServicesInterface* d = Dialogs();
  if (!d || !list || rank >= list->m_Files.size() || !list->m_Files[rank]) return false;
  it->mp_File = list->m_Files[rank];
  it->m_FileKey = d->GetFileKey(it->mp_File);
  return Select(d, it, d->GetVisibleEntry(it->mp_File, 0), -1);
}

uint32_t DialogSDK_Implementation::GetDialogFileCount(const DialogTextList* list) {
  return list ? static_cast<uint32_t>(list->m_Files.size()) : 0;
}

bool DialogSDK_Implementation::NextLine(DialogIterator* it) {
  dialog::ServicesInterface* d = Dialogs();
  if (!d || !it || !it->mp_File || !it->mp_Entry) return false;
  const uint32_t count = d->GetVisibleCount(it->mp_File);
  // The entry is looked up by address, as no index is kept. Writing i + 1 < count leaves out the
  // last entry, which has no successor, and also holds for count 0, where count - 1 would wrap.
  // With 3 entries only 0 and 1 are tried; on the last one the result is false and the iterator
  // stays put.
  for (uint32_t i = 0; i + 1 < count; ++i)
    if (d->GetVisibleEntry(it->mp_File, i) == it->mp_Entry)
      return Select(d, it, d->GetVisibleEntry(it->mp_File, i + 1), -1);
  return false;
}

// Searches only the iterator's own file. An unknown key clears the entry but keeps the file, so
// NextLine then fails while another MoveTo can still succeed.
bool DialogSDK_Implementation::MoveTo(DialogIterator* it, uint32_t localKey, int32_t alternative) {
  dialog::ServicesInterface* d = Dialogs();
  if (!d || !it || !it->mp_File) return false;
  return Select(d, it, d->FindEntryByLocalKey(it->mp_File, localKey), alternative);
}

uint32_t DialogSDK_Implementation::GetTextList(const DialogTextList* list, uint32_t id, DynamicArray<big::Key>* out) {
  if (!out) return 0;
  out->Clear();
  dialog::ServicesInterface* d = Dialogs();
  if (!d || !list) return 0;
  big::Key keys[4] = {};
  const uint32_t n = d->GetTextList(list, id, keys);
  // The keys end at the first 0 or after 4. The return value is what the service answered, not a
  // count of the keys put in out.
  for (uint32_t i = 0; i < 4 && keys[i] != 0; ++i) out->PushBack(keys[i]);
  return n;
}

int32_t DialogSDK_Implementation::EntryValue(const DialogTextList* list, uint32_t id, uint32_t which) {
  dialog::ServicesInterface* d = Dialogs();
  const DialogEntry* entry = d && list ? d->FindById(list, id) : nullptr;
  return entry ? d->GetEntryValue(entry, which) : -1;
}

float DialogSDK_Implementation::GetDuration(big::Key key) {
  return key != 0 && Dialogs() ? Dialogs()->GetTextDelay(key) : 0.0f;
}

uint32_t DialogSDK_Implementation::GetTextLength(big::Key key) {
  uint32_t length = 0;
  if (key == 0 || !Dialogs() || !Dialogs()->GetText(key, GetTextLanguage(), &length)) return 0;
  return length;
}

const char16_t* DialogSDK_Implementation::GetText(big::Key key) {
  uint32_t length = 0;
  const char16_t* text = key != 0 && Dialogs() ? Dialogs()->GetText(key, GetTextLanguage(), &length) : nullptr;
  // Callers get a readable string in every case, so a null check cannot tell that a text is
  // absent; GetTextLength answers 0 then.
  return text ? text : u"NotLoaded";
}

uint32_t DialogSDK_Implementation::GetOutput(big::Key key) {
  return key != 0 && Dialogs() ? Dialogs()->GetTextOutput(key) : 0;
}

void* DialogSDK_Implementation::GetLinked(big::Key key) {
  return Resource(key) ? Resource(big::InvalidKey) : nullptr;
}

big::Key DialogSDK_Implementation::GetSound(big::Key key) {
  if (key == 0 || !Dialogs()) return big::InvalidKey;
  // Sound follows the voice language, while GetText and GetTextLength follow the text language, so
  // the two can differ. Without settings, language 0 is used.
  return Dialogs()->GetTextSound(key, World() ? World()->GetVoiceLanguage() : 0);
}

int32_t DialogSDK_Implementation::GetSubtitle(big::Key key) {
  return key != 0 && Dialogs() ? Dialogs()->GetTextSubtitle(key) : 0;
}

int32_t DialogSDK_Implementation::GetWord(big::Key key) {
  // The fallback is -1 here but 0 in GetSubtitle.
  return key != 0 && Dialogs() ? Dialogs()->GetTextWord(key) : -1;
}

}  // namespace ZoRNs
