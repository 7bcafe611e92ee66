#pragma once
// Reads physics data: a flat run of tagged chunks {u32 tag = 0xECD70000 |
// key, u32 size including the 8-byte header, payload}, little-endian. Object
// read routines find their chunks by key, read fields at the cursor, and link
// objects by typed references that are resolved at once or after the whole
// blob has been read.
#include <cstdint>
#include <type_traits>

#include "runtime/motiondatakeys.h"
#include "runtime/motionobject.h"
#include "runtime/physicsarray.h"

namespace motion {

class MotionDataReader {
 public:
  MotionDataReader() = default;
  MotionDataReader(const void* data, uint32_t size) { Open(data, size); }
  ~MotionDataReader();
  MotionDataReader(const MotionDataReader&) = delete;
  MotionDataReader& operator=(const MotionDataReader&) = delete;

  void Open(const void* data, uint32_t size);
  // Resolves what can still be resolved, then forgets the blob, the object
  // table and the fix-ups.
  void Close();

  // Searches at most maxChunks chunks from the scan position. On success the
  // cursor is at the chunk's payload and the scan position after the chunk.
  bool FindChunk(uint16_t key, uint32_t minimumPayload, uint32_t maxChunks, bool required);
  // The same with the key's fixed rule (minimum, window, required).
  bool FindChunk(uint16_t key);
  // A chunk that holds count records of elementSize bytes (plus fixed
  // bytes before them). A size that does not fit in 32 bits is treated as
  // a chunk too short for it: the error flag is set.
  bool FindCountedChunk(uint16_t key, uint32_t count, uint32_t elementSize, uint32_t fixedBytes, uint32_t maxChunks,
                        bool required);
  // A chunk whose payload is exactly one NUL-terminated string.
  bool FindStringChunk(uint16_t key, uint32_t maxChunks, bool required);

  // Appends the object to the object table; its index is its position.
  template <typename T>
  void RegisterObject(T* object, uint16_t typeId) {
    MotionObject* shared = nullptr;
    if constexpr (std::is_base_of_v<MotionObject, T>) shared = object;
    AddObject(static_cast<void*>(object), shared, typeId);
  }

  // Reads one reference at the cursor into the pointer slot at slotAddress.
  // False on a wrong tag or type; the slot is then untouched.
  bool ReadObjectRef(void* slotAddress, uint16_t expectedType);
  // The same for a slot that holds a reference on a shared object: resolving
  // adds one reference. There is no null index here.
  bool ReadObjectRefAddRef(void* slotAddress, uint16_t expectedType);
  // True when every queued reference was resolved; unresolved slots hold null.
  bool ResolveFixUps();
  // Drops the object table and the pending references without resolving
  // them: for a load that is about to destroy what it read.
  void ForgetObjects();

  // Field reads at the cursor. A read past the end of the current chunk
  // sets the error flag and yields 0.
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  uint64_t ReadU64();
  int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
  float ReadF32();
  bool ReadBool() { return ReadU8() != 0; }
  bool ReadBytes(void* target, uint32_t size);
  const char* Cursor() const { return reinterpret_cast<const char*>(m_cursor); }
  // Bytes left between the cursor and the end of the current chunk.
  uint32_t RemainingInChunk() const;
  // Bytes of the blob from the scan position to its end: an upper bound for
  // whatever the data still describes.
  uint32_t RemainingInBlob() const;

  bool HasError() const { return m_error; }
  void SetError() { m_error = true; }
  bool IsOpen() const { return m_base != nullptr; }
  uint32_t ObjectCount() const { return m_objects.count; }
  void* ObjectAt(uint32_t i) const { return m_objects.data[i].object; }
  uint32_t FixUpCount() const { return m_fixUps.count; }

 private:
  struct ObjectEntry {
    void* object;
    MotionObject* shared;  // set when the object is reference-counted
    uint32_t typeId;
  };
  struct FixUp {
    void* slotAddress;
    uint32_t index;
    uint32_t typeId;
    uint8_t addReference;
  };

  void AddObject(void* object, MotionObject* shared, uint16_t typeId);
  bool ReadRef(void* slotAddress, uint16_t expectedType, bool addReference);
  bool Take(void* target, uint32_t size);
  // Returns the chunk start matching the key, or null.
  const unsigned char* Search(uint16_t key, uint32_t maxChunks, bool required, uint32_t* chunkSize);

  const unsigned char* m_base = nullptr;
  uint32_t m_size = 0;
  const unsigned char* m_cursor = nullptr;
  const unsigned char* m_scan = nullptr;
  const unsigned char* m_chunkEnd = nullptr;
  bool m_error = false;
  PhysicsArray<ObjectEntry> m_objects;
  PhysicsArray<FixUp> m_fixUps;
};

// Reads count references of one type at the cursor into list, whose
// capacity is raised to count when smaller (the caller has checked count
// against the chunk first). False, with the error flag set, when the list
// cannot grow; a reference that cannot be read sets the flag and leaves
// its entry null.
template <typename List>
bool ReadReferencesInto(MotionDataReader& reader, uint32_t count, uint16_t type, List& list) {
  if (count > list.capacity) list.SetCapacity(count);
  if (count > list.capacity) {
    reader.SetError();
    return false;
  }
  list.count = count;
  for (uint32_t i = 0; i < count; ++i) {
    list[i] = nullptr;
    if (!reader.ReadObjectRef(&list[i], type)) reader.SetError();
  }
  return true;
}

// The same for a chunk that holds those references (8 bytes each) and is
// looked for among the next three chunks.
template <typename List>
bool ReadReferenceChunk(MotionDataReader& reader, uint16_t key, uint32_t count, uint16_t type, bool required,
                        List& list) {
  if (!reader.FindCountedChunk(key, count, kObjectRefSize, 0, 3, required)) return false;
  return ReadReferencesInto(reader, count, type, list);
}

// Opens a reader on the blob, lets the object read itself and closes the
// reader; true when no error was flagged during the read.
template <typename T>
bool ReadObjectFromData(T& object, const void* data, uint32_t size) {
  MotionDataReader reader(data, size);
  object.Read(reader);
  const bool ok = !reader.HasError();
  reader.Close();
  return ok;
}

}  // namespace motion
