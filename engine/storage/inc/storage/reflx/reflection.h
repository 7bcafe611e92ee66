#pragma once
// The reflection class registry and the identifiable services: the records
// of the engine's reflected classes (by 32-bit class hash) and the reading,
// writing and walking of their objects as chunk streams. A reader skips, by
// size, every class, parent part, member and array cell it does not know,
// and can record each skipped piece into an unrecognised-data stream.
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
inline constexpr uint32_t kScalarTypeCount = 256;
inline constexpr uint32_t kContainerKindCount = 7;

// Element type codes the chunk stream knows itself; the handlers of the
// shared-object and string codes belong to the subsystems that register
// them, but the dynamic array reader releases and constructs their
// elements.
inline constexpr uint32_t kTypeObject = 32;
inline constexpr uint32_t kTypeWords = 39;
inline constexpr uint32_t kTypeSharedObject = 40;
inline constexpr uint32_t kTypeString = 51;
inline constexpr uint32_t kTypeWideString = 52;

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

// An object shared by reference count (element type 40). The last release
// deletes it.
class SharedObject {
 public:
  virtual ~SharedObject() = default;
  uint32_t m_RefCount = 1;
};
// An element of type 40: the shared object and a word of its owner.
struct SharedRef {
  SharedObject* m_pObject;
  uint32_t m_Word;
};

struct MemberDescriptor {
  uint32_t m_Hash;
  uint32_t m_TypeWord;
  uint32_t m_Offset;        // in the object
  uint32_t m_ByteSize;      // of the member (a fixed array: all its cells)
  uint32_t m_ElementClass;  // class hash of object elements
  bool m_ObjectChunk;       // written as an object chunk
  MemberDescriptor* m_pNext;
  // Bytes per element for the type codes of other subsystems; 0 takes the
  // size the chunk stream knows for the code.
  uint32_t m_ElementSize = 0;
  const char* m_pName = nullptr;  // reported to visitors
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

// What a class's custom reader and writer are handed: the data, its size,
// a tag saying what it is, and a reserved word.
struct CustomContext {
  void* m_pData;
  uint32_t m_Size;
  uint32_t m_TypeTag;
  uint32_t m_Reserved;
};
inline constexpr uint32_t kCustomReadTag = 0xDE5E61A1u;   // data: CustomReadData
inline constexpr uint32_t kCustomWriteTag = 0x5E61A115u;  // data: the chunk writer pointer
struct CustomReadData {
  uint32_t m_ChildHash;
  data::ChunkReader* m_pReader;  // at the child's payload
};

// The custom part of a class's stream: chunks a class reads and writes
// itself besides its members.
class CustomSerializer {
 public:
  virtual ~CustomSerializer() = default;
  // Non-zero when the child was consumed.
  virtual int32_t Read(void* object, const CustomContext& context) = 0;
  // Writes the class's own chunks, after its parent parts.
  virtual void Write(const void* object, const CustomContext& context) = 0;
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
  CustomSerializer* m_pCustom = nullptr;
  const char* m_pName = nullptr;
};

// A position in the registry's records, made by Begin and End. Iterators
// live in the engine allocator: Clone makes one, Destroy frees one. They
// stay valid until a record is added or removed.
class ClassIterator {
 public:
  virtual ~ClassIterator() = default;
  virtual ClassIterator* Clone() const = 0;
  virtual void Destroy() = 0;
  virtual void Next() = 0;
  virtual ClassIterator& operator++() = 0;  // Next
  virtual bool Equals(const ClassIterator& other) const = 0;
  virtual uint32_t GetClassHash() const = 0;
  virtual ClassRecord* GetClass() const = 0;
};

using CreateFunction = void (*)(void* storage);
using DestroyFunction = void (*)(void* object);

class ClassRegistratorInterface : public com::Component {
 public:
  // Created empty when absent; the const forms too (a lookup leaves the
  // record that a later registration fills).
  virtual ClassRecord* GetClass(uint32_t classHash) = 0;
  virtual const ClassRecord* GetClass(uint32_t classHash) const = 0;
  virtual ClassRecord* FindClass(uint32_t classHash) = 0;
  virtual const ClassRecord* FindClass(uint32_t classHash) const = 0;
  virtual bool IsRegistered(uint32_t classHash) = 0;
  virtual ClassRecord* RegisterClass(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size,
                                     uint32_t alignment, CreateFunction create, DestroyFunction destroy,
                                     CustomSerializer* custom) = 0;
  virtual ClassRecord* RegisterClassEx(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size,
                                       uint32_t alignment, CreateFunction create, DestroyFunction destroy,
                                       CustomSerializer* custom, uint32_t extra) = 0;
  virtual void AddMethod(uint32_t classHash, MethodDescriptor* method) = 0;
  virtual bool IsA(uint32_t classHash, uint32_t parentHash) = 0;
  virtual MemberDescriptor* FindMember(const ClassRecord* record, uint32_t memberHash) = 0;
  virtual MemberDescriptor* FindMemberTyped(const ClassRecord* record, uint32_t memberHash, uint32_t typeWord) = 0;
  // The finds by class hash create the class's record when it is absent.
  virtual MemberDescriptor* FindMemberById(uint32_t classHash, uint32_t memberHash) = 0;
  virtual MemberDescriptor* FindMemberTypedById(uint32_t classHash, uint32_t memberHash, uint32_t typeWord) = 0;
  virtual MethodDescriptor* FindMethod(const ClassRecord* record, uint32_t nameHash) = 0;
  virtual MethodDescriptor* FindMethodByName(const ClassRecord* record, const char* name) = 0;
  virtual MethodDescriptor* FindMethodById(uint32_t classHash, uint32_t nameHash) = 0;
  virtual MethodDescriptor* FindMethodByNameById(uint32_t classHash, const char* name) = 0;
  virtual uint32_t GetClassCount() = 0;
  // Null when the engine allocator is out of memory.
  virtual ClassIterator* Begin() = 0;
  virtual ClassIterator* End() = 0;
  virtual void UnregisterModule(uint32_t moduleId) = 0;
  // Appends a member to a class's description (the descriptor is the
  // caller's and must outlive the registration).
  virtual void AddMember(uint32_t classHash, MemberDescriptor* member) = 0;
};

class ClassRegistrator final : public ClassRegistratorInterface {
 public:
  ~ClassRegistrator() override;
  uint32_t GetKind() const override { return 5; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ClassRegistratorInterface>(this, id); }

