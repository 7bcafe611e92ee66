#pragma once
// Composite multistates: several switches of one place (two doors of a
// room) share one set of meshes, one per combination of their stages. The
// game sets the stage of a component; the translator turns it into the
// composite's id (that of its first component) and its combined stage, a
// mixed-radix number with the last component least significant.
#include <cstdint>

#include "sextan/core/meshservices.h"
#include "sextan/core/navarray.h"
#include "sextan/core/sachashmap.h"

namespace Sextan {

struct MultiStateTranslationItem {
  struct Component {
    uint16_t id = 0;
    uint16_t currentStage = 0;
    uint16_t stageCount = 0;
    uint32_t stride = 0;
  };
  uint16_t compositeId = 0;
  NavArray<Component> components{MemNavMesh};
};

struct MultiStateId {
  uint16_t id = 0;
  uint16_t stage = 0;
};

class MultiStateTranslator {
 public:
  MultiStateTranslator() = default;
  ~MultiStateTranslator() { Clear(); }
  MultiStateTranslator(const MultiStateTranslator&) = delete;
  MultiStateTranslator& operator=(const MultiStateTranslator&) = delete;

  // Two or more pairs. The same pairs registered again keep the translation
  // only while it is unchanged (every stage still 0); else it is rebuilt
  // with all stages 0. A component listed before elsewhere moves here.
  void RegisterTranslation(uint16_t compositeId, const NavArray<MultiStatePair>& pairs);
  void RemoveTranslation(uint16_t compositeId);
  // A component takes the stage; out is its composite and the combined
  // stage. Any other id passes through unchanged.
  MultiStateId Translate(MultiStateId in);
  // A component's own current stage.
  bool GetComponentStage(uint16_t id, uint16_t& stage) const;
  bool GetTranslationPairs(uint16_t compositeId, NavArray<MultiStatePair>& out) const;
  bool IsComposite(uint16_t id) const { return m_Composites.Find(id) != nullptr; }
  void Clear();

 private:
  struct ComponentPlace {
    uint16_t compositeId;
    uint32_t position;
  };
  static MultiStateTranslationItem* MakeItem(uint16_t compositeId, const NavArray<MultiStatePair>& pairs);
  static bool SameItem(const MultiStateTranslationItem& a, const MultiStateTranslationItem& b);
  const MultiStateTranslationItem::Component* FindComponent(uint16_t id) const;

  Tollix::SacHashMap<uint16_t, ComponentPlace> m_Components{37, MemContainer};
  Tollix::SacHashMap<uint16_t, MultiStateTranslationItem*> m_Composites{37, MemContainer};
};

}  // namespace Sextan
