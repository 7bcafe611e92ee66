// The EVE_ functions, their interpreter wrappers and their registration.
#include "animation/evelibrary.h"

#include "animation/camlibrary.h"
#include "animation/eventtrack.h"
#include "animation/modifier_eve.h"
#include "scriptargs.h"
#include "scriptwrapper.h"
#include "scriptlib/calltarget.h"

namespace anim {
namespace {

// The player of an Events modifier that has a track list; null otherwise.
EventTrackPlayer* EvePlayingList(Modifier* m) {
  auto* events = Modifier::As<Modifier_EVE>(m);
  if (!events) return nullptr;
  EventTrackPlayer& player = events->GetPlayer();
  EventTrackList* list = player.GetTrackList();
  // States and tracks are matched by index, so the counts must agree before either is used. After
  // this test an index below the state count is valid in both arrays.
  return list && player.GetStateCount() == list->m_Tracks.size() ? &player : nullptr;
}

// The track of a number with its state, or nothing.
struct EveTrackAndState {
  // Both pointers are set or both are null, so callers test the state alone. They point into the
  // player's data and own nothing.
  EventTrack* track = nullptr;
  EventTrackState* state = nullptr;
};

EveTrackAndState EveTrackOf(EventTrackPlayer* player, int64_t number) {
  // The sign is tested before the cast, as -1 would turn into a huge unsigned number. A null
  // player is accepted, which lets callers pass the result of EvePlayingList straight in.
  if (!player || number < 0 || static_cast<uint64_t>(number) >= player->GetStateCount()) return {};
  const size_t i = static_cast<size_t>(number);
  return {player->GetTrackList()->m_Tracks[i], &player->GetState(i)};
}

// Length in frames times seconds per frame: 90 frames of 0.04 s end at 3.6 s.
float EveEndTime(const EventTrackPlayer& player, const EventTrack& track) {
  return static_cast<float>(track.GetLength()) * player.GetTrackList()->m_FrameDuration;
}

// Runs f(track, state) on every track, or only the running ones.
template <class F>
void EveForSelected(EventTrackPlayer* player, int64_t onlyRunning, F f) {
  // With a null player f never runs. The lambdas below rely on this when they dereference the
  // player they captured.
  if (!player) return;
  for (size_t i = 0; i < player->GetStateCount(); ++i) {
    EventTrackState& state = player->GetState(i);
    if (onlyRunning != 0 && !(state.m_StateFlags & EventTrackState::kRunning)) continue;
    f(*player->GetTrackList()->m_Tracks[i], state);
  }
}

// The flag goes on before SetTime runs, so SetTime already sees it in the state. EVE_SetBegAll and
// EVE_SetEndAll call SetTime directly and don't set the flag themselves.
void EveSetTimeMarked(EventTrackPlayer& player, EventTrack& track, EventTrackState& state, float seconds) {
  state.m_StateFlags |= EventTrackState::kTimeSet;
  track.SetTime(player, state, seconds);
}

}  // namespace

// Only raises the running flag; the tracks' times aren't touched here, so a track goes on from
// where it stands.
void EVE_PlayAll(Modifier* m) {
  EveForSelected(EvePlayingList(m), 0, [](EventTrack&, EventTrackState& s) { s.m_StateFlags |= EventTrackState::kRunning; });
}

// Goes through each track's own Stop instead of just clearing the flag, so the track has its say
// in how it ends.
void EVE_StopAll(Modifier* m) {
  EveForSelected(EvePlayingList(m), 0, [](EventTrack& t, EventTrackState& s) { t.Stop(s); });
}

void EVE_ReinitAll(Modifier* m) {
  if (EventTrackPlayer* player = EvePlayingList(m)) player->Restart();
}

void EVE_PlayTrack(Modifier* m, int64_t track) {
  if (EveTrackAndState ts = EveTrackOf(EvePlayingList(m), track); ts.state) ts.state->m_StateFlags |= EventTrackState::kRunning;
}

void EVE_StopTrack(Modifier* m, int64_t track) {
  if (EveTrackAndState ts = EveTrackOf(EvePlayingList(m), track); ts.state) ts.track->Stop(*ts.state);
}

// EveTrackOf serves purely as a check here. Its state is null for a null player, so the player is
// used only when it exists and the number is in range.
void EVE_ReinitTrack(Modifier* m, int64_t track) {
  EventTrackPlayer* player = EvePlayingList(m);
  if (EveTrackOf(player, track).state) player->ReinitTrack(static_cast<size_t>(track));
}

// A disabled track answers 0 even while its running flag is set.
int64_t EVE_IsTrackRunning(Modifier* m, int64_t track) {
  const EveTrackAndState ts = EveTrackOf(EvePlayingList(m), track);
  return ts.state && !(ts.track->m_Flags & EventTrack::kDisabled) && (ts.state->m_StateFlags & EventTrackState::kRunning)
             ? 1
             : 0;
}

void EVE_SetBegTrack(Modifier* m, int64_t track) {
  EventTrackPlayer* player = EvePlayingList(m);
  if (EveTrackAndState ts = EveTrackOf(player, track); ts.state) EveSetTimeMarked(*player, *ts.track, *ts.state, 0.0f);
}

// The end is the track's own length, not the longest in the list.
void EVE_SetEndTrack(Modifier* m, int64_t track) {
  EventTrackPlayer* player = EvePlayingList(m);
  if (EveTrackAndState ts = EveTrackOf(player, track); ts.state)
    EveSetTimeMarked(*player, *ts.track, *ts.state, EveEndTime(*player, *ts.track));
}

void EVE_SetTimeTrack(Modifier* m, int64_t track, float seconds) {
  EventTrackPlayer* player = EvePlayingList(m);
  if (EveTrackAndState ts = EveTrackOf(player, track); ts.state) EveSetTimeMarked(*player, *ts.track, *ts.state, seconds);
}

void EVE_SetBegAll(Modifier* m, int64_t onlyRunning) {
  EventTrackPlayer* player = EvePlayingList(m);
  EveForSelected(player, onlyRunning, [&](EventTrack& t, EventTrackState& s) { t.SetTime(*player, s, 0.0f); });
}

// Each track goes to its own end: with frames of 0.04 s, tracks of 50 and 90 frames land at 2 s
// and 3.6 s.
void EVE_SetEndAll(Modifier* m, int64_t onlyRunning) {
  EventTrackPlayer* player = EvePlayingList(m);
  EveForSelected(player, onlyRunning,
              [&](EventTrack& t, EventTrackState& s) { t.SetTime(*player, s, EveEndTime(*player, t)); });
}

// All selected tracks get the same time, whatever their lengths; nothing is clamped here.
void EVE_SetTimeAll(Modifier* m, float seconds, int64_t onlyRunning) {
  EventTrackPlayer* player = EvePlayingList(m);
  EveForSelected(player, onlyRunning, [&](EventTrack& t, EventTrackState& s) { EveSetTimeMarked(*player, t, s, seconds); });
}

void EVE_SetTimeAllToLabel(Modifier* m, int64_t label, int64_t onlyRunning) {
  EventTrackPlayer* player = EvePlayingList(m);
  if (!player) return;
  // The cast needs no null test: a player was found, which EvePlayingList allows only for a
  // Modifier_EVE.
  const EventLabel* found = Modifier::As<Modifier_EVE>(m)->FindLabel(static_cast<uint32_t>(label));
  // An unknown label leaves all tracks as they are and skips the Advance below.
  if (!found) return;
  const float seconds = found->m_Time;
  EveForSelected(player, onlyRunning, [&](EventTrack& t, EventTrackState& s) { EveSetTimeMarked(*player, t, s, seconds); });
  // The running tracks show the label's keys within this call.
  player->Advance(0.0f);
}

// The largest frame among the running tracks: with running tracks at 12 and 40 and a stopped one
// at 90, the answer is 40. It is 0 when no track runs or there is no playable list.
int64_t EVE_GetCurrentFrameNumber(Modifier* m) {
  EventTrackPlayer* player = EvePlayingList(m);
  if (!player) return 0;
  uint16_t largest = 0;
  for (size_t i = 0; i < player->GetStateCount(); ++i) {
    if (!(player->GetState(i).m_StateFlags & EventTrackState::kRunning)) continue;
    const auto frame = static_cast<uint16_t>(player->TrackFrame(i));
    if (frame > largest) largest = frame;
  }
  return largest;
}

namespace {

// The family's functions kept without effect: the shared native entries.
int64_t EveInertZero() { return 0; }
void EveInertNothing() {}

// Their wrappers: pops argument words, then ends the prefix of the slot
// the function names, then pushes 0 when it answers.
enum class EveInertSlot { kNone, kObject, kInstance };

// Keeps the script stack balanced for a function without effect. Pops must equal the number of
// argument words the script pushed, or the code after the call would find leftovers or lose values
// of its own. The compile-time tests leave each row's wrapper with only the steps it needs.
template <int Pops, bool Answers, EveInertSlot Slot>
AIResult EveInertRun(AICell* instruction) {
  // The instance is taken before the arguments and the object after them, so the two tests can't
  // be merged into one place.
  if constexpr (Slot == EveInertSlot::kInstance) SCR_TakeCurrentInstance();
  for (int i = 0; i < Pops; ++i)
    if (AIStack::Pop(4) == nullptr) return kAIExitAbort;
  if constexpr (Slot == EveInertSlot::kObject) SCR_TakeCurrentObject();
  // The answer is pushed after the arguments are gone, leaving it on top for the caller. A failed
  // push aborts just as a failed pop does.
  if constexpr (Answers)
    if (!scriptargs::PushInt(0)) return kAIExitAbort;
  return AINext(instruction, 1);
}

using EveRow = scriptargs::LibraryRow;
using scriptargs::LibRow;

// LibRow serves the functions that take the modifier as their first parameter. The inert entries
// name their native function and wrapper by hand, so their pop counts are kept right here:
// EVE_EffectObjSet drops three words and answers nothing, while EVE_EffectAdd drops one and pushes
// 0.
const EveRow kEveRows[] = {
    LibRow<&EVE_PlayAll>(1, "EVE_PlayAll"),
    LibRow<&EVE_StopAll>(2, "EVE_StopAll"),
    LibRow<&EVE_ReinitAll>(3, "EVE_ReinitAll"),
    LibRow<&EVE_PlayTrack>(4, "EVE_PlayTrack"),
    LibRow<&EVE_StopTrack>(5, "EVE_StopTrack"),
    LibRow<&EVE_ReinitTrack>(6, "EVE_ReinitTrack"),
    LibRow<&EVE_IsTrackRunning>(7, "EVE_IsTrackRunning"),
    LibRow<&EVE_SetBegTrack>(8, "EVE_SetBegTrack"),
    LibRow<&EVE_SetEndTrack>(9, "EVE_SetEndTrack"),
    LibRow<&EVE_SetTimeTrack>(10, "EVE_SetTimeTrack"),
    LibRow<&EVE_SetBegAll>(11, "EVE_SetBegAll"),
    LibRow<&EVE_SetEndAll>(12, "EVE_SetEndAll"),
    LibRow<&EVE_SetTimeAll>(13, "EVE_SetTimeAll"),
    LibRow<&EVE_SetTimeAllToLabel>(14, "EVE_SetTimeAllToLabel"),
    {15, "EVE_EffectAdd", reinterpret_cast<void*>(&EveInertZero), &EveInertRun<1, true, EveInertSlot::kObject>},
    {16, "EVE_EffectObjSet", reinterpret_cast<void*>(&EveInertNothing), &EveInertRun<3, false, EveInertSlot::kNone>},
    {17, "EVE_IsRecording", reinterpret_cast<void*>(&EveInertZero), &EveInertRun<0, true, EveInertSlot::kNone>},
    {18, "EVE_SetRecordMode", reinterpret_cast<void*>(&EveInertNothing), &EveInertRun<1, false, EveInertSlot::kNone>},
    LibRow<&EVE_GetCurrentFrameNumber>(19, "EVE_GetCurrentFrameNumber"),
    {20, "EVE_Skip", reinterpret_cast<void*>(&EveInertNothing), &EveInertRun<0, false, EveInertSlot::kInstance>},
};
// Numbers 1 to 20 without a gap; a new row has to raise this count.
static_assert(sizeof(kEveRows) / sizeof(kEveRows[0]) == 20);

}  // namespace

void EVE_RegisterLibrary(uint32_t kind) { scriptargs::RegisterRows(kEveRows, kind); }

// The camera-effect functions come with the event tracks' library: the
// effects are the ones custom event keys play.
void Modifier_EVE::RegisterAILibrary() {
  // These rows are registered under this modifier's own kind, whereas the camera rows use owner
  // kind 0.
  EVE_RegisterLibrary(kKind);
  CAM_RegisterEffectFunctions();
}

}  // namespace anim
