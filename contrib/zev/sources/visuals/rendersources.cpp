/*
 * Makes the texture render sources from prototypes, reads their settings and keeps their pictures
 * and resources up to date. A prototype's Create makes a source for a texture, and Load fills it
 * from a stream, storing settings only after the reads have succeeded. The noise source computes
 * its pixels here, while the video source leaves loading and drawing to the video manager and its
 * video object. Camera tracker sources share one lock-guarded queue, through which their hooks
 * pass from the creating thread to the main thread.
 */
#include "visuals/rendersources.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "core/base/rendercontext.h"
#include "zev/videomanager.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "kernel/app/log.h"
#include "kernel/color/color32.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "core/base/texture.h"

namespace zev {

// ---- prototypes

void CreateRenderSourcePrototypes(RenderSourcePrototypes& table, GraphicsDevice* device) {
  // Prototypes have no texture, so the constructors must accept null. An allocation that fails
  // puts null into its slot.
  table.Clear();
  table.Set(kSourceVideoPlayer, new (std::nothrow) VideoPlayerSource(nullptr));
  table.Set(kSourceViewPoint, new (std::nothrow) ViewPointSource(nullptr));
  table.Set(kSourcePerlinNoise, new (std::nothrow) PerlinNoiseSource(nullptr));
  table.Set(kSourcePlyx, new (std::nothrow) PlyxSource(nullptr));
  // This prototype also joins the queue of waiting hooks, as its constructor makes no difference
  // between a prototype and a source with a texture.
  table.Set(kSourceCameraTracker, new (std::nothrow) CameraTrackerSource(nullptr, device));
  table.Set(kSourcePhotoDisplayer, new (std::nothrow) PhotoDisplayerSource(nullptr));
}

// ---- ViewPoint and Plyx

TextureRenderSource* ViewPointSource::Create(Texture* texture) { return new (std::nothrow) ViewPointSource(texture); }

// The version is read only to move the stream on. The view point is stored after the check, so a
// short stream leaves the old value in place.
bool ViewPointSource::Load(StreamReader& reader) {
  SettingsReader in(reader);
  in.U32("version");
  const int32_t viewPoint = static_cast<int32_t>(in.U32("viewpoint"));
  if (!in.Ok()) return false;
  ms32_ViewPoint = viewPoint;
  return true;
}

TextureRenderSource* PlyxSource::Create(Texture* texture) { return new (std::nothrow) PlyxSource(texture); }

bool PlyxSource::Load(StreamReader& reader) {
  SettingsReader in(reader);
  in.U32("version");
  return in.Ok();
}

// ---- VideoPlayer

TextureRenderSource* VideoPlayerSource::Create(Texture* texture) {
  return new (std::nothrow) VideoPlayerSource(texture);
}

// Everything is read into locals first, so a short stream changes nothing in the source and
// requests no video. Data up to version 2 leaves the key at 0xFFFFFFFF, which means no video is
// asked for.
bool VideoPlayerSource::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  uint32_t key = 0xFFFFFFFFu;
  if (version > 2) {
    key = in.U32("video");
  } else {
    // Three references of older data, read and ignored.
    for (uint32_t i = 0; i < 3; ++i) in.U32("reference");
  }
  float source[4], destination[4];
  for (float& f : source) f = in.F32("source rectangle");
  for (float& f : destination) f = in.F32("destination rectangle");
  if (!in.Ok()) return false;
  mu32_VideoKey = key;
  std::memcpy(mf_Source, source, sizeof source);
  std::memcpy(mf_Destination, destination, sizeof destination);
  // The video manager fills the video field once the video is loaded.
  VideoManagerInterface* videos = g_pVideoManager.Get();
  if (version > 2 && key != 0xFFFFFFFFu && videos) {
    // The manager is given the address of mp_Video, so the source must stay where it is until the
    // request is cancelled in Release.
    videos->RequestVideo(key, &mp_Video, kTextureVideo);
    mu8_VideoRequested = 1;
  }
  return true;
}

