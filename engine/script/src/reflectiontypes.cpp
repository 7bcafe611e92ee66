/*
 * Describes a few script-facing structures to the reflection registry, so that they can be
 * created, destroyed and serialized by class id. Each RegisterClass pairs a member table built by
 * ReflMember with construct and destroy functions and passes them to ReflRegister. ai::Trigger
 * needs more than the others: a destroy function that releases its payload and buffer, and a
 * custom serializer for its operation value. RegisterScriptReflectionTypes is the entry point and
 * can be called again, since registered classes are skipped.
 */
#include "script/reflectiontypes.h"

#include <cstddef>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/text/hashname.h"
#include "storage/reflx/chunkstream.h"

namespace {

// Member type words: category 1, then the registry's element code and kind.
constexpr uint32_t kReflTypeInt32 = 1u << 21 | 0x406u;
constexpr uint32_t kReflTypeInt32Alt = 1u << 21 | 0x405u;
constexpr uint32_t kReflTypeKey = 1u << 21 | 0x427u;
constexpr uint32_t kReflTypeByteArray = 1u << 21 | 0x1402u;
constexpr uint32_t kReflStaticModule = 0xFFFFFFFFu;

// The name serves twice, as a 32-bit hash and as the readable name, so renaming a member here also
// changes its hash.
reflx::MemberDescriptor ReflMember(const char* name, uint32_t typeWord, size_t offset, size_t size) {
  reflx::MemberDescriptor m{};
  m.m_Hash = HashName(name, 32);
  m.m_TypeWord = typeWord;
  m.m_Offset = static_cast<uint32_t>(offset);
  m.m_ByteSize = static_cast<uint32_t>(size);
  m.m_ElementClass = 0;
  m.m_ObjectChunk = false;
  m.m_pNext = nullptr;
  // Only the byte array has elements of its own to measure; the plain 4-byte members leave this at
  // 0.
  m.m_ElementSize = typeWord == kReflTypeByteArray ? 1 : 0;
  m.m_pName = name;
  return m;
}

// ReflDestroyTrigger takes entry 4 for the file buffer, so a member added or moved before it must
// be matched there.
reflx::MemberDescriptor g_ReflTriggerMembers[] = {
    ReflMember("m_operationId", kReflTypeInt32, offsetof(ai::Trigger, m_operationId), 4),
    ReflMember("m_obj", kReflTypeKey, offsetof(ai::Trigger, m_obj), 4),
    ReflMember("m_classId", kReflTypeInt32, offsetof(ai::Trigger, m_classId), 4),
    ReflMember("m_paramId", kReflTypeInt32, offsetof(ai::Trigger, m_paramId), 4),
    ReflMember("m_fileBuffer", kReflTypeByteArray, offsetof(ai::Trigger, m_fileBuffer), sizeof(reflx::DynamicArray)),
};

template <class T>
void ReflConstruct(void* storage) {
  // The memory is supplied by the caller; this only runs the constructor in it, so a matching
  // destroy function must not free the object itself.
  new (storage) T();
}

void ReflDestroyTrigger(void* object) {
  auto* trigger = static_cast<ai::Trigger*>(object);
  // The payload goes through the class its parameter id names.
  if (trigger->mp_Payload != nullptr && trigger->m_paramId != -1) {
    // The payload's own destroy function has to run before its memory is freed. If the class is
    // not registered or has no such function, the memory is still freed.
    if (reflx::ClassRecord* c = reflx::FindRegisteredClass(static_cast<uint32_t>(trigger->m_paramId)))
      if (c->m_Destroy) c->m_Destroy(trigger->mp_Payload);
    mem::GetAllocator()->Free(trigger->mp_Payload);
  }
  trigger->mp_Payload = nullptr;
  reflx::ReleaseDynamicArray(trigger->m_fileBuffer, g_ReflTriggerMembers[4]);
  // Resetting the array along with the payload pointer leaves nothing in the trigger that refers
  // to released memory.
  trigger->m_fileBuffer = reflx::DynamicArray{nullptr, 0, 0};
}

void ReflDestroyNothing(void*) {}

// The callable's own chunk: its operation value, one 4-byte word.
constexpr uint32_t kReflCallableTypeWord = 0x400406u;

// Stores mu32_OperationValue in a chunk of its own, because the value is not in the trigger's
// member table. Read and Write must agree on the chunk hash and on the single 32-bit word inside.
class ReflCallableChunks final : public reflx::CustomSerializer {
 public:
  // Returns 1 only when the chunk was recognised and its value read. The value goes through a
  // local first, so a failed read leaves the trigger unchanged.
  int32_t Read(void* object, const reflx::CustomContext& context) override {
    if (context.m_TypeTag != reflx::kCustomReadTag || context.m_pData == nullptr) return 0;
    const auto* read = static_cast<const reflx::CustomReadData*>(context.m_pData);
    // Any other child is a member: it is left to the member readers.
    if (read->m_ChildHash != ai::Trigger::CallableChunkHash() || read->m_pReader == nullptr) return 0;
    uint32_t value = 0;
    if (!read->m_pReader->ReadU32(&value)) return 0;
    static_cast<ai::Trigger*>(object)->mu32_OperationValue = value;
    return 1;
  }
  void Write(const void* object, const reflx::CustomContext& context) override {
    if (context.m_TypeTag != reflx::kCustomWriteTag || context.m_pData == nullptr) return;
    // For writing, the context data is the address of a writer pointer, not the writer itself,
    // hence the extra dereference and the second null check.
    data::ChunkWriter* writer = *static_cast<data::ChunkWriter* const*>(context.m_pData);
    if (writer == nullptr) return;
    writer->OpenChunk(data::MakeChunkId(ai::Trigger::CallableChunkHash(), kReflCallableTypeWord));
    writer->WriteU32(static_cast<const ai::Trigger*>(object)->mu32_OperationValue);
    writer->CloseChunk();
  }
};
ReflCallableChunks g_ReflCallableChunks;

// Registers a class and its members once per registry.
void ReflRegister(uint32_t classId, const char* name, uint32_t size, uint32_t alignment, reflx::CreateFunction create,
                  reflx::DestroyFunction destroy, reflx::MemberDescriptor* members, size_t count,
                  reflx::CustomSerializer* custom = nullptr) {
  reflx::ClassRegistratorInterface* registry = reflx::g_pClassRegistrator.Get();
  // Without this check a repeated call would register the class and add its members a second time.
  // It also makes registration do nothing while no registry exists.
  if (registry == nullptr || registry->IsRegistered(classId)) return;
  registry->RegisterClass(kReflStaticModule, classId, name, size, alignment, create, destroy, custom);
  // The registry receives the addresses of the descriptors, which is why the tables are static
  // rather than local to the call.
  for (size_t i = 0; i < count; ++i) registry->AddMember(classId, &members[i]);
}

}  // namespace

