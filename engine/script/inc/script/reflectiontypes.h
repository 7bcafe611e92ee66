#pragma once
// The reflected classes of native script data: callable script values
// (ai::Trigger), resource references by key (ai::TextureRef,
// ai::MaterialRef) and references to an enumeration value (data::EnumRef).
// Sizes and member offsets are those of the structures below; only the
// class ids and member keys are fixed numbers.
#include <cstdint>

#include "kernel/big/key.h"
#include "storage/reflx/reflection.h"

namespace ai {

// A callable script value: an operation of a target found by its object
// key and class, with its arguments as a byte buffer.
struct Trigger {
  static constexpr uint32_t kClassId = 0x334E832Au;
  uint32_t mu32_Word0 = 0;  // the object's own first words
  uint32_t mu32_Word1 = 0;
  int32_t m_operationId = 0;
  big::Key m_obj = 0;
  int32_t m_classId = -1;
  int32_t m_paramId = -1;  // the reflected class of the payload, -1 for none
  reflx::DynamicArray m_fileBuffer{nullptr, 0, 0};
  void* mp_NativeHandler = nullptr;
  uint32_t mu32_TargetId = 0;
  uint32_t mu32_OperationValue = 0;
  void* mp_Payload = nullptr;  // an object of class m_paramId
  void* mp_Target = nullptr;   // the native modifier the operation runs on, once resolved

  static void RegisterClass();
  // The hash of the callable's own chunk (its operation value), which the
  // class reads and writes beside its members.
  static uint32_t CallableChunkHash();
};

struct TextureRef {
  static constexpr uint32_t kClassId = 0x852C984Eu;
  big::Key m_key = big::InvalidKey;
  static void RegisterClass();
};

struct MaterialRef {
  static constexpr uint32_t kClassId = 0x70CE4424u;
  big::Key m_key = big::InvalidKey;
  void* mp_Material = nullptr;  // resolved when loaded
  static void RegisterClass();
};

}  // namespace ai

namespace data {

struct EnumRef {
  static constexpr uint32_t kClassId = 0x6E64E0F4u;
  int32_t m_value = 0;
  big::Key m_enumKey = big::InvalidKey;
  static void RegisterClass();
};

}  // namespace data

namespace script {

// Registers the four classes with the bound class registry; a class that
// is already registered is left as it is. Nothing without a registry.
void RegisterScriptReflectionTypes();

}  // namespace script
