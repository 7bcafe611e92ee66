// Visual instances: render flags, the property table, display and mirror
// flags, sort keys, view distances, copies, texture bindings and the
// setters queued for the render thread.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "../core/coresupport.h"
#include "core/base/renderlists.h"
#include "core/frame/renderer.h"
#include "core/frame/visibilitymanager.h"
#include "kernel/bounds/boundingvolume.h"
#include "visualsupport.h"

namespace {

using zevvisualtest::InstanceRequest;
using zevvisualtest::MakeInstanceRequest;
using zevvisualtest::RecordingExtension;
using zevvisualtest::ScriptedVisual;

// UpdateRenderFlags builds the word anew from its sources instead of adding to the old value: a
// base of 0x60 or the visual's own flags, the flags of the extensions, and 0x80 while texture
// bindings exist. Bit 1 gets through only with display bit 0x400000, and bit 31 is carried over
// from the old word. The steps below change these sources in turn on one instance, so their order
// matters to the expected values.
TEST(VisualInstanceFlags, RenderFlagsOfAnInstanceWithoutVisual) {
  VisualInstance instance;
  EXPECT_EQ(instance.mu32_RenderFlags, 0x60u);
  EXPECT_EQ(instance.mu32_DisplayFlags, 0x14e4235u);
  EXPECT_EQ(instance.mu8_Kind, 0);
  EXPECT_EQ(instance.mu8_RenderPass, 3);
  instance.UpdateRenderFlags();
  EXPECT_EQ(instance.mu32_RenderFlags, 0x60u);

  // The default display flags 0x14e4235 contain 0x400000, so bit 1 of the extension's 0x1002 gets
  // through: 0x60 | 0x1002 = 0x1062. The instance takes the heap object over; the test keeps no
  // pointer to delete it with.
  ASSERT_TRUE(instance.AddExtension(new RecordingExtension(0, 0x1002, true)));
  instance.UpdateRenderFlags();
  EXPECT_EQ(instance.mu32_RenderFlags, 0x1062u) << "extension flags join; bit 1 stays with display bit 0x400000";
  // The resize brings bit 0x80 up to date by itself, so the word is checked without another
  // UpdateRenderFlags: 0x1062 | 0x80 = 0x10e2.
  ASSERT_TRUE(instance.ResizeTextureBindings(1));
  EXPECT_EQ(instance.mu32_RenderFlags, 0x10e2u) << "a texture binding adds 0x80";
  instance.SetDisplayFlags(instance.mu32_DisplayFlags & ~0x400000u);
  instance.UpdateRenderFlags();
  EXPECT_EQ(instance.mu32_RenderFlags, 0x10e0u) << "bit 1 cleared without display bit 0x400000";

  ScriptedVisual visual;
  visual.mu32_Flags = 0x20;
  instance.SetVisual(&visual);
  instance.ResizeTextureBindings(0);
  // Bit 31 is set by hand to show that it outlives the rebuild. The rest follows from the steps
  // above: 0x20 from the visual, 0x1000 from the extension, no bit 1 because display bit 0x400000
  // is still off, and no 0x80 because the last binding is gone. Together that is 0x80000000 |
  // 0x1000 | 0x20.
  instance.mu32_RenderFlags |= 0x80000000u;
  instance.UpdateRenderFlags();
  EXPECT_EQ(instance.mu32_RenderFlags, 0x80001020u) << "the visual's flags replace 0x60; bit 31 is kept";
}

TEST(VisualInstanceFlags, DisplayFlagsKeepThePassBitOnlyForPassZero) {
  struct Case {
    uint8_t pass;
    uint32_t expected;
  };
  // SetDisplayFlags derives bit 0x40 from the render pass and ignores what the caller passes for
  // it. Pass 0 gives 0x40 even when 0 is asked for, and passes 3 and 4 give 0 even when 0x40 is
  // asked for. The pass must therefore be set before the call.
  for (const Case c : {Case{0, 0x40u}, Case{3, 0u}, Case{4, 0u}}) {
    VisualInstance instance;
    instance.mu8_RenderPass = c.pass;
    instance.SetDisplayFlags(0);
    EXPECT_EQ(instance.mu32_DisplayFlags, c.expected) << "pass " << int(c.pass);
    instance.SetDisplayFlags(0x40);
    EXPECT_EQ(instance.mu32_DisplayFlags, c.expected) << "pass " << int(c.pass);
  }
}

TEST(VisualInstanceFlags, MirrorFlagsFlipTheMirroredBitOncePerAxis) {
  struct Case {
    uint32_t mirrors;
    bool flipped;
  };
  // Each set mirror bit toggles 0x8 once, so only an odd number of axes leaves it changed: 1
  // toggles once, 3 toggles twice and cancels out, 7 toggles three times and ends up flipped.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{3, false}, Case{7, true}}) {
    ScriptedVisual visual;
    VisualInstance instance;
    instance.SetVisual(&visual);
    auto* extension = new RecordingExtension(1, 0, false);
    ASSERT_TRUE(instance.AddExtension(extension));
    instance.mu32_DisplayFlags = 0x10;
    instance.mu32_OwnerFlags = c.mirrors;
    // A stale level is planted here so that the check below can see PrepareFrame put it back to 0.
    instance.m_LodLevel = 4;
    instance.PrepareFrame(7, 0, nullptr);
    const uint32_t base = 0x10u | VisualInstance::kForcedDisplayBits;
    EXPECT_EQ(instance.m_EffectiveFlags, c.flipped ? (base ^ 0x8u) : base) << "mirrors " << c.mirrors;
    EXPECT_EQ(instance.m_FrameVisual, &visual);
    EXPECT_EQ(instance.m_LodLevel, 0);
    EXPECT_EQ(extension->mu32_Prepared, 1u);
    EXPECT_EQ(visual.mu32_Prepared, 1u) << "the visual prepares the instance last";
  }
}

