#pragma once
// The kinds of texture render sources and their prototype table. A texture
// resource names a kind by number; the kind's prototype makes the source
// for that texture, which reads its parameters from the same stream.
//
// "ViewPoint" and "Plyx" draw nothing themselves (the code that renders
// view points and movies into textures fills them); "Perlin Noise"
// generates its image once at load and again at every reset; "Camera
// Tracker" keeps what it reads for the code that uses it.
#include <cstdint>
#include <memory>

#include "core/base/texturerendersource.h"
#include "kernel/util/registeredobject.h"
#include "materials/rendersourcekinds.h"

namespace zev {

class VideoObject;
struct DeviceLink;
class GraphicsDevice;
struct SamplerState;

class ViewPointSource final : public TextureRenderSource {
 public:
  explicit ViewPointSource(Texture* texture) : TextureRenderSource(texture, 0) { mu32_Flags |= kWithoutDevice; }
  TextureRenderSource* Create(Texture* texture) override;
  const char* GetName() const override { return "ViewPoint"; }
  bool Load(StreamReader& reader) override;
  uint32_t GetFlags() const override { return kWithoutDevice; }

  int32_t ms32_ViewPoint = 1;
};

class PlyxSource final : public TextureRenderSource {
 public:
  explicit PlyxSource(Texture* texture) : TextureRenderSource(texture, 1) { mu32_Flags |= kWithoutDevice; }
  TextureRenderSource* Create(Texture* texture) override;
  const char* GetName() const override { return "Plyx"; }
  bool Load(StreamReader& reader) override;
  uint32_t GetFlags() const override { return kWithoutDevice; }
};

class PerlinNoiseSource final : public TextureRenderSource {
 public:
  static constexpr uint32_t kNormalise = 0x1;
  static constexpr uint32_t kMaxOctaves = 32;

  explicit PerlinNoiseSource(Texture* texture) : TextureRenderSource(texture, 1) {}
  TextureRenderSource* Create(Texture* texture) override;
  const char* GetName() const override { return "Perlin Noise"; }
  bool Load(StreamReader& reader) override;
  void Reset(uint32_t value, RenderContext* context) override;
  // The texture gets its device texture after loading: the image is made
  // at the first view that finds it, unless made already.
  void Update(float /*step*/, RenderContext* /*context*/) override {
    if (!mu32_Generated) Generate();
  }

  // Fills the texture's level 0; nothing when it cannot be locked.
  void Generate();
  // Fills rows of width 32-bit pixels (pitch in bytes).
  void Fill(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) const;
  // The raw noise at a pixel, over the clamped octave count.
  float Noise(uint32_t x, uint32_t y) const;
  // The octave count the noise sums: none for 0 or less, at most 32.
  uint32_t EffectiveOctaves() const;

  float mf_Persistence = 0.5f;
  float mf_Frequency = 0.5f;
  int32_t ms32_Octaves = 8;
  float mf_Amplitude = 1.0f;
  int32_t ms32_Seed = 0;
  float mf_Scale = 1.0f;
  float mf_Offset = 0.0f;
  float mf_Multiplier = 1.0f;
  uint32_t mu32_Low = 0xFF000000u;
  uint32_t mu32_High = 0xFFFFFFFFu;
  uint32_t mu32_NoiseFlags = 0;
  // Set once an image was written into the texture.
  uint32_t mu32_Generated = 0;
};

// Plays a video into its texture. The video object comes from the video
// manager, which loads it for the key the source read; without a video
// manager (or until the video is loaded) the source keeps what it read and
// draws nothing.
class VideoPlayerSource final : public TextureRenderSource {
 public:
  // The video type of a video drawn into a texture (not listed for
  // on-screen play).
  static constexpr uint32_t kTextureVideo = 1;

  explicit VideoPlayerSource(Texture* texture) : TextureRenderSource(texture, 1) {}
  ~VideoPlayerSource() override { Release(); }
  TextureRenderSource* Create(Texture* texture) override;
  const char* GetName() const override { return "VideoPlayer"; }
  // From version 3 on, also asks the video manager for the video.
  bool Load(StreamReader& reader) override;
  // Draws the video's frame, its clock moved on by step when it was not
  // updated this frame yet.
  void Update(float step, RenderContext* context) override;
  // Opens the video on its rectangles; a non-zero value (from a caller
  // holding the renderer) also renders one whole frame at once, unless the
  // video already has an extract.
  void Reset(uint32_t value, RenderContext* context) override;
  // An owned video goes back to the video manager; the source forgets it.
  void Release() override;

  uint32_t mu32_VideoKey = 0xFFFFFFFFu;
  VideoObject* mp_Video = nullptr;
  float mf_Source[4] = {};
  float mf_Destination[4] = {};
  uint8_t mu8_OwnsVideo = 1;
  uint8_t mu8_VideoRequested = 0;  // a request was made of the video manager
};

class CameraTrackerSource final : public TextureRenderSource {
 public:
  // Larger embedded images are refused as damaged.
  static constexpr uint32_t kMaxImageSide = 4096;

  // The hook mask it registers with the user manager (no hook does work).
  static constexpr uint32_t kHookMask = 0x40000000;

