#pragma once
// The reflection class registry and the identifiable services: the records
// of the engine's reflected classes (by 32-bit class hash) and the reading
// and writing of their objects as chunk streams. A reader skips, by size,
// every class, parent part, member and array cell it does not know, and can
// record each skipped piece into an unrecognised-data stream.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/storage.h"
#include "storage/reflx/chunkstream.h"

namespace reflx {

// Type word: bits 0-9 element type code, 10-19 kind, 20 unrecognised-data
// reference, 21-28 member category flags, 29-31 zero when written.
inline constexpr uint32_t kTypeCodeMask = 0x3FFu;
inline constexpr uint32_t kKindShift = 10;
inline constexpr uint32_t kUnrecognisedBit = 1u << 20;
inline constexpr uint32_t kCategoryShift = 21;
inline constexpr uint32_t kMatchMask = 0x1FFFFFu;  // type code, kind and bit 20
inline constexpr uint32_t kWrittenMask = 0x1FFFFFFFu;

enum Kind : uint32_t { kKindParent = 0, kKindSingle = 1, kKindFixedArray = 4, kKindDynamicArray = 5 };
inline constexpr uint32_t kTypeObject = 32;

inline constexpr uint32_t MakeTypeWord(uint32_t code, uint32_t kind, uint32_t categories = 0) {
  return code | kind << kKindShift | categories << kCategoryShift;
}
inline uint32_t TypeCode(uint32_t typeWord) { return typeWord & kTypeCodeMask; }
inline uint32_t KindOf(uint32_t typeWord) { return typeWord >> kKindShift & 0x3FFu; }
inline uint32_t Categories(uint32_t typeWord) { return typeWord >> kCategoryShift & 0xFFu; }

// In-memory form of a dynamic array member.
struct DynamicArray {
  void* m_pData;
  uint32_t m_Count;
  uint32_t m_Capacity;  // in elements
};

struct MemberDescriptor {
  uint32_t m_Hash;
  uint32_t m_TypeWord;
  uint32_t m_Offset;        // in the object
  uint32_t m_ByteSize;      // of the member (a fixed array: all its cells)
  uint32_t m_ElementClass;  // class hash of object elements
  bool m_ObjectChunk;       // written as an object chunk
  MemberDescriptor* m_pNext;
};

struct ClassRecord;
struct ParentEntry {
  ClassRecord* m_pParent;
  ParentEntry* m_pNext;
};

struct MethodDescriptor {
  uint32_t m_NameHash;
  MethodDescriptor* m_pNext;
};

struct ClassRecord {
  ParentEntry* m_pParents = nullptr;
  MemberDescriptor* m_pMembers = nullptr;
  uint32_t m_Extra = 0;
  void (*m_Create)(void* storage) = nullptr;
  void (*m_Destroy)(void* object) = nullptr;
  uint32_t m_ClassHash = 0xFFFFFFFFu;
  uint32_t m_Size = 0;
  uint32_t m_Alignment = 0;
  uint32_t m_ModuleId = 0xFFFFFFFFu;
  MethodDescriptor* m_pMethods = nullptr;
  uint32_t m_Custom = 0;
  const char* m_pName = nullptr;
};

class ClassRegistratorInterface : public com::Component {
 public:
  // Created empty when absent.
  virtual ClassRecord* GetClass(uint32_t classHash) = 0;
  virtual ClassRecord* FindClass(uint32_t classHash) = 0;
  virtual bool IsRegistered(uint32_t classHash) = 0;
  virtual ClassRecord* RegisterClass(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size,
                                     uint32_t alignment, void (*create)(void*), void (*destroy)(void*),
                                     uint32_t custom) = 0;
  virtual void AddMethod(uint32_t classHash, MethodDescriptor* method) = 0;
  virtual bool IsA(uint32_t classHash, uint32_t parentHash) = 0;
  virtual MemberDescriptor* FindMember(const ClassRecord* record, uint32_t memberHash) = 0;
  virtual MemberDescriptor* FindMemberTyped(const ClassRecord* record, uint32_t memberHash, uint32_t typeWord) = 0;
  virtual MethodDescriptor* FindMethod(const ClassRecord* record, uint32_t nameHash) = 0;
  virtual uint32_t GetClassCount() = 0;
  virtual void UnregisterModule(uint32_t moduleId) = 0;
};

class ClassRegistrator final : public ClassRegistratorInterface {
 public:
  ~ClassRegistrator() override;
  uint32_t GetKind() const override { return 5; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  ClassRecord* GetClass(uint32_t classHash) override;
  ClassRecord* FindClass(uint32_t classHash) override;
  bool IsRegistered(uint32_t classHash) override;
  ClassRecord* RegisterClass(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size, uint32_t alignment,
                             void (*create)(void*), void (*destroy)(void*), uint32_t custom) override;
  void AddMethod(uint32_t classHash, MethodDescriptor* method) override;
  bool IsA(uint32_t classHash, uint32_t parentHash) override;
  MemberDescriptor* FindMember(const ClassRecord* record, uint32_t memberHash) override;
  MemberDescriptor* FindMemberTyped(const ClassRecord* record, uint32_t memberHash, uint32_t typeWord) override;
  MethodDescriptor* FindMethod(const ClassRecord* record, uint32_t nameHash) override;
  uint32_t GetClassCount() override { return static_cast<uint32_t>(m_Classes.size()); }
  void UnregisterModule(uint32_t moduleId) override;

  // Registration helpers: a parent part and members, appended in order.
  void AddParent(uint32_t classHash, uint32_t parentHash);
  void AddMember(uint32_t classHash, MemberDescriptor* member);

 private:
  std::unordered_map<uint32_t, ClassRecord*> m_Classes;
  std::unordered_map<uint32_t, std::vector<ParentEntry*>> m_OwnedParents;
  std::vector<ClassRecord*> m_Unregistered;
};

// The element handlers of the chunk stream (the interface is the kernel's).
class IdentifiableServices final : public IdentifiableServicesInterface {
 public:
  uint32_t GetKind() const override { return 5; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  bool ReadReflection(void* owner, ResourceStream* stream, const expo::ChunkHeader& header, uint32_t mask,
                      uint32_t zero) override;

  // Reads the children of an object chunk whose header was read; false
  // when the stream is damaged (nothing is read past a chunk's end).
  bool ReadObject(void* object, data::ChunkReader& reader, const data::ChunkHeader& header, uint32_t mask,
                  data::ChunkWriter* unrecognised);
  void WriteObject(const void* object, data::ChunkWriter& writer, uint32_t classHash, uint32_t kind, uint32_t mask);

 private:
  bool ReadMember(uint8_t* object, const MemberDescriptor& member, data::ChunkReader& reader, uint32_t mask,
                  data::ChunkWriter* unrecognised);
  bool ReadElements(uint8_t* cells, uint32_t count, const MemberDescriptor& member, data::ChunkReader& reader,
                    uint32_t mask, data::ChunkWriter* unrecognised);
  void WriteElements(const uint8_t* cells, uint32_t count, const MemberDescriptor& member, data::ChunkWriter& writer,
                     uint32_t mask);
};

// Selection of a member by the caller's mask.
inline bool PassesMask(uint32_t typeWord, uint32_t mask) {
  const uint32_t categories = Categories(typeWord);
  return categories == 0 ? (mask & 1u) != 0 : (categories & mask) != 0;
}

// Element width of the built-in scalar codes; 0 for codes without one.
uint32_t ScalarWidth(uint32_t code);
// Destroys the elements of a dynamic array member and frees its storage.
void ReleaseDynamicArray(DynamicArray& array, const MemberDescriptor& member);

extern com::ClassDescriptor g_ClassRegistratorDescriptor;
extern com::ClassDescriptor g_IdentifiableServicesDescriptor;
extern com::InterfacePointer<ClassRegistratorInterface> g_pClassRegistrator;

}  // namespace reflx
