#pragma once
// A visual instance whose own material list draws with given textures: one
// list entry per inner list (an empty list leaves the entry null), one
// probe layer per texture. Everything is the fixture's; it takes its parts
// back from the list before they go.
#include <memory>
#include <vector>

#include "contrib/zev/tests/materials/materialprobe.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "visuals/visualinstance.h"

namespace zevtest {

class TexturedInstance {
 public:
  explicit TexturedInstance(const std::vector<std::vector<Texture*>>& entries) {
    for (const std::vector<Texture*>& textures : entries) {
      m_Entries.push_back(textures.empty() ? nullptr : std::make_unique<MultiMaterial>());
      m_Layers.emplace_back();
      for (Texture* texture : textures) {
        auto layer = std::make_unique<zevmattest::ProbeMaterial>();
        layer->collected = texture;
        m_Layers.back().push_back(layer.get());
        m_Probes.push_back(std::move(layer));
      }
      if (MultiMaterial* entry = m_Entries.back().get()) {
        entry->layers = m_Layers.back().data();
        entry->layerCount = static_cast<uint16_t>(m_Layers.back().size());
      }
      m_EntryPointers.push_back(m_Entries.back().get());
    }
    m_List.entries = m_EntryPointers.data();
    m_List.entryCount = static_cast<uint16_t>(m_EntryPointers.size());
    instance.m_MaterialList = &m_List;
  }
  ~TexturedInstance() {
    instance.m_MaterialList = nullptr;
    for (const std::unique_ptr<MultiMaterial>& entry : m_Entries)
      if (entry) {
        entry->layers = nullptr;
        entry->layerCount = 0;
      }
    m_List.entries = nullptr;
    m_List.entryCount = 0;
  }
  TexturedInstance(const TexturedInstance&) = delete;
  TexturedInstance& operator=(const TexturedInstance&) = delete;

  VisualInstance instance;

 private:
  std::vector<std::unique_ptr<zevmattest::ProbeMaterial>> m_Probes;
  std::vector<std::vector<Material*>> m_Layers;
  std::vector<std::unique_ptr<MultiMaterial>> m_Entries;
  std::vector<MultiMaterial*> m_EntryPointers;
  MaterialList m_List;
};

}  // namespace zevtest
