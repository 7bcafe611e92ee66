// The frame cycle: Advance with its catch-up, the pending-event queue, the
// start of play, the per-level timeline step with enterFrame, completed
// sounds and the stage size check.
#include <cstring>

#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// The destructor is run by hand because the memory goes back through PlyxMem. It is virtual, so a
// derived event's cleanup, such as ResizeEvent clearing its flag, happens here as well.
void PlayerEvent::Dispose(PlayerEvent* event) {
  if (!event) return;
  event->~PlayerEvent();
  PlyxMem::FreeEntry(event);
}

// The clock is kept to 31 bits and wraps from 0x7FFFFFFF to 0, so differences must be masked the
// same way: from 0x7FFFFFF0 to 0x10 is 0x20, or 32 ms. Without a port the time stays 0.
int32_t PlayerCore::PlayerTimeMs() const {
  PortLayer* port = Port();
  return port ? static_cast<int32_t>(port->GetTimeMs(hostContext_) & 0x7FFFFFFF) : 0;
}

// True while actions are queued or a call frame is live. DrainEvents and RunTimers hold further
// work back on it, so that one script's actions finish before the next begins.
bool PlayerCore::ActionRunOpen() {
  return interpreter_ && (interpreter_->HasPending() || interpreter_->FrameDepth() > 0);
}

// --- pending events ---------------------------------------------------------------------

bool PlayerCore::QueueEvent(PlayerEvent* event, bool force) {
  // The queue takes ownership at once. A refused event is already disposed when false comes back,
  // so the caller must not touch it again. force lets an event in before the movie has started,
  // but not into a dead player.
  if (!event) return false;
  if ((!movieStarted_ && !force) || IsDead()) {
    PlayerEvent::Dispose(event);
    return false;
  }
  event->next = nullptr;
  if (eventTail_)
    eventTail_->next = event;
  else
    eventHead_ = event;
  eventTail_ = event;
  return true;
}

// An event being dispatched is counted too, since it stays at the head until it is disposed.
uint32_t PlayerCore::PendingEventCount() const {
  uint32_t n = 0;
  for (PlayerEvent* e = eventHead_; e; e = e->next) ++n;
  return n;
}

void PlayerCore::ReleaseEvents(bool keepTransferEvents) {
  // The event being dispatched stays: the drain disposes of it when its
  // dispatch returns.
  eventTail_ = nullptr;
  PlayerEvent** link = &eventHead_;
  while (PlayerEvent* e = *link) {
    if (e == dispatching_ || (keepTransferEvents && e->CarriesTransfer())) {
      // Each kept event becomes the tail in turn, so after the walk eventTail_ is the last
      // survivor, or null when none is left. QueueEvent relies on this to append.
      eventTail_ = e;
      link = &e->next;
      continue;
    }
    *link = e->next;
    PlayerEvent::Dispose(e);
  }
}

void PlayerCore::DispatchEvent(PlayerEvent* event) {
  SpriteInstance* level0 = FindLevelRoot(0);
  switch (event->kind) {
    case PlayerEvent::kGotoFrame:
      if (level0) level0->GotoAndStop(event->value);
      // Inside a running script the jump's actions are left for a later collection, because
      // running them here would nest them in that script.
      if (scriptDepth_ == 0) {
        CollectTimelineActions();
        RunActionLists();
      }
      break;
    case PlayerEvent::kPlay:
      if (level0) level0->Play(false);
      break;
    case PlayerEvent::kRun:
    case PlayerEvent::kExtendedCall:
      event->Run(this);
      break;
    case PlayerEvent::kResize: {
      if (event->value != 0) break;
      BroadcastToClass(this, "Stage", "onResize", nullptr, 0);
      break;
    }
    default:
      if (FocusDispatch::IsInputKind(event->kind)) event->Run(this);
      break;
  }
}

// Dispatches the queue from its head. A dispatch that leaves actions
// pending stops the drain; its record stays at the head and is disposed
// by the next drain, after the actions ran.
bool PlayerCore::DrainEvents() {
  // A replacement put off by a running script is carried out before more events reach the old
  // movie.
  RunDueReset();
  while (PlayerEvent* e = eventHead_) {
    // A head that was started earlier and left by an early return is not dispatched twice; it
    // falls through to disposal, unless its again flag asks for another round.
    if (!e->started || e->again) {
      e->started = true;
      e->again = false;
      // A handler can drain the queue itself, so the outer event is remembered and put back
      // afterwards.
      PlayerEvent* outer = dispatching_;
      dispatching_ = e;
      DispatchEvent(e);
      // This runs while dispatching_ still names e: ReleaseEvents spares that event, and the lines
      // below still read it.
      RunDueReset();
      dispatching_ = outer;
      if (IsDead()) return false;
      // The event stays queued with started set, and the false result tells the caller that
      // actions are still open.
      if (ActionRunOpen()) return false;
      if (e->again) continue;
    }
    eventHead_ = e->next;
    // Without this, QueueEvent would append to an event that has been disposed.
    if (!eventHead_) eventTail_ = nullptr;
    PlayerEvent::Dispose(e);
  }
  // Requests and garbage collection wait for an empty queue; the early returns above skip both.
  ProcessRequests(false);
  CollectGarbage(false);
  return true;
}