  ClassRecord* GetClass(uint32_t classHash) override;
  const ClassRecord* GetClass(uint32_t classHash) const override;
  ClassRecord* FindClass(uint32_t classHash) override;
  const ClassRecord* FindClass(uint32_t classHash) const override;
  bool IsRegistered(uint32_t classHash) override;
  ClassRecord* RegisterClass(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size, uint32_t alignment,
                             CreateFunction create, DestroyFunction destroy, CustomSerializer* custom) override;
  ClassRecord* RegisterClassEx(uint32_t moduleId, uint32_t classHash, const char* name, uint32_t size,
                               uint32_t alignment, CreateFunction create, DestroyFunction destroy,
                               CustomSerializer* custom, uint32_t extra) override;
  void AddMethod(uint32_t classHash, MethodDescriptor* method) override;
  bool IsA(uint32_t classHash, uint32_t parentHash) override;
  MemberDescriptor* FindMember(const ClassRecord* record, uint32_t memberHash) override;
  MemberDescriptor* FindMemberTyped(const ClassRecord* record, uint32_t memberHash, uint32_t typeWord) override;
  MemberDescriptor* FindMemberById(uint32_t classHash, uint32_t memberHash) override;
  MemberDescriptor* FindMemberTypedById(uint32_t classHash, uint32_t memberHash, uint32_t typeWord) override;
  MethodDescriptor* FindMethod(const ClassRecord* record, uint32_t nameHash) override;
  MethodDescriptor* FindMethodByName(const ClassRecord* record, const char* name) override;
  MethodDescriptor* FindMethodById(uint32_t classHash, uint32_t nameHash) override;
  MethodDescriptor* FindMethodByNameById(uint32_t classHash, const char* name) override;
  uint32_t GetClassCount() override { return static_cast<uint32_t>(m_Classes.size()); }
  ClassIterator* Begin() override;
  ClassIterator* End() override;
  void UnregisterModule(uint32_t moduleId) override;

  // Registration helpers: a parent part and members, appended in order.
  void AddParent(uint32_t classHash, uint32_t parentHash);
  void AddMember(uint32_t classHash, MemberDescriptor* member) override;

  using ClassMap = std::unordered_map<uint32_t, ClassRecord*>;

 private:
  ClassRecord* Lookup(uint32_t classHash) const;

