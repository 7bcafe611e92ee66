// The DIAL_ and TXT_ script functions.
#include "ui/diallibrary.h"

#include <algorithm>

#include "kernel/big/preloader.h"
#include "script/dataopcodes.h"
#include "world/text.h"

namespace {

DialogTextList* DialogsOf(Modifier* modifier) {
  Modifier_TXT* list = Modifier::As<Modifier_TXT>(modifier);
  return list ? &list->m_Dialogs : nullptr;
}

DialogContext* ContextOf(script::Word word) {
  auto* context = script::FromWordAs<DialogContext>(word);
  if (!context) return nullptr;
  // Only contexts on the stack are live.
  DialogEngine& engine = DialogEngine::Get();
  for (uint32_t i = 0; i < engine.GetContextCount(); ++i)
    if (engine.GetContext(i) == context) return context;
  return nullptr;
}

// How many of count elements of size bytes from first lie in memory the
// running script owns (elements are checked one by one).
uint32_t ScriptElements(const void* first, uint32_t count, uint32_t size) {
  uint32_t n = 0;
  const auto* p = static_cast<const uint8_t*>(first);
  while (n < count && p && AIIsScriptMemory(p + size_t{n} * size, size)) ++n;
  return n;
}

const LocalisedText* LoadedText(const big::Key* text) {
  if (!text || *text == big::InvalidKey || !loa::g_pInterface) return nullptr;
  return static_cast<const LocalisedText*>(loa::g_pInterface->GetObject(*text));
}

const LocalisedTextSlot* CurrentSlot(const big::Key* text, int32_t language) {
  const LocalisedText* record = LoadedText(text);
  if (!record || language < 0 || static_cast<uint32_t>(language) >= LocalisedText::kMaxLanguages) return nullptr;
  const LocalisedTextSlot& slot = record->ma_Slots[language];
  return slot.mu32_TextLength ? &slot : nullptr;
}

const DialogEntry* EntryOf(Modifier* textList, const DialogValue* dialog) {
  return dialog ? dialogs::FindById(DialogsOf(textList), dialog->mu32_Id) : nullptr;
}

}  // namespace

namespace ui {

big::Key TextSoundKey(big::Key text, int32_t language) {
  // The record keeps the sound the preloader loaded for each language
  // slot; its key is the one the preloader registered it under.
  const LocalisedText* record = LoadedText(&text);
  if (!record || language < 0 || static_cast<uint32_t>(language) >= LocalisedText::kMaxLanguages) return big::InvalidKey;
  void* sound = record->ma_Slots[language].mp_Sound;
  if (!sound || sound == reinterpret_cast<void*>(~uintptr_t{0})) return big::InvalidKey;
  big::Key key = big::InvalidKey;
  loa::g_pInterface->GetKey(&key, sound);
  return key;
}

}  // namespace ui

big::Key TXT_Construct(big::Key key) { return key; }
int32_t TXT_IsNull(const big::Key* text) { return !text || *text == big::InvalidKey ? 1 : 0; }

script::Word DIAL_CreateCtxt(Modifier* textList) {
  return script::ToWord(DialogEngine::Get().CreateContext(DialogsOf(textList), nullptr, 0));
}

int32_t DIAL_DestroyCtxt(script::Word context) { return DialogEngine::Get().DestroyContext(ContextOf(context)); }

int32_t TXT_StrLenGet(const big::Key* text) {
  const LocalisedTextSlot* slot = CurrentSlot(text, languages::GetTextLanguage());
  return slot ? static_cast<int32_t>(slot->m_Text.size()) : 0;
}

script::Word DIAL_CreateCtxtFromDialogs(Modifier* textList, const big::Key* keys, int32_t count) {
  const uint32_t n = count > 0 ? ScriptElements(keys, static_cast<uint32_t>(count), sizeof(big::Key)) : 0;
  return script::ToWord(DialogEngine::Get().CreateContext(DialogsOf(textList), n ? keys : nullptr, n));
}

int32_t DIAL_TextListGet(Modifier* textList, const DialogValue* dialog, big::Key* texts) {
  big::Key found[4] = {};
  const uint32_t n = dialog ? dialogs::GetTextList(DialogsOf(textList), dialog->mu32_Id, found) : 0;
  const uint32_t room = ScriptElements(texts, 4, sizeof(big::Key));
  std::copy(found, found + room, texts);
  return static_cast<int32_t>(n);
}

DialogValue DIAL_Construct(big::Key fileKey, uint32_t entryId) { return DialogValue{entryId, fileKey}; }
int32_t DIAL_IsNull(const DialogValue* dialog) { return !dialog || dialog->m_FileKey == big::InvalidKey ? 1 : 0; }

int32_t DIAL_CategoryGet(Modifier* textList, const DialogValue* dialog) {
  const DialogEntry* e = EntryOf(textList, dialog);
  return e ? e->mu8_Category : -1;
}
int32_t DIAL_User0Get(Modifier* textList, const DialogValue* dialog) {
  const DialogEntry* e = EntryOf(textList, dialog);
  return e ? e->mu16_User0 : -1;
}
int32_t DIAL_User1Get(Modifier* textList, const DialogValue* dialog) {
  const DialogEntry* e = EntryOf(textList, dialog);
  return e ? e->mu16_User1 : -1;
}

void DIAL_SetNull(DialogValue* dialog) {
  if (dialog) dialog->m_FileKey = big::InvalidKey;
}
big::Key DIAL_TxdKeyGet(const DialogValue* dialog) { return dialog ? dialog->m_FileKey : big::InvalidKey; }
uint32_t DIAL_ItemKeyGet(const DialogValue* dialog) { return dialog ? dialog->mu32_Id : 0; }