bool PlayerCore::RunPendingWork() {
  if (IsDead()) return false;
  return DrainEvents() && RunActionLists();
}

bool PlayerCore::RunActionLists() {
  // Clip events raised while the lists run (clips placed, removed or
  // loaded by the scripts) are heard in the same run; a bounded number of
  // rounds keeps handlers that raise events for each other from holding
  // the frame, the rest wait for the next run.
  constexpr uint32_t kMaxEventRounds = 64;
  bool ok = true;
  for (uint32_t round = 0; round < kMaxEventRounds && !IsDead(); ++round) {
    // Read before anything runs. In a nested call the clip events are left to the outer run, and
    // the loop ends after one round.
    const bool running = interpreter_ && interpreter_->Running();
    if (!running) FocusDispatch::RunQueuedClipEvents(this);
    if (interpreter_ && interpreter_->HasPending()) ok = ExecuteActions(true);
    // Another round is worth it only when the handlers or actions just run raised new clip events.
    if (!ok || running || !stage_.Events().head) break;
  }
  // Clips removed with unload handlers leave once those have run.
  if (!IsDead() && !(interpreter_ && interpreter_->Running())) stage_.FinishPendingUnloads();
  return ok;
}

// --- timelines ----------------------------------------------------------------------------

void PlayerCore::CollectTimelineActions() {
  // A frame's init actions run before the clips placed with it are
  // constructed, so a class they register reaches those clips; the frame
  // actions run later, after the clips' construction.
  bool queuedInit = false;
  auto take = [this, &queuedInit](SpriteInstance* sprite) {
    // A movie waiting for its library keeps its scripts until it is ready.
    if (sprite->HoldsScripts()) return;
    QueuedActions* frame = nullptr;
    QueuedActions* init = nullptr;
    // Both lists now belong to this code: each record's next is read before the record is freed.
    sprite->TakeQueuedActions(&frame, &init);
    while (init) {
      QueuedActions* next = init->next;
      // QueueActions stands on the left of the || so that it is called for each record, even once
      // queuedInit is true.
      queuedInit = QueueActions(init->sprite, init->code, init->length, Interpreter::kInitFirst) || queuedInit;
      PlyxMem::FreeEntry(init);
      init = next;
    }
    while (frame) {
      QueuedActions* next = frame->next;
      QueueActions(frame->sprite, frame->code, frame->length, Interpreter::kMain);
      PlyxMem::FreeEntry(frame);
      frame = next;
    }
  };
  auto takeAll = [this, &take] {
    // Level roots come first, then the clips below them parent before child.
    for (SpriteInstance* root = levels_; root; root = root->NextLevel()) take(root);
    DisplayNode* top = stage_.Root();
    DisplayNode* n = top ? top->firstChild : nullptr;
    while (n) {
      // The sprite must name this node as its own; otherwise the node is passed over but its
      // children are still visited.
      if (n->sprite && n->sprite->Node() == n) take(n->sprite);
      if (n->firstChild) {
        n = n->firstChild;
        continue;
      }
      while (n && n != top && !n->next) n = n->parent;
      if (!n || n == top) break;
      n = n->next;
    }
  };
  takeAll();
  // Inside a running script the init actions wait for the interpreter,
  // which takes them before anything else.
  if (queuedInit && interpreter_ && !interpreter_->Running()) {
    interpreter_->ExecuteInit();
    if (IsDead()) return;
  }
  // Then the clips placed since the last collection start: their construct
  // actions run and their init objects are applied.
  while (Stage::Entry* e = stage_.NewSprites().Take()) {
    SpriteInstance* sprite = e->sprite;
    PlyxMem::FreeEntry(e);
    // A clip may have lost its node or begun unloading since it was placed. Its entry is already
    // freed, so skipping it leaks nothing.
    if (!sprite || !sprite->Node() || (sprite->Flags() & SpriteInstance::kUnloading)) continue;
    stage_.ConstructClip(sprite);
    if (IsDead()) return;
  }
  // What the init actions and the constructions queued (a clip sent to
  // another frame) runs in this frame too.
  takeAll();
}