TEST(VisualInstanceProperties, RequestsByIdAndClass) {
  ScriptedVisual visual;
  VisualInstance instance;
  auto* extension = new RecordingExtension(0, 0, false);
  ASSERT_TRUE(instance.AddExtension(extension));
  const float two = 2.5f;

  // The payload consists of 32-bit words, so a float travels as its bit pattern. Converting the
  // value 2.5 to an integer instead would store a different number in m_Param0.
  InstanceRequest r = MakeInstanceRequest(&instance, 75, PropertyRequest::kClassSet, std::bit_cast<uint32_t>(two));
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(instance.m_Param0, 2.5f);

  // Read-only ids answer a set as a get.
  instance.m_LodLevel = 2;
  // The request carries 9 as the value to set. The answer 2 in the same payload word shows that
  // the set was turned into a get, and it still counts as handled.
  r = MakeInstanceRequest(&instance, 78, PropertyRequest::kClassSet, 9);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(instance.m_LodLevel, 2);
  EXPECT_EQ(r.Payload()[0], 2u);
  instance.m_FrameVisual = &visual;
  r = MakeInstanceRequest(&instance, 83, PropertyRequest::kClassSet, 0);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  Visual* answered = nullptr;
  // A pointer can be wider than one payload word, so it is copied out by size rather than read
  // from Payload()[0].
  std::memcpy(&answered, r.Payload(), sizeof(answered));
  EXPECT_EQ(answered, &visual);

  // Pointers travel whole.
  r = MakeInstanceRequest(&instance, 89, PropertyRequest::kClassSet);
  Visual* pointer = &visual;
  std::memcpy(r.Payload(), &pointer, sizeof(pointer));
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(instance.m_Visual, &visual);

  // Group visibility without a geometric visual: nothing changes, all visible.
  instance.SetVisual(nullptr);
  r = MakeInstanceRequest(&instance, 103, PropertyRequest::kClassSet, 0);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(instance.m_GroupMask, 0xffffffffu);
  r = MakeInstanceRequest(&instance, 103, PropertyRequest::kClassGet);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(r.Payload()[0], 0xffffffffu);

  // Forwarding: to the first extension of kind 0 or 1; without one, handled.
  r = MakeInstanceRequest(&instance, 93, PropertyRequest::kClassSet, 0x55);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(extension->mu32_LastSet, 0x55u);
  r = MakeInstanceRequest(&instance, 92, PropertyRequest::kClassGet);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(r.Payload()[0], 0xE0000000u);
  // The payload starts as 0x77 so that an untouched answer can be told from a written one. The
  // return value 1 alone does not mean that the payload holds a result.
  r = MakeInstanceRequest(&instance, 96, PropertyRequest::kClassGet, 0x77);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(r.Payload()[0], 0x77u) << "no kind-2 extension: untouched";

  struct Case {
    uint32_t id;
    uint8_t requestClass;
    uint32_t handled;
  };
  // A return value of 0 means that the instance did not handle the request. That happens here for
  // ids 100 and 136 on a get, for id 200 on a set, and for id 85 with class 0, which is neither
  // get nor set. Id 101 sits between them as a handled get.
  for (const Case c : {Case{100, PropertyRequest::kClassGet, 0}, Case{136, PropertyRequest::kClassGet, 0},
                       Case{101, PropertyRequest::kClassGet, 1}, Case{200, PropertyRequest::kClassSet, 0},
                       Case{85, 0, 0}}) {
    r = MakeInstanceRequest(&instance, c.id, c.requestClass);
    EXPECT_EQ(instance.AccessProperty(r.Get()), c.handled) << "id " << c.id;
  }

  // Display-flag bits: set here, read by the view owner.
  r = MakeInstanceRequest(&instance, 1, PropertyRequest::kClassSet, 0);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(instance.mu32_DisplayFlags & 1u, 0u);
  r = MakeInstanceRequest(&instance, 3, PropertyRequest::kClassGet);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(r.Payload()[0], 1u);

  // The sorting plane is made on first access.
  r = MakeInstanceRequest(&instance, 80, PropertyRequest::kClassGet);
  EXPECT_EQ(instance.AccessProperty(r.Get()), 1u);
  float normal[3];
  std::memcpy(normal, r.Payload(), sizeof(normal));
  EXPECT_EQ(normal[2], 1.0f);
}

