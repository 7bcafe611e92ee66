#pragma once
// A loaded video resource: one player with its decoder, a VazIzir file, the
// engine's video renderer and two clocks (manual, or paced by a sound
// instance). Made by the preloader's load callback and listed by the video
// manager; drawn on screen through a screen slot or into a texture.
#include <cstdint>

#include "zev/videomanager.h"
#include "kernel/big/key.h"
#include "video/clocks.h"
#include "video/playercontrol.h"

namespace videoplayer {
class Player;
class Decoder_Bink_Base;
}  // namespace videoplayer

namespace zev {
class VideoFrameDrawer;
}

namespace vip {

class File_VazIzir;
class Manager;

class VideoObject final : public zev::VideoObject {
 public:
  // Flag bits.
  static constexpr uint32_t kPlayRequested = 0x1;
  static constexpr uint32_t kStopRequested = 0x2;
  static constexpr uint32_t kSeekRequested = 0x4;
  static constexpr uint32_t kQuickSeek = 0x8;
  static constexpr uint32_t kOnScreen = 0x10;
  static constexpr uint32_t kStartedOnScreen = 0x20;
  static constexpr uint32_t kUpdated = 0x80;
  static constexpr uint32_t kScreenVideo = 0x100;
  // Types: 1 is a texture's own video (never listed), 2 a screen video.
  static constexpr uint32_t kTypeTexture = 1;
  static constexpr uint32_t kTypeScreen = 2;

  // Makes the object of a type for a key with its parts; unless the type is
  // 1 it joins the manager's pending additions. Null without a manager.
  static VideoObject* Make(Manager* manager, big::Key key, uint32_t type);

  // The manager lists the video and outlives it.
  VideoObject(Manager& manager, big::Key key, uint32_t type);
  ~VideoObject() override;

  virtual uint32_t GetClassKind() const { return 1; }
  virtual void Start();
  virtual void RequestStop() { mu32_Flags |= kStopRequested; }
  virtual void Pause(bool on);
  virtual bool IsPlaying() const;
  virtual bool IsPaused() const;
  virtual bool IsFinished() const;
  virtual bool Finish();
  virtual void SetSoundInstance(uint32_t instance);
  // The player goes back to the video's own clock (the sound instance's
  // when one paces it, else the manual one).
  void UseOwnClock() { SetSoundInstance(mu32_SoundInstance); }
  // The ring slot of the queued extract, or -1.
  virtual int32_t QueueExtractWithKey(const big::Key* key, float start, float length, float clockStart,
                                      float clockLength);
  virtual void RequestSeek(float time, bool quick);
  virtual double GetFrameRate() const;
  virtual int32_t GetFrameNb() const;
  virtual int32_t GetCurrentFrame() const;
  virtual bool IsStopRequested() const { return (mu32_Flags & kStopRequested) != 0; }

  // The renderer's view of a video.
  void DrawToTexture(zev::RenderContext& context, Texture* texture, float step) override;
  bool HasExtract() const override;
  void SetSourceRect(const float rect[4]) override;
  void SetDestRect(const float rect[4]) override;
  void Open() override;
  renderer::VideoPlayerControl* GetPlayerControl() override { return mp_Player ? &m_Control : nullptr; }

  // Once per engine frame at most, when the video is drawn: the clock of
  // a playing video moves on by step seconds (the frame step of the view
  // that draws it).
  void Update(float step);
  void Render(zev::RenderContext& context, const renderer::Viewport& viewport, float step);
  void SetOnScreen(bool on);

  // Stops playback before the object goes: nothing plays on.
  void PrepareDelete();

  uint32_t GetFlags() const { return mu32_Flags; }
  void ClearUpdated() { mu32_Flags &= ~kUpdated; }
  big::Key GetKey() const { return m_Key; }
  uint32_t GetType() const { return mu32_Type; }
  videoplayer::Player* GetPlayer() const { return mp_Player; }
  File_VazIzir* GetFile() const { return mp_File; }
  zev::VideoFrameDrawer* GetRenderer() const { return mp_Renderer; }
  Clock_Manual& GetManualClock() { return m_ManualClock; }
  Clock_SoundInstance& GetSoundClock() { return m_SoundClock; }

 private:
  void CreateParts();
  void DestroyPlayer();

  Manager& m_Manager;
  videoplayer::Player* mp_Player = nullptr;
  videoplayer::Decoder_Bink_Base* mp_Decoder = nullptr;
  File_VazIzir* mp_File = nullptr;
  zev::VideoFrameDrawer* mp_Renderer = nullptr;
  Clock_Manual m_ManualClock;
  Clock_SoundInstance m_SoundClock;
  uint32_t mu32_SoundInstance = 0;
  big::Key m_Key;
  uint32_t mu32_Type;
  float mf_SeekTarget = 0.0f;
  uint32_t mu32_Flags = 0;
  PlayerControl m_Control{*this};
};

}  // namespace vip
