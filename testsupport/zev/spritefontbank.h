#pragma once
// A text bank for the 2D renderer and text tests and benchmarks: a material
// list whose entries draw with a sprite material of the tests' own (named as
// the engine's sprite material, so the 2D renderer takes its texture), each
// on a font texture of 2048 x 256 whose glyph c is 8 x 16 pixels at
// u = c / 256.
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "core/frame/renderer2d.h"
#include "core/base/fonttable.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "core/base/texture.h"

namespace zevtexttest {

class SpriteFontTemplate final : public MaterialTemplate {
 public:
  void InitShaders(const zev::ShaderManager*) override {}
  const char* GetClassName() const override { return zev::Renderer2D::kSpriteMaterialName; }
  const char* GetDescription() const override { return "Test sprite"; }
  Material* Create() const override;
  uint32_t GetClassCode() const override { return 0x7E571111; }
};

inline SpriteFontTemplate g_SpriteFontTemplate;

class SpriteFontMaterial final : public Material, public zev::SpriteBatchMaterial {
 public:
  void Prepare() override {}
  uint32_t GetObjectSize() const override { return sizeof(SpriteFontMaterial); }
  const MaterialTemplate& GetTemplate() const override { return g_SpriteFontTemplate; }
  void CollectResources(MaterialResourceList* list) const override { list->Add(texture); }
  bool Load(StreamReader&) override { return true; }
  void GetBaseTexture(BaseTextureInfo* info) override { info->texture = texture; }
  void GetAlphaTestInfo(AlphaTestInfo* info) override { info->texture = alphaTest ? texture : nullptr; }
  void SetBatchState(Texture* t, Texture* second, uint32_t alpha, uint32_t blend) override {
    applied.push_back({t, second, alpha, blend});
  }
  void ApplyImmediate(zev::RenderContext&) override { ++immediateApplies; }

  struct Batch {
    Texture* texture;
    Texture* second;
    uint32_t alphaTest;
    uint32_t blendPair;
  };
  Texture* texture = nullptr;
  bool alphaTest = false;
  std::vector<Batch> applied;
  uint32_t immediateApplies = 0;
};

inline Material* SpriteFontTemplate::Create() const { return new (std::nothrow) SpriteFontMaterial; }

constexpr uint16_t kFontTextureWidth = 2048;
constexpr uint16_t kFontTextureHeight = 256;
constexpr float kGlyphPixelsWide = 8.0f;
constexpr float kGlyphPixelsHigh = 16.0f;

// The character a glyph rectangle of the test font stands for.
inline int FontCharOf(float left) { return static_cast<int>(std::lround(left * 256.0f)); }

// A bank of `fonts` entries; entries from `withoutTexture` on draw with a
// sprite material that has no texture.
class SpriteFontBank {
 public:
  explicit SpriteFontBank(uint32_t fonts, uint32_t withoutTexture = 0xFFFFFFFFu) {
    m_Font = std::make_unique<FontTable>();
    for (int c = 0; c < 256; ++c) {
      m_Font->at_Letters[c].u[0] = static_cast<float>(c) / 256.0f;
      m_Font->at_Letters[c].u[1] = static_cast<float>(c + 1) / 256.0f;
      m_Font->at_Letters[c].v[0] = 0.0f;
      m_Font->at_Letters[c].v[1] = kGlyphPixelsHigh / kFontTextureHeight;
    }
    m_Texture.m_width = kFontTextureWidth;
    m_Texture.m_height = kFontTextureHeight;
    m_Texture.m_font = m_Font.get();
    m_List = new MaterialList;
    m_Complete = m_List->Resize(fonts);
    for (uint32_t i = 0; m_Complete && i < fonts; ++i) {
      auto* material = static_cast<SpriteFontMaterial*>(g_SpriteFontTemplate.Create());
      if (material == nullptr) {
        m_Complete = false;
        break;
      }
      material->texture = i < withoutTexture ? &m_Texture : nullptr;
      m_Complete = m_List->entries[i]->AppendLayer(material);
    }
  }
  ~SpriteFontBank() {
    m_List->Release();
    m_Texture.m_font = nullptr;  // owned here, not by a preloader
  }
  SpriteFontBank(const SpriteFontBank&) = delete;
  SpriteFontBank& operator=(const SpriteFontBank&) = delete;

  // False when an entry could not be made.
  bool Complete() const { return m_Complete; }
  MaterialList* List() const { return m_List; }
  Texture* FontTexture() { return &m_Texture; }

 private:
  std::unique_ptr<FontTable> m_Font;
  Texture m_Texture;
  MaterialList* m_List = nullptr;
  bool m_Complete = false;
};

}  // namespace zevtexttest
