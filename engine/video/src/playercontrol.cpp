/*
 * Answers scripts' calls on a video by passing them to its player, or to the player's current
 * extract for frame counts, times and conversions. The sound instance and queued keys go through
 * the video object instead, because it owns the clocks and the file its extracts share.
 * HasCurrentExtract has to return true before an extract query, since those dereference the
 * current extract.
 */
#include "video/playercontrol.h"

#include "video/videoobject.h"
#include "videoplayer/player.h"

namespace vip {

// The video object hands the control out only while it has a player, and
// the script library asks the extract queries only with a current extract.
videoplayer::Player& PlayerControl::Player() const { return *m_Video.GetPlayer(); }
const videoplayer::Extract& PlayerControl::Current() const { return *Player().GetCurrentExtract(); }

void PlayerControl::SetSoundInstance(uint32_t instance) { m_Video.SetSoundInstance(instance); }
void PlayerControl::SetSoundOffset(float seconds) { Player().m_SoundOffset = seconds; }
bool PlayerControl::SetQueueCapacity(int32_t capacity) { return Player().SetQueueCapacity(capacity); }
void PlayerControl::ClearQueue() { Player().ClearQueue(); }
void PlayerControl::FlushQueue() { Player().FlushQueue(); }

// The float named end reaches the video object as a play length, not an end time; third and fourth
// become the clock start and clock length. Returns the extract's handle, or -1 when the queue is
// full: from empty, a capacity of 8 takes eight extracts and refuses the ninth.
int32_t PlayerControl::QueueExtractWithKey(uint32_t videoKey, float start, float end, float third, float fourth) {
  const big::Key key = videoKey;
  return m_Video.QueueExtractWithKey(&key, start, end, third, fourth);
}

int32_t PlayerControl::GetExtractNb() { return Player().GetExtractNb(); }
int32_t PlayerControl::GetRemainingExtractNb() { return Player().GetRemainingExtractNb(); }
int32_t PlayerControl::GetExtractHandle(int32_t position) { return Player().GetExtractHandle(position); }
int32_t PlayerControl::GetCurrentExtractHandle() { return Player().GetCurrentExtractHandle(); }
int32_t PlayerControl::GetExtractPosition(int32_t handle) { return Player().GetExtractPosition(handle); }
void PlayerControl::Play() { Player().Play(); }
void PlayerControl::Stop() { Player().Stop(); }
void PlayerControl::Pause(bool pause) { Player().Pause(pause); }
bool PlayerControl::IsPlaying() { return Player().IsPlaying(); }
bool PlayerControl::IsPaused() { return Player().IsPaused(); }
bool PlayerControl::IsFinished() { return Player().IsFinished(); }
bool PlayerControl::Finish() { return Player().Finish(); }
// Moves the player at once and not as a quick seek, whereas VideoObject::RequestSeek waits for the
// next update.
bool PlayerControl::Seek(float position) { return Player().Seek(position, false); }
int32_t PlayerControl::GetCurrentFrame() { return Player().m_CurrentFrame; }
float PlayerControl::GetCurrentTime() { return static_cast<float>(Player().m_CurrentTime); }

bool PlayerControl::HasCurrentExtract() { return Player().GetCurrentExtract() != nullptr; }
float PlayerControl::GetFrameRate() { return static_cast<float>(Current().GetFrameRate()); }
int32_t PlayerControl::GetFrameNb() { return Current().GetFrameCount(); }
float PlayerControl::GetDuration() { return static_cast<float>(Current().GetDuration()); }
int32_t PlayerControl::CheckFrame(int32_t frame) { return Current().ClampFrame(frame); }
float PlayerControl::CheckTime(float time) { return static_cast<float>(Current().ClampTime(time)); }
int32_t PlayerControl::ConvertTimeToFrame(float time) { return Current().TimeToFrame(time); }
// Gives the middle of the frame: frame 4 at 25 per second is 4.5 / 25 = 0.18 s.
float PlayerControl::ConvertFrameToTime(int32_t frame) { return static_cast<float>(Current().FrameToTime(frame)); }
// A negative position counts frames, others are seconds: at 25 frames per second -7 gives frame 7
// and 0.5 gives frame 12, while 10 seconds into a 50-frame clip is held at frame 49.
int32_t PlayerControl::ConvertToFrame(float position) { return Current().ConvertToFrame(position); }
float PlayerControl::ConvertToTime(float position) { return static_cast<float>(Current().ConvertToTime(position)); }

}  // namespace vip
