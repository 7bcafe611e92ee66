/*
 * Runs tweens frame by frame: a new track waits in a pending list until its delay is used up, then
 * moves to an active list whose tracks are stepped on each Advance. On that move Advance settles
 * conflicts with tracks on the same property and fixes the start value; after it, each step hands
 * an eased value to the host. Pausing, resuming and stopping find a track by key and change only
 * its run state, and a later sweep in Advance destroys what has finished. The lists own their
 * tracks, and each track holds a use of its element and completion.
 */
#include "plyx/host/tweenscheduler.h"

#include <cmath>
#include <new>

#include "plyx/host/elementrecord.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// Shared by all schedulers, so a key from one does not match a track in another until the counter
// wraps. Relaxed order is enough because nothing but the number itself is passed between threads.
std::atomic<uint32_t> gTweenKeys{0};

// Two different records can stand for one clip, so the clips are compared as well. Records without
// a clip match only when they are the same record.
bool SameClip(const PlyxElementRecord* a, const PlyxElementRecord* b) {
  if (a == b) return true;
  return a && b && a->Clip() && a->Clip() == b->Clip();
}

bool SameName(const PlyxWideString& a, const PlyxWideString& b) {
  if (a.Length() != b.Length()) return false;
  for (uint32_t i = 0; i < a.Length(); ++i) {
    if (a.CStr()[i] != b.CStr()[i]) return false;
  }
  return true;
}

}  // namespace

uint32_t TweenTrack::NextKey() {
  uint32_t key = gTweenKeys.fetch_add(1, std::memory_order_relaxed) + 1;
  // 0 means "no tween" to callers; the counter skips it when it wraps.
  if (key == 0) key = gTweenKeys.fetch_add(1, std::memory_order_relaxed) + 1;
  return key;
}

TweenScheduler::~TweenScheduler() { StopAll(); }

TweenTrack* TweenScheduler::NewTrack(PlyxElementRecord* element) {
  void* at = PlyxMem::Alloc(sizeof(TweenTrack), alignof(TweenTrack), memory_);
  if (!at) return nullptr;
  auto* track = new (at) TweenTrack{};
  track->name = PlyxWideString(memory_);
  track->function = PlyxWideString(memory_);
  track->element = element;
  if (element) element->Retain();
  track->key = TweenTrack::NextKey();
  return track;
}

// The track was built by placement new in PlyxMem memory, so it needs the explicit destructor call
// and Free instead of delete.
void TweenScheduler::DestroyTrack(TweenTrack* track) {
  if (track->completion) track->completion->Release();
  if (track->element) track->element->Release();
  track->~TweenTrack();
  PlyxMem::Free(track);
}

// Takes over the track in any case: when the list can't grow, the track is destroyed and 0
// returned, so callers must not touch it afterwards. A full list asks for as many slots as it
// holds, so 8 tracks make room for 16.
uint32_t TweenScheduler::AddPending(TweenTrack* track) {
  if (pending_.Count() == pending_.Capacity() && !Reserve(pending_.Count() < 4 ? 4 : pending_.Count())) {
    DestroyTrack(track);
    return 0;
  }
  pending_.Append(track);
  return track->key;
}

uint32_t TweenScheduler::AddScriptTrack(PlyxElementRecord* element, const TweenOptions& options,
                                        const TweenTarget& target) {
  TweenTrack* track = NewTrack(element);
  if (!track) return 0;
  // Until it is read when the track starts, the start is the end value.
  track->start = target.startGiven ? target.start : target.end;
  track->change = target.startGiven ? target.end - target.start : 0.0;
  // A delay is negative elapsed time: 0.5 starts the track at -0.5, and Advance keeps it pending
  // until the sum reaches 0.
  track->elapsed = -options.delay;
  track->duration = options.duration;
  track->control1 = options.control1;
  track->control2 = options.control2;
  track->repeats = options.repeats;
  uint16_t flags = TweenTrack::kSharedCompletion;
  if (options.yoyo) flags |= TweenTrack::kYoyo;
  if (options.reversed) flags |= TweenTrack::kReversed;
  if (target.startGiven) flags |= TweenTrack::kStartKnown;
  if (options.overwrite) flags |= TweenTrack::kOverwrite;
  // The property takes bits 7-11 and the easing bits 12-15, with the masks keeping each in its
  // field. Property 4 with easing 13 gives 0x0200 | 0xD000 = 0xD200.
  flags |= static_cast<uint16_t>((target.property & 0x1F) << 7 | (options.easing & 0xF) << 12);
  track->flags = flags;
  track->SetRunState(options.paused ? TweenTrack::kPaused : TweenTrack::kRunning);
  if (target.name) track->name.AssignZ(target.name);
  track->completion = options.completion;
  if (track->completion) track->completion->AddRef();
  return AddPending(track);
}

