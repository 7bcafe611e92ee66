#pragma once
// The store of the on-screen text that game scripts display: numbered text
// lines (16-bit characters with inline markup) whose strings share one
// character pool, and numbered line sprites (segments), each with a
// lifetime, a display group, a viewport index and a drawing order. The
// game thread edits the store; the end-of-frame overlay reads it under the
// text mutex, which is re-entrant (inserting text shifts the pool while
// holding it).
#include <cstdint>

#include "kernel/math/matrix44.h"
#include "materials/materiallist.h"
#include "win32/sync.h"

class Transform;

class FontTable;

namespace zev {

class Renderer2D;

// What the overlay needs of the view it draws text for.
struct TextOverlayView {
  float mf_DisplayWidth = 640.0f;
  float mf_DisplayHeight = 480.0f;
  mth::Matrix44 m_Camera = mth::Matrix44::Identity();  // the main viewport's camera matrix
  uint32_t mu32_ViewportIndex = 0;                       // of the view being rendered
};

struct TextLine {
  static constexpr uint32_t kOwnsRun = 0x1;
  static constexpr uint32_t kShown = 0x2;
  static constexpr uint32_t kHidden = 0x4;
  static constexpr uint32_t kExpired = 0x8;

  float maf_Position[3];
  uint32_t mu32_Flags;
  uint16_t mu16_Offset;
  uint16_t mu16_RunLength;
  uint8_t mu8_Group;
  uint8_t mu8_Viewport;
  uint8_t mu8_Order;
  float mf_Lifetime;  // negative: permanent
  // Layout results, rewritten by every layout.
  float mf_Width, mf_Height, mf_WrapWidth, mf_BoxHeight, mf_MarginX, mf_MarginY;
  uint32_t mu32_BackgroundColour;
  uint8_t mu8_BackgroundGlyph, mu8_BackgroundFont, mu8_AlignX, mu8_AlignY;
  const Transform* mp_Anchor;  // an object's world transform; null for a screen line
  uint8_t mu8_AnchorFlags;

  static constexpr uint8_t kFaceCamera = 0x1;
  static constexpr uint8_t kScaleWithDistance = 0x2;
  static constexpr uint8_t kThroughAnchor = 0x4;
  static constexpr uint8_t kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2, kAlignJustify = 3;
};

struct ScreenSegment {
  float maf_Start[3];
  float maf_End[3];
  float mf_Width;
  uint32_t mu32_Flags;  // bits 1 to 3 as a line's
  uint8_t mu8_Group;
  uint8_t mu8_Viewport;
  uint8_t mu8_Order;
  uint32_t mu32_Colour;
  float mf_Lifetime;
  uint8_t mu8_Font;
  uint16_t mu16_Glyph;
};

class ScreenText : public MaterialListWatcher {
 public:
  static constexpr uint16_t kInitialPool = 4096;
  static constexpr uint16_t kPoolStep = 1024;
  static constexpr uint16_t kInitialLines = 128;
  static constexpr uint16_t kTableStep = 32;
  static constexpr uint16_t kMaxRecords = 1024;


  bool Init();
  void Shutdown();
  int32_t Reset();

  int32_t SetLine(int32_t index, const uint16_t* text, const float position[3], int32_t length, float lifetime,
                  uint8_t group, uint8_t viewport);
  int32_t AllocLine();
  int32_t ReserveLine(int32_t index, int32_t n);
  bool EnsurePool(int32_t n);
  void ShiftPool(int32_t at, int32_t delta);
  void FreeLine(int32_t index);
  const uint16_t* GetLineText(int32_t index);
  int32_t TextLength(int32_t index) const;
  int32_t SetLineVisible(int32_t index, int32_t mode);
  void InsertText(int32_t index, int32_t position, const uint16_t* text);
  void InsertLineText(int32_t target, int32_t position, int32_t source);
  int32_t VisibleCharOffset(int32_t index, int32_t n) const;
  int32_t MarkerOffset(int32_t index, int32_t marker) const;
  void SetOrder(int32_t index, uint8_t order);
  void SetViewport(int32_t index, uint8_t viewport);
  void SetAnchor(int32_t index, const Transform* anchor, uint8_t flags);

  uint32_t SetVisibleGroups(uint32_t set, uint32_t clear);
  uint32_t SetSecondPassGroups(uint32_t set, uint32_t clear);

