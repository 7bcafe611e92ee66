// The dialog facade.
#include "kernel/facades/dialog.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/sound.h"
#include "kernel/services/world.h"

namespace dialog {
com::InterfacePointer<ServicesInterface> g_pServices("dialog::ServicesInterface");
}

namespace ZoRNs {

com::ClassDescriptor g_DialogSDK_ImplementationDescriptor =
    com::MakeDescriptor<DialogSDK_Implementation>("ZoRNs::DialogSDK_Implementation");

namespace {

world::WorldManagerInterface* World() { return world::g_pWorldManager.Get(); }
dialog::ServicesInterface* Dialogs() { return dialog::g_pServices.Get(); }

// The resource of a key: none for key 0.
void* Resource(big::Key key) { return key != 0 && loa::g_pInterface ? loa::g_pInterface->GetObject(key) : nullptr; }

const dialog::Record* CurrentRecord(const DialogIterator* it) {
  dialog::ServicesInterface* d = Dialogs();
  return d && it && it->mp_Table ? d->FindById(it->mp_Table, it->m_Current) : nullptr;
}

void SelectLine(DialogIterator* it, int32_t line) {
  it->mi32_Line = line;
  it->mi32_Part = -1;
  it->mp_Part = nullptr;
  it->mp_Line = &it->mp_Entry->mp_Lines[line];
  it->m_Current = it->mp_Line->m_Key;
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

bool DialogSDK_Implementation::Begin(const dialog::Table* table, uint32_t index, DialogIterator* it) {
  if (!it) return false;
  *it = DialogIterator();
  it->mp_Table = table;
  if (!table || index >= table->mu32_Count) return false;
  it->mp_Entry = &table->mp_Entries[index];
  it->m_EntryKey = it->mp_Entry->m_Key;
  it->mu32_LineCount = it->mp_Entry->mu32_LineCount;
  if (it->mu32_LineCount == 0) return false;  // the current key stays the invalid one
  SelectLine(it, 0);
  return true;
}

uint32_t DialogSDK_Implementation::GetPartCount(const DialogIterator* it) {
  return it && it->mp_Line ? it->mp_Line->mu32_PartCount : 0;
}

bool DialogSDK_Implementation::NextLine(DialogIterator* it) {
  if (!it || !it->mp_Entry || it->mi32_Line + 1 >= static_cast<int32_t>(it->mu32_LineCount)) return false;
  SelectLine(it, it->mi32_Line + 1);
  return true;
}

bool DialogSDK_Implementation::MoveTo(DialogIterator* it, int32_t line, int32_t part) {
  if (!it || !it->mp_Entry || line < 0 || line >= static_cast<int32_t>(it->mu32_LineCount)) return false;
  SelectLine(it, line);
  if (part == -1) return true;
  if (part < 0 || static_cast<uint32_t>(part) >= it->mp_Line->mu32_PartCount) return false;
  it->mi32_Part = part;
  it->mp_Part = &it->mp_Line->mp_Parts[part];
  it->m_Current = it->mp_Part->m_Key;
  return true;
}

uint32_t DialogSDK_Implementation::FillText(const DialogIterator* it, void* textObject) {
  const dialog::Record* record = CurrentRecord(it);
  return record ? Dialogs()->FillText(textObject, record) : 0;
}

int32_t DialogSDK_Implementation::GetSpeaker(const DialogIterator* it) {
  const dialog::Record* record = CurrentRecord(it);
  return record ? static_cast<int32_t>(record->mu32_Speaker) : -1;
}

int32_t DialogSDK_Implementation::GetAttribute0(const DialogIterator* it) {
  const dialog::Record* record = CurrentRecord(it);
  return record ? record->mu16_Attribute0 : -1;
}

int32_t DialogSDK_Implementation::GetAttribute1(const DialogIterator* it) {
  const dialog::Record* record = CurrentRecord(it);
  return record ? record->mu16_Attribute1 : -1;
}

float DialogSDK_Implementation::GetDuration(big::Key key) {
  void* resource = Resource(key);
  return resource && Dialogs() ? Dialogs()->GetDuration(resource) : 0.0f;
}

uint32_t DialogSDK_Implementation::GetTextLength(big::Key key) {
  void* resource = Resource(key);
  return resource && Dialogs() ? Dialogs()->GetTextLength(resource, GetTextLanguage()) : 0;
}

const char16_t* DialogSDK_Implementation::GetText(big::Key key) {
  void* resource = Resource(key);
  const char16_t* text = resource && Dialogs() ? Dialogs()->GetText(resource, GetTextLanguage()) : nullptr;
  return text ? text : u"NotLoaded";
}

uint32_t DialogSDK_Implementation::GetOutput(big::Key key) {
  void* resource = Resource(key);
  const char* name = nullptr;
  uint32_t value = 0;
  if (!resource || !Dialogs() || !Dialogs()->GetFirstNamedEntry(resource, &name, &value)) return 0;
  return name && std::strcmp(name, "TARSK_Output") == 0 ? value : 0;
}

void* DialogSDK_Implementation::GetLinked(big::Key key) {
  return Resource(key) ? Resource(big::InvalidKey) : nullptr;
}

int32_t DialogSDK_Implementation::GetVoiceWord(big::Key key) {
  void* resource = Resource(key);
  if (!resource || !Dialogs()) return 0;
  const int32_t word = Dialogs()->GetVoiceWord(resource, World() ? World()->GetVoiceLanguage() : 0);
  return word == -1 ? 0 : word;
}

int32_t DialogSDK_Implementation::GetWord0(big::Key key) {
  void* resource = Resource(key);
  return resource && Dialogs() ? Dialogs()->GetWord(resource, 0) : -1;
}

int32_t DialogSDK_Implementation::GetWord1(big::Key key) {
  void* resource = Resource(key);
  return resource && Dialogs() ? Dialogs()->GetWord(resource, 1) : -1;
}

}  // namespace ZoRNs
