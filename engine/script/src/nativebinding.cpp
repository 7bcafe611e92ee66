/*
 * Ties a script instance to a native object made by the compiled library that its model names.
 * Boot creates the object, Update and Call forward to it, and Unbind hands it back to the library
 * for destruction. A null mp_NativeObject means unbound: Update then does nothing and Call returns
 * -2.
 */
#include "script/nativebinding.h"

#include <cstring>
#include <new>
#include <string>

#include "kernel/mem/allocatorinterface.h"
#include "script/compiledlibrary.h"
#include "script/modifier_scr.h"
#include "script/nativecode.h"

ScriptNativeBinding* ScriptNativeBinding::Create(Modifier_SCR* instance) {
  void* block = mem::GetAllocator()->Alloc(sizeof(ScriptNativeBinding));
  if (block == nullptr) return nullptr;
  // The block comes from the engine's allocator, so Destroy runs the destructor by hand and frees
  // the block there; a plain delete would not match.
  auto* binding = new (block) ScriptNativeBinding;
  binding->mp_Instance = instance;
  return binding;
}

void ScriptNativeBinding::Destroy(ScriptNativeBinding* binding) {
  if (binding == nullptr) return;
  binding->Unbind();
  binding->~ScriptNativeBinding();
  mem::GetAllocator()->Free(binding);
}

// Binds the model's compiled library while native scripts are on; the
// native object comes from the model's second name.
void ScriptNativeBinding::Boot(Modifier_SCR* instance) {
  mp_Instance = instance;
  if (mp_NativeObject != nullptr || instance == nullptr || instance->mp_Model == nullptr) return;
  const script::Scr2Cpp* native = script::ScriptNative_Get();
  if (native == nullptr || !native->IsEnabled()) return;
  const AIModel* model = instance->mp_Model;
  // The length stops at kNameSize, so a name that fills its array without a terminator is still
  // read within bounds.
  const std::string library(model->mac_Name1, strnlen(model->mac_Name1, AIModel::kNameSize));
  const std::string modelName(model->mac_Name2, strnlen(model->mac_Name2, AIModel::kNameSize));
  if (library.empty()) return;
  script::AIDllRecord* record = script::AIDll_RegisterLibrary(library.c_str(), "COM_libraryBootFunction", false);
  if (record == nullptr || !script::AIDll_BindInstance(library.c_str(), instance)) return;
  script::CompiledLibrary* compiled = script::AIDll_GetLibrary(record);
  script::NativeScriptObject* object =
      compiled != nullptr ? compiled->CreateObject(modelName.c_str(), instance) : nullptr;
  if (object == nullptr) {
    script::AIDll_UnbindInstance(instance);
    return;
  }
  // The members are set only after success, so a failed Boot leaves the binding unbound, and
  // before OnBooted, so that Call already reaches the object from inside it.
  mp_Library = record;
  mp_BootEntry = compiled;
  mp_NativeObject = object;
  object->OnBooted();
}

void ScriptNativeBinding::Update(float step) {
  if (mp_NativeObject != nullptr) static_cast<script::NativeScriptObject*>(mp_NativeObject)->Update(step);
}

int32_t ScriptNativeBinding::Call(int32_t a, int32_t b) {
  return mp_NativeObject != nullptr ? static_cast<script::NativeScriptObject*>(mp_NativeObject)->Call(a, b) : -2;
}

void ScriptNativeBinding::Unbind() {
  if (mp_NativeObject != nullptr) {
    auto* compiled = static_cast<script::CompiledLibrary*>(mp_BootEntry);
    compiled->DestroyObject(static_cast<script::NativeScriptObject*>(mp_NativeObject));
    script::AIDll_UnbindInstance(mp_Instance);
  }
  mp_BootEntry = mp_Library = mp_NativeObject = nullptr;
}