  // Lookups of absent classes insert empty records, from const callers
  // too; the records themselves never move.
  mutable ClassMap m_Classes;
  std::unordered_map<uint32_t, std::vector<ParentEntry*>> m_OwnedParents;
  std::vector<ClassRecord*> m_Unregistered;
};

// What the element handlers are handed.
struct ReadContext {
  IdentifiableServicesInterface* m_pServices;
  data::ChunkReader* m_pReader;
  uint32_t m_Mask;
  data::ChunkWriter* m_pUnrecognised;  // may be null
};
struct WriteContext {
  IdentifiableServicesInterface* m_pServices;
  data::ChunkWriter* m_pWriter;
  uint32_t m_Mask;
};
struct VisitContext {
  IdentifiableServicesInterface* m_pServices;
  ObjectVisitor* m_pVisitor;
  uint32_t m_Mask;
};

// Receives the structure of an object walked by VisitObject.
class ObjectVisitor {
 public:
  virtual ~ObjectVisitor() = default;
  virtual void BeginObject(void* object, uint32_t classHash, uint32_t kind, uint32_t typeCode, const char* className) = 0;
  virtual void BeginMember(const char* name, uint32_t typeWord, void* address) = 0;
  virtual void EndMember() = 0;
  virtual void ArrayHeader(uint32_t dimensionCount, const uint32_t* dimensions) = 0;
  virtual void ExtraDescriptor(uint32_t extra) = 0;
  virtual void EndObject() = 0;
};

// The element handler tables of the chunk stream, filled with the built-in
// handlers at construction.
class IdentifiableServices final : public IdentifiableServicesInterface {
 public:
  IdentifiableServices();
  uint32_t GetKind() const override { return 5; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<IdentifiableServicesInterface>(this, id); }

  void RegisterScalarType(uint32_t typeCode, ScalarWriter writer, ScalarReader reader) override;
  void RegisterContainerKind(uint32_t kind, ContainerWriter writer, ContainerReader reader,
                             ContainerVisitor visitor) override;
  ScalarReader GetScalarReader(uint32_t typeCode) override;
  ScalarWriter GetScalarWriter(uint32_t typeCode) override;
  ContainerReader GetContainerReader(uint32_t kind) override;
  ContainerWriter GetContainerWriter(uint32_t kind) override;
  ContainerVisitor GetContainerVisitor(uint32_t kind) override;
  bool ReadObject(void* object, data::ChunkReader& reader, const data::ChunkHeader& header, uint32_t mask,
                  data::ChunkWriter* unrecognised) override;
  void WriteObject(const void* object, data::ChunkWriter& writer, uint32_t classHash, uint32_t kind,
                   uint32_t mask) override;
  void VisitObject(void* object, uint32_t classHash, uint32_t kind, ObjectVisitor* visitor, uint32_t mask) override;
  bool ReadReflection(void* owner, ResourceStream* stream, const expo::ChunkHeader& header, uint32_t mask,
                      uint32_t zero) override;

 private:
  // A member's value through the container handler of its kind, else the
  // scalar handler of its type code (one element).
  bool ReadMember(uint8_t* object, const MemberDescriptor& member, const ReadContext& context);
  bool ConvertScalar(uint8_t* object, const MemberDescriptor& member, uint32_t storedType, uint32_t payloadSize,
                     data::ChunkReader& reader);

  ScalarReader m_ScalarReaders[kScalarTypeCount] = {};
  ScalarWriter m_ScalarWriters[kScalarTypeCount] = {};
  ContainerReader m_ContainerReaders[kContainerKindCount] = {};
  ContainerWriter m_ContainerWriters[kContainerKindCount] = {};
  ContainerVisitor m_ContainerVisitors[kContainerKindCount] = {};
};

// Selection of a member by the caller's mask.
inline bool PassesMask(uint32_t typeWord, uint32_t mask) {
  const uint32_t categories = Categories(typeWord);
  return categories == 0 ? (mask & 1u) != 0 : (categories & mask) != 0;
}

// The registered class of a hash through the bound registrator; null when
// the class is not registered or no registrator is bound.
ClassRecord* FindRegisteredClass(uint32_t classHash);

// Records a skipped piece of the source stream (its position and size)
// into the unrecognised-data stream, when there is one.
void RecordUnrecognised(data::ChunkWriter* unrecognised, uint32_t hash, uint32_t typeWord, size_t pos, size_t size);

// Stored width of the built-in scalar codes; 0 for other codes.
uint32_t ScalarWidth(uint32_t code);
// Bytes per element of a member in memory; 0 when unknown.
uint32_t ElementSize(const MemberDescriptor& member);
// Releases `count` elements by the rules of their type (object elements
// through their class's destroy function, shared objects by reference,
// strings freed) and constructs fresh ones in zeroed storage.
void ReleaseElements(uint8_t* cells, uint32_t count, const MemberDescriptor& member);
void ConstructElements(uint8_t* cells, uint32_t count, const MemberDescriptor& member);
// Releases the elements of a dynamic array member and frees its storage.
void ReleaseDynamicArray(DynamicArray& array, const MemberDescriptor& member);

// The built-in handlers, set in the tables at construction.
void InstallBuiltInHandlers(IdentifiableServicesInterface& services);

extern com::ClassDescriptor g_ClassRegistratorDescriptor;
extern com::ClassDescriptor g_IdentifiableServicesDescriptor;
extern com::InterfacePointer<ClassRegistratorInterface> g_pClassRegistrator;

}  // namespace reflx
