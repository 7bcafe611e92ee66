#pragma once
// Stand-ins for the core-library services that the navigation-mesh library
// calls and that the core library does not offer yet. Each names the service
// it stands for; when that service lands, its callers switch to it and the
// stand-in goes.
#include <cstddef>
#include <cstdint>

namespace Sextan::CoreServices {

// Stand for the engine allocator's global entry points mem::AllocAligned,
// mem::FreeAligned and mem::ReallocAligned. Until they exist, blocks come from
// the core library's default allocator (Tollix::MemAlloc and friends), which
// lies in the engine's address window too. Size 0 gives null.
void* AllocAligned(size_t size, size_t alignment);
void FreeAligned(void* block);
void* ReallocAligned(void* block, size_t size, size_t alignment);

// Stands for the core library's abstract serialiser (SerializerInterface):
// one operation per scalar type, arrays, labels and sub-objects, a direction
// word (1 writing, 0 reading) and the record version set by the caller. The
// operations keep the interface's names and order; the library uses only
// these.
class Serializer {
 public:
  explicit Serializer(uint32_t direction) : m_Direction(direction) {}
  virtual ~Serializer() = default;

  bool IsWriting() const { return m_Direction == 1; }
  // True once a reader ran out of data or met a value it could not take;
  // every value read after that is zero. Record readers check it so that a
  // count read from a damaged file cannot make them read or allocate on and
  // on. Serialisers that cannot fail keep the default.
  virtual bool HasFailed() const { return false; }

  virtual bool Open(const char* /*name*/, uint32_t /*flags*/) { return false; }
  virtual void Close() {}

  virtual void Serialize(bool& value) = 0;
  virtual void Serialize(double& value) = 0;
  virtual void Serialize(float& value) = 0;
  virtual void Serialize(int64_t& value) = 0;
  virtual void Serialize(uint64_t& value) = 0;
  virtual void Serialize(int32_t& value) = 0;
  virtual void Serialize(uint32_t& value) = 0;
  virtual void Serialize(int16_t& value) = 0;
  virtual void Serialize(uint16_t& value) = 0;
  virtual void Serialize(int8_t& value) = 0;
  virtual void Serialize(uint8_t& value) = 0;

  virtual void SerializeArray(bool* data, uint32_t count) = 0;
  virtual void SerializeArray(double* data, uint32_t count) = 0;
  virtual void SerializeArray(float* data, uint32_t count) = 0;
  virtual void SerializeArray(int64_t* data, uint32_t count) = 0;
  virtual void SerializeArray(uint64_t* data, uint32_t count) = 0;
  virtual void SerializeArray(int32_t* data, uint32_t count) = 0;
  virtual void SerializeArray(uint32_t* data, uint32_t count) = 0;
  virtual void SerializeArray(int16_t* data, uint32_t count) = 0;
  virtual void SerializeArray(uint16_t* data, uint32_t count) = 0;
  virtual void SerializeArray(int8_t* data, uint32_t count) = 0;
  virtual void SerializeArray(uint8_t* data, uint32_t count) = 0;
  virtual void SerializeBytes(uint8_t* data, uint32_t count) = 0;

  // Names the next value (text forms use it as the element name).
  virtual void SetLabel(const char* label) = 0;
  virtual void BeginSubObject() = 0;
  virtual void EndSubObject() = 0;

  virtual void SetObject(uint32_t key, uint32_t value) = 0;
  virtual uint32_t GetObject(uint32_t key) = 0;
  virtual bool HasObject(uint32_t key) = 0;
  virtual void RegisterObject(uint32_t key) = 0;
  virtual uint32_t GetAllocatorId() = 0;

  uint32_t m_Direction;  // 1 writing, 0 reading
  uint32_t m_Version = 0;
};

}  // namespace Sextan::CoreServices
