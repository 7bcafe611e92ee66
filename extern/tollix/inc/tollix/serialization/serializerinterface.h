#pragma once
// A data class is made persistent by one routine that drives a serializer:
// it names the next value with SetLabel, passes a reference to the value,
// and opens and closes nested groups. A writer turns the calls into text, a
// reader fills the referenced variables from a file, in the order written
// (labels are never used to look a value up):
//
//   void Settings::Serialize(SerializerInterface& s) {
//     s.SetLabel("Volume");  s.Serialize(m_Volume);
//     s.SetLabel("Axes");    s.SerializeArray(m_Axes, 3);
//     s.SetLabel("Pad");     s.BeginSubObject();  ...  s.EndSubObject();
//   }
#include <cstdint>

#include "tollix/string/str.h"

namespace Tollix {

class SerializerInterface {
 public:
  enum Direction : uint32_t { DIRECTION_READ = 0, DIRECTION_WRITE = 1 };

  SerializerInterface() = default;
  virtual ~SerializerInterface() = default;
  SerializerInterface(const SerializerInterface&) = delete;
  SerializerInterface& operator=(const SerializerInterface&) = delete;

  // Writer: creates the file and writes the header. Reader: loads and
  // checks the file.
  virtual bool Open(const char* /*fileName*/, uint32_t /*flags*/) { return false; }
  virtual void Close() {}

  // Strings. The forms with a buffer read into it (nbMaxElement characters
  // with the terminator); given a null buffer, a reader allocates one from
  // the serializer's allocator and returns it (free it with MemFree). A
  // writer returns the buffer it was given. The constant forms read a value
  // and discard it.
  virtual void Serialize(const WChar* text) = 0;
  virtual WChar* Serialize(WChar* buffer, uint32_t nbMaxElement) = 0;
  virtual void Serialize(const Char* text) = 0;
  virtual Char* Serialize(Char* buffer, uint32_t nbMaxElement) = 0;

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

  virtual void SerializeArray(bool* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(double* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(float* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(int64_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(uint64_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(int32_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(uint32_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(int16_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(uint16_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(int8_t* data, uint32_t nbElement) = 0;
  virtual void SerializeArray(uint8_t* data, uint32_t nbElement) = 0;
  virtual void SerializeBytes(uint8_t* data, uint32_t nbElement) = 0;

  // Names the next value or sub-object. A writer keeps the pointer, so the
  // text must live until the value is written (for a labelled XML
  // sub-object, until its EndSubObject).
  virtual void SetLabel(const WChar* label) = 0;
  virtual void SetLabel(const Char* label) = 0;

  virtual void BeginSubObject() {}
  virtual void EndSubObject() {}

  // The object table: a map from key to value owned by the serializer.
  virtual void SetObject(uint32_t key, uint32_t value) = 0;
  // 0 when absent.
  virtual uint32_t GetObject(uint32_t key) = 0;
  virtual bool HasObject(uint32_t key) = 0;
  // True when present; otherwise inserts the key (value 0 on a writer, the
  // key itself on a reader) and returns false.
  virtual bool RegisterObject(uint32_t key) = 0;
  virtual uint32_t GetAllocatorId() = 0;

  // For routines that branch: the direction, and the version of the file
  // (a writer's own version).
  virtual uint32_t GetDirection() const { return DIRECTION_READ; }
  bool IsWriting() const { return GetDirection() == DIRECTION_WRITE; }
  virtual uint8_t GetMajorVersion() const { return 0; }
  virtual uint32_t GetMinorVersion() const { return 0; }
};

}  // namespace Tollix