TEST(VisualInstanceSorting, KeysPutTheLayerAboveTheDepth) {
  struct Case {
    uint8_t layer;
    float z;
    float sign;
    float bias;
    uint32_t expected;
  };
  // The key holds the layer from bit 29 up and the depth below it, where the depth is sign * z +
  // bias. The bit patterns of non-negative floats sort like the floats themselves, and shifting
  // right by 3 leaves room for the layer. Row 2: -1 * 30 + 100 = 70. Row 3: 2.5f is 0x40200000,
  // shifted 0x08040000, and with layer 1 the key is 0x28040000. A higher layer thus outranks any
  // non-negative depth.
  const Case cases[] = {
      {3, 0.0f, 1.0f, 0.0f, 0x60000000u},
      {0, 30.0f, -1.0f, 100.0f, std::bit_cast<uint32_t>(70.0f) >> 3},
      {1, 2.5f, 1.0f, 0.0f, (std::bit_cast<uint32_t>(2.5f) >> 3) | 0x20000000u},
  };
  for (const Case& c : cases) {
    VisualInstance instance;
    instance.m_Matrix.SetIdentity();
    instance.m_Matrix.SetRow3(3, mth::Vector3(0, 0, c.z));
    instance.m_SortLayer = c.layer;
    mth::Vector3 centre;
    SortingPlane plane{};
    // The 9 is a marker: ComputeSortKey must overwrite the caller's plane even when the instance
    // has none, or the caller would sort with leftover data.
    plane.mu8_Enabled = 9;
    EXPECT_EQ(instance.ComputeSortKey(centre, c.sign, c.bias, plane, nullptr), c.expected) << "z " << c.z;
    EXPECT_EQ(plane.mu8_Enabled, 0) << "no sorting plane";
  }
  VisualInstance planed;
  planed.m_Matrix.SetIdentity();
  // GetSortingPlane makes the plane when there is none, so this instance now has one and
  // ComputeSortKey hands back its enabled value instead of 0.
  planed.GetSortingPlane()->mu8_Enabled = 2;
  mth::Vector3 centre;
  SortingPlane plane{};
  planed.ComputeSortKey(centre, 1.0f, 0.0f, plane, nullptr);
  EXPECT_EQ(plane.mu8_Enabled, 2);
}

