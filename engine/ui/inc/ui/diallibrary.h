#pragma once
// The DIAL_ and TXT_ script functions: dialog values {entry id; file key},
// text values (a text resource key), dialog contexts held by scripts as
// words, and the texts of text records. Nothing fails visibly: a missing
// entry or text gives -1, 0, a null value or one of the wide texts below.
#include <cstdint>

#include "kernel/big/key.h"
#include "script/scriptword.h"
#include "ui/dialogengine.h"

class Modifier;

namespace ui {
inline constexpr char16_t kInvalidText[] = u"INVALID TEXT";
inline constexpr char16_t kInvalidDialog[] = u"INVALID DIALOG";
inline constexpr char16_t kNoTextFound[] = u"NO TEXT FOUND";
inline constexpr char16_t kNoLocalizedText[] = u"NO LOCALIZED TEXT";

// Registers the two value types and every function under the owner (the
// text-list modifier kind).
void RegisterDialogLibrary(uint32_t owner);

// The key of a loaded text's sound in a language (the key the preloader
// holds the sound under); the invalid key when the text is not loaded or
// the language has no sound.
big::Key TextSoundKey(big::Key text, int32_t language);
}  // namespace ui

big::Key TXT_Construct(big::Key key);
int32_t TXT_IsNull(const big::Key* text);
script::Word DIAL_CreateCtxt(Modifier* textList);
int32_t DIAL_DestroyCtxt(script::Word context);
int32_t TXT_StrLenGet(const big::Key* text);
// keys: the script's array of file keys; only what lies in the script's
// memory is read.
script::Word DIAL_CreateCtxtFromDialogs(Modifier* textList, const big::Key* keys, int32_t count);
// Writes at most four texts into the script's array (never past the
// script's memory); the result is the number of texts.
int32_t DIAL_TextListGet(Modifier* textList, const DialogValue* dialog, big::Key* texts);
DialogValue DIAL_Construct(big::Key fileKey, uint32_t entryId);
int32_t DIAL_IsNull(const DialogValue* dialog);
int32_t DIAL_CategoryGet(Modifier* textList, const DialogValue* dialog);
int32_t DIAL_User0Get(Modifier* textList, const DialogValue* dialog);
int32_t DIAL_User1Get(Modifier* textList, const DialogValue* dialog);
void DIAL_SetNull(DialogValue* dialog);
big::Key DIAL_TxdKeyGet(const DialogValue* dialog);
uint32_t DIAL_ItemKeyGet(const DialogValue* dialog);
void DIAL_RandomReset(script::Word context, const DialogValue* dialog);
big::Key TXT_ItemKeyGet(const big::Key* text);
big::Key TXT_TxgKeyGet(const big::Key* text);
const char16_t* TXT_cwstr(const big::Key* text);
// Writes at most max values, never past the script's memory.
int32_t DIAL_GetValidableList(script::Word context, int32_t category, DialogValue* out, int32_t max);
void DIAL_Validate(script::Word context, const DialogValue* dialog);
DialogValue DIAL_GetHelper(const DialogValue* dialog);
DialogValue DIAL_GetByRank(Modifier* textList, int32_t rank);
DialogValue DIAL_EntryGetByRank(Modifier* textList, int32_t rank, int32_t localKey, int32_t alternative);
Modifier* TXT_OwnerGet(const big::Key* text);
Modifier* TXT_TargetGet(const big::Key* text);
big::Key TXT_SoundGet(const big::Key* text);
int32_t TXT_PriorityGet(const big::Key* text);
int32_t TXT_FacialGet(const big::Key* text);
int32_t TXT_AnimGet(const big::Key* text);
float TXT_DelayGet(const big::Key* text);
int32_t TXT_SubtitleGet(const big::Key* text);
void TXT_SetNull(big::Key* text);
int32_t DIAL_DialogsCountGet(Modifier* textList);
const char16_t* GetLocalizedText_wstr(Modifier* textList, int32_t rank, int32_t localKey);