void VideoPlayerSource::Update(float step, RenderContext* context) {
  if (mp_Video && context) mp_Video->DrawToTexture(*context, mp_Texture, step);
}

// With value 0 the video is given its rectangles and opened again, even if it has an extract, and
// no frame is rendered here.
void VideoPlayerSource::Reset(uint32_t value, RenderContext* context) {
  TextureRenderSource::Reset(value, context);
  if (!mp_Video || (value && mp_Video->HasExtract())) return;
  mp_Video->SetSourceRect(mf_Source);
  mp_Video->SetDestRect(mf_Destination);
  mp_Video->Open();
  if (!value) return;
  // The whole frame is rendered by the video manager, which hands it over
  // to the render thread: the caller's hold on the renderer is let go
  // around it (only a hold this thread has).
  CommandSink* commands = context ? context->GetCommands() : nullptr;
  // Remembering whether this thread held the lock keeps the Unlock and Lock paired; a caller
  // without the lock leaves without it too.
  const bool held = commands && commands->IsLockedByCurrentThread();
  if (held) commands->Unlock();
  if (VideoManagerInterface* videos = g_pVideoManager.Get()) videos->RenderFrame();
  if (held) commands->Lock();
}

// May run more than once, since the destructor calls it as well: the cleared request mark and the
// null video make a second call do nothing.
void VideoPlayerSource::Release() {
  VideoManagerInterface* videos = g_pVideoManager.Get();
  // A load still on its way would complete into this source after it is
  // gone: the request is withdrawn first.
  if (mu8_VideoRequested && videos) videos->CancelVideoRequest(&mp_Video);
  mu8_VideoRequested = 0;
  if (mp_Video && mu8_OwnsVideo && videos) videos->ReleaseVideo(mp_Video);
  mp_Video = nullptr;
}

// ---- Camera Tracker

namespace {

// Sources whose hook waits for the main thread, oldest first; the lock is
// taken by the threads that make and destroy sources and by the main
// thread that registers them.
std::mutex s_TrackerPendingLock;
// First and last are both null when the queue is empty. A source is in the queue exactly while its
// mb_HookPending is true, and both change under the lock.
CameraTrackerSource* s_TrackerPendingFirst = nullptr;
CameraTrackerSource* s_TrackerPendingLast = nullptr;

}  // namespace

// The lock is held for the whole walk, so a source being destroyed on another thread waits in its
// destructor until its hook has been dealt with. The queue is emptied whether or not a user
// manager is bound.
void RegisterPendingSourceHooks() {
  std::lock_guard<std::mutex> hold(s_TrackerPendingLock);
  TarskUserManagerImplementation* users = g_pTarskUserManager.Get();
  for (CameraTrackerSource* source = s_TrackerPendingFirst; source;) {
    // Read before the link is cleared below, or the walk would end after one source.
    CameraTrackerSource* next = source->mp_NextPending;
    if (users) users->Register(&source->m_Hook, CameraTrackerSource::kHookMask);
    source->mp_NextPending = nullptr;
    source->mb_HookPending = false;
    source = next;
  }
  s_TrackerPendingFirst = s_TrackerPendingLast = nullptr;
}

// The source goes to the end of the queue, which keeps the hooks in order of creation. The device
// is kept as a link, from which Create later takes the device for new sources.
CameraTrackerSource::CameraTrackerSource(Texture* texture, GraphicsDevice* device)
    : TextureRenderSource(texture, 1), mp_Created(texture), mp_DeviceLink(LinkOf(device)) {
  mu32_Flags |= kWithoutDevice;
  // Its image is plain 32-bit ARGB.
  if (texture) texture->m_format = 0;
  {
    std::lock_guard<std::mutex> hold(s_TrackerPendingLock);
    if (s_TrackerPendingLast)
      s_TrackerPendingLast->mp_NextPending = this;
    else
      s_TrackerPendingFirst = this;
    s_TrackerPendingLast = this;
    mb_HookPending = true;
  }
  if (device) {
    // The shared point sampler: filter and the three address codes 0.
    SamplerStateDesc desc;
    desc.mu8_Filter = desc.mu8_AddressU = desc.mu8_AddressV = desc.mu8_AddressW = 0;
    // The reference taken here is given back by DropState in the destructor.
    mp_Sampler = device->SamplerStateFor(desc);
  }
}