  // Takes the shared point sampler of the device (skipped without one;
  // sources made from this one are made on the same device) and waits for its
  // hook to be registered with the user manager, which only the main thread
  // may touch: sources are also made on the loading thread, so the hook is
  // registered by RegisterPendingSourceHooks. Destruction gives both back
  // (a hook still waiting is struck out).
  explicit CameraTrackerSource(Texture* texture, GraphicsDevice* device = nullptr);
  ~CameraTrackerSource() override;
  TextureRenderSource* Create(Texture* texture) override;
  const char* GetName() const override { return "Camera Tracker"; }
  bool Load(StreamReader& reader) override;
  uint32_t GetFlags() const override { return kWithoutDevice; }
  void Release() override;
  // Shows the texture it was made for again.
  void OnEndView() override;
  void Reset(uint32_t value, RenderContext* context) override;

  Texture* mp_Created = nullptr;
  uint8_t mu8_KeySet = 0;
  uint8_t mu8_Mode = 0;
  int32_t ms32_Value = 0;
  float mf_Values[5] = {1.0f, 0.3f, 0.1f, 0.7f, 0.6f};
  uint32_t mu32_Key = 0xFFFFFFFFu;
  uint32_t mu32_Word = 0;
  // The embedded image, when one was read.
  uint32_t mu32_ImageLoaded = 0;
  uint32_t mu32_ImageWidth = 0;
  uint32_t mu32_ImageHeight = 0;
  uint32_t mu32_ImageWord = 0;
  uint32_t* mp_ImagePixels = nullptr;
  // The user manager's hook, registered while the source lives.
  RegisteredObject m_Hook;
  SamplerState* mp_Sampler = nullptr;

 private:
  friend void RegisterPendingSourceHooks();
  // The chain of sources whose hook waits for the main thread.
  CameraTrackerSource* mp_NextPending = nullptr;
  std::shared_ptr<DeviceLink> mp_DeviceLink;
  bool mb_HookPending = false;
};

// Main thread: registers with the user manager (when one is bound) the
// hooks of the "Camera Tracker" sources made since the last call, in the
// order they were made. The renderer's hand-over calls it every frame.
void RegisterPendingSourceHooks();

// Draws one photo of the engine's photo album, or a mosaic of up to 8 x 8
// photos, into its texture, with an optional border. It reads the album
// block through the album holder (a pointer to the block pointer) that
// scripts hand it, walking the records with every size checked.
class PhotoDisplayerSource final : public TextureRenderSource {
 public:
  static constexpr uint32_t kMosaicSide = 8;
  // Album block layout: total size, last-photo word, first record.
  static constexpr uint32_t kAlbumSize = 0, kAlbumLastPhoto = 40, kAlbumHeader = 48, kRecordHeader = 12;

  explicit PhotoDisplayerSource(Texture* texture);
  ~PhotoDisplayerSource() override;
  TextureRenderSource* Create(Texture* texture) override;
  const char* GetName() const override { return "Photo Displayer"; }
  // One word, not used.
  bool Load(StreamReader& reader) override;
  void Update(float /*step*/, RenderContext* context) override { Draw(context); }
  void Reset(uint32_t value, RenderContext* context) override;
  // 1 when it drew into the texture.
  uint32_t Draw(const RenderContext* context);
  // The record of a photo in the album: its data and size; null when the
  // album has none or its records are damaged.
  const uint8_t* FindPhoto(int32_t id, uint32_t* length) const;
  // The cell id of column c and row r.
  int32_t& Cell(uint32_t column, uint32_t row) { return ms32_Cells[column * kMosaicSide + row]; }

  uint8_t** mpp_Album = nullptr;
  int16_t ms16_CurrentId = -1;
  int16_t ms16_RequestedId = -1;
  uint8_t mu8_Dirty = 1;
  uint8_t mu8_SkipNext = 0;
  uint8_t mu8_BorderOn = 0;
  uint32_t mu32_BorderThickness = 2;
  uint32_t mu32_BorderColour = 0xFFFFFFFFu;
  uint8_t mu8_MosaicOn = 0;
  uint16_t mu16_MosaicRows = 3;
  uint16_t mu16_MosaicColumns = 3;
  int32_t ms32_Cells[kMosaicSide * kMosaicSide] = {};

  // ---- the handles scripts hold (photoservices.cpp): small numbers, not
  // addresses, so a stale or made-up handle reaches nothing.
  // The displayer's handle (given on first use); 0 without memory.
  uint32_t GetHandle();
  // Runs edit on the displayer of handle under the handle lock (a displayer
  // is not deleted meanwhile); false for an unknown handle or 0.
  template <class Edit>
  static bool WithHandle(uint32_t handle, Edit edit) {
    LockHandles();
    PhotoDisplayerSource* d = FindHandle(handle);
    if (d) edit(*d);
    UnlockHandles();
    return d != nullptr;
  }

 private:
  static void LockHandles();
  static void UnlockHandles();
  static PhotoDisplayerSource* FindHandle(uint32_t handle);
  uint32_t mu32_Handle = 0;

  // Decodes the photo and writes it resized into the rectangle of the
  // locked level (rows from top, pixels 4 bytes); false when there is none.
  bool DrawPhoto(int32_t id, uint8_t* bits, uint32_t pitch, uint32_t x, uint32_t y, uint32_t width,
                 uint32_t height, bool average) const;
};

// Fills a prototype table (materials/rendersourcekinds.h) with a
// prototype of each kind above, dropping those it held: each renderer's,
// made with it; the camera tracker's sources take the device given (none
// while null).
void CreateRenderSourcePrototypes(RenderSourcePrototypes& table, GraphicsDevice* device = nullptr);

}  // namespace zev