// The clips under a level, each by one frame after its parent, in display
// order. A timeline step changes only its own clip's children, which are
// read after the step.
void PlayerCore::AdvanceClips(SpriteInstance* level) {
  DisplayNode* top = level->Node();
  DisplayNode* n = top ? top->firstChild : nullptr;
  while (n && !IsDead()) {
    const uint8_t kind = n->Kind();
    if (n->sprite && n->sprite->Node() == n && (kind == kCharSprite || kind == kCharLoadedClip))
      AdvanceLevel(n->sprite);
    // Children are looked up after the step, so clips the new frame placed are visited in this
    // same pass. The walk goes to the first child, else the next sibling, else climbs to the
    // nearest ancestor that has one, and ends on reaching top.
    if (n->firstChild) {
      n = n->firstChild;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    if (!n || n == top) break;
    n = n->next;
  }
}

// One level by one frame: its enterFrame handler, then the timeline step.
bool PlayerCore::AdvanceLevel(SpriteInstance* sprite) {
  // A clip whose first frame was just read sits out one step; StartMovie sets the flag so that
  // level 0 does not leave frame 0 before it is shown.
  if (sprite->Flags() & SpriteInstance::kFirstFrameRead) {
    sprite->SetFlags(SpriteInstance::kFirstFrameRead, false);
    return true;
  }
  if (sprite->Flags() & SpriteInstance::kUnloading) return true;
  FocusDispatch::RunClipEventActions(this, sprite, SpriteInstance::kEventEnterFrame);
  // The handler above may have removed the clip or ended the player, so its state is read again
  // before going on.
  if (IsDead() || (sprite->Flags() & SpriteInstance::kUnloading)) return true;
  ScriptValue handler;
  if (GetMemberByName(sprite->Object(), "onEnterFrame", &handler) && handler.GetObject() &&
      handler.GetObject()->IsCallable()) {
    ScriptValue result;
    CallFunction(handler, sprite->Object(), nullptr, 0, &result);
    result.Clear();
  }
  handler.Clear();
  // Checked only after the handlers, so a stopped clip still hears enterFrame, and a handler that
  // stops its clip keeps it on the current frame.
  if (IsDead() || !(sprite->Flags() & SpriteInstance::kPlaying)) return true;
  const int32_t target = sprite->CurrentFrame() + 1;
  // Frames count from 0: in a clip of 10 frames, frame 9 gives target 10 and play returns to frame
  // 0. A clip with one frame, or without the loop flag, stops instead.
  if (target >= sprite->FrameCount()) {
    if ((sprite->Flags() & SpriteInstance::kLoop) && sprite->FrameCount() > 1)
      sprite->GotoFrame(0, true);
    else
      sprite->Stop();
    return true;
  }
  if (target >= sprite->FramesLoaded()) return true;  // a level waits for its data
  if (sprite->GotoFrame(target, false) < 0) sprite->Stop();
  return true;
}

void PlayerCore::StartMovie(SpriteInstance* level0) {
  // The start variables must exist before the first frame's actions can read them.
  DefineStartVariables(this, level0->Object());
  rootLoadEventSent_ = false;
  // A replacement of level 0 keeps its restart held past the start: Advance
  // releases it once the load has completed.
  const bool replacing = (advanceFlags_ & kRestarting) != 0;
  advanceFlags_ = static_cast<uint8_t>((advanceFlags_ & ~kNotStarted) | kRestarting);
  level0->SetFlags(SpriteInstance::kPlaying | SpriteInstance::kLoop, true);
  const int32_t result = level0->GotoFrame(0, false);
  // A movie whose data has ended counts as started even when frame 0 could not be entered.
  if (result >= 0 || level0->EndReached()) movieStarted_ = true;
  level0->SetFlags(SpriteInstance::kFirstFrameRead, true);
  // This comes after movieStarted_ is set, because QueueEvent refuses an unforced event before the
  // start.
  CheckStageSize(false);
  // If no frame has been entered yet, the load event is left to the frame loop in Advance, which
  // checks rootLoadEventSent_.
  if (level0->CurrentFrame() >= 0) {
    stage_.RaiseClipEvent(level0, SpriteInstance::kEventLoad);
    rootLoadEventSent_ = true;
  }
  CollectTimelineActions();
  FocusDispatch::RunQueuedClipEvents(this);
  if (!replacing) advanceFlags_ &= static_cast<uint8_t>(~kRestarting);
  // The next Advance that renders then runs actions and draws without stepping the timeline, so
  // the first frame is seen.
  redrawPending_ = true;
  const int32_t now = PlayerTimeMs();
  lastFrameTime_ = now;
  nextFrameTime_ = (now + level0->FrameIntervalMs()) & 0x7FFFFFFF;
}

// --- advance ------------------------------------------------------------------------------

void PlayerCore::BeginLevel0Replacement() {
  ReleaseTimers();
  frameSkipped_ = 0;
  frameWasEarly_ = false;
  movieStarted_ = false;
  rootLoadEventSent_ = false;
  advanceFlags_ |= kRestarting | kNotStarted;
  level0LoadState_ = 1;
  lastStatus_ = 0;
  level0ResetDue_ = true;
  // Tried at once, but inside a running script it does nothing and level0ResetDue_ stays set;
  // DrainEvents and Advance try again later.
  RunDueReset();
}

// The reset frees what running code may hold (its action queues, the
// value stack): a script that started the replacement finishes first.
void PlayerCore::RunDueReset() {
  if (!level0ResetDue_ || scriptDepth_ > 0 || (interpreter_ && interpreter_->Running())) return;
  // Cleared before the reset, so that a nested call during it does not start a second one.
  level0ResetDue_ = false;
  ResetForNewMovie();
}

void PlayerCore::UnloadOtherLevels() {
  // Levels first, libraries last: movies show the characters they
  // imported from libraries.
  for (int pass = 0; pass < 2; ++pass) {
    const bool libraries = pass == 1;
    // After a Destroy, link stays where it is, because *link already names the following root;
    // moving it on would pass one over.
    for (SpriteInstance** link = &levels_; *link;) {
      SpriteInstance* root = *link;
      if (root->Level() == 0 && !root->IsLibrary()) {
        link = &root->nextLevel_;
      } else if (root->IsLibrary() != libraries) {
        link = &root->nextLevel_;
      } else {
        SpriteInstance::Destroy(root);  // unlinks itself from the level list
      }
    }
  }
}

void PlayerCore::ResetForNewMovie() {
  // Completion handlers run while the old movie's levels still exist, and before the pending
  // actions are discarded.
  DeliverCompletedSounds();
  UnloadOtherLevels();
  ClearClassListeners(this, "Key");
  ClearClassListeners(this, "ExtendedKey");
  if (interpreter_) interpreter_->DiscardPending();
  ClearSaved();
  ResetMovieState(true);
  // The event is suppressed here; the new size is compared again when StartMovie runs.
  CheckStageSize(true);
}

// While level 0 is being replaced: false when the replacement failed.
bool PlayerCore::AdvanceRestart(const SpriteInstance* level0) {
  switch (level0LoadState_) {
    case 1:  // under way
      if (!movieStarted_) {
        DrainEvents();
        stateFlags_ &= static_cast<uint8_t>(~kFrameShown);
      }
      return true;
    case 2:  // loaded: its stream is closed, so it must have entered a frame
      DrainEvents();
      advanceFlags_ &= static_cast<uint8_t>(~kRestarting);
      // With kFrameShown clear, the next timed pass of Advance steps zero frames and draws the
      // current one.
      stateFlags_ &= static_cast<uint8_t>(~kFrameShown);
      level0LoadState_ = 0;
      // False when level 0 is gone or never entered a frame; Advance then reports error 8 and
      // returns 2.
      return level0 && level0->CurrentFrame() >= 0;
    case 4:
      return true;
    default:
      return false;
  }
}

// The result is 1 when something was drawn and 0 when not, 12 while script actions are unfinished,
// 2 for a failed replacement or a dead player, and on some paths 3 for a player that died with
// drawn_ set. Calls with nothing to do return lastStatus_ again. The order matters: due resets and
// starts come first, then the redraw pass, a rewind, events, timing, and last the frame steps.
int32_t PlayerCore::Advance(bool obeyTiming, bool skipRender, int32_t maxFrames) {
  frameWasEarly_ = false;
  if (IsDead()) return lastStatus_;
  RunDueReset();
  gcDepth_ = 0;
  SpriteInstance* level0 = FindLevelRoot(0);
  // Until its header is in, a movie waits; a replacement of level 0 may
  // still fail meanwhile.
  const bool waiting = (advanceFlags_ & kNotStarted) && !(level0 && level0->HeaderParsed());
  if (!waiting && (advanceFlags_ & kNotStarted)) {
    StampScriptStart();
    StartMovie(level0);
    if (ActionRunOpen() && !RunActionLists()) {
      lastStatus_ = 12;
      return 12;
    }
    lastGcTime_ = NowMs();
    // The threshold is scaled from the objects alive after the start: 1000 objects with a growth
    // of 1.5 give 1500.
    gcThreshold_ = static_cast<uint32_t>(static_cast<float>(objects_.Count()) * gcGrowth_);
  }
  if ((advanceFlags_ & kRestarting) && !AdvanceRestart(level0)) {
    ReportError(8);
    lastStatus_ = 2;
    return 2;
  }
  if (waiting || !movieStarted_ || !level0) return lastStatus_;

  // The redraw pass after a start: actions run, nothing advances.
  if (!skipRender && redrawPending_ && !(interpreter_ && interpreter_->Running())) {
    // Events that leave actions open end the pass here with redrawPending_ still set, so a later
    // call tries the redraw again.
    if (!DrainEvents()) {
      lastStatus_ = IsDead() ? (drawn_ ? 3 : 2) : 12;
      return lastStatus_;
    }
    redrawPending_ = false;
    if (!RunActionLists()) {
      lastStatus_ = IsDead() ? 2 : 12;
      return lastStatus_;
    }
    UpdateBoundTextFields();
    CollectGarbage(false);
    if (!IsDead()) Render();
    stateFlags_ |= kFrameShown;
    lastStatus_ = drawn_ ? 1 : 0;
    return lastStatus_;
  }

  bool rewound = false;
  if (rewindPending_) {
    for (SpriteInstance* level = levels_; level; level = level->NextLevel())
      if (!level->IsLibrary()) level->RestartFromFirstFrame();
    CollectTimelineActions();
    rewindPending_ = false;
    stateFlags_ &= static_cast<uint8_t>(~kFrameShown);
    FocusDispatch::ResetPointers(this);
    // A rewind ignores the frame time. As kFrameShown was cleared as well, the frame count below
    // is 0 and the first frame is drawn without being stepped past.
    obeyTiming = false;
    rewound = true;
  }
  // A drain cut short by aborted scripts does not hold up the timeline; one with actions still
  // open does.
  if (!DrainEvents() && !ScriptsAborted()) {
    lastStatus_ = IsDead() ? (drawn_ ? 3 : 2) : 12;
    return lastStatus_;
  }
  if ((rewound || ActionRunOpen()) && !RunActionLists()) {
    lastStatus_ = IsDead() ? 2 : 12;
    return lastStatus_;
  }
  FocusDispatch::FinishPendingWork(this);
  const int32_t now = PlayerTimeMs();
  const uint32_t catchUp = (stateFlags_ & kFrameShown) ? 1 : 0;
  const uint32_t sinceLast = static_cast<uint32_t>((now - lastFrameTime_) & 0x7FFFFFFF);
  const uint32_t period = static_cast<uint32_t>((nextFrameTime_ - lastFrameTime_) & 0x7FFFFFFF);
  // With the last frame at 1000 and the next due at 1040, a call at 1025 is early. It runs only
  // fast timers, completed sounds and pending actions, and steps no frame.
  if (obeyTiming && sinceLast < period) {
    if (fastTimers_ > 0) RunTimers(true);
    DeliverCompletedSounds();
    lastStatus_ = drawn_ ? 1 : 0;
    frameWasEarly_ = true;
    frameSkipped_ = 1;
    RunActionLists();
    return lastStatus_;
  }
  RunActionLists();
  frameSkipped_ = 0;
  // At least 1, because behind is divided by it below.
  const uint32_t interval = static_cast<uint32_t>(level0->FrameIntervalMs() > 0 ? level0->FrameIntervalMs() : 1);
  uint32_t behind = static_cast<uint32_t>((now - nextFrameTime_) & 0x7FFFFFFF);
  // A forced call before the frame time is not behind at all (the masked
  // difference would read as almost 2^31 ms late).
  if (behind >= 0x40000000u) behind = 0;
  const int32_t oldNext = nextFrameTime_;
  // Up to one interval late, the due time is kept as the base so that small delays do not add up.
  // Later than that, a single step starts the schedule afresh from now.
  lastFrameTime_ = behind > interval ? now : nextFrameTime_;
  uint32_t n = catchUp;
  if (maxFrames != 1 && catchUp == 1) {
    // One frame is due, plus one for each whole interval missed. At 40 ms, due at 1040 and called
    // at 1130, behind is 90 and n is 3; the next frame time becomes 1040 + 120 = 1160. A positive
    // maxFrames caps n, and maxFrames 1 skips the catch-up.
    n = behind / interval + 1;
    if (maxFrames > 0 && n > static_cast<uint32_t>(maxFrames)) n = static_cast<uint32_t>(maxFrames);
  }
  if (n < 2) {
    // When n is 0 the next frame is due at once, at lastFrameTime_ itself.
    nextFrameTime_ = static_cast<int32_t>((static_cast<uint32_t>(lastFrameTime_) + interval * n) & 0x7FFFFFFF);
  } else {
    lastFrameTime_ = oldNext;
    nextFrameTime_ = static_cast<int32_t>((static_cast<uint32_t>(oldNext) + interval * n) & 0x7FFFFFFF);
  }
  for (uint32_t i = 0; i < n; ++i) {
    ResetRequestCounts();
    for (SpriteInstance* level = levels_; level; level = level->NextLevel()) {
      if (level->IsLibrary()) continue;
      // All levels and their clips step before any queued frame action runs, so those scripts see
      // each timeline already on its new frame.
      AdvanceLevel(level);
      AdvanceClips(level);
      if (IsDead()) {
        lastStatus_ = drawn_ ? 3 : 2;
        return lastStatus_;
      }
    }
    // Sent late for a movie that had no frame when StartMovie ran; the flag keeps it to one event.
    if (!rootLoadEventSent_ && level0->CurrentFrame() >= 0) {
      stage_.RaiseClipEvent(level0, SpriteInstance::kEventLoad);
      rootLoadEventSent_ = true;
    }
    if (!ScriptsAborted()) RunTimers(false);
    if (IsDead()) {
      lastStatus_ = drawn_ ? 3 : 2;
      return lastStatus_;
    }
    DeliverCompletedSounds();
    CollectTimelineActions();
    FocusDispatch::RunQueuedClipEvents(this);
    RunActionLists();
    // This follows RunActionLists so that a loaded clip's queued actions get their turn before its
    // onLoadInit listeners are called.
    SendLoadInits();
    ProcessRequests(false);
  }
  UpdateBoundTextFields();
  CollectGarbage(false);
  stateFlags_ |= kFrameShown;
  if (!skipRender && !IsDead()) {
    Render();
    redrawPending_ = false;
  }
  const int32_t status = drawn_ ? 1 : 0;
  // Cleared so that a later status reports only a new drawing.
  drawn_ = false;
  lastStatus_ = static_cast<uint16_t>(status);
  return status;
}

// This only leaves a mark; the levels go back to their first frame in the next Advance that gets
// as far as its rewind step.
void PlayerCore::Rewind() {
  rewindPending_ = true;
  frameWasEarly_ = false;
  frameSkipped_ = 0;
}

void PlayerCore::SendLoadInits() {
  for (loadInitNext_ = 0; loadInitNext_ < loadInitCount_ && !IsDead();) {
    SpriteInstance* root = loadInits_[loadInitNext_++];
    LoaderRecord* record = root->LoadInitLoader();
    // A root that has not entered a frame keeps its record and is tried again after the next frame
    // step.
    if (!record || root->CurrentFrame() < 0) continue;
    // The clip the load named (the level's root for a level), else the
    // root itself.
    SpriteInstance* clip = nullptr;
    if (record->level >= 0)
      clip = FindLevelRoot(record->level);
    else if (record->target)
      clip = FindChildByPath(this, FindLevelRoot(0), record->target);
    if (!clip) clip = root;
    ScriptValue arg;
    arg.SetObject(clip->Object());
    ScriptObject* loader = record->loader;
    // This reference keeps the listener object alive once the record that named it is gone.
    if (loader) loader->AddRef();
    // Sent once: the record goes (and the root leaves the list) first.
    root->SetLoadInitLoader(nullptr);
    if (loader) {
      // Only an outermost call sets a new script start; a nested one keeps the stamp of the script
      // around it.
      if (ScriptDepth() == 0) StampScriptStart();
      BroadcastToListeners(this, loader, "onLoadInit", &arg, 1);
      loader->Release();
    }
    arg.Clear();
  }
  loadInitNext_ = 0;
}

// --- rendering ---------------------------------------------------------------------------

FixedMatrix PlayerCore::StageMatrix(int32_t subpixels) {
  // Twenty twips to the pixel, subpixels units to the pixel.
  const int32_t scale = static_cast<int32_t>((static_cast<int64_t>(subpixels) << 16) / 20);
  // The scale is 16.16 fixed point: 4 subpixels give 262144 / 20 = 13107, about 0.2, so a pixel of
  // 20 twips becomes 4 units.
  return FixedMatrix{scale, 0, 0, scale, 0, 0};
}

FixedMatrix PlayerCore::ChainMatrix(const DisplayNode* node, bool withStage) const {
  FixedMatrix m{kFixedOne, 0, 0, kFixedOne, 0, 0};
  // The node's own matrix comes first, then each parent's. The loop stops at the node without a
  // parent, whose matrix is left out, so for the tree's root the result is the identity.
  for (const DisplayNode* n = node; n && n->parent; n = n->parent) {
    FixedMatrix next;
    FixedMatrix::Concat(m, n->transform.matrix, &next);
    m = next;
  }
  if (withStage) {
    FixedMatrix next;
    FixedMatrix::Concat(m, StageMatrix(DisplayDrawer::SubpixelsFor(quality_, bestQuality_)), &next);
    m = next;
  }
  return m;
}

void PlayerCore::LocalToGlobal(const DisplayNode* node, FixedPoint* point, bool withStage) const {
  const FixedMatrix m = ChainMatrix(node, withStage);
  FixedPoint out;
  FixedMatrix::TransformPoint(m, *point, &out);
  *point = out;
}

void PlayerCore::GlobalToLocal(const DisplayNode* node, FixedPoint* point, bool withStage) const {
  FixedMatrix inverse;
  FixedMatrix::Invert(ChainMatrix(node, withStage), &inverse);
  FixedPoint out;
  FixedMatrix::TransformPoint(inverse, *point, &out);
  *point = out;
}

void PlayerCore::GlobalBounds(DisplayNode* node, FixedRect* out, bool withStage) const {
  // GetBounds works from the node's own matrix, so the whole chain is put there for one call and
  // the saved matrix is restored. The node is thus changed for a moment, although this method is
  // const.
  const FixedMatrix own = node->transform.matrix;
  node->transform.matrix = ChainMatrix(node, withStage);
  node->GetBounds(out);
  node->transform.matrix = own;
}

bool PlayerCore::Render() {
  HostContext* host = hostContext_;
  if (!host || !host->host || IsDead()) return false;
  if (!host->host->BeginFrame()) return false;
  // Made on first use; if creation fails, the next Render tries again, and EndFrame still closes
  // the frame that was begun.
  if (!drawer_) drawer_ = DisplayDrawer::Create(this);
  if (drawer_) {
    const int32_t f = DisplayDrawer::SubpixelsFor(quality_, bestQuality_);
    if (f != drawer_->Subpixels()) {
      // Meshes are built for one sub-pixel factor.
      drawer_->ReleaseCaches();
      drawer_->SetSubpixels(f);
    }
    drawer_->DrawFrame(stage_.Root(), StageMatrix(f));
    drawn_ = true;
  }
  host->host->EndFrame();
  return drawer_ != nullptr;
}

// --- interval timers ---------------------------------------------------------------------

struct PlayerCore::IntervalTimer {
  IntervalTimer* next;
  double id;
  double interval;
  ScriptValue callee;
  char* method;
  ScriptValue* args;
  uint32_t argCount;
  // PlayerTimeMs at creation, and later at the start of the last call.
  int32_t lastCall;
  // Marks the timer for removal. It stays linked until a full RunTimers pass, so a handler can
  // clear timers while the list is being walked.
  bool done;
  bool repeat;
  // True when the interval was shorter than level 0's frame at creation; such timers also run on
  // early calls of Advance.
  bool fast;
};

// Returns the new timer's id, or 0 when there is no callee, the id is still in use or memory runs
// out. Ids start at 1 after ReleaseTimers, so 0 is free to mean failure.
double PlayerCore::CreateTimer(ScriptObject* callee, const char* method, double intervalMs, const ScriptValue* args,
                               uint32_t argCount, bool repeat) {
  if (!callee) return 0;
  for (IntervalTimer* t = timers_; t; t = t->next)
    if (t->id == nextTimerId_) return 0;
  void* block = MemContext::Alloc(context_, sizeof(IntervalTimer));
  if (!block) return 0;
  IntervalTimer* t = new (block) IntervalTimer();
  t->next = nullptr;
  t->id = nextTimerId_;
  t->interval = intervalMs;
  t->callee.SetObject(callee);
  t->method = nullptr;
  t->args = nullptr;
  t->argCount = 0;
  t->done = false;
  t->repeat = repeat;
  bool ok = true;
  if (method) {
    const size_t n = std::strlen(method);
    t->method = static_cast<char*>(MemContext::Alloc(context_, n + 1));
    ok = t->method != nullptr;
    if (ok) std::memcpy(t->method, method, n + 1);
  }
  if (ok && argCount) {
    t->args = static_cast<ScriptValue*>(MemContext::Alloc(context_, argCount * sizeof(ScriptValue)));
    ok = t->args != nullptr;
    if (ok) {
      for (uint32_t i = 0; i < argCount; ++i) {
        // The block is raw memory, so each value must be constructed before Assign may write to
        // it.
        new (&t->args[i]) ScriptValue();
        t->args[i].Assign(context_, args[i]);
      }
      t->argCount = argCount;
    }
  }
  // ok turns false only before any argument has been built, so there are no values in args to
  // release here.
  if (!ok) {
    t->callee.Clear();
    if (t->method) PlyxMem::FreeEntry(t->method);
    PlyxMem::FreeEntry(t);
    return 0;
  }
  t->lastCall = PlayerTimeMs();
  SpriteInstance* level0 = FindLevelRoot(0);
  t->fast = level0 && intervalMs < level0->FrameIntervalMs();
  if (t->fast) ++fastTimers_;
  // Added at the end, so timers run in the order of their creation, and one made by a handler is
  // reached in the same walk.
  IntervalTimer** link = &timers_;
  while (*link) link = &(*link)->next;
  *link = t;
  nextTimerId_ += 1.0;
  return t->id;
}

// Only marks the timer; the next full RunTimers pass frees it. A timer already done is not found
// again, so fastTimers_ drops once.
bool PlayerCore::ClearTimer(double id) {
  for (IntervalTimer* t = timers_; t; t = t->next) {
    if (t->id != id || t->done) continue;
    t->done = true;
    if (t->fast && fastTimers_) --fastTimers_;
    return true;
  }
  return false;
}

uint32_t PlayerCore::TimerCount() const {
  uint32_t n = 0;
  for (IntervalTimer* t = timers_; t; t = t->next) n += t->done ? 0 : 1;
  return n;
}

void PlayerCore::RunTimers(bool fastOnly) {
  for (IntervalTimer* t = timers_; t && !IsDead(); t = t->next) {
    if (t->done || (fastOnly && !t->fast)) continue;
    // With actions still open the timer is passed over but not marked as called, so it runs on a
    // later pass.
    if (ActionRunOpen() && !ScriptsAborted()) continue;
    ScriptObject* callee = ObjectOfValue(t->callee);
    if (!callee) {
      t->done = true;
      continue;
    }
    const int32_t now = PlayerTimeMs();
    // At most one call is made per pass: a 100 ms timer reached after 250 ms runs once, and the
    // missed call is not made up.
    if (static_cast<double>((now - t->lastCall) & 0x7FFFFFFF) < t->interval) continue;
    ScriptValue fn;
    ScriptObject* self = nullptr;
    if (t->method) {
      // The method is looked up at each call, so replacing it on the object takes effect the next
      // time.
      GetMemberByName(callee, t->method, &fn);
      self = callee;
    } else {
      fn.SetObject(callee);
      SpriteInstance* level0 = FindLevelRoot(0);
      self = level0 ? level0->Object() : nullptr;
    }
    ScriptValue result;
    if (fn.GetObject()) CallFunction(fn, self, t->args, static_cast<int32_t>(t->argCount), &result);
    result.Clear();
    fn.Clear();
    RunActionLists();
    // now was read before the call, so the time the handler takes counts towards the next
    // interval.
    t->lastCall = now;
    // If the handler cleared this timer itself, ClearTimer has already lowered fastTimers_, and
    // lowering it again would miscount.
    if (!t->repeat && !t->done) {
      t->done = true;
      if (t->fast && fastTimers_) --fastTimers_;
    }
  }
  // Finished timers are freed only by a full pass; after a fast one they stay linked and are
  // skipped.
  if (fastOnly) return;
  IntervalTimer** link = &timers_;
  while (IntervalTimer* t = *link) {
    if (!t->done) {
      link = &t->next;
      continue;
    }
    *link = t->next;
    t->callee.Clear();
    ValueArray::Release(t->args, t->argCount);
    if (t->method) PlyxMem::FreeEntry(t->method);
    PlyxMem::FreeEntry(t);
  }
}

// Keeps callees and arguments alive for the collector, including those of finished timers that are
// still linked.
void PlayerCore::MarkTimers() {
  for (IntervalTimer* t = timers_; t; t = t->next) {
    MarkValue(t->callee);
    for (uint32_t i = 0; i < t->argCount; ++i) MarkValue(t->args[i]);
  }
}

void PlayerCore::ReleaseTimers() {
  while (IntervalTimer* t = timers_) {
    timers_ = t->next;
    t->callee.Clear();
    ValueArray::Release(t->args, t->argCount);
    if (t->method) PlyxMem::FreeEntry(t->method);
    PlyxMem::FreeEntry(t);
  }
  fastTimers_ = 0;
  // Ids are handed out from 1 again, so an id kept from before can match a new timer.
  nextTimerId_ = 1.0;
}

// --- sounds and stage -----------------------------------------------------------------------

void PlayerCore::DeliverCompletedSounds() {
  ScriptObject* sounds[kCompletedSoundCount];
  std::memcpy(sounds, completedSounds_, sizeof(sounds));
  // The table is emptied before any handler runs, so a sound that completes during one is recorded
  // for the next delivery instead of being lost.
  std::memset(completedSounds_, 0, sizeof(completedSounds_));
  for (ScriptObject* sound : sounds) {
    // Entries fill the table from the front, so the first null ends them.
    if (!sound) break;
    ScriptValue method;
    if (!IsDead() && GetMemberByName(sound, "onSoundComplete", &method) && method.GetObject()) {
      ScriptValue result;
      CallFunction(method, sound, nullptr, 0, &result);
      result.Clear();
    }
    method.Clear();
    // The table's reference is given up even when the player is dead and no handler was called.
    sound->Release();
  }
}

namespace {

// Its destructor clears the queued flag, so whichever way the event ends, run or refused, another
// resize can be queued later.
class ResizeEvent final : public PlayerEvent {
 public:
  explicit ResizeEvent(bool* queued) : PlayerEvent(kResize, 0), queued_(queued) {}
  ~ResizeEvent() override { *queued_ = false; }

 private:
  bool* queued_;
};

}  // namespace

bool PlayerCore::CheckStageSize(bool suppressEvent) {
  SpriteInstance* level0 = FindLevelRoot(0);
  int32_t width = 0, height = 0;
  if (!level0 || !level0->FrameSizeInPixels(&width, &height)) return false;
  // A stored size of 0, as before the first check, counts as a change even if the new size is the
  // same.
  const bool changed = !(stageWidth_ != 0 && stageHeight_ != 0 && stageWidth_ == width && stageHeight_ == height);
  stageWidth_ = width;
  stageHeight_ = height;
  if (!changed || suppressEvent || resizeQueued_) return changed;
  ResizeEvent* event = PlayerEvent::Make<ResizeEvent>(context_, &resizeQueued_);
  if (event) {
    // Set before queueing, because a refused event is destroyed inside QueueEvent and clears the
    // flag. In the other order the flag would stay set and block later resize events.
    resizeQueued_ = true;
    QueueEvent(event, false);
  }
  return changed;
}

}  // namespace plyx
