#pragma once
// The binding of a script instance to its model's compiled native library.
#include <cstdint>

class Modifier_SCR;

// The native library object of an instance: the instance, the compiled
// library's object, its library record and the native object. While
// native scripts are on, Boot binds the model's compiled library (Update
// and Call then reach the native object); otherwise the native parts stay
// empty, Update does nothing and Call answers -2.
struct ScriptNativeBinding {
  Modifier_SCR* mp_Instance = nullptr;
  void* mp_BootEntry = nullptr;
  void* mp_Library = nullptr;
  void* mp_NativeObject = nullptr;

  static ScriptNativeBinding* Create(Modifier_SCR* instance);
  static void Destroy(ScriptNativeBinding* binding);
  void Boot(Modifier_SCR* instance);
  void Update(float step);
  int32_t Call(int32_t a, int32_t b);
  void Unbind();
};