uint32_t TweenScheduler::AddCoreTrack(PlyxElementRecord* element, const CoreTweenDescription& d) {
  TweenTrack* track = NewTrack(element);
  if (!track) return 0;
  track->start = d.start;
  track->change = d.change;
  track->duration = d.duration;
  track->control1 = d.control1;
  track->control2 = d.control2;
  // Any nonzero loop repeats forever, and an odd one also turns back at each end: 2 restarts from
  // the start, 3 swings to and fro.
  track->repeats = d.loop != 0 ? TweenTrack::kForever : 0;
  uint16_t flags = TweenTrack::kStartKnown | TweenTrack::kOverwrite;
  if (d.loop & 1) flags |= TweenTrack::kYoyo;
  flags |= static_cast<uint16_t>((d.property & 0x1F) << 7 | (d.easing & 0xF) << 12);
  track->flags = flags;
  if (d.function) track->function.AssignZ(d.function);
  if (d.name) track->name.AssignZ(d.name);
  return AddPending(track);
}

bool TweenScheduler::Reserve(uint32_t n) {
  // Grow by appending and truncating: the array's own growth rule applies.
  const uint32_t count = pending_.Count();
  if (pending_.Capacity() - count >= n) return true;
  for (uint32_t i = 0; i < n; ++i) {
    if (!pending_.Append(nullptr)) {
      pending_.Truncate(count);
      return false;
    }
  }
  pending_.Truncate(count);
  return true;
}

bool TweenScheduler::Pause(uint32_t key) {
  for (uint32_t i = 0; i < active_.Count(); ++i) {
    TweenTrack* t = active_[i];
    if (t->key != key) continue;
    // A stopped track stays listed until the sweep in Advance; refusing it here keeps a pause from
    // bringing it back to life.
    if (t->RunState() != TweenTrack::kRunning && t->RunState() != TweenTrack::kPaused) return false;
    t->SetRunState(TweenTrack::kPaused);
    return true;
  }
  return false;
}

bool TweenScheduler::Resume(uint32_t key) {
  for (uint32_t i = 0; i < active_.Count(); ++i) {
    TweenTrack* t = active_[i];
    if (t->key == key && (t->RunState() == TweenTrack::kRunning || t->RunState() == TweenTrack::kPaused)) {
      t->SetRunState(TweenTrack::kRunning);
      return true;
    }
  }
  return false;
}

void TweenScheduler::Stop(uint32_t key) { StopIfPaused(key, false); }

// Marks the track instead of removing it, since a completion run from StepTrack can get here while
// Advance is walking active_.
bool TweenScheduler::StopIfPaused(uint32_t key, bool pausedOnly) {
  for (HostArray<TweenTrack*>* list : {&pending_, &active_}) {
    for (uint32_t i = 0; i < list->Count(); ++i) {
      TweenTrack* t = (*list)[i];
      if (t->key != key || (pausedOnly && t->RunState() != TweenTrack::kPaused)) continue;
      t->SetRunState(TweenTrack::kFinished);
      return true;
    }
  }
  return false;
}

// Destroys the tracks at once, without calling their completions.
void TweenScheduler::StopAll() {
  for (uint32_t i = 0; i < pending_.Count(); ++i) DestroyTrack(pending_[i]);
  for (uint32_t i = 0; i < active_.Count(); ++i) DestroyTrack(active_[i]);
  pending_.Clear();
  active_.Clear();
}

// Fills the gap with the last track, so the order of active_ is not kept and a caller in a loop
// must look at index i again.
void TweenScheduler::RemoveActiveAt(uint32_t i) {
  TweenTrack* track = active_[i];
  active_.Set(i, active_[active_.Count() - 1]);
  active_.Truncate(active_.Count() - 1);
  DestroyTrack(track);
}

bool TweenScheduler::AcceptOverwrite(TweenTrack* track) {
  for (uint32_t i = 0; i < active_.Count();) {
    TweenTrack* other = active_[i];
    const bool same = SameClip(other->element, track->element) && other->Property() == track->Property() &&
                      (track->Property() != TweenTrack::kNamedProperty || SameName(other->name, track->name));
    if (!same) {
      ++i;
      continue;
    }
    // An overwriting track removes each active track on the same property of the same clip, paused
    // ones included. Without the flag the newcomer is the one that gives way.
    if (track->flags & TweenTrack::kOverwrite) {
      RemoveActiveAt(i);
      continue;
    }
    if (other->key != track->key) return false;
    ++i;
  }
  return true;
}

bool TweenScheduler::EstablishStart(TweenTrack* track) {
  if (!(track->flags & TweenTrack::kStartKnown)) {
    double current = 0.0;
    if (!host_ || !host_->GetProperty(track->element, track->Property(), track->name, &current)) return false;
    // With the start unknown, start holds the end value and change is 0, so the sum is the end.
    // For an end of 100 and a current value of 40, the track gets start 40 and change 60.
    const double end = track->start + track->change;
    track->start = current;
    track->change = end - current;
    track->flags |= TweenTrack::kStartKnown;
  }
  // Must follow the reading of the start, because it swaps both ends: start 40 with change 60
  // becomes start 100 with change -60.
  if (track->flags & TweenTrack::kReversed) {
    track->start += track->change;
    track->change = -track->change;
  }
  return true;
}

