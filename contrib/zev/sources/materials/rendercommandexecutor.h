#pragma once
// The render thread's target for material changes: scripts and visual
// instances queue records addressed to the one executor, and the render
// thread applies them to the multi-materials it draws with when the frame's
// command lists run. Records whose objects go away are cancelled first.
#include <cstddef>
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/container/deferredcall.h"

class MultiMaterial;
class MaterialInstanceOwner;
namespace zev {
class RenderContext;
}

class RenderCommandExecutor final : public DeferredCallTarget {
 public:
  static constexpr uint8_t kClass = 1;
  enum Kind : uint32_t {
    kRefreshShadow = 0,
    kAttachInstance = 1,
    kReflectSource = 2,
    kInvalidate = 3,
    kSetFloat = 4,
    kSetVector2 = 5,
    kSetVector3 = 6,
    kSetInt = 7,
    kSetObject = 10,
    kAddProjection = 12,
    kMergeList = 13,
  };
  static constexpr uint32_t kProjectionBytes = 136;
  static constexpr uint32_t kObjectWords = 8;

  // Payloads: pointers are pointer-sized, every other word 32-bit.
  struct EntryPayload {
    MultiMaterial* entry;
  };
  struct AttachPayload {
    MultiMaterial* copy;
    uint32_t index;
    MaterialInstanceOwner* instance;
  };
  struct LayerPayload {
    MultiMaterial* entry;
    int32_t layer;
  };
  struct ParameterPayload {
    MultiMaterial* entry;
    int32_t layer;
    uint32_t id;
    float values[4];  // one for floats, two for vector 2, four for vector 3
  };
  struct IntPayload {
    MultiMaterial* entry;
    int32_t layer;
    uint32_t id;
    int32_t value;
  };
  struct ObjectPayload {
    MultiMaterial* entry;
    int32_t layer;
    uint32_t id;
    uint32_t words[kObjectWords];
  };
  struct ProjectionPayload {
    MultiMaterial* entry;
    int32_t layer;
    uint32_t spare;
    uint8_t descriptor[kProjectionBytes];
    uint32_t first, second;
  };
  struct MergePayload {
    MultiMaterial* entry;
    uint32_t spare;
    big::Key listKey;
    int32_t entryIndex;
  };

  // A record as queued: the header, then the payload at a 16-byte offset.
  template <class Payload>
  struct alignas(16) Record {
    DeferredCall header;
    Payload payload;
  };

  // The one executor every sender and filter compares against.
  static RenderCommandExecutor& Get();

  template <class Payload>
  static Record<Payload> Make(uint32_t kind, const Payload& payload) {
    static_assert(sizeof(Record<Payload>) <= 0xFFFF, "record sizes are 16-bit");
    Record<Payload> record{};
    record.header.m_Target = &Get();
    record.header.m_Operation = kind;
    record.header.m_Kind = kClass;
    record.header.m_ArgOffset = static_cast<uint8_t>(offsetof(Record<Payload>, payload));
    record.header.m_Size = static_cast<uint16_t>(sizeof(Record<Payload>));
    record.payload = payload;
    return record;
  }
  // Queues the record on the current command list of the context's
  // renderer; false without a context or lists.
  template <class Payload>
  static bool Post(zev::RenderContext* context, uint32_t kind, const Payload& payload) {
    const Record<Payload> record = Make(kind, payload);
    return Push(context, &record.header);
  }

  // 1 when the record was the executor's and ran.
  uint32_t Execute(DeferredCall* record) override;
  // A dropped attach record releases the copy it carries.
  void Discard(DeferredCall* record) override;

  // Cancels the pending attach records for the instance (their copies and
  // the copies' own records with them).
  static void CancelAttachCommands(const MaterialInstanceOwner* instance);
  // Cancels every pending record that names the multi-material.
  static void CancelParameterCommands(const MultiMaterial* entry);

 private:
  static bool Push(zev::RenderContext* context, const DeferredCall* record);
};
