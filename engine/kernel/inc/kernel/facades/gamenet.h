#pragma once
// The network game components of this single-player game: every operation
// is a no operation or a constant, except the block release and the byte
// serializer of the private component.
#include <cstdint>

#include "kernel/com/registry.h"

namespace gamenet {

class Interface : public com::Component {
 public:
  virtual uint32_t Query(uint32_t operation) = 0;  // operations 3 to 36 but 13
  // Operation 13: frees the block (a reallocation to size 0).
  virtual void FreeBlock(void* block) = 0;
};

class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  uint32_t Query(uint32_t operation) override;
  void FreeBlock(void* block) override;
};

// The symmetric serializer: in mode 1 a value is copied from the caller
// into the buffer, otherwise from the buffer to the caller; the position
// advances by its size either way.
struct Serializer {
  uint8_t* mp_Buffer;
  uint32_t mu32_Position;
  uint32_t mu32_Mode;
};

class Private : public com::Component {
 public:
  // Operations 7 to 18: values of 1, 2, 4, 8, 12 and 16 bytes.
  virtual void Serialize1(Serializer* s, void* value) = 0;
  virtual void Serialize2(Serializer* s, void* value) = 0;
  virtual void Serialize4(Serializer* s, void* value) = 0;
  virtual void Serialize8(Serializer* s, void* value) = 0;
  virtual void Serialize12(Serializer* s, void* value) = 0;
  virtual void Serialize16(Serializer* s, void* value) = 0;
};

class PrivateImplementation final : public Private {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Private>(this, id); }
  void Serialize1(Serializer* s, void* value) override { Copy(s, value, 1); }
  void Serialize2(Serializer* s, void* value) override { Copy(s, value, 2); }
  void Serialize4(Serializer* s, void* value) override { Copy(s, value, 4); }
  void Serialize8(Serializer* s, void* value) override { Copy(s, value, 8); }
  void Serialize12(Serializer* s, void* value) override { Copy(s, value, 12); }
  void Serialize16(Serializer* s, void* value) override { Copy(s, value, 16); }

 private:
  static void Copy(Serializer* s, void* value, uint32_t size);
};

extern com::ClassDescriptor g_ImplementationDescriptor;
extern com::ClassDescriptor g_PrivateImplementationDescriptor;

}  // namespace gamenet