// A list prepared for a renderer (none in the process) takes that
// renderer's frame, pass switches, game time and camera, and the visuals
// get it too; a shadow caster collector prepares for the renderer that
// culls.
TEST(VisualInstancePreparation, ListsArePreparedForTheRendererThatHandsThem) {
  // With no process-wide renderer, the frame, time, mask and camera seen below can come only from
  // the context passed in.
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  zev::Renderer renderer;
  zev::RendererSettings settings = renderer.GetSettings();
  settings.mu32_PassEnableMask = 0x0000FFFFu;
  renderer.SetSettings(settings);
  renderer.SetFrameCounter(41);
  renderer.SetGameTimeSnapshot(3.5f);
  mth::Matrix44 camera = mth::Matrix44::Identity();
  camera.SetRow3(3, mth::Vector3(0, 10, 0));
  mth::Matrix44 view;
  // The renderer is given a view matrix, which is the inverse of the camera's placement. Passing
  // the camera matrix itself would put the camera somewhere else.
  view.SetInverseRigid(camera);
  renderer.SetView(view);

  ScriptedVisual visual;
  VisualInstance listed;
  listed.SetVisual(&visual);
  listed.mu32_DisplayFlags = 0x00030010u;
  zev::RenderList list;
  ASSERT_TRUE(list.Append(&listed));
  zev::PrepareListed(list, 0, &renderer.GetContext());
  EXPECT_EQ(listed.mi32_PrepareStamp, 41) << "the frame of the renderer handed over";
  EXPECT_EQ(listed.mf_TimeStamp, 3.5f);
  constexpr uint32_t kForced = VisualInstance::kForcedDisplayBits;
  // The forced bits are joined first and the pass mask is applied after them, which drops bits 16
  // and 17 of 0x00030010. Forced bits that the instance already had in its own display flags are
  // then put back, whatever the mask says.
  EXPECT_EQ(listed.m_EffectiveFlags, ((0x00030010u | kForced) & 0x0000FFFFu) | (0x00030010u & kForced))
      << "the display bits its passes switch off are dropped";
  EXPECT_EQ(visual.mp_PreparedFor, &renderer.GetContext());

  // Facing the camera: the renderer's, at (0, 10, 0), above the instance.
  VisualInstance facing;
  // D runs from the instance to the camera: (0, 10, 0) - (0, 5, 0) = (0, 5, 0). Crossing the kept
  // axis (0, 0, 1) with it gives (-5, 0, 0). A camera at the origin would give the opposite sign,
  // so the check tells which camera was used.
  facing.m_Matrix.SetIdentity();
  facing.m_Matrix.SetRow3(3, mth::Vector3(0, 5, 0));
  facing.mu32_OwnerFlags = VisualInstance::kFaceCamera | VisualInstance::kKeepAxis;
  facing.PrepareFrame(41, 0, &renderer.GetContext());
  EXPECT_EQ(facing.m_Matrix.GetRow3(2), mth::Vector3(0, 0, 1)) << "the kept axis";
  EXPECT_EQ(facing.m_Matrix.GetRow3(1), mth::Vector3(-1, 0, 0)) << "normalize(row 2 x D), D = (0, 5, 0)";

  ScriptedVisual castVisual;
  VisualInstance caster;
  caster.SetVisual(&castVisual);
  caster.mu32_RenderFlags = zev::ShadowCasterContext::kCasterFlag;
  zev::ShadowCasterContext casters;
  casters.Begin();
  casters.Report(&caster);
  // The frame counter moves on between Report and End. The stamp 42 shows that End prepares the
  // collected casters with the frame current at that moment.
  renderer.SetFrameCounter(42);
  casters.End(&renderer.GetContext());
  EXPECT_EQ(caster.mi32_PrepareStamp, 42);
  EXPECT_EQ(castVisual.mp_PreparedFor, &renderer.GetContext());
}

