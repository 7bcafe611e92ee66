#pragma once
// The animation library as the kernel's animation player and pose jobs see
// it: sampling one bone, its working context and the track decoder that
// fills a whole pose. Bound by the application shell from the
// implementation "anim::Library"; null while absent: bones then take the
// identity pose and the working context its default size, uninitialised
// by any library.
//
// The decoder runs in pose jobs on worker threads, several at once, each in
// its own working memory. A pose job does not read g_pLibrary: the thread
// that queues it resolves the interface into the job (AnimationPoseJob).
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"
#include "kernel/math/vector.h"

namespace anim {

// One bone's pose: rotation quaternion (x, y, z, w), translation and scale
// (fourth components unused).
struct alignas(16) Joint {
  mth::Vector4 m_Rotation;
  mth::Vector4 m_Translation;
  mth::Vector4 m_Scale;
};
static_assert(sizeof(Joint) == 48);

// The pose of a bone when no library is bound.
inline const Joint kIdentityJoint = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 0.0f}};

inline constexpr uint32_t kDecoderFlags = 0x4000;

// Opaque handles: an event track list the library loaded, and an action
// graph an Actions modifier holds. Only their implementations look inside.
struct TrackListHandle;
struct ActionGraphHandle;

class LibraryInterface : public com::Component {
 public:
  // The pose of a bone (by rank) at a time, with the working context.
  virtual void SampleBone(const void* animation, uint32_t bone, float time, void* context, Joint& out) = 0;
  // The working context's size (processing units, limit, default bytes) and
  // its initialisation.
  virtual uint32_t GetContextSize(uint32_t units, uint32_t limit, uint32_t bytes) = 0;
  virtual void InitContext(void* block) = 0;
  // The track decoder: start (working memory of workingBytes, animation,
  // time, flags), decode count joints, finish.
  virtual void DecoderStart(void* working, uint32_t workingBytes, const void* animation, float time,
                            uint32_t flags) = 0;
  virtual void DecoderDecode(void* working, Joint* joints, uint32_t count) = 0;
  virtual void DecoderFinish(void* working) = 0;

  // Event track lists, which the sound subsystem's track play lists name:
  // the preloader's loader of a track-list key (null when the resource
  // cannot be opened or is not a valid track list) and the release of one
  // preloader reference, the last one freeing the track list.
  virtual TrackListHandle* LoadTrackList(big::Key key) = 0;
  virtual void ReleaseTrackList(TrackListHandle* trackList) = 0;
};
extern com::InterfacePointer<LibraryInterface> g_pLibrary;

// The animation subsystem's services for the libraries below it. Bound by
// the application shell from "anim::Services"; null while absent: the
// skeleton kind then registers no script functions.
class ServicesInterface : public com::Component {
 public:
  // Registers the skeleton script library (SKL_) under the skeleton
  // modifier kind.
  virtual void RegisterSkeletonLibrary(uint32_t kind) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

// The action graph an Actions modifier names as its extra data: loaded by
// key (null when it cannot be) and released. Bound by name by the
// subsystem that reads it; null while absent: the modifier then holds no
// graph.
class ActionGraphInterface : public com::Component {
 public:
  virtual ActionGraphHandle* LoadActionGraph(big::Key key) = 0;
  virtual void ReleaseActionGraph(ActionGraphHandle* graph) = 0;
};

extern com::InterfacePointer<ActionGraphInterface> g_pActionGraph;

}  // namespace anim
