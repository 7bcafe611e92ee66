// The debug-text object: queues under a mutex, swaps once per frame, lays
// entries out into one vertex buffer and draws them with its own effect.
#include "device/debugtext.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/shadermanager.h"
#include "device/vertexdeclaration.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace zev {

using namespace d3d9;

namespace {


// Marks a free slot in the thread table, so a lookup can stop its probe there.
constexpr uint32_t kEmptyThread = 0xFFFFFFFFu;
constexpr uint32_t kGlyphWidth = 8;
constexpr uint32_t kGlyphHeight = 12;
constexpr uint32_t kCell = 16;

// The built-in font: characters 32 to 127 in a 16 x 16 grid of 16-texel
// cells, each glyph 8 x 12 texels at its cell's corner. The glyph shapes
// are a block pattern made from the character code (a frame with the
// code's bits inside), distinct per character; space is empty.
void MakeFont(uint8_t* texels, uint32_t pitch, float glyphs[256][4]) {
  // Rectangles are made for all 256 codes, including those without texels, so a lookup by any byte
  // finds valid numbers. For 'A' (65) the cell is column 1, row 4, and the glyph covers texels 16
  // to 24 across and 64 to 76 down.
  for (uint32_t c = 0; c < 256; ++c) {
    const uint32_t x0 = (c % 16) * kCell, y0 = (c / 16) * kCell;
    glyphs[c][0] = static_cast<float>(x0) / DebugText::kFontSize;
    glyphs[c][1] = static_cast<float>(y0) / DebugText::kFontSize;
    glyphs[c][2] = static_cast<float>(x0 + kGlyphWidth) / DebugText::kFontSize;
    glyphs[c][3] = static_cast<float>(y0 + kGlyphHeight) / DebugText::kFontSize;
    // Skipped codes rely on the caller passing zeroed texels, since just 0xFF is ever written
    // here.
    if (c <= 32 || c > 127) continue;
    for (uint32_t y = 1; y < kGlyphHeight - 1; ++y) {
      for (uint32_t x = 1; x < kGlyphWidth - 1; ++x) {
        const bool frame = y == 1 || y == kGlyphHeight - 2 || x == 1 || x == kGlyphWidth - 2;
        // On even rows, (x + y) % 7 picks one of the seven bits of the code. For 'A' (binary
        // 1000001) at y 4, x 2 picks bit 6 and is lit, x 3 picks bit 0 and is lit, and x 4 picks
        // bit 1 and stays dark.
        const bool bit = ((c >> ((x + y) % 7)) & 1) != 0 && (y % 2 == 0);
        if (frame || bit) texels[(y0 + y) * pitch + x0 + x] = 0xFF;
      }
    }
  }
}

// Holds the mutex for a scope, so the early returns in its users release it too. Copying is
// deleted because a second destructor would release the mutex twice. Users check that the handle
// exists before building one.
class MutexLock {
 public:
  explicit MutexLock(win32::HANDLE mutex) : m_Mutex(mutex) { win32::WaitForSingleObject(m_Mutex, win32::INFINITE); }
  ~MutexLock() { win32::ReleaseMutex(m_Mutex); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  win32::HANDLE m_Mutex;
};

// Scales 0..1 to the positive range of a normalised short, dropping the fraction: 0.25 gives 8191
// and 1.0 gives 32767.
int16_t TexCoord(float value) { return static_cast<int16_t>(static_cast<int32_t>(value * 32767.0f)); }

}  // namespace

// Goes on after a failed step, so a partly built object is possible. The result covers the font,
// vertex buffer, declaration and mutex. The thread table is left out because relative text falls
// back to an offset of 0 without it.
bool DebugText::Init(GraphicsDevice* device) {
  mp_Device = device;
  m_Mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  const TextureDesc desc = TextureDesc::Make(0, kFontSize, kFontSize, 17, 1);
  mp_Font = device ? device->CreateTexture(desc) : nullptr;
  // The empty parentheses zero the memory, which MakeFont needs because it writes lit texels and
  // no dark ones.
  uint8_t* scratch = new (std::nothrow) uint8_t[kFontSize * kFontSize]();
  if (scratch) MakeFont(scratch, kFontSize, m_Glyphs);
  TextureLock lock;
  if (scratch && mp_Font && mp_Font->Lock(&lock) && lock.mp_Bits) {
    // The copy goes row by row because the locked texture's pitch may be wider than kFontSize.
    for (uint32_t row = 0; row < kFontSize; ++row) {
      std::memcpy(static_cast<uint8_t*>(lock.mp_Bits) + static_cast<size_t>(row) * lock.ms32_Pitch,
                  scratch + row * kFontSize, kFontSize);
    }
    mp_Font->Unlock(0, 0);
  }
  delete[] scratch;
  mp_Vertices = device ? new (std::nothrow) GfxVertexBuffer(device, kMaxVertices * sizeof(DebugTextVertex),
                                                            BufferFlags::kDynamic | BufferFlags::kWriteOnly)
                       : nullptr;
  m_Lists[0].Reserve(64);
  m_Lists[1].Reserve(64);
  mp_Declaration = new (std::nothrow) VertexDeclaration();
  if (mp_Declaration) {
    // The second argument is the byte offset within a vertex: 0, 8, 12 and 16, for 20 bytes in
    // all. These must follow the layout of DebugTextVertex, which BuildVertices writes.
    mp_Declaration->AddElement(0, 0, 2, 1, 0);    // position: two floats
    mp_Declaration->AddElement(0, 8, 6, 11, 0);   // colour 0: four normalised bytes
    mp_Declaration->AddElement(0, 12, 6, 11, 1);  // colour 1
    mp_Declaration->AddElement(0, 16, 10, 6, 0);  // texture coordinate: two normalised shorts
    mp_Declaration->Build(device);
  }
  if (ShaderManager* shaders = device ? device->Shaders() : nullptr) {
    const uint32_t effect = shaders->FindEffect("system\\system.fx");
    m_Binding.Bind(shaders, effect, shaders->FindTechnique(effect, "tech_debug_text"), 0, 0, 0, 0);
  }
  if (device) {
    BlendStateDesc blend;
    blend.SetBlendEnable(1);
    blend.SetColorBlend(0, 4, 5, 0);  // add, source alpha, inverse source alpha
    mp_BlendState = device->BlendStateFor(blend);
    mp_DepthStencilState = device->DepthStencilStateFor(DepthStencilStateDesc(0, 0));
    mp_SamplerState = device->SamplerStateFor(SamplerStateDesc());
  }
  mp_Threads = new (std::nothrow) ThreadRecord[16];
  if (mp_Threads) {
    // The slot count must be a power of two, because lookups use count - 1 as a mask. Doubling in
    // GrowThreads keeps it so.
    mu32_ThreadSlots = 16;
    for (uint32_t i = 0; i < 16; ++i) mp_Threads[i] = ThreadRecord{kEmptyThread, 0.0f, 0};
  }
  return mp_Font && mp_Vertices && mp_Declaration && m_Mutex;
}

// Takes no lock, so no thread may still be printing or drawing when the object is destroyed.
DebugText::~DebugText() {
  if (mp_Vertices) mp_Vertices->Release();
  if (mp_Font) mp_Font->Release();
  if (mp_Declaration && --mp_Declaration->ms16_RefCount <= 0) delete mp_Declaration;
  GraphicsDevice* device = mp_Device;
  if (device) device->ForgetVertexDeclaration(mp_Declaration);
  ReleaseState(mp_BlendState);
  ReleaseState(mp_DepthStencilState);
  ReleaseState(mp_SamplerState);
  if (device) device->ForgetStates(mp_BlendState, mp_DepthStencilState, mp_SamplerState);
  m_Lists[0].Free();
  m_Lists[1].Free();
  delete[] mp_Threads;
  if (m_Mutex) win32::CloseHandle(m_Mutex);
  m_Binding.Unregister();
}

// ---- queueing

void DebugText::Printf(float x, float y, uint32_t relative, uint32_t color0, uint32_t color1, const char* format, ...) {
  if (!format) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // A negative result means a formatting error. Text too long for the buffer gives a positive
  // result instead and goes on, cut to 2047 characters.
  if (written < 0) return;
  Print(x, y, color0, color1, text, relative);
}

// Copies the text into the list that is not being drawn, so the caller's buffer may go away on
// return. The entry becomes drawable after the next SwapLists. Text is dropped without notice when
// it is empty, printing is disabled or the list cannot grow.
void DebugText::Print(float x, float y, uint32_t color0, uint32_t color1, const char* text, uint32_t relative) {
  if (!m_Mutex) return;
  MutexLock lock(m_Mutex);
  if (!text || !*text || !mu32_Enabled) return;
  DebugTextEntry* entry = m_Lists[mu32_DrawList ^ 1].Append();
  if (!entry) return;
  // The length is capped at kMaxCharacters and a terminator follows, so m_Text needs room for one
  // byte more than that.
  const size_t length = strnlen(text, kMaxCharacters);
  std::memcpy(entry->m_Text, text, length);
  entry->m_Text[length] = 0;
  entry->mu32_Color0 = color0;
  entry->mu32_Color1 = color1;
  entry->mu16_Length = static_cast<uint16_t>(length);
  entry->mf_X = x;
  entry->mf_Y = y;
  // Just the value 1 makes an entry relative. Its offset is read now, from the calling thread's
  // record, because drawing may happen on another thread after the records are cleared.
  if (relative == 1) {
    ThreadRecord* record = ThreadRecordOf(win32::GetCurrentThreadId());
    entry->mf_YOffset = record ? record->mf_YOffset : 0.0f;
    entry->mu8_Relative = 1;
  }
}

// Gives the height of one text line as a fraction of the target height: 12 glyph texels on a
// target 720 high give about 0.0167. A target height of zero gives 0 rather than a division by
// zero.
float DebugText::GetLineHeight() const {
  const float* a = m_Glyphs[static_cast<unsigned char>('A')];
  return mf_TargetHeight > 0.0f ? (a[3] - a[1]) * kFontSize / mf_TargetHeight : 0.0f;
}

// Empties the list that was drawn and exchanges the roles of the two. With mu32_DrawList at 0,
// prints went to list 1; afterwards list 1 is drawn and list 0 collects. Entries not drawn by then
// are lost. Thread slots keep their ids and lose just their values.
void DebugText::SwapLists() {
  if (!m_Mutex) return;
  MutexLock lock(m_Mutex);
  for (uint32_t i = 0; i < mu32_ThreadSlots; ++i) {
    mp_Threads[i].mf_YOffset = 0.0f;
    mp_Threads[i].mu16_Value = 0;
  }
  m_Lists[mu32_DrawList].mu32_Count = 0;
  mu32_DrawList ^= 1;
  mu32_Next = 0;
}

// Finds or adds the record of a thread by hashing and stepping to the next slot on a collision.
// Print calls it under the mutex, which it needs because it changes the table. The returned
// pointer holds until the table grows.
DebugText::ThreadRecord* DebugText::ThreadRecordOf(uint32_t thread) {
  if (!mp_Threads) return nullptr;
  for (;;) {
    const uint32_t mask = mu32_ThreadSlots - 1;
    for (uint32_t at = HashInt32(thread) & mask;; at = (at + 1) & mask) {
      if (mp_Threads[at].mu32_Thread == thread) return &mp_Threads[at];
      if (mp_Threads[at].mu32_Thread != kEmptyThread) continue;
      // Growth starts at three quarters full, which keeps free slots in the table so that probing
      // ends. With 16 slots and 12 in use, a thirteenth thread doubles the table, and the outer
      // loop then searches again with the new mask. Known threads are found before this test.
      if (mu32_ThreadsUsed * 4 >= mu32_ThreadSlots * 3) break;  // grow first
      mp_Threads[at] = ThreadRecord{thread, 0.0f, 0};
      ++mu32_ThreadsUsed;
      return &mp_Threads[at];
    }
    if (!GrowThreads()) return nullptr;
  }
}

bool DebugText::GrowThreads() {
  const uint32_t count = mu32_ThreadSlots * 2;
  auto* slots = new (std::nothrow) ThreadRecord[count];
  // The old table is still in place here, so a failed allocation loses no records.
  if (!slots) return false;
  for (uint32_t i = 0; i < count; ++i) slots[i] = ThreadRecord{kEmptyThread, 0.0f, 0};
  for (uint32_t i = 0; i < mu32_ThreadSlots; ++i) {
    if (mp_Threads[i].mu32_Thread == kEmptyThread) continue;
    // Each record is placed afresh because the wider mask can change its slot. The ids are already
    // distinct, so finding a free slot is enough, and the used count stays the same.
    uint32_t at = HashInt32(mp_Threads[i].mu32_Thread) & (count - 1);
    while (slots[at].mu32_Thread != kEmptyThread) at = (at + 1) & (count - 1);
    slots[at] = mp_Threads[i];
  }
  delete[] mp_Threads;
  mp_Threads = slots;
  mu32_ThreadSlots = count;
  return true;
}

// ---- drawing

bool DebugText::BuildVertices(uint32_t* primitives) {
  *primitives = 0;
  void* bytes = nullptr;
  if (!mp_Vertices || !mp_Vertices->Lock(&bytes, 0, kMaxVertices * sizeof(DebugTextVertex), BufferFlags::kLockNoOverwrite) ||
      !bytes) {
    return false;
  }
  auto* out = static_cast<DebugTextVertex*>(bytes);
  uint32_t written = 0;
  const float tabWidth = static_cast<float>(mu16_TabUnit) * 8.0f;
  const float* a = m_Glyphs[static_cast<unsigned char>('A')];
  const float linePixels = (a[3] - a[1]) * kFontSize;
  GrowArray<DebugTextEntry>& list = m_Lists[mu32_DrawList];
  // Resumes at mu32_Next, which outlives the call, so a long list is spread over several fillings
  // of the buffer.
  for (; mu32_Next < list.Count(); ++mu32_Next) {
    DebugTextEntry& entry = list[mu32_Next];
    if (entry.m_Text[0] == 0) continue;
    // Each character counts as six vertices, even a newline or tab that produces none, so the
    // limit is tested before any part of the entry is written. mu32_Next is not advanced on this
    // path and still points at this entry.
    if (written + 6u * entry.mu16_Length >= kMaxVertices) {
      mp_Vertices->Unlock();
      return 6u * entry.mu16_Length <= kMaxVertices;  // a later call takes it, unless it can never fit
    }
    // A relative entry gives its y in lines, scaled by the line height and moved by the offset
    // saved at print time. Otherwise y is already a fraction of the target height.
    const float y = entry.mu8_Relative ? entry.mf_Y * mf_LineHeight + entry.mf_YOffset : entry.mf_Y;
    const float startX = static_cast<float>(static_cast<int32_t>(mf_TargetWidth * entry.mf_X));
    float penX = startX;
    // Entries measure y from the top, while pen positions grow upwards from the bottom. With a
    // target 700 high and y 0, (1 - 0.025) * 700 is 682.5, cut to 682 to stay on a whole pixel.
    float penY = static_cast<float>(static_cast<int32_t>((1.0f - (y + 0.025f)) * mf_TargetHeight));
    for (uint32_t i = 0; i < entry.mu16_Length; ++i) {
      const uint8_t c = static_cast<uint8_t>(entry.m_Text[i]);
      if (c == '\n') {
        penY -= linePixels;
        penX = startX;
        continue;
      }
      if (c == '\t') {
        // Moves to the next tab stop, counted from the target's left edge and not from the start
        // of the text. With stops 32 apart, a pen at 40 goes to 64, and one already at 64 goes to
        // 96.
        penX = static_cast<float>(static_cast<int32_t>(penX / tabWidth + 1.0f)) * tabWidth;
        continue;
      }
      // Other control codes and bytes above 127 are skipped without moving the pen. A space passes
      // and gets a quad of empty texels, which advances the pen like any glyph.
      if (c < 32 || c > 127) continue;
      const float* g = m_Glyphs[c];
      const float width = (g[2] - g[0]) * kFontSize / mf_Scale;
      const float height = (g[3] - g[1]) * kFontSize / mf_Scale;
      // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift lines texels
      // up with pixels.
      const float x0 = penX - 0.5f, x1 = penX + width - 0.5f;
      const float y0 = penY - 0.5f, y1 = penY + height - 0.5f;
      // Two triangles make the quad. y1 is the upper edge because y grows upwards, so it takes the
      // glyph's top texture coordinate g[1].
      const float corners[6][4] = {{x0, y1, g[0], g[1]}, {x0, y0, g[0], g[3]}, {x1, y1, g[2], g[1]},
                                   {x1, y0, g[2], g[3]}, {x1, y1, g[2], g[1]}, {x0, y0, g[0], g[3]}};
      for (const auto& v : corners) {
        out[written++] = DebugTextVertex{v[0], v[1], entry.mu32_Color0, entry.mu32_Color1, TexCoord(v[2]), TexCoord(v[3])};
      }
      penX += width;
      *primitives += 2;
    }
    // Emptying the text marks the entry as done, which the test at the head of the loop skips.
    entry.m_Text[0] = 0;
  }
  mp_Vertices->Unlock();
  return true;
}

// Holds the mutex through layout and drawing, so printing threads wait until it finishes and
// neither list changes meanwhile.
void DebugText::Draw() {
  GraphicsDevice* device = mp_Device;
  if (!device || !device->GetD3DDevice() || !m_Mutex) return;
  MutexLock lock(m_Mutex);
  // Nothing left to draw changes no device state.
  if (!mu32_Enabled || mu32_Next >= m_Lists[mu32_DrawList].Count()) return;
  mf_TargetWidth = static_cast<float>(device->GetRequestedWidth());
  mf_TargetHeight = static_cast<float>(device->GetRequestedHeight());
  uint16_t scissor[4];
  if (device->GetScissorRect(scissor)) {
    // Text is laid out within the scissor's width and height when they are smaller than the
    // target, so fractions refer to the reduced area.
    if (mf_TargetWidth > scissor[2]) mf_TargetWidth = scissor[2];
    if (mf_TargetHeight > scissor[3]) mf_TargetHeight = scissor[3];
  }
  // This must follow the target height set above, which GetLineHeight divides by.
  mf_LineHeight = GetLineHeight();
  device->SetRenderTargets(nullptr);
  device->SetViewport(Viewport{0, 0, static_cast<uint16_t>(mf_TargetWidth), static_cast<uint16_t>(mf_TargetHeight),
                               0.0f, 1.0f});
  device->SetDepthStencilState(mp_DepthStencilState);
  device->SetBlendState(mp_BlendState);
  device->BindDeclarationOnly(mp_Declaration);
  ShaderBinding::Rebind(&m_Binding, *device);
  device->SetCompressedPositions((m_Binding.mu32_Flags & ShaderBinding::kCompressedPositions) != 0);
  device->SetShaders(m_Binding.m_pVertexShader, m_Binding.m_pPixelShader);
  device->DisableCulling();
  // Each row fills one shader register and maps pixels to -1..1: x becomes 2x / width - 1, so on a
  // width of 1280, x 640 lands at 0. y 0 maps to -1, the bottom edge.
  const float projection[16] = {2.0f / mf_TargetWidth, 0, 0, -1, 0, 2.0f / mf_TargetHeight, 0, -1, 0, 0, 1, 0, 0, 0, 0, 1};
  device->SetVertexShaderConstants(0, projection, 4);
  device->SetTexture(0, mp_Font);
  if (device->GetPixelSamplerObjects()[0] != mp_SamplerState) device->SetSamplerObject(0, mp_SamplerState);
  device->SetStreamSource(0, mp_Vertices, sizeof(DebugTextVertex), 0);
  while (mu32_Next < m_Lists[mu32_DrawList].Count()) {
    uint32_t primitives = 0;
    const bool built = BuildVertices(&primitives);
    if (built && primitives) {
      // Runs after the font is bound, so sampler 0 takes its sRGB setting from the font's flags.
      device->FlushSRGBSamplerStates();
      device->GetD3DDevice()->DrawPrimitive(D3DPT_TRIANGLELIST, 0, primitives);
    }
    // A batch without primitives ends the loop, since an entry too long for the buffer would
    // otherwise be tried for ever.
    if (!built || primitives == 0) break;
  }
}

// ---- the device's side

bool GraphicsDevice::CreateDebugText() {
  if (mp_DebugText) return true;
  mp_DebugText = new (std::nothrow) DebugText();
  if (!mp_DebugText) return false;
  // The object is kept whatever Init returns. Printing, swapping and drawing return early without
  // a mutex, and BuildVertices returns false without a vertex buffer.
  mp_DebugText->Init(this);
  return true;
}

void GraphicsDevice::DestroyDebugText() {
  delete mp_DebugText;
  // Clearing the pointer lets CreateDebugText build a new object later.
  mp_DebugText = nullptr;
}

}  // namespace zev