using VisualInstanceOnRenderer = zevcoretest::RendererOnDevice;

// The distance-culling switch is the renderer's whose visibility manager
// sorts the instance.
TEST_F(VisualInstanceOnRenderer, ViewDistanceFollowsBoundsScaleAndTheCullingSwitch) {
  const zevcoretest::WithoutProcessRenderer cleared;
  VisualInstance instance;
  instance.m_Matrix.SetIdentity();
  instance.m_Matrix.m[0][0] = 2.0f;  // scaled by 2 on one axis
  Sphere* sphere = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1.0f);
  ASSERT_NE(sphere, nullptr);
  instance.SetSharedRef(sphere);
  // The instance holds its own reference after SetSharedRef, so the test gives up the one from
  // New. The pointer stays usable below for as long as the instance keeps the sphere.
  sphere->Release();
  // In the root cell of the renderer's manager.
  zev::Zev_VisibilityManager* manager = m_Renderer->GetVisibilityManager();
  ASSERT_NE(manager, nullptr);
  const uint16_t root = 0;
  m_Renderer->Lock();
  // The scene is reset and finished before the instance is put into cell 0, all under the
  // renderer's lock. The links checked afterwards matter because the instance finds the culling
  // switch through the manager that holds it.
  manager->ResetScene(0, 1);
  manager->FinishScene(0);
  manager->UpdateObject(&instance, &root, 1);
  m_Renderer->Unlock();
  ASSERT_NE(instance.mp_CellLinks, nullptr);
  instance.m_ViewDistanceScale = 0.5f;
  instance.UpdateViewDistance();
  EXPECT_FLOAT_EQ(instance.mf_ViewDistance, 100.0f) << "1 x 100 x 2 x 0.5";

  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_DistanceCulling = 0;
  m_Renderer->SetSettings(rendererSettings);
  // With culling off the formula is not used at all. It would give 1 x 100 x 2 x 7 = 1400, but the
  // distance becomes the fixed 100000.
  instance.m_ViewDistanceScale = 7.0f;
  instance.UpdateViewDistance();
  EXPECT_EQ(instance.mf_ViewDistance, 100000.0f);

  rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_DistanceCulling = 1;
  m_Renderer->SetSettings(rendererSettings);
  // Culling is on again, but a zero radius ends the update early and the earlier 100000 stays.
  // Putting 0 through the formula would give a view distance of 0.
  sphere->mf32_Radius = 0.0f;
  instance.UpdateViewDistance();
  EXPECT_EQ(instance.mf_ViewDistance, 100000.0f) << "a zero radius changes nothing";
  m_Renderer->Lock();
  manager->UpdateObject(&instance, nullptr, 0);
  m_Renderer->Unlock();
  EXPECT_EQ(instance.mp_Visibility, nullptr) << "out of every cell: the manager let it go";
}

TEST(VisualInstanceCopies, CopySkipsExtensionsThatDoNotClone) {
  VisualInstance source;
  // The constructor takes the kind, the render flags and whether the extension clones. The copy
  // gets kinds 0 and 2 only, so its render flags are 0x60 | 0x100 | 0x400 = 0x560, without the
  // 0x200 of kind 1.
  ASSERT_TRUE(source.AddExtension(new RecordingExtension(0, 0x100, true)));
  ASSERT_TRUE(source.AddExtension(new RecordingExtension(1, 0x200, false)));
  ASSERT_TRUE(source.AddExtension(new RecordingExtension(2, 0x400, true)));
  source.m_SortLayer = 5;
  source.m_UserWord = 0x1234;
  source.m_Color0 = 0xff00ff00u;
  source.GetSortingPlane()->mu8_Enabled = 1;

  VisualInstance copy;
  copy.CopyFrom(source);
  ASSERT_EQ(copy.GetExtensionCount(), 2u);
  EXPECT_EQ(copy.FindExtension(1), nullptr);
  ASSERT_NE(copy.GetKind2Extension(), nullptr);
  EXPECT_NE(copy.GetKind2Extension(), source.GetKind2Extension());
  EXPECT_EQ(copy.mu32_RenderFlags, 0x560u);
  EXPECT_EQ(copy.m_SortLayer, 5);
  EXPECT_EQ(copy.m_UserWord, 0x1234u);
  EXPECT_EQ(copy.m_Color0, 0xff000000u) << "colours are not copied";
  ASSERT_NE(copy.GetSortingPlane(), source.GetSortingPlane());
  EXPECT_EQ(copy.GetSortingPlane()->mu8_Enabled, 1);
}

