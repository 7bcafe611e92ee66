/*
 * Keeps two maps: composites by id, each owning its component table, and components by id, each
 * giving its composite and its position there. Registration fills both; Translate follows a
 * component to its composite, stores the new stage in the table and sums the combined stage from
 * it. Lookups check both steps, so a component whose composite is absent is treated as an ordinary
 * id.
 */
#include "sextan/multistate/multistatetranslator.h"

namespace Sextan {

MultiStateTranslationItem* MultiStateTranslator::MakeItem(uint16_t compositeId, const NavArray<MultiStatePair>& pairs) {
  MultiStateTranslationItem* item = New<MultiStateTranslationItem>(MemNavMesh, "MultiStateTranslationItem");
  if (!item) return nullptr;
  item->compositeId = compositeId;
  item->components.Resize(pairs.GetCount());
  uint32_t stride = 1;
  // Strides are built from the last component back: stage counts 2 and 3 give strides 3 and 1. The
  // test before the decrement lets the unsigned index stop after 0 and skips an empty list.
  for (uint32_t k = pairs.GetCount(); k-- > 0;) {
    MultiStateTranslationItem::Component& c = item->components[k];
    c.id = pairs[k].m_MultiStateId;
    c.currentStage = 0;
    c.stageCount = pairs[k].m_StageCount;
    c.stride = stride;
    stride *= pairs[k].m_StageCount;
  }
  return item;
}

bool MultiStateTranslator::SameItem(const MultiStateTranslationItem& a, const MultiStateTranslationItem& b) {
  if (a.components.GetCount() != b.components.GetCount()) return false;
  for (uint32_t k = 0; k < a.components.GetCount(); ++k) {
    const auto &x = a.components[k], &y = b.components[k];
    if (x.id != y.id || x.currentStage != y.currentStage || x.stageCount != y.stageCount || x.stride != y.stride) {
      return false;
    }
  }
  return true;
}

void MultiStateTranslator::RegisterTranslation(uint16_t compositeId, const NavArray<MultiStatePair>& pairs) {
  MultiStateTranslationItem* fresh = MakeItem(compositeId, pairs);
  if (!fresh) return;
  if (MultiStateTranslationItem** stored = m_Composites.Find(compositeId)) {
    if (SameItem(**stored, *fresh)) {
      Delete(fresh);
      return;
    }
    // Removing the old translation first also drops the places of components that the new pairs no
    // longer name.
    RemoveTranslation(compositeId);
  }
  for (uint32_t k = 0; k < pairs.GetCount(); ++k) m_Components.Insert(pairs[k].m_MultiStateId, {compositeId, k});
  if (!m_Composites.Insert(compositeId, fresh)) Delete(fresh);
}

void MultiStateTranslator::RemoveTranslation(uint16_t compositeId) {
  MultiStateTranslationItem** stored = m_Composites.Find(compositeId);
  if (!stored) return;
  // Kept aside because stored points into the map and must not be used after the erase.
  MultiStateTranslationItem* item = *stored;
  for (const auto& c : item->components) {
    // A component that moved to a later composite stays with it.
    const ComponentPlace* place = m_Components.Find(c.id);
    if (place && place->compositeId == compositeId) m_Components.Erase(c.id);
  }
  m_Composites.Erase(compositeId);
  Delete(item);
}

MultiStateId MultiStateTranslator::Translate(MultiStateId in) {
  const ComponentPlace* place = m_Components.Find(in.id);
  MultiStateTranslationItem** item = place ? m_Composites.Find(place->compositeId) : nullptr;
  if (!item || place->position >= (*item)->components.GetCount()) return in;
  (*item)->components[place->position].currentStage = in.stage;
  uint32_t combined = 0;
  // With strides 3 and 1, stages 1 and 2 combine to 1 * 3 + 2 = 5. Each combination has its own
  // number as long as every stage is below its count.
  for (const auto& c : (*item)->components) combined += uint32_t{c.currentStage} * c.stride;
  return {place->compositeId, static_cast<uint16_t>(combined)};
}

const MultiStateTranslationItem::Component* MultiStateTranslator::FindComponent(uint16_t id) const {
  const ComponentPlace* place = m_Components.Find(id);
  MultiStateTranslationItem** item = place ? m_Composites.Find(place->compositeId) : nullptr;
  if (!item || place->position >= (*item)->components.GetCount()) return nullptr;
  // Points into the composite's table, so it holds only until the translation is removed or
  // rebuilt.
  return &(*item)->components[place->position];
}

bool MultiStateTranslator::GetComponentStage(uint16_t id, uint16_t& stage) const {
  const MultiStateTranslationItem::Component* c = FindComponent(id);
  if (!c) return false;
  stage = c->currentStage;
  return true;
}

bool MultiStateTranslator::GetTranslationPairs(uint16_t compositeId, NavArray<MultiStatePair>& out) const {
  MultiStateTranslationItem** item = m_Composites.Find(compositeId);
  if (!item) return false;
  for (const auto& c : (*item)->components) out.Append(MultiStatePair{c.id, c.stageCount});
  return true;
}

void MultiStateTranslator::Clear() {
  // Only the composites are deleted one by one; the component places are plain values.
  for (auto it = m_Composites.Begin(); !it.IsEnd(); m_Composites.Next(it)) Delete(it.GetValue());
  m_Composites.Clear();
  m_Components.Clear();
}

}  // namespace Sextan
