/*
 * Applies queued material changes to multi-materials and withdraws queued records whose objects
 * are going away. Push hands a finished record to the context's command sink; Execute later
 * switches on the operation, checks that the payload fits and calls the multi-material, its layers
 * or the instance. The two Cancel functions walk the deferred queues with a filter, while Discard
 * handles a record that is dropped without running. An attach record owns the copy it carries
 * until the instance takes it, so running, cancelling and discarding all clear that pointer before
 * passing the copy on or releasing it.
 */
#include "materials/rendercommandexecutor.h"

#include <cstring>
#include <vector>

#include "core/base/rendercontext.h"
#include "kernel/big/preloader.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"

namespace {

RenderCommandExecutor g_executor;

// Null when the record is too short for the payload type asked for: at offset 32 a 16-byte payload
// needs a record size of at least 48. The result points into the record itself, so clearing a
// field through it changes the queued record.
template <class Payload>
Payload* PayloadOf(DeferredCall* record) {
  if (record->m_ArgOffset + sizeof(Payload) > record->m_Size) return nullptr;
  return reinterpret_cast<Payload*>(reinterpret_cast<uint8_t*>(record) + record->m_ArgOffset);
}

MultiMaterial* FirstWord(DeferredCall* record) {
  auto* payload = PayloadOf<RenderCommandExecutor::EntryPayload>(record);
  return payload ? payload->entry : nullptr;
}

// Operation numbers have a meaning only for this target and class, so both are checked before a
// payload is cast.
bool IsExecutorRecord(const DeferredCall* record) {
  return record->m_Target == &RenderCommandExecutor::Get() && record->m_Kind == RenderCommandExecutor::kClass;
}

// Every kind whose first word is the multi-material it changes.
bool NamesEntry(uint32_t kind) {
  // kAttachInstance is left out because its first word is the carried copy, and AttachFilter
  // matches it by instance instead. A new kind that starts with an entry pointer must be added
  // here, or CancelParameterCommands will pass over it.
  switch (kind) {
    case RenderCommandExecutor::kRefreshShadow:
    case RenderCommandExecutor::kReflectSource:
    case RenderCommandExecutor::kInvalidate:
    case RenderCommandExecutor::kSetFloat:
    case RenderCommandExecutor::kSetVector2:
    case RenderCommandExecutor::kSetVector3:
    case RenderCommandExecutor::kSetInt:
    case RenderCommandExecutor::kSetObject:
    case RenderCommandExecutor::kAddProjection:
    case RenderCommandExecutor::kMergeList:
      return true;
    default:
      return false;
  }
}

class EntryFilter final : public DeferredCallVisitor {
 public:
  bool Visit(DeferredCall* record, void* argument) override {
    return IsExecutorRecord(record) && NamesEntry(record->m_Operation) && FirstWord(record) == argument;
  }
};

// Detaches the copy an attach record carries and releases it.
void DropCarriedCopy(RenderCommandExecutor::AttachPayload* payload) {
  MultiMaterial* copy = payload->copy;
  payload->copy = nullptr;
  if (!copy) return;
  copy->linked = nullptr;  // the source entry is not the record's
  MultiMaterial::Release(copy);
}

// Takes the copies out of the attach records it strikes; they are released
// after the walk, so no queue is walked while another is held.
class AttachFilter final : public DeferredCallVisitor {
 public:
  bool Visit(DeferredCall* record, void* argument) override {
    if (record->m_Target != &RenderCommandExecutor::Get() ||
        record->m_Operation != RenderCommandExecutor::kAttachInstance)
      return false;
    auto* payload = PayloadOf<RenderCommandExecutor::AttachPayload>(record);
    if (!payload || payload->instance != argument) return false;
    if (MultiMaterial* copy = payload->copy) {
      // With the pointer cleared, a Discard of this same record finds no copy to release a second
      // time.
      payload->copy = nullptr;
      copy->linked = nullptr;  // the source entry is not the record's
      m_Copies.push_back(copy);
    }
    return true;
  }
  // Releasing a copy cancels the records that name it.
  void ReleaseCopies() {
    for (MultiMaterial* copy : m_Copies) {
      RenderCommandExecutor::CancelParameterCommands(copy);
      MultiMaterial::Release(copy);
    }
    m_Copies.clear();
  }

 private:
  std::vector<MultiMaterial*> m_Copies;
};

void InvalidateLayer(MultiMaterial* entry, int32_t layer) {
  if (!entry->layerCount) return;
  if (layer == -1) {
    for (uint32_t i = 0; i < entry->layerCount; ++i)
      if (entry->layers[i]) entry->layers[i]->InvalidatePrograms();
    return;
  }
  // Clamped like every other single-layer record.
  const uint32_t last = entry->layerCount - 1u;
  // The unsigned cast sends negative values other than -1 to the last layer too: with 3 layers, 7
  // gives index 2 and so does -2, which becomes 4294967294.
  const uint32_t index = static_cast<uint32_t>(layer) < last ? static_cast<uint32_t>(layer) : last;
  if (entry->layers[index]) entry->layers[index]->InvalidatePrograms();
}

void MergeList(const RenderCommandExecutor::MergePayload& payload) {
  // The list is looked up by key when the record runs, not when it is queued. If it is not found
  // no layers are added, yet the flags and the owner are still brought up to date.
  auto* list = loa::g_pInterface ? static_cast<MaterialList*>(loa::g_pInterface->GetObject(payload.listKey)) : nullptr;
  MultiMaterial* entry = payload.entry;
  if (!entry) return;
  if (list) list->AppendLayerCopies(entry, payload.entryIndex);
  entry->ComputeFlags();
  if (entry->owner) {
    entry->owner->UpdateRenderFlags();
    entry->owner->ClearMaterialLinks();
  }
}

}  // namespace