TEST(VisualInstanceBindings, BindingsGrowShrinkAndAreFoundByKey) {
  VisualInstance instance;
  ASSERT_TRUE(instance.ResizeTextureBindings(3));
  for (uint32_t i = 0; i < 3; ++i) {
    const TextureBinding* binding = instance.GetTextureBinding(i);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->mp_Texture, nullptr);
    EXPECT_EQ(binding->mu16_A, 128);
    EXPECT_EQ(binding->mu16_B, 128);
  }
  // A binding refers to its key through mp_Source, and the lookup compares the value pointed to.
  // The keys are out of step with the indices so that the two cannot be confused: key 1 is found
  // at index 2.
  static const uint32_t kKeys[3] = {0, 2, 1};
  for (uint32_t i = 0; i < 3; ++i) instance.GetTextureBinding(i)->mp_Source = &kKeys[i];
  EXPECT_EQ(instance.FindTextureBinding(1), instance.GetTextureBinding(2));
  EXPECT_EQ(instance.FindTextureBinding(3), nullptr);
  EXPECT_NE(instance.mu32_RenderFlags & 0x80u, 0u);
  ASSERT_TRUE(instance.ResizeTextureBindings(1));
  EXPECT_EQ(instance.GetTextureBinding(1), nullptr);
  EXPECT_EQ(instance.FindTextureBinding(0), instance.GetTextureBinding(0)) << "kept entries keep their data";
  ASSERT_TRUE(instance.ResizeTextureBindings(0));
  EXPECT_EQ(instance.mu32_RenderFlags & 0x80u, 0u);
}

TEST(VisualInstanceSetters, WithoutCommandListsTheyApplyAtOnce) {
  ScriptedVisual visual;
  VisualInstance instance;
  // A null context means there is no list to queue on. The setter then writes the field before it
  // returns, and it still reports success.
  EXPECT_TRUE(instance.QueueSetSortLayer(nullptr, 6));
  EXPECT_TRUE(instance.QueueSetUserWord(nullptr, 0xabc));
  EXPECT_TRUE(instance.QueueSetVisual(nullptr, &visual));
  EXPECT_EQ(instance.m_SortLayer, 6);
  EXPECT_EQ(instance.m_UserWord, 0xabcu);
  EXPECT_EQ(instance.m_Visual, &visual);
}

TEST_F(VisualInstanceOnRenderer, QueuedSettersRunWithTheFrameAndNotAfterTheInstanceIsGone) {
  ASSERT_TRUE(Attach(0));
  ScriptedVisual visual;
  VisualInstance kept;
  auto* doomed = new VisualInstance();
  {
    // Queued on the renderer handed over, whatever the process holds.
    zevcoretest::WithoutProcessRenderer none;
    ASSERT_TRUE(kept.QueueSetSortLayer(&m_Renderer->GetContext(), 2));
    ASSERT_TRUE(kept.QueueSetVisual(&m_Renderer->GetContext(), &visual));
    ASSERT_TRUE(doomed->QueueSetUserWord(&m_Renderer->GetContext(), 5));
  }
  // The 3 is the default sort layer, so the queued 2 has not been written yet.
  EXPECT_EQ(kept.m_SortLayer, 3) << "queued, not applied";
  const DeferredCallQueue* list = m_Renderer->GetList(zev::Renderer::kGeneralList, m_Renderer->GetParity());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetSize(), 3u * VisualInstance::kSetterRecordSize);
  // The instance goes away while its user-word record is still in the list. Render runs that list
  // next and must not write through the dead instance, while the two records for the other one
  // still take effect.
  delete doomed;
  m_Renderer->Render(0, 0);
  EXPECT_EQ(kept.m_SortLayer, 2);
  EXPECT_EQ(kept.m_Visual, &visual);
}

}  // namespace