CameraTrackerSource::~CameraTrackerSource() {
  {
    std::lock_guard<std::mutex> hold(s_TrackerPendingLock);
    // A waiting source must leave the queue before its memory goes, or the next registration would
    // walk into it. The search needs no test for the end, because the mark guarantees that this
    // source is in the queue.
    if (mb_HookPending) {
      CameraTrackerSource* previous = nullptr;
      for (CameraTrackerSource* source = s_TrackerPendingFirst; source != this; source = source->mp_NextPending)
        previous = source;
      (previous ? previous->mp_NextPending : s_TrackerPendingFirst) = mp_NextPending;
      // If this was the only source, previous is null and both ends of the queue become null.
      if (s_TrackerPendingLast == this) s_TrackerPendingLast = previous;
      mb_HookPending = false;
    }
  }
  delete[] mp_ImagePixels;
  DropState(mp_Sampler);
  // The hook unregisters itself as it goes.
}

// The device is looked up through the link at this moment; when there is none, the new source is
// made without a sampler.
TextureRenderSource* CameraTrackerSource::Create(Texture* texture) {
  return new (std::nothrow) CameraTrackerSource(texture, mp_DeviceLink ? mp_DeviceLink->device : nullptr);
}

// Reads the settings and an optional image into locals and takes them over only once all of it has
// been read. A failure on the way therefore keeps the earlier settings and image.
bool CameraTrackerSource::Load(StreamReader& reader) {
  SettingsReader in(reader);
  in.U32("version");
  const uint8_t mode = static_cast<uint8_t>(in.U32("mode"));
  const int32_t value = static_cast<int32_t>(in.U32("value"));
  const uint32_t key = in.U32("key");
  float values[5];
  // Stored as the second to fifth, then the first.
  for (uint32_t i = 1; i < 5; ++i) values[i] = in.F32("value");
  values[0] = in.F32("value");
  const uint32_t word = in.U32("word");
  const uint32_t hasImage = in.U32("image");
  if (!in.Ok()) return false;
  uint32_t width = 0, height = 0, imageWord = 0;
  uint32_t* pixels = nullptr;
  if (hasImage) {
    width = in.U32("width");
    height = in.U32("height");
    imageWord = in.U32("image word");
    // Sizes from the file are checked against what the stream still holds
    // before anything is allocated.
    if (!in.Ok() || width > kMaxImageSide || height > kMaxImageSide ||
        uint64_t{width} * height * 4 > in.Remaining())
      return false;
    const uint32_t count = width * height;
    pixels = new (std::nothrow) uint32_t[count ? count : 1];
    if (!pixels) return false;
    for (uint32_t i = 0; i < count; ++i) pixels[i] = in.U32("pixel");
    if (!in.Ok()) {
      delete[] pixels;
      return false;
    }
  }
  mu8_Mode = mode;
  ms32_Value = value;
  mu32_Key = key;
  mu8_KeySet = key != 0xFFFFFFFFu ? 1 : 0;
  for (uint32_t i = 0; i < 5; ++i) mf_Values[i] = values[i];
  mu32_Word = word;
  // The old image is freed only now that the new one is complete. Data without an image leaves the
  // pointer null.
  delete[] mp_ImagePixels;
  mp_ImagePixels = pixels;
  mu32_ImageLoaded = hasImage ? 1 : 0;
  mu32_ImageWidth = width;
  mu32_ImageHeight = height;
  mu32_ImageWord = imageWord;
  return true;
}

