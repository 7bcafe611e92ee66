#pragma once
// Actions: short sequences of animation items a character plays as one
// move, the kit of 1000 action slots they come in, and the transition
// records that say how one action hands over to another. Action nodes of
// animation trees play them from the working slots of the tree's owner.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"

class StreamReader;
namespace big {
class FileHeader;
}

namespace anim {

class ActionTree;
struct TrackListAnimation;

inline constexpr uint32_t kActionSlotCount = 1000;
inline constexpr uint32_t kMaxActionItems = 6;
// Action indices with a meaning of their own.
inline constexpr uint16_t kNoAction = 0xFFFF;
inline constexpr uint16_t kAnyAction = 0xFFFE;
inline constexpr uint8_t kNoItem = 255;
// The range index that plays the whole animation.
inline constexpr uint8_t kWholeAnimation = 255;
// Signal group whose definitions are the play ranges of an animation.
inline constexpr uint32_t kRangeSignalGroup = 60000;
// Action flags.
inline constexpr uint8_t kActionMarksWithFlag10 = 0x4;
inline constexpr uint8_t kActionMadeAtRunTime = 0x8;
// Transition flags: bits 0-2 are the cross-fade mode, 0x20 starts the new
// action at one minus the old one's ratio.
inline constexpr uint8_t kTransitionModeMask = 0x7;
inline constexpr uint8_t kTransitionMirrorRatio = 0x20;

inline constexpr float kSecondsPerBlendFrame = 1.0f / 60.0f;
// Newest versions of the action and kit files.
inline constexpr uint32_t kActionFileVersion = 60;
inline constexpr uint32_t kKitFileVersion = 5;

struct ActionTransition {
  uint16_t targetAction = kNoAction;
  uint16_t viaAction = kNoAction;
  uint8_t blendFrames = 0;
  uint8_t transitionFlags = 0;
};
static_assert(sizeof(ActionTransition) == 6, "six bytes as stored");

struct ActionItem {
  TrackListAnimation* animation = nullptr;  // one preloader reference
  ActionTree* subTree = nullptr;            // owned
  ActionTransition* transitions = nullptr;  // owned, transitionCount records
  uint16_t transitionCount = 0;
  uint16_t customBits = 0;
  uint8_t rangeIndex = kWholeAnimation;
  uint8_t repeatCount = 1;
  uint8_t blendOutFrames = 0;
  uint8_t spare = 0;
  float frequencyMultiplier = 1.0f;

  // The played range in seconds: a range of the animation's range group,
  // the whole animation, or the sub-tree root's duration.
  void GetRange(float* start, float* end) const;
  // Seconds the item plays: its range times its repeat count at its speed.
  float GetDuration() const;
  // Frames of the range at the animation's frame time; 0 without one.
  int32_t GetFrameCount() const;
  float GetTrackSpeed() const;
  // Repetitions the item plays; a stored 0 plays once.
  uint32_t GetRepeats() const { return repeatCount == 0 ? 1u : repeatCount; }
  // Frees what the item owns and drops its animation reference.
  void Clear();
};

struct Action {
  Action() = default;
  ~Action();
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;

  uint16_t formatVersion = 0;
  uint8_t loopItem = kNoItem;
  uint8_t actionFlags = 0;
  uint8_t itemCount = 0;
  ActionItem items[kMaxActionItems];

  // The next fresh item, or null when all six are in use.
  ActionItem* AddItem();
  float GetDuration() const;
  // The item to continue with after the last; kNoItem when the action
  // finishes (a loop item past the items counts as none).
  uint8_t GetLoopItem() const { return loopItem < itemCount ? loopItem : kNoItem; }

  // Reads an action file's body into an empty action. The whole body is
  // read and checked before anything is requested or built: false (the
  // action left empty) when it is refused. Item animations are requested
  // from the preloader, item sub-trees built.
  static bool Read(Action* action, StreamReader& reader, const big::FileHeader& header);
  // Header and body.
  static bool Load(Action* action, StreamReader& reader);
  // The preloader's reader of an action key; none when it cannot be read.
  static void* LoadCallback(const big::Key* key);
  // Drops one preloader reference; the last one frees the action (actions
  // made at run time, unknown to the preloader, are freed at once).
  static void Release(Action* action);
};

struct ActionKit {
  Action* actions[kActionSlotCount] = {};
  // Run-time actions replaced in their slot: working slots of modifiers
  // sharing the kit may still name them, so they go with the kit.
  std::vector<Action*> retired;

  // Reads a kit file's body: the actions its reference table names are
  // requested into their slots once the whole body has been checked.
  // False (no slot filled) when it is refused.
  static bool Read(ActionKit* kit, StreamReader& reader, const big::FileHeader& header);
  static bool Load(ActionKit* kit, StreamReader& reader);
  static void* LoadCallback(const big::Key* key);
  // Drops one preloader reference; the last one releases every action and
  // frees the kit.
  static void Release(ActionKit* kit);
  // Releases every action of the slots and frees the retired ones.
  void ReleaseActions();
};

// The actions a tree plays from: 1000 working slots by action index and
// the default transition (a default with 0 blend frames counts as none).
class ActionOwner {
 public:
  ActionOwner() = default;
  ActionOwner(const ActionOwner&) = delete;
  ActionOwner& operator=(const ActionOwner&) = delete;
  virtual ~ActionOwner() = default;

  Action* GetAction(uint32_t index) const { return index < kActionSlotCount ? m_Actions[index] : nullptr; }
  const ActionTransition& GetDefaultTransition() const { return m_DefaultTransition; }
  void SetDefaultTransition(const ActionTransition& transition) { m_DefaultTransition = transition; }
  // Puts an action in a slot as it is (references are the caller's).
  void SetSlot(uint32_t index, Action* action) {
    if (index < kActionSlotCount) m_Actions[index] = action;
  }

 protected:
  Action* m_Actions[kActionSlotCount] = {};
  ActionTransition m_DefaultTransition;
};

}  // namespace anim