namespace {

TEST(VisualInstanceOrientation, FacingKeepsTheAxisAndTheStretchAndMirrorsOnMoves) {
  // Without a renderer the camera sits at the origin; the instance at
  // (0, 5, 0) looks back along D = (0, -5, 0).
  VisualInstance instance;
  // The basis is built around row 2, which stays as it is. (0, 0, 1) x (0, -5, 0) = (5, 0, 0),
  // normalized to row 1, and (1, 0, 0) x (0, 0, 1) = (0, -1, 0) gives row 0. Position row 3 is not
  // touched.
  instance.m_Matrix.SetIdentity();
  instance.m_Matrix.SetRow3(3, mth::Vector3(0, 5, 0));
  instance.mu32_OwnerFlags = VisualInstance::kFaceCamera | VisualInstance::kKeepAxis;
  instance.UpdateOrientation(nullptr);
  EXPECT_EQ(instance.m_Matrix.GetRow3(2), mth::Vector3(0, 0, 1)) << "the kept axis";
  EXPECT_EQ(instance.m_Matrix.GetRow3(1), mth::Vector3(1, 0, 0)) << "normalize(row 2 x D)";
  EXPECT_EQ(instance.m_Matrix.GetRow3(0), mth::Vector3(0, -1, 0)) << "row 1 x row 2";
  EXPECT_EQ(instance.m_Matrix.GetRow3(3), mth::Vector3(0, 5, 0));

  // A stretched instance keeps its stretch on the new basis.
  VisualInstance stretched;
  stretched.m_Matrix.SetIdentity();
  stretched.m_Matrix.m[0][0] = 2.0f;
  stretched.m_Matrix.SetRow3(3, mth::Vector3(0, 5, 0));
  stretched.mu32_OwnerFlags = VisualInstance::kFaceCamera | VisualInstance::kKeepAxis | VisualInstance::kKeepStretch |
                              ViewOwner::kFlagMoved;
  stretched.UpdateOrientation(nullptr);
  ASSERT_NE(stretched.FindExtension(InstanceExtension::kKindStretch), nullptr);
  EXPECT_NEAR(stretched.m_Matrix.GetRow3(0).Length(), 2.0f, 1e-5f);
  EXPECT_NEAR(stretched.m_Matrix.GetRow3(1).Length(), 1.0f, 1e-5f);
  EXPECT_EQ(stretched.mu32_OwnerFlags & ViewOwner::kFlagMoved, 0u);
  // The first call left a matrix that is already stretched by 2. Applying the stretch on top of it
  // would give length 4; the length stays 2, and the one stretch extension is used again instead
  // of a second being added.
  stretched.mu32_OwnerFlags |= ViewOwner::kFlagMoved;  // moved again: the same stretch
  stretched.UpdateOrientation(nullptr);
  EXPECT_NEAR(stretched.m_Matrix.GetRow3(0).Length(), 2.0f, 1e-5f);
  EXPECT_EQ(stretched.GetExtensionCount(), 1u);

  // Mirror flags negate their rows when the transform moved.
  VisualInstance mirrored;
  mirrored.m_Matrix.SetIdentity();
  // Negating a row is not repeatable: a second negation would bring back (0, 1, 0). The moved flag
  // guards against that, since the first call uses it up and the second call finds nothing to do.
  mirrored.mu32_OwnerFlags = VisualInstance::kMirrorY | ViewOwner::kFlagMoved;
  mirrored.UpdateOrientation(nullptr);
  EXPECT_EQ(mirrored.m_Matrix.GetRow3(1), mth::Vector3(0, -1, 0));
  EXPECT_EQ(mirrored.m_Matrix.GetRow3(0), mth::Vector3(1, 0, 0));
  mirrored.UpdateOrientation(nullptr);
  EXPECT_EQ(mirrored.m_Matrix.GetRow3(1), mth::Vector3(0, -1, 0)) << "not moved again: left alone";
}

}  // namespace