void DIAL_RandomReset(script::Word context, const DialogValue* dialog) {
  DialogContext* c = ContextOf(context);
  if (c && c->mp_Owner && dialog) dialogs::RandomReset(c->mp_Owner, c, *dialog);
}

big::Key TXT_ItemKeyGet(const big::Key* text) { return text ? *text : big::InvalidKey; }
big::Key TXT_TxgKeyGet(const big::Key*) { return 0; }

const char16_t* TXT_cwstr(const big::Key* text) {
  const LocalisedTextSlot* slot = CurrentSlot(text, languages::GetTextLanguage());
  return slot ? slot->m_Text.c_str() : ui::kInvalidText;
}

int32_t DIAL_GetValidableList(script::Word context, int32_t category, DialogValue* out, int32_t max) {
  DialogContext* c = ContextOf(context);
  if (!c || !c->mp_Owner || max <= 0) return 0;
  const uint32_t room = ScriptElements(out, static_cast<uint32_t>(max), sizeof(DialogValue));
  return static_cast<int32_t>(dialogs::GetValidableList(c->mp_Owner, c, category, out, room));
}

void DIAL_Validate(script::Word context, const DialogValue* dialog) {
  DialogContext* c = ContextOf(context);
  if (c && c->mp_Owner && dialog) dialogs::Validate(c->mp_Owner, c, *dialog);
}

DialogValue DIAL_GetHelper(const DialogValue* dialog) {
  DialogContext* c = DialogEngine::Get().CreateContext(nullptr, nullptr, 0);
  DialogValue result{0, big::InvalidKey};
  if (!c || !c->mp_Owner || !dialog) return result;
  dialogs::Validate(c->mp_Owner, c, *dialog);
  DialogValue listed;
  if (dialogs::GetValidableList(c->mp_Owner, c, -1, &listed, 1) == 1) result = listed;
  return result;
}

DialogValue DIAL_GetByRank(Modifier* textList, int32_t rank) {
  const DialogFile* file = rank >= 0 ? dialogs::GetDialogFile(DialogsOf(textList), static_cast<uint32_t>(rank)) : nullptr;
  if (!file) return DialogValue{0, 0};
  return DialogValue{file->m_Entries.empty() ? 0 : file->m_Entries[0]->mu32_Id, file->GetKey()};
}

DialogValue DIAL_EntryGetByRank(Modifier* textList, int32_t rank, int32_t localKey, int32_t alternative) {
  DialogValue result{big::InvalidKey, big::InvalidKey};
  const DialogFile* file = rank >= 0 ? dialogs::GetDialogFile(DialogsOf(textList), static_cast<uint32_t>(rank)) : nullptr;
  if (!file || localKey == -1) return result;
  result.m_FileKey = file->GetKey();
  const DialogEntry* entry = file->FindEntryByLocalKey(static_cast<uint32_t>(localKey));
  if (!entry) return result;
  if (alternative == -1) {
    result.mu32_Id = entry->mu32_Id;
  } else if (static_cast<uint32_t>(alternative) < entry->m_Alternatives.mu8_Count) {
    const DialogEntry* chosen = entry->m_Alternatives.At(static_cast<uint32_t>(alternative));
    result.mu32_Id = chosen ? chosen->mu32_Id : 0xFFFFFFFFu;
  }
  return result;
}

Modifier* TXT_OwnerGet(const big::Key* text) {
  if (!LoadedText(text)) return nullptr;
  return static_cast<Modifier*>(loa::g_pInterface->GetObject(big::InvalidKey));
}
Modifier* TXT_TargetGet(const big::Key* text) { return TXT_OwnerGet(text); }

big::Key TXT_SoundGet(const big::Key* text) {
  return text ? ui::TextSoundKey(*text, languages::GetVoiceLanguage()) : big::InvalidKey;
}

// The world's text entries carry no priority, animation, facial, delay or
// subtitle values: every text answers as one that is not loaded.
int32_t TXT_PriorityGet(const big::Key*) { return 0; }
int32_t TXT_FacialGet(const big::Key*) { return 0; }
int32_t TXT_AnimGet(const big::Key*) { return 0; }
float TXT_DelayGet(const big::Key*) { return 0.0f; }
int32_t TXT_SubtitleGet(const big::Key*) { return 0; }

void TXT_SetNull(big::Key* text) {
  if (text) *text = big::InvalidKey;
}

int32_t DIAL_DialogsCountGet(Modifier* textList) {
  const DialogTextList* list = DialogsOf(textList);
  return list ? static_cast<int32_t>(list->m_Files.size()) : 0;
}

const char16_t* GetLocalizedText_wstr(Modifier* textList, int32_t rank, int32_t localKey) {
  const DialogValue dialog = DIAL_EntryGetByRank(textList, rank, localKey, -1);
  if (dialog.m_FileKey == big::InvalidKey || dialog.mu32_Id == 0xFFFFFFFFu) return ui::kInvalidDialog;
  big::Key texts[4] = {};
  if (dialogs::GetTextList(DialogsOf(textList), dialog.mu32_Id, texts) < 1) return ui::kNoTextFound;
  const LocalisedTextSlot* slot = CurrentSlot(&texts[0], languages::GetTextLanguage());
  return slot ? slot->m_Text.c_str() : ui::kNoLocalizedText;
}