  int32_t AddSegment(int32_t index, const float start[3], const float end[3], float width, uint32_t colour,
                     uint8_t font, uint16_t glyph, float lifetime, uint8_t group, uint8_t viewport);
  int32_t AllocSegment();

  // Ages every line and segment; a line that runs out is drawn once more
  // (expired) and its slot is free from then on.
  void TickLines(float seconds);

  // ---- the text bank: a material list whose entries are the fonts
  // Setting another bank drops every line and segment; the number of
  // entries that have a glyph table (0 for the current bank).
  int32_t SetTextBank(const MaterialList* list);
  // The glyph table of the font texture of entry i (clamped), with the
  // texture's size filled in; null when the entry has none.
  static FontTable* GetFontGlyphTable(const MaterialList* list, uint32_t i);
  const MaterialList* GetTextBank() const { return mp_TextBank; }
  // The bank going takes the text with it.
  void OnListDestroyed(const MaterialList* list) override {
    if (list == mp_TextBank) Reset();
  }
  bool IsInitialised() const { return (mu32_Flags & 1) != 0; }
  uint32_t GetFontCount() const { return mu32_FontCount; }
  FontTable* GetFont(uint32_t i) const { return i < mu32_FontCount ? mpp_Fonts[i] : nullptr; }

  // ---- layout (one line into the 2D renderer's glyph queue)
  // 0 without a text bank (nothing queued, the line's results untouched).
  int32_t LayoutLine(TextLine& line, Renderer2D& renderer);
  // Word wrap, justification, alignment and the background box, in place
  // on the queued glyphs of the line just laid out.
  void WrapAndAlign(TextLine& line, Renderer2D& renderer);
  // Value readers: the characters up to (not including) the next '/' or
  // the end of the string.
  static int32_t ParseInt(const uint16_t* at, const uint16_t* end, int32_t* value);
  static int32_t ParseFloat(const uint16_t* at, const uint16_t* end, float* value);
  static int32_t ParseFloatPair(const uint16_t* at, const uint16_t* end, float* first, float* second);
  static int32_t ParseHex(const uint16_t* at, const uint16_t* end, uint32_t* value);
  int32_t ParseBackground(const uint16_t* at, const uint16_t* end, TextLine& line);
  void ApplyBackgroundKey(const char* key, const char* value, TextLine& line);
  static int32_t ParseAlignment(const uint16_t* at, const uint16_t* end, TextLine& line);

  // ---- the end-of-frame overlay (render thread)
  // Lays out and queues the qualifying lines (and, in the screen pass, the
  // segments) by ascending order, under the text mutex.
  void DrawOverlay(Renderer2D& renderer, uint32_t screenPass, uint32_t secondPass, const TextOverlayView& view);
  int32_t DrawSegment(const ScreenSegment& segment, Renderer2D& renderer);

  // The text mutex (re-entrant); nothing before Init.
  void Lock() {
    if (m_Mutex != nullptr) win32::WaitForSingleObject(m_Mutex, win32::INFINITE);
  }
  void Unlock() {
    if (m_Mutex != nullptr) win32::ReleaseMutex(m_Mutex);
  }

  uint32_t mu32_Flags = 0;  // bit 0 initialised
  uint16_t mu16_PoolCapacity = 0;
  uint16_t mu16_PoolUsed = 0;
  uint16_t* mp_Pool = nullptr;
  uint16_t mu16_LineCount = 0;
  TextLine* mp_Lines = nullptr;
  uint16_t mu16_SegmentCount = 0;
  ScreenSegment* mp_Segments = nullptr;
  uint32_t mu32_VisibleGroups = 0;
  uint32_t mu32_SecondPassGroups = 0;
  float mf_ReferenceWidth = 0.0f;
  float mf_ReferenceHeight = 0.0f;
  float mf_GlyphScaleX = 0.0f;
  float mf_GlyphScaleY = 0.0f;

 private:
  // Stops watching the bank (when it watches it).
  void ForgetBank();
  bool LineHasText(int32_t index) const;
  void FreeFonts();
  void DrawOverlayLine(TextLine& line, Renderer2D& renderer, bool screenPass, const TextOverlayView& view);

  const MaterialList* mp_TextBank = nullptr;
  FontTable** mpp_Fonts = nullptr;
  uint32_t mu32_FontCount = 0;
  int32_t mi32_BatchCache = -1;
  win32::HANDLE m_Mutex = nullptr;
};

}  // namespace zev
