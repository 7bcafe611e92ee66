#pragma once
// A movie shown on a texture, as the renderer's host sees it: its own
// colour target (kept in the holder between frames), a size, a background
// colour, the object matrix its shapes are drawn with, whether nothing
// else shows its target, the texture of the world that shows it and its
// own vertex memory.
#include <cstring>

#include "kernel/math/matrix44.h"
#include "zev/plyxhost.h"

namespace zevtest {

class PlyxTargetMovie final : public zev::PlyxMovie {
 public:
  bool DrawsIntoTarget() const override { return mb_IntoTarget; }
  Texture** GetColorTargetHolder() override { return &mp_Target; }
  bool ShowsTargetOnScreen() const override { return mb_OnScreen; }
  Texture* GetKeyTexture() const override { return mp_KeyTexture; }
  void GetTextureSize(uint32_t* w, uint32_t* h) const override {
    *w = mu32_Width;
    *h = mu32_Height;
  }
  void GetViewport(int32_t* x, int32_t* y, int32_t* w, int32_t* h) const override {
    *x = *y = 0;
    *w = static_cast<int32_t>(mu32_Width);
    *h = static_cast<int32_t>(mu32_Height);
  }
  const zev::PlyxPlacement* GetPlacement() const override { return nullptr; }
  bool GetBackgroundColor(uint8_t rgba[4]) const override {
    std::memcpy(rgba, mu8_Background, 4);
    return true;
  }
  void GetObjectMatrix(mth::Matrix44& out) const override { out = m_Object; }
  void GetTextureMatrix(mth::Matrix44& out) const override { out = mth::Matrix44::Identity(); }
  uint32_t GetFlags() const override { return 0; }
  void SetFrameStamp(uint32_t stamp) override { mu32_Stamp = stamp; }
  zev::PlyxVertexPool* GetVertexPool() override { return mp_Pool; }
  uint32_t GetVertexPoolBytes() const override { return mu32_PoolBytes; }
  int32_t GetPlayerSlot() const override { return 3; }

  Texture* mp_Target = nullptr;
  Texture* mp_KeyTexture = nullptr;
  zev::PlyxVertexPool* mp_Pool = nullptr;
  uint32_t mu32_PoolBytes = 0;
  uint32_t mu32_Width = 128, mu32_Height = 64;
  uint8_t mu8_Background[4] = {255, 0, 0, 0};
  uint32_t mu32_Stamp = 0;
  mth::Matrix44 m_Object = mth::Matrix44::Identity();
  bool mb_OnScreen = false;
  // False: the movie is drawn where the host places it (a surface).
  bool mb_IntoTarget = true;
};

}  // namespace zevtest