RenderCommandExecutor& RenderCommandExecutor::Get() { return g_executor; }

bool RenderCommandExecutor::Push(zev::RenderContext* context, const DeferredCall* record) {
  zev::CommandSink* commands = context ? context->GetCommands() : nullptr;
  return commands && commands->PushCommand(record);
}

// Returns 0 for a foreign class, an unknown operation or a payload that does not fit. A null
// pointer inside a fitting payload still gives 1: the record counts as handled although nothing
// changed.
uint32_t RenderCommandExecutor::Execute(DeferredCall* record) {
  if (record->m_Kind != kClass) return 0;
  switch (record->m_Operation) {
    case kRefreshShadow: {
      auto* p = PayloadOf<EntryPayload>(record);
      if (!p) return 0;
      if (MultiMaterial* entry = p->entry) {
        if (entry->linked) MultiMaterial::Release(entry->linked);
        entry->linked = MultiMaterial::CreateCopy(*entry);
      }
      return 1;
    }
    case kAttachInstance: {
      auto* p = PayloadOf<AttachPayload>(record);
      if (!p) return 0;
      if (p->instance && p->copy) {
        MultiMaterial* copy = p->copy;
        p->copy = nullptr;  // the instance owns it now
        p->instance->AttachMaterialInstance(copy, p->index);
      }
      return 1;
    }
    case kReflectSource: {
      auto* p = PayloadOf<EntryPayload>(record);
      if (!p) return 0;
      MultiMaterial* entry = p->entry;
      MultiMaterial* shadow = entry ? entry->linked : nullptr;
      if (!shadow) return 1;
      // Only layers present on both sides are copied: with 2 shadow layers and 3 entry layers, 0
      // and 1 are refreshed and 2 is skipped. The false argument asks CopyFrom to add no
      // references.
      for (uint32_t i = 0; i < shadow->layerCount && i < entry->layerCount; ++i)
        if (shadow->layers[i] && entry->layers[i]) shadow->layers[i]->CopyFrom(*entry->layers[i], false);
      return 1;
    }
    case kInvalidate: {
      auto* p = PayloadOf<LayerPayload>(record);
      if (!p) return 0;
      if (p->entry) InvalidateLayer(p->entry, p->layer);
      return 1;
    }
    case kSetFloat:
    case kSetVector2:
    case kSetVector3: {
      auto* p = PayloadOf<ParameterPayload>(record);
      if (!p) return 0;
      if (MultiMaterial* entry = p->entry) {
        const float* v = p->values;
        if (record->m_Operation == kSetFloat)
          entry->SetFloatParam(p->layer, p->id, v[0]);
        else if (record->m_Operation == kSetVector2)
          entry->SetVector2Param(p->layer, p->id, v[0], v[1]);
        else
          entry->SetVector3Param(p->layer, p->id, v[0], v[1], v[2], v[3]);
      }
      return 1;
    }
    case kSetInt: {
      auto* p = PayloadOf<IntPayload>(record);
      if (!p) return 0;
      if (p->entry) p->entry->SetIntParam(p->layer, p->id, p->value);
      return 1;
    }
    case kSetObject: {
      auto* p = PayloadOf<ObjectPayload>(record);
      if (!p) return 0;
      if (p->entry) p->entry->SetObjectParam(p->layer, p->id, p->words);
      return 1;
    }
    case kAddProjection: {
      auto* p = PayloadOf<ProjectionPayload>(record);
      if (!p) return 0;
      if (p->entry) p->entry->AddProjection(p->layer, p->descriptor, p->first, p->second);
      return 1;
    }
    case kMergeList: {
      auto* p = PayloadOf<MergePayload>(record);
      if (!p) return 0;
      MergeList(*p);
      return 1;
    }
    default:
      return 0;
  }
}

void RenderCommandExecutor::Discard(DeferredCall* record) {
  // The other kinds need no work here, since the entry pointers they carry are not owned by the
  // record.
  if (record->m_Kind != kClass || record->m_Operation != kAttachInstance) return;
  if (auto* p = PayloadOf<AttachPayload>(record)) DropCarriedCopy(p);
}

// The records ride in the command lists of whichever renderers they were
// posted to: every queue is walked.
void RenderCommandExecutor::CancelAttachCommands(const MaterialInstanceOwner* instance) {
  if (!instance) return;
  AttachFilter filter;
  DeferredCallQueue::VisitAllQueues(&filter, const_cast<MaterialInstanceOwner*>(instance));
  filter.ReleaseCopies();
}

// Must run before the multi-material is freed, because queued records hold its bare address and
// Execute would follow it. Attach records carrying it as their copy are not matched.
void RenderCommandExecutor::CancelParameterCommands(const MultiMaterial* entry) {
  if (!entry) return;
  EntryFilter filter;
  DeferredCallQueue::VisitAllQueues(&filter, const_cast<MultiMaterial*>(entry));
}
