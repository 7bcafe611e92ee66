// Zev_: the renderer settings scripts may change (level-of-detail offset,
// screen ratio, clearing of the uncovered screen) and the video players
// world objects show through a video texture of their visual's materials,
// found by the object's key through the preloader and the renderer
// services. Without the renderer, or without a player under the key, every
// function does nothing and answers its fixed "no player" value.
#include "scriptlib/autowrap.h"
#include "kernel/big/preloader.h"
#include "kernel/services/renderer/frame.h"
#include "kernel/services/renderer/setup.h"
#include "kernel/services/renderer/video.h"
#include "world/gao.h"
#include "world/gaopool.h"
#include "world/modifier.h"

namespace scriptzev {

using renderer::VideoPlayerControl;


// Only the low eight bits reach the renderer: 256 arrives as 0 and -1 as 255.
void LodOffsetSet(int32_t offset) {
  if (renderer::SetupInterface* s = renderer::g_pSetup.Get()) s->SetLodOffset(static_cast<uint8_t>(offset));
}
void RatioSet(int32_t kind) {
  if (renderer::SetupInterface* s = renderer::g_pSetup.Get()) s->SetScreenRatioKind(kind);
}
// 3 is the fixed answer when there is no setup interface to ask.
int64_t RatioGet() {
  renderer::SetupInterface* s = renderer::g_pSetup.Get();
  return s ? s->GetScreenRatioKind() : 3;
}
// One call fills both sizes, and the flag picks which to return. They start at 0, so without the
// frame interface both WidthGet and HeightGet answer 0.
uint32_t SurfaceSize(bool height) {
  uint32_t w = 0, h = 0;
  if (renderer::FrameInterface* s = renderer::g_pFrame.Get()) s->GetRenderSurfaceSize(&w, &h);
  return height ? h : w;
}
int64_t WidthGet() { return static_cast<int32_t>(SurfaceSize(false)); }
int64_t HeightGet() { return static_cast<int32_t>(SurfaceSize(true)); }
// Any non-zero enable counts as on; the colour is passed along in both cases.
void ClearUncoveredScreenSet(int32_t enable, uint32_t colour) {
  if (renderer::SetupInterface* s = renderer::g_pSetup.Get()) s->SetClearUncoveredScreen(enable != 0, colour);
}

// The player of the world object the preloader holds under the key: the
// first visual of its modifiers that plays a video into a texture.
VideoPlayerControl* Player(uint32_t key) {
  // Both services are fetched anew on each call and checked before use, as either may be absent.
  renderer::VideoInterface* s = renderer::g_pVideo.Get();
  loa::Interface* loader = loa::g_pInterface;
  if (s == nullptr || loader == nullptr || key == big::InvalidKey) return nullptr;
  void* object = loader->GetObject(key);
  // Other resources share the key space: only a world object has modifiers.
  if (object == nullptr || !gaopool::Owns(object)) return nullptr;
  // The object arrives as an untyped pointer, so this cast is valid only because of the pool test
  // above; keep that order.
  const Gao* gao = static_cast<const Gao*>(object);
  // Modifiers are tried in index order, so when several visuals play a video the lowest index
  // wins. Null modifiers and those without a visual are passed over.
  for (uint32_t i = 0; i < gao->GetModifierCount(); ++i) {
    Modifier* modifier = gao->GetModifierAt(i);
    renderer::InstanceHandle* visual = modifier != nullptr ? modifier->GetVisual() : nullptr;
    if (VideoPlayerControl* player = visual != nullptr ? s->FindVideoPlayer(visual) : nullptr) return player;
  }
  return nullptr;
}

// The player's current extract, for the queries that need one.
VideoPlayerControl* WithExtract(uint32_t key) {
  // Turns "player without a current extract" into null, so Ask gives its fallback for that case
  // just as it does for a missing player.
  VideoPlayerControl* p = Player(key);
  return p != nullptr && p->HasCurrentExtract() ? p : nullptr;
}

// The method's answer, or none without a player (or, for the queries of
// the current extract, without one).
template <class R, class... A, class... P>
R Ask(VideoPlayerControl* p, R none, R (VideoPlayerControl::*method)(A...), P... args) {
  // R is deduced from both none and the method, so the fallback must have exactly the method's
  // return type: false for a bool, 0.0f for a float. The arguments have their own pack and may
  // convert to the method's parameter types at the call. Taking the player instead of the key lets
  // each caller choose between Player and WithExtract.
  return p != nullptr ? (p->*method)(args...) : none;
}
// The counterpart of Ask for methods that return nothing. It looks the player up itself, and the
// script gets no sign when there was none to tell.
template <class... A, class... P>
void Tell(uint32_t key, void (VideoPlayerControl::*method)(A...), P... args) {
  if (VideoPlayerControl* p = Player(key)) (p->*method)(args...);
}

using VPC = VideoPlayerControl;

void SetSoundInstance(uint32_t key, uint32_t instance) { Tell(key, &VPC::SetSoundInstance, instance); }
void SetSoundOffset(uint32_t key, float offset) { Tell(key, &VPC::SetSoundOffset, offset); }
// The bool answer widens to 1 or 0 for the script; without a player it is 0.
int64_t SetQueueCapacity(uint32_t key, int32_t n) { return Ask(Player(key), false, &VPC::SetQueueCapacity, n); }
void ClearQueue(uint32_t key) { Tell(key, &VPC::ClearQueue); }
void FlushQueue(uint32_t key) { Tell(key, &VPC::FlushQueue); }
// The key selects the player, while video and the four floats go on to it in the order given.
// Without a player the answer is -1, as for the other functions that return a handle.
int64_t QueueExtractWithKey(uint32_t key, uint32_t video, float start, float end, float third, float fourth) {
  return Ask(Player(key), -1, &VPC::QueueExtractWithKey, video, start, end, third, fourth);
}
int64_t GetExtractNb(uint32_t key) { return Ask(Player(key), 0, &VPC::GetExtractNb); }
// Derived from two counts of the same player, so it is looked up once here instead of going
// through Ask twice: 5 extracts with 2 remaining give 3 finished.
int64_t GetFinishedExtractNb(uint32_t key) {
  VideoPlayerControl* p = Player(key);
  return p ? p->GetExtractNb() - p->GetRemainingExtractNb() : 0;
}
int64_t GetRemainingExtractNb(uint32_t key) { return Ask(Player(key), 0, &VPC::GetRemainingExtractNb); }
// Goes from a position to a handle; GetExtractPosition goes the other way. Both answer -1 without
// a player.
int64_t GetExtractHandle(uint32_t key, int32_t position) {
  return Ask(Player(key), -1, &VPC::GetExtractHandle, position);
}
int64_t GetCurrentExtractHandle(uint32_t key) { return Ask(Player(key), -1, &VPC::GetCurrentExtractHandle); }
int64_t GetExtractPosition(uint32_t key, int32_t handle) {
  return Ask(Player(key), -1, &VPC::GetExtractPosition, handle);
}
void Play(uint32_t key) { Tell(key, &VPC::Play); }
void Stop(uint32_t key) { Tell(key, &VPC::Stop); }
// Any non-zero value passes true and 0 passes false, so one function serves both directions.
void Pause(uint32_t key, int32_t pause) { Tell(key, &VPC::Pause, pause != 0); }
int64_t IsPlaying(uint32_t key) { return Ask(Player(key), false, &VPC::IsPlaying); }
int64_t IsPaused(uint32_t key) { return Ask(Player(key), false, &VPC::IsPaused); }
// Without a player the answer is 1, unlike IsPlaying and IsPaused: a script that waits for the end
// of a video does not wait for ever when the object or its player is gone.
int64_t IsFinished(uint32_t key) { return Ask(Player(key), true, &VPC::IsFinished); }
// The second argument is taken from the script but has no effect. As with IsFinished, a missing
// player counts as finished.
int64_t Finish(uint32_t key, int32_t /*ignored*/) { return Ask(Player(key), true, &VPC::Finish); }
int64_t Seek(uint32_t key, float position) { return Ask(Player(key), false, &VPC::Seek, position); }
// This query and GetCurrentTime use Player, so they reach the player even when it has no current
// extract.
int64_t GetCurrentFrame(uint32_t key) { return Ask(Player(key), 0, &VPC::GetCurrentFrame); }
float GetCurrentTime(uint32_t key) { return Ask(Player(key), 0.0f, &VPC::GetCurrentTime); }

// From here on the queries go through WithExtract: a player that exists but has no current extract
// gives the same 0 as no player at all.
float GetFrameRate(uint32_t key) { return Ask(WithExtract(key), 0.0f, &VPC::GetFrameRate); }
int64_t GetFrameNb(uint32_t key) { return Ask(WithExtract(key), 0, &VPC::GetFrameNb); }
float GetDuration(uint32_t key) { return Ask(WithExtract(key), 0.0f, &VPC::GetDuration); }
// The 0 fallback may also be a frame number, so the answer alone does not show whether there was
// an extract to check against. The same holds for CheckTime and the conversions below.
int64_t CheckFrame(uint32_t key, int32_t frame) { return Ask(WithExtract(key), 0, &VPC::CheckFrame, frame); }
float CheckTime(uint32_t key, float time) { return Ask(WithExtract(key), 0.0f, &VPC::CheckTime, time); }
int64_t ConvertTimeToFrame(uint32_t key, float time) {
  return Ask(WithExtract(key), 0, &VPC::ConvertTimeToFrame, time);
}
float ConvertFrameToTime(uint32_t key, int32_t frame) {
  return Ask(WithExtract(key), 0.0f, &VPC::ConvertFrameToTime, frame);
}
// Takes a float position where ConvertTimeToFrame takes a time; each calls its own method of the
// player, so they are not interchangeable.
int64_t ConvertToFrame(uint32_t key, float position) {
  return Ask(WithExtract(key), 0, &VPC::ConvertToFrame, position);
}
float ConvertToTime(uint32_t key, float position) { return Ask(WithExtract(key), 0.0f, &VPC::ConvertToTime, position); }

using scriptlib::Row;

// Each row binds a function, as a template argument, to its number and script name, so the
// functions must be declared above. The numbers have gaps, such as 1013 to 1015, so a row's place
// in the table cannot be worked out from its number.
const AILibraryEntry kZevEntries[] = {
    Row<LodOffsetSet>(304, "Zev_LodOffsetSet"),
    Row<RatioSet>(500, "Zev_RatioSet"),
    Row<RatioGet>(501, "Zev_RatioGet"),
    Row<WidthGet>(502, "Zev_WidthGet"),
    Row<HeightGet>(503, "Zev_HeightGet"),
    Row<ClearUncoveredScreenSet>(504, "Zev_ClearUncoveredScreenSet"),
    Row<SetSoundInstance>(1008, "Zev_VideoPlayer_SetSoundInstance"),
    Row<SetSoundOffset>(1009, "Zev_VideoPlayer_SetSoundOffset"),
    Row<SetQueueCapacity>(1010, "Zev_VideoPlayer_SetQueueCapacity"),
    Row<ClearQueue>(1011, "Zev_VideoPlayer_ClearQueue"),
    Row<FlushQueue>(1012, "Zev_VideoPlayer_FlushQueue"),
    Row<QueueExtractWithKey>(1013, "Zev_VideoPlayer_QueueExtractWithKey"),
    Row<GetExtractNb>(1015, "Zev_VideoPlayer_GetExtractNb"),
    Row<GetFinishedExtractNb>(1016, "Zev_VideoPlayer_GetFinishedExtractNb"),
    Row<GetRemainingExtractNb>(1017, "Zev_VideoPlayer_GetRemainingExtractNb"),
    Row<GetExtractHandle>(1018, "Zev_VideoPlayer_GetExtractHandle"),
    Row<GetCurrentExtractHandle>(1019, "Zev_VideoPlayer_GetCurrentExtractHandle"),
    Row<GetExtractPosition>(1020, "Zev_VideoPlayer_GetExtractPosition"),
    Row<Play>(1030, "Zev_VideoPlayer_Play"),
    Row<Stop>(1031, "Zev_VideoPlayer_Stop"),
    Row<Pause>(1032, "Zev_VideoPlayer_Pause"),
    Row<IsPlaying>(1033, "Zev_VideoPlayer_IsPlaying"),
    Row<IsPaused>(1034, "Zev_VideoPlayer_IsPaused"),
    Row<IsFinished>(1035, "Zev_VideoPlayer_IsFinished"),
    Row<Finish>(1040, "Zev_VideoPlayer_Finish"),
    Row<Seek>(1041, "Zev_VideoPlayer_Seek"),
    Row<GetFrameRate>(1042, "Zev_VideoPlayer_GetFrameRate"),
    Row<GetFrameNb>(1043, "Zev_VideoPlayer_GetFrameNb"),
    Row<GetCurrentFrame>(1044, "Zev_VideoPlayer_GetCurrentFrame"),
    Row<CheckFrame>(1045, "Zev_VideoPlayer_CheckFrame"),
    Row<GetDuration>(1046, "Zev_VideoPlayer_GetDuration"),
    Row<GetCurrentTime>(1047, "Zev_VideoPlayer_GetCurrentTime"),
    Row<CheckTime>(1048, "Zev_VideoPlayer_CheckTime"),
    Row<ConvertTimeToFrame>(1049, "Zev_VideoPlayer_ConvertTimeToFrame"),
    Row<ConvertFrameToTime>(1050, "Zev_VideoPlayer_ConvertFrameToTime"),
    Row<ConvertToFrame>(1051, "Zev_VideoPlayer_ConvertToFrame"),
    Row<ConvertToTime>(1052, "Zev_VideoPlayer_ConvertToTime"),
};

}  // namespace scriptzev

// The count comes from the array's size, so a new row is included without any change here. count
// must point to valid storage, as it is written unconditionally.
const AILibraryEntry* SCR_ZevFunctions_GetTable(uint32_t* count) {
  *count = sizeof(scriptzev::kZevEntries) / sizeof(scriptzev::kZevEntries[0]);
  // The array lives as long as the program; the caller may keep the pointer and must not free it.
  return scriptzev::kZevEntries;
}
