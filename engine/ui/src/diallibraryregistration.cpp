// Registration of the DIAL_ and TXT_ functions in the script function
// registry, with the wrappers that move their arguments and results
// between the script stacks and the native entries.
#include <cstdint>

#include "kernel/mem/allocatorinterface.h"
#include "scriptlib/librarycall.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/stackargs.h"
#include "ui/diallibrary.h"

namespace {

// The wide texts scripts read live in engine memory, so that they have
// words of the address window; one copy per text for the whole run.
const char16_t* ScriptVisible(const char16_t* text) {
  static const char16_t* s_Copies[4] = {};
  static const char16_t* const kTexts[4] = {ui::kInvalidText, ui::kInvalidDialog, ui::kNoTextFound,
                                            ui::kNoLocalizedText};
  for (int i = 0; i < 4; ++i) {
    if (text != kTexts[i]) continue;
    if (!s_Copies[i]) {
      size_t n = 0;
      while (text[n]) ++n;
      auto* copy = static_cast<char16_t*>(mem::GetAllocator()->Alloc((n + 1) * sizeof(char16_t)));
      if (!copy) return text;
      for (size_t k = 0; k <= n; ++k) copy[k] = text[k];
      s_Copies[i] = copy;
    }
    return s_Copies[i];
  }
  return text;
}

template <class T>
bool DialPop(T* value) {
  return scriptlib::PopArg(value);
}
template <>
bool DialPop(Modifier** value) {
  *value = SCR_PopModifier();
  return true;
}
// Values passed by reference: the variable must lie in script memory.
template <>
bool DialPop(DialogValue** value) {
  *value = static_cast<DialogValue*>(scriptlib::PopWritable(sizeof(DialogValue)));
  return *value != nullptr;
}
template <>
bool DialPop(const DialogValue** value) {
  return DialPop(const_cast<DialogValue**>(value));
}
template <>
bool DialPop(big::Key** value) {
  *value = static_cast<big::Key*>(scriptlib::PopWritable(sizeof(big::Key)));
  return *value != nullptr;
}
template <>
bool DialPop(const big::Key** value) {
  return DialPop(const_cast<big::Key**>(value));
}

template <class T>
bool DialPush(const T& value) {
  return scriptlib::PushResult(value);
}
template <>
bool DialPush(Modifier* const& value) {
  return scriptlib::PushResult(script::ToWord(value));
}
template <>
bool DialPush(const char16_t* const& value) {
  return scriptlib::PushResult(script::ToWord(ScriptVisible(value)));
}

struct DialCodec {
  template <class T>
  static bool Pop(T* value) {
    return DialPop(value);
  }
  template <class T>
  static bool Push(const T& value) {
    return DialPush(value);
  }
};

// A value of the type, pushed from the code cells that follow.
template <uint32_t Size, uint32_t Cells>
AIResult DialPushConstant(AICell* instruction) {
  if (!AIStack::PushReference(instruction + 1, Size)) return kAIExitAbort;
  return AINext(instruction, Cells);
}

struct DialRow {
  uint32_t number;
  const char* name;
  void* native;
  AIHandler wrapper;
  uint32_t kind;
  uint32_t size;
};

template <auto F, bool Receiver = false>
DialRow DialFunction(uint32_t number, const char* name) {
  return {number, name, reinterpret_cast<void*>(F), &scriptlib::LibraryCall<F, Receiver ? scriptlib::InstanceUse::kReceiver : scriptlib::InstanceUse::kNone, DialCodec>::Run, kAIKindLibraryFunction, 0};
}

const DialRow kDialRows[] = {
    {0x01, "TYPE_text", nullptr, &DialPushConstant<4, 2>, kAIKindValueType, 4},
    {0x02, "TYPE_dialog", nullptr, &DialPushConstant<8, 3>, kAIKindValueType, 8},
    DialFunction<TXT_Construct>(0x65, "TXT_Construct"),
    DialFunction<TXT_IsNull>(0x66, "TXT_IsNull"),
    DialFunction<DIAL_CreateCtxt>(0x6B, "DIAL_CreateCtxt"),
    DialFunction<DIAL_DestroyCtxt>(0x6C, "DIAL_DestroyCtxt"),
    DialFunction<TXT_StrLenGet>(0x6D, "TXT_StrLenGet"),
    DialFunction<DIAL_CreateCtxtFromDialogs>(0x6E, "DIAL_CreateCtxtFromDialogs"),
    DialFunction<DIAL_TextListGet, true>(0x6F, "DIAL_TextListGet"),
    DialFunction<DIAL_Construct>(0x70, "DIAL_Construct"),
    DialFunction<DIAL_IsNull>(0x71, "DIAL_IsNull"),
    DialFunction<DIAL_CategoryGet, true>(0x72, "DIAL_CategoryGet"),
    DialFunction<DIAL_User0Get, true>(0x73, "DIAL_User0Get"),
    DialFunction<DIAL_User1Get, true>(0x74, "DIAL_User1Get"),
    DialFunction<DIAL_SetNull>(0x75, "DIAL_SetNull"),
    DialFunction<DIAL_TxdKeyGet>(0x76, "DIAL_TxdKeyGet"),
    DialFunction<DIAL_ItemKeyGet>(0x77, "DIAL_ItemKeyGet"),
    DialFunction<DIAL_RandomReset>(0x78, "DIAL_RandomReset"),
    DialFunction<TXT_ItemKeyGet>(0x79, "TXT_ItemKeyGet"),
    DialFunction<TXT_TxgKeyGet>(0x7A, "TXT_TxgKeyGet"),
    DialFunction<TXT_cwstr>(0x7B, "TXT_cwstr"),
    DialFunction<DIAL_GetValidableList>(0x96, "DIAL_GetValidableList"),
    DialFunction<DIAL_Validate>(0x97, "DIAL_Validate"),
    DialFunction<DIAL_GetHelper>(0x98, "DIAL_GetHelper"),
    DialFunction<DIAL_GetByRank, true>(0x99, "DIAL_GetByRank"),
    DialFunction<DIAL_EntryGetByRank, true>(0x9A, "DIAL_EntryGetByRank"),
    DialFunction<TXT_OwnerGet>(0xC8, "TXT_OwnerGet"),
    DialFunction<TXT_TargetGet>(0xC9, "TXT_TargetGet"),
    DialFunction<TXT_PriorityGet>(0xCA, "TXT_PriorityGet"),
    DialFunction<TXT_FacialGet>(0xCB, "TXT_FacialGet"),
    DialFunction<TXT_AnimGet>(0xCC, "TXT_AnimGet"),
    DialFunction<TXT_SoundGet>(0xCD, "TXT_SoundGet"),
    DialFunction<TXT_SetNull>(0xCE, "TXT_SetNull"),
    DialFunction<TXT_DelayGet>(0xCF, "TXT_DelayGet"),
    DialFunction<TXT_SubtitleGet>(0xD0, "TXT_SubtitleGet"),
    DialFunction<DIAL_DialogsCountGet, true>(0xD1, "DIAL_DialogsCountGet"),
    DialFunction<GetLocalizedText_wstr, true>(0xD2, "GetLocalizedText_wstr"),
};

}  // namespace

namespace ui {

void RegisterDialogLibrary(uint32_t owner) {
  for (const DialRow& row : kDialRows) {
    scriptlib::RegisterLibraryFunction(row.number, row.name, row.native, row.wrapper, owner, row.kind, row.size);
  }
}

}  // namespace ui