namespace ai {

// Both reading and writing derive the chunk's hash from here, so changing the string would leave
// previously written chunks unrecognised.
uint32_t Trigger::CallableChunkHash() { return HashName("ai::Callable", 32); }

void Trigger::RegisterClass() {
  ReflRegister(kClassId, "ai::Trigger", sizeof(Trigger), alignof(Trigger), ReflConstruct<Trigger>, ReflDestroyTrigger,
               g_ReflTriggerMembers, sizeof(g_ReflTriggerMembers) / sizeof(g_ReflTriggerMembers[0]),
               &g_ReflCallableChunks);
}

void TextureRef::RegisterClass() {
  static reflx::MemberDescriptor members[] = {ReflMember("m_key", kReflTypeKey, offsetof(TextureRef, m_key), 4)};
  ReflRegister(kClassId, "ai::TextureRef", sizeof(TextureRef), 1, ReflConstruct<TextureRef>, ReflDestroyNothing,
               members, 1);
}

void MaterialRef::RegisterClass() {
  static reflx::MemberDescriptor members[] = {ReflMember("m_key", kReflTypeKey, offsetof(MaterialRef, m_key), 4)};
  ReflRegister(kClassId, "ai::MaterialRef", sizeof(MaterialRef), 1, ReflConstruct<MaterialRef>, ReflDestroyNothing,
               members, 1);
}

}  // namespace ai

namespace data {

void EnumRef::RegisterClass() {
  static reflx::MemberDescriptor members[] = {
      ReflMember("m_value", kReflTypeInt32Alt, offsetof(EnumRef, m_value), 4),
      ReflMember("m_enumKey", kReflTypeKey, offsetof(EnumRef, m_enumKey), 4),
  };
  ReflRegister(kClassId, "data::EnumRef", sizeof(EnumRef), 1, ReflConstruct<EnumRef>, ReflDestroyNothing, members, 2);
}

}  // namespace data

namespace script {

void RegisterScriptReflectionTypes() {
  ai::Trigger::RegisterClass();
  ai::TextureRef::RegisterClass();
  ai::MaterialRef::RegisterClass();
  data::EnumRef::RegisterClass();
}

}  // namespace script
