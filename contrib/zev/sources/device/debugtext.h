#pragma once
// Short lines of diagnostic text printed from any thread and drawn over the
// frame at the end of each scene from a built-in font, as screen-space
// quads. Lines printed during a frame are drawn after the next swap, each
// once.
#include <cstdarg>
#include <cstdint>

#include "device/growarray.h"
#include "device/shaderbinding.h"
#include "win32/types.h"

namespace zev {

class GraphicsDevice;
class GfxTexture;
class GfxVertexBuffer;
class VertexDeclaration;
struct BlendState;
struct DepthStencilState;
struct SamplerState;

struct DebugTextEntry {
  static constexpr uint32_t kTextBytes = 1012;
  uint32_t mu32_Color0;
  uint32_t mu32_Color1;
  uint16_t mu16_Length;
  uint8_t mu8_Relative;
  uint8_t mu8_Spare;
  float mf_X;  // fraction of the target width from the left
  float mf_Y;
  float mf_YOffset;
  char m_Text[kTextBytes];  // the first byte becomes 0 once drawn
};
static_assert(sizeof(DebugTextEntry) == 1036, "text entries are 1036 bytes");

struct DebugTextVertex {
  float mf_X, mf_Y;  // pixels, y upwards from the bottom of the target
  uint32_t mu32_Color0;
  uint32_t mu32_Color1;
  int16_t ms16_U, ms16_V;  // texture coordinate times 32767
};
static_assert(sizeof(DebugTextVertex) == 20, "text vertices are 20 bytes");

class DebugText {
 public:
  static constexpr uint32_t kMaxVertices = 0x6000;
  static constexpr uint32_t kMaxCharacters = 1009;
  static constexpr uint32_t kFontSize = 256;

  void Printf(float x, float y, uint32_t relative, uint32_t color0, uint32_t color1, const char* format, ...);
  void Print(float x, float y, uint32_t color0, uint32_t color1, const char* text, uint32_t relative);
  float GetLineHeight() const;
  void SwapLists();
  void Draw();

  // The glyph rectangle of a character in the font texture, in texture
  // units: left, top, right, bottom.
  const float* Glyph(uint8_t character) const { return m_Glyphs[character]; }

  uint16_t mu16_TabUnit = 7;
  uint16_t mu16_Second = 8;
  float mf_Scale = 1.0f;
  uint32_t mu32_Enabled = 1;
  float m_Glyphs[256][4] = {};
  GfxTexture* mp_Font = nullptr;
  float mf_TargetWidth = 0.0f;
  float mf_TargetHeight = 0.0f;
  float mf_LineHeight = 0.0f;
  GfxVertexBuffer* mp_Vertices = nullptr;
  uint32_t mu32_DrawList = 1;
  VertexDeclaration* mp_Declaration = nullptr;
  ShaderBinding m_Binding;
  GrowArray<DebugTextEntry> m_Lists[2];
  uint32_t mu32_Next = 0;
  BlendState* mp_BlendState = nullptr;
  DepthStencilState* mp_DepthStencilState = nullptr;
  SamplerState* mp_SamplerState = nullptr;
  win32::HANDLE m_Mutex = nullptr;

 private:
  struct ThreadRecord {
    uint32_t mu32_Thread;  // 0xFFFFFFFF: empty
    float mf_YOffset;
    uint16_t mu16_Value;
  };

  // Made and destroyed by the device that draws it.
  friend class GraphicsDevice;
  DebugText() = default;
  ~DebugText();
  bool Init(GraphicsDevice* device);
  ThreadRecord* ThreadRecordOf(uint32_t thread);
  bool GrowThreads();
  // Fills the vertex buffer from the next entry on; false when the buffer
  // cannot be locked or an entry can never fit. The primitive count goes
  // to primitives.
  bool BuildVertices(uint32_t* primitives);

  // The device that made the text and draws it.
  GraphicsDevice* mp_Device = nullptr;
  ThreadRecord* mp_Threads = nullptr;
  uint32_t mu32_ThreadSlots = 0;
  uint32_t mu32_ThreadsUsed = 0;
};

}  // namespace zev