// The pointer is cleared because the destructor deletes it again. Width and height keep their
// values, so mu32_ImageLoaded is what tells whether there are pixels.
void CameraTrackerSource::Release() {
  delete[] mp_ImagePixels;
  mp_ImagePixels = nullptr;
  mu32_ImageLoaded = 0;
  OnEndView();
}

// Puts back the texture given at construction, in case mp_Texture was pointed at another one, and
// takes the copied mark off it.
void CameraTrackerSource::OnEndView() {
  mp_Texture = mp_Created;
  if (mp_Created) mp_Created->m_flags &= ~Texture::kCopied;
}

void CameraTrackerSource::Reset(uint32_t /*value*/, RenderContext* /*context*/) {
  mu32_Flags = (mu32_Flags & ~kUpdated) | 0x1;
}

// ---- Perlin noise

TextureRenderSource* PerlinNoiseSource::Create(Texture* texture) {
  return new (std::nothrow) PerlinNoiseSource(texture);
}

// Ends by generating the image with the new parameters. If the texture cannot be locked yet, Load
// still succeeds and Update tries again while mu32_Generated is 0.
bool PerlinNoiseSource::Load(StreamReader& reader) {
  SettingsReader in(reader);
  in.U32("version");
  const int32_t octaves = static_cast<int32_t>(in.U32("octaves"));
  const float persistence = in.F32("persistence");
  const float frequency = in.F32("frequency");
  const float amplitude = in.F32("amplitude");
  const int32_t seed = static_cast<int32_t>(in.U32("seed"));
  const float scale = in.F32("scale");
  const float offset = in.F32("offset");
  const uint32_t low = in.U32("low colour");
  const uint32_t high = in.U32("high colour");
  const float multiplier = in.F32("multiplier");
  const uint32_t flags = in.U32("flags");
  if (!in.Ok()) return false;
  ms32_Octaves = octaves;
  mf_Persistence = persistence;
  mf_Frequency = frequency;
  mf_Amplitude = amplitude;
  ms32_Seed = seed;
  mf_Scale = scale;
  mf_Offset = offset;
  mu32_Low = low;
  mu32_High = high;
  mf_Multiplier = multiplier;
  mu32_NoiseFlags = flags;
  Generate();
  return true;
}

// Generates even if an image was made before, unlike Update, so changed parameters show after a
// reset.
void PerlinNoiseSource::Reset(uint32_t value, RenderContext* context) {
  TextureRenderSource::Reset(value, context);
  Generate();
}

uint32_t PerlinNoiseSource::EffectiveOctaves() const {
  // No octaves is flat noise (0): the image is the blend of offset x
  // multiplier alone.
  if (ms32_Octaves <= 0) return 0;
  return ms32_Octaves > static_cast<int32_t>(kMaxOctaves) ? kMaxOctaves : static_cast<uint32_t>(ms32_Octaves);
}

namespace {

// The lattice value of a corner: 32-bit wrap-around arithmetic throughout.
float PerlinLattice(uint32_t k) {
  // Scrambles the corner number into 31 bits and maps 0 to 2^31 - 1 onto 1 down to -1. For k = 0,
  // mixed is 1376312589, which gives about -0.28. The same k gives the same value, so neighbouring
  // cells agree on the corners they share.
  const uint32_t m = (k << 13) ^ k;
  const uint32_t mixed = (m * (m * m * 15731u + 789221u) - 771171059u) & 0x7FFFFFFFu;
  return 1.0f - static_cast<float>(mixed) / 1073741824.0f;
}

// Eases the blend between corners: 0 stays 0, 0.5 stays 0.5 and 1 stays 1, but 0.25 becomes about
// 0.15. The slope is 0 at both ends, which hides the cell borders.
float PerlinWeight(float fraction) { return (1.0f - std::cos(fraction * 3.14159265f)) * 0.5f; }

}  // namespace