void TweenScheduler::Wrap(TweenTrack* track, float overflow) {
  if (!(track->flags & TweenTrack::kSharedCompletion) && !track->function.Empty() && host_) {
    host_->CallMovieFunction(track->function);
  }
  if (track->repeats != TweenTrack::kForever) {
    // repeats counts the extra runs: a value of 2 is used up by two wraps and the third finishes
    // the track, three runs in all.
    if (track->repeats > 0) {
      --track->repeats;
    } else {
      if ((track->flags & TweenTrack::kSharedCompletion) && track->completion) track->completion->Complete();
      track->SetRunState(TweenTrack::kFinished);
    }
  }
  // Tested after the calls above because the function they run may itself have stopped the track.
  // Setting elapsed to the duration makes the last value land on the end.
  if (track->RunState() == TweenTrack::kFinished) {
    track->elapsed = track->duration;
    return;
  }
  if (track->flags & TweenTrack::kYoyo) {
    track->start += track->change;
    track->change = -track->change;
  }
  track->elapsed = overflow;
}

void TweenScheduler::StepTrack(TweenTrack* track, float f) {
  const uint16_t state = track->RunState();
  if (state == TweenTrack::kFinished || state == TweenTrack::kPaused) return;
  track->elapsed += f;
  const bool script = (track->flags & TweenTrack::kSharedCompletion) != 0;
  if (!(track->duration > 0.0f)) {
    // No time to animate over: the track ends at its end value.
    track->repeats = 0;
    Wrap(track, 0.0f);
  }
  if (script && track->repeats == TweenTrack::kForever && track->elapsed > track->duration) {
    // A forever-repeating script track wraps as often as the frame covers,
    // counted instead of looped (a tiny duration would loop for long).
    const double over = static_cast<double>(track->elapsed) - track->duration;
    // With elapsed 10.5 and duration 2, over is 8.5 and wraps is 4, which leaves 2.5; the loop
    // below then does the last wrap and leaves 0.5. An even number of yoyo turns cancels out, so
    // only an odd one flips.
    const double wraps = std::floor(over / track->duration);
    if (wraps >= 1.0) {
      if ((track->flags & TweenTrack::kYoyo) && std::fmod(wraps, 2.0) != 0.0) {
        track->start += track->change;
        track->change = -track->change;
      }
      track->elapsed = static_cast<float>(static_cast<double>(track->elapsed) - wraps * track->duration);
    }
  }
  while (track->elapsed > track->duration && track->RunState() != TweenTrack::kFinished) {
    // Script tracks carry the leftover time into the next run, while core tracks restart at 0.
    // With duration 1 and elapsed 2.5, a repeating script track wraps twice to 0.5 and a core
    // track once to 0.
    Wrap(track, script ? track->elapsed - track->duration : 0.0f);
  }
  // A finished track goes on, so that its end value is still written.
  if (track->RunState() == TweenTrack::kRemoved) return;
  if (track->Property() > TweenTrack::kNamedProperty || !host_) {
    track->SetRunState(TweenTrack::kRemoved);
    return;
  }
  const uint32_t easing = track->Easing();
  double value = 0.0;
  if (!(track->duration > 0.0f)) {
    value = track->start + track->change;
  } else if (easing < 14) {
    value = host_->Ease(easing, track->elapsed, track->start, track->change, track->duration, track->control1,
                        track->control2);
  }
  if (!host_->SetProperty(track->element, track->Property(), track->name, value)) {
    track->SetRunState(TweenTrack::kRemoved);
  }
}

void TweenScheduler::Advance(int64_t delta) {
  if (delta == 0) return;
  // A delta of 500000 counts as 0.5 in the unit of delay and duration.
  const float f = static_cast<float>(static_cast<double>(delta) / 1000000.0);
  for (uint32_t i = 0; i < pending_.Count();) {
    TweenTrack* track = pending_[i];
    bool leaves = track->RunState() == TweenTrack::kFinished;
    bool starts = false;
    if (!leaves) {
      // The frame time is added here only while the track keeps waiting. One that starts now gets
      // it from StepTrack below: elapsed -0.25 with f = 0.5 becomes 0.25, not 0.75.
      if (track->elapsed + f < 0.0f) {
        track->elapsed += f;
      } else {
        leaves = true;
        starts = AcceptOverwrite(track) && EstablishStart(track);
      }
    }
    if (!leaves) {
      ++i;
      continue;
    }
    // Pending tracks keep their order.
    for (uint32_t j = i + 1; j < pending_.Count(); ++j) pending_.Set(j - 1, pending_[j]);
    pending_.Truncate(pending_.Count() - 1);
    // A track that was stopped, refused or left without a start value ends here without its
    // completion being called.
    if (!starts || !active_.Append(track)) DestroyTrack(track);
  }
  // Completions may add or stop tracks during this loop: new ones go to pending_ and stopped ones
  // only change state, so active_ stays as it is until the sweep.
  for (uint32_t i = 0; i < active_.Count(); ++i) StepTrack(active_[i], f);
  for (uint32_t i = 0; i < active_.Count();) {
    const uint16_t state = active_[i]->RunState();
    if (state == TweenTrack::kFinished || state == TweenTrack::kRemoved) {
      RemoveActiveAt(i);
    } else {
      ++i;
    }
  }
}

}  // namespace plyx
