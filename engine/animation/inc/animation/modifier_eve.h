#pragma once
// The Events modifier: plays one event-track list on its owner object, with
// the objects its tracks act on and a table of labels (named times the
// EVE_ script functions move the tracks to).
#include <cstdint>
#include <vector>

#include "animation/eventtrackplayer.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

namespace anim {

struct EventLabel {
  float m_Time = 0.0f;  // seconds on the player's time line
  uint32_t m_Id = 0;
};

class Modifier_EVE final : public Modifier {
 public:
  static constexpr uint32_t kKind = 13;
  // Stored sizes: a label record, an object-table entry's head.
  static constexpr uint32_t kLabelBytes = 44;
  static constexpr uint32_t kEntryHeadBytes = 8;

  Modifier_EVE();
  ~Modifier_EVE() override;

  // The kind's factory, installed in the kind registry by the animation
  // components.
  static ModifierKindFactory& Factory();
  // The preloader's reader of an Events file (user argument: the owner).
  static void* ReadFile(const big::Key* key);
  // The body behind the headers: track-list key, labels, the object table
  // of the file's version, the trailing word. Every count is checked
  // against the stream before anything is allocated; false, with the
  // modifier unchanged, when the body does not read whole.
  bool ReadBody(StreamReader& reader, uint32_t fileVersion);
  // Asks for the track list the body named, into the player's list slot.
  void RequestTrackList();

  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void Unregister(bool destroy) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  // Once the object's group is loaded: the list's references, the table's
  // keys, the list handed to the player (which holds it from then on).
  void ResolveReferences() override;
  void ReplaceObject(Gao* oldObject, Gao* newObject) override;
  // The world's (re)activation: the base's flags, then the player restarts.
  void Reinit() override;
  uint32_t GetCapabilities() override { return kCapApply; }
  // The apply pass calls it once per fixed step with the frame step set to
  // the step's length.
  void Apply(float step) override { Step(step); }
  // Advances the player by the frame step when it has a track list.
  void Step(float step);
  // Enters the EVE_ script functions under the kind.
  void RegisterAILibrary() override;

  // The first label of the id, null when none carries it.
  const EventLabel* FindLabel(uint32_t id) const;

  EventTrackPlayer& GetPlayer() { return m_Player; }
  EventObjectTable* GetObjectTable() const { return m_pObjects; }
  const std::vector<EventLabel>& GetLabels() const { return m_Labels; }
  big::Key GetTrackListKey() const { return m_TrackListKey; }
  uint32_t GetFileVersion() const { return m_FileVersion; }

 private:
  void DestroyObjectTable();

  EventObjectTable* m_pObjects = nullptr;
  EventTrackPlayer m_Player;
  std::vector<EventLabel> m_Labels;
  big::Key m_TrackListKey = big::InvalidKey;
  uint32_t m_FileVersion = 0;
};

}  // namespace anim