// Sums the octaves, each with twice the frequency of the one before and its amplitude multiplied
// by the persistence. With the defaults the frequencies run 0.5, 1, 2 and the amplitudes 1, 0.5,
// 0.25.
float PerlinNoiseSource::Noise(uint32_t x, uint32_t y) const {
  const uint32_t octaves = EffectiveOctaves();
  float f = mf_Frequency, a = mf_Amplitude, sum = 0.0f;
  for (uint32_t octave = 0; octave < octaves; ++octave) {
    // With frequency 0.5 and scale 1, x = 3 gives 1.5: cell 1, halfway to the next corner. In the
    // second octave it falls on corner 3 exactly and has weight 0.
    const float sx = static_cast<float>(x) * f / mf_Scale, sy = static_cast<float>(y) * f / mf_Scale;
    const float ix = std::trunc(sx), iy = std::trunc(sy);
    const float wx = PerlinWeight(sx - ix), wy = PerlinWeight(sy - iy);
    // Numbers the cell's first corner: one step in x adds 1 and one in y adds 8997587, hence the
    // offsets of B, C and D below. Adding 1 to the seed moves the pattern by one column.
    const uint32_t base = static_cast<uint32_t>(static_cast<int64_t>(ix)) + static_cast<uint32_t>(ms32_Seed) +
                          static_cast<uint32_t>(static_cast<int64_t>(iy)) * 8997587u;
    const float A = PerlinLattice(base), B = PerlinLattice(base + 1);
    const float C = PerlinLattice(base + 8997587u), D = PerlinLattice(base + 8997588u);
    const float value = (A * (1.0f - wx) + B * wx) * (1.0f - wy) + (C * (1.0f - wx) + D * wx) * wy;
    sum += value * a;
    f *= 2.0f;
    a *= mf_Persistence;
  }
  return sum;
}

void PerlinNoiseSource::Fill(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t pitch) const {
  const bool normalise = (mu32_NoiseFlags & kNormalise) != 0;
  float minimum = 1000000.0f, maximum = -1000000.0f;
  if (normalise) {
    // The extremes must be known before the first pixel is written, so normalising computes the
    // noise of every pixel twice.
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const float raw = Noise(x, y);
        if (raw < minimum) minimum = raw;
        if (raw > maximum) maximum = raw;
      }
  }
  // A flat image (maximum = minimum) normalises to 0 rather than to a
  // division by zero.
  const float range = maximum - minimum;
  for (uint32_t y = 0; y < height; ++y) {
    // The pitch counts bytes and may exceed width * 4, so the row is found on the byte pointer
    // before the cast.
    uint32_t* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
    for (uint32_t x = 0; x < width; ++x) {
      float v = (Noise(x, y) + mf_Offset) * mf_Multiplier;
      if (normalise) v = range > 0.0f ? (v - minimum) / range : 0.0f;
      row[x] = Color32::Lerp(Color32(mu32_Low), Color32(mu32_High), v).mu32_Value;
    }
  }
}

// Without a texture or a lock it returns quietly and mu32_Generated keeps its value.
void PerlinNoiseSource::Generate() {
  Texture* texture = mp_Texture;
  void* bits = nullptr;
  int32_t pitch = 0;
  if (!texture || !texture->Lock(&bits, &pitch, 0, 0, 0)) return;
  // Fill writes width * 4 bytes in each row without checking, so a smaller or negative pitch is
  // refused here. The texture is unlocked either way.
  if (bits && pitch >= static_cast<int32_t>(texture->m_width) * 4)
  {
    Fill(static_cast<uint8_t*>(bits), texture->m_width, texture->m_height, static_cast<uint32_t>(pitch));
    mu32_Generated = 1;
  }
  texture->Unlock();
}

}  // namespace zev
