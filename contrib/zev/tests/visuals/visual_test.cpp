// The visual base: construction defaults, the material list's references
// through the preloader, copies with cloned bounds, release, and the kinds
// the visual manager registers.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "core/frame/visualmanager.h"
#include "device/drawlists.h"
#include "device/drawrecords.h"
#include "kernel/bounds/boundingvolume.h"
#include "materials/materiallist.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/rendererkinds.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

namespace {

// A class whose name the test chooses. Only the pointer to the name is kept, so the string has to
// outlive the object; the callers pass literals.
class PlainVisualClass final : public VisualClass {
 public:
  explicit PlainVisualClass(const char* name) : m_Name(name) {}
  const char* GetName() const override { return m_Name; }
  const char* GetDisplayName() const override { return "Plain visual"; }
  // Defined further down, because PlainVisual must be a complete type before it can be created.
  Visual* Create() const override;

  const char* m_Name;
};

// The smallest visual that can be created: it fills in the base's pure operations with fixed
// answers, so what the tests see is the behaviour of Visual itself. The counter is optional and
// tells when the object is destroyed.
class PlainVisual final : public Visual {
 public:
  explicit PlainVisual(int* destroyed = nullptr) : mp_Destroyed(destroyed) {}
  ~PlainVisual() override {
    if (mp_Destroyed) ++*mp_Destroyed;
  }
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return vertexFormat; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kNoMaterialFlags; }

  int* mp_Destroyed;
};

// The new visual belongs to the caller, who gives it up with Release().
Visual* PlainVisualClass::Create() const { return new PlainVisual(); }

// A list that counts its destruction, registered with the fake preloader.
class CountedMaterialList final : public MaterialList {
 public:
  explicit CountedMaterialList(int* destroyed) : mp_Destroyed(destroyed) {}
  ~CountedMaterialList() override { ++*mp_Destroyed; }
  int* mp_Destroyed;
};

// Lists get their reference counts from the fake preloader, so the tests can read how many holders
// a list has at any moment.
class VisualBaseTest : public ::testing::Test {
 protected:
  // `references` is the number the test itself holds, and it must call Release() that many times.
  // The list destroys itself with the last one, so it is not deleted here.
  CountedMaterialList* NewList(int32_t references) {
    auto* list = new CountedMaterialList(&m_ListsDestroyed);
    m_Preloader.SetRefCount(list, references);
    return list;
  }
  int32_t Refs(MaterialList* list) { return m_Preloader.GetRefCount(list); }

  restest::FakePreloader m_Preloader;
  int m_ListsDestroyed = 0;
};

TEST_F(VisualBaseTest, NewVisualStartsDirtyAtVersionOne) {
  PlainVisual visual;
  EXPECT_EQ(visual.kind, 0);
  EXPECT_EQ(visual.dirty, 1);
  EXPECT_EQ(visual.version, 1);
  EXPECT_EQ(visual.mu16_VISFlags, 0);
  EXPECT_EQ(visual.vertexFormat, 0u);
  EXPECT_EQ(visual.bounds, nullptr);
  EXPECT_EQ(visual.materials, nullptr);
  EXPECT_EQ(visual.drawPacket, nullptr);
  EXPECT_EQ(visual.instanceable, 0);
  EXPECT_EQ(visual.instanceGroup, 0u);
  EXPECT_EQ(visual.GetPendingCount(), 0);
  // Cleared first, because a new visual is already dirty and Invalidate would otherwise show no
  // effect.
  visual.dirty = 0;
  visual.Invalidate(nullptr, {});
  EXPECT_EQ(visual.dirty, 1);
  // The base answers of the operations the kinds override.
  EXPECT_EQ(visual.GetGeometryOfLevel(6), nullptr);
  EXPECT_EQ(visual.GetElement(0), nullptr);
  EXPECT_EQ(visual.MarkUsedMaterials(nullptr), 0u);
  EXPECT_EQ(visual.IsAnimated(), 0u);
  EXPECT_FALSE(visual.CanInstanceTogether(nullptr, nullptr));
}

TEST_F(VisualBaseTest, MaterialListChangesMoveReferencesAndCountVersions) {
  PlainVisual visual;
  CountedMaterialList* a = NewList(1);
  CountedMaterialList* b = NewList(1);

  // One reference is the test's and the second is the visual's. The version goes from 1 to 2.
  visual.SetMaterialList(a);
  EXPECT_EQ(Refs(a), 2);
  EXPECT_EQ(visual.version, 2);
  // The same list again: no reference, no new version.
  visual.SetMaterialList(a);
  EXPECT_EQ(Refs(a), 2);
  EXPECT_EQ(visual.version, 2);

  // The old list gives up the visual's reference and the new one gains it, all in one version
  // step.
  visual.SetMaterialList(b);
  EXPECT_EQ(Refs(a), 1);
  EXPECT_EQ(Refs(b), 2);
  EXPECT_EQ(visual.version, 3);

  // A null list releases the old one; its last reference destroys it.
  b->Release();
  EXPECT_EQ(m_ListsDestroyed, 0);
  // The test's own reference to b is already gone, so the visual holds the last one, and dropping
  // it destroys the list.
  visual.SetMaterialList(nullptr);
  EXPECT_EQ(visual.materials, nullptr);
  EXPECT_EQ(visual.version, 4);
  EXPECT_EQ(m_ListsDestroyed, 1);
  a->Release();
  EXPECT_EQ(m_ListsDestroyed, 2);
}

TEST_F(VisualBaseTest, CopyTakesFieldsSharesTheListAndClonesBounds) {
  CountedMaterialList* shared = NewList(1);
  CountedMaterialList* own = NewList(1);
  PlainVisual source;
  source.SetMaterialList(shared);
  // The visual owns its bounds, so a copy needs a volume of its own; a shared one would be
  // released twice.
  source.bounds = BoundingVolume::New<Sphere>(mth::Vector3(1, 2, 3), 4);
  source.dirty = 0;
  source.mu16_VISFlags = 0x1234;
  source.vertexFormat = 0x41008;
  source.instanceable = 1;
  source.instanceGroup = 7;

  PlainVisual copy;
  copy.SetMaterialList(shared);
  // The three holders are the test, the source and the copy.
  EXPECT_EQ(Refs(shared), 3);
  copy.CopyFrom(source);  // the same list: no further reference
  EXPECT_EQ(Refs(shared), 3);
  // The dirty mark is copied as well: the copy started at 1 and takes the source's 0.
  EXPECT_EQ(copy.dirty, 0);
  EXPECT_EQ(copy.mu16_VISFlags, 0x1234);
  EXPECT_EQ(copy.vertexFormat, 0x41008u);
  EXPECT_EQ(copy.instanceable, 1);
  EXPECT_EQ(copy.instanceGroup, 7u);
  ASSERT_NE(copy.bounds, nullptr);
  EXPECT_NE(copy.bounds, source.bounds);
  mth::Vector3 center;
  float radius = 0;
  copy.bounds->GetCenterRadius(center, radius);
  EXPECT_EQ(center, mth::Vector3(1, 2, 3));
  EXPECT_EQ(radius, 4.0f);

  // Another list: this one's is released, the source's taken.
  PlainVisual other;
  other.SetMaterialList(own);
  other.bounds = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1);
  other.CopyFrom(source);
  EXPECT_EQ(other.materials, shared);
  // Now four hold the shared list: the test, source, copy and other. `own` falls back to the
  // test's single reference.
  EXPECT_EQ(Refs(shared), 4);
  EXPECT_EQ(Refs(own), 1);

  // A source without bounds leaves the copy without bounds (its own are
  // released) instead of reading through a null volume.
  PlainVisual unbounded;
  copy.CopyFrom(unbounded);
  EXPECT_EQ(copy.bounds, nullptr);
  // The unbounded visual has no list either, so the copy gives its reference back and the count
  // drops from 4 to 3.
  EXPECT_EQ(copy.materials, nullptr);
  EXPECT_EQ(Refs(shared), 3);
  copy.CopyFrom(source);
  EXPECT_EQ(Refs(shared), 4);

  // Release drops the list reference and the bounds of each visual.
  int destroyed = 0;
  // These three live on the stack, where Release() must not be used because it destroys the
  // object. Their references are dropped by hand, and the pointers cleared so that nothing uses
  // them again.
  for (PlainVisual* v : {&source, &copy, &other}) {
    v->materials->Release();
    v->materials = nullptr;
    v->bounds->Release();
    v->bounds = nullptr;
  }
  EXPECT_EQ(Refs(shared), 1);
  auto* released = new PlainVisual(&destroyed);
  released->SetMaterialList(shared);
  released->bounds = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1);
  released->Release();
  EXPECT_EQ(destroyed, 1);
  // Setting the list raised the count to 2, and releasing the visual brought it back to 1.
  EXPECT_EQ(Refs(shared), 1);
  shared->Release();
  own->Release();
  EXPECT_EQ(m_ListsDestroyed, 2);
}

// The visual's draw packet: a list change and an unload drop what it binds
// (its material forgets it, its instances are detached, it is stale but
// kept for the rebuild); the same list touches nothing; Release frees it.
TEST_F(VisualBaseTest, TheDrawPacketDropsItsBindingsOnChangesAndGoesWithTheVisual) {
  // The pools come first so that they outlive the packet, the material and the instance taken from
  // them.
  zev::DrawRecordPools pools;
  // A snapshot taken before any packet exists, to compare with once the visual is gone.
  const zev::DrawRecordCounter packetsBefore = pools.Packets();
  zev::DrawMaterial* material = zev::DrawMaterial::Acquire(&pools, nullptr, 1, 1, 1, 1, 1, 0, nullptr, 16);
  zev::DrawInstance* instance = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 1, 0, 0, 0, false, false, false);
  ASSERT_TRUE(material && instance);
  int destroyed = 0;
  auto* visual = new PlainVisual(&destroyed);
  CountedMaterialList* list = NewList(1);
  visual->SetMaterialList(list);

  auto bind = [&]() {
    // The visual's present packet is passed in, so a stale block can be filled again instead of a
    // new one being taken. The returned pointer must be stored back into the visual.
    zev::DrawPacket* packet = zev::DrawPacket::Acquire(&pools, visual->drawPacket, 1, 1, 1);
    ASSERT_NE(packet, nullptr);
    visual->drawPacket = packet;
    ASSERT_TRUE(packet->AddStream(nullptr, 24, 0, 0));
    ASSERT_TRUE(packet->AddRange(0, 30, 0, 1, 1, 1, 0, 0.0f));
    ASSERT_TRUE(packet->AddBinding(1, material));
    ASSERT_TRUE(instance->SetPacket(packet));
    // Stamping comes last, after the streams, ranges and links are in place, since the stamp marks
    // the packet as current.
    packet->Stamp();
  };
  auto expectDropped = [&](const char* what) {
    zev::DrawPacket* packet = visual->drawPacket;
    ASSERT_NE(packet, nullptr) << what << ": the block is kept for the rebuild";
    // Stamp 0 means stale: a current packet carries the value of GetDrawStamp().
    EXPECT_EQ(packet->mu32_Stamp, 0u) << what;
    EXPECT_EQ(packet->mu8_BindingCount, 0) << what;
    EXPECT_EQ(packet->mu8_StreamCount, 0) << what;
    EXPECT_EQ(packet->mu8_RangeCount, 0) << what;
    EXPECT_EQ(material->mu16_Packets, zev::DrawListPool::kEmpty) << what << ": the material forgot the packet";
    // The link between packet and instance is kept on both sides, so both must be cleared. A
    // pointer left on one side would lead to a packet that no longer counts the instance.
    EXPECT_EQ(instance->mp_Packet, nullptr) << what;
    EXPECT_EQ(packet->mu16_Instances, zev::DrawListPool::kEmpty) << what;
  };

  // Without a packet the drop does nothing.
  visual->InvalidateDrawPacket();
  EXPECT_EQ(visual->drawPacket, nullptr);

  bind();
  zev::DrawPacket* block = visual->drawPacket;
  visual->SetMaterialList(list);  // the same list
  EXPECT_EQ(block->mu32_Stamp, zev::GetDrawStamp());
  EXPECT_EQ(block->mu8_BindingCount, 1);
  EXPECT_EQ(instance->mp_Packet, block);
  // This also gives back the visual's reference to the list, leaving the test's as the only one.
  visual->SetMaterialList(nullptr);
  expectDropped("list change");
  EXPECT_EQ(visual->drawPacket, block);

  bind();
  EXPECT_EQ(visual->drawPacket, block) << "rebuilt into the same block";
  visual->InvalidateDrawPacket();
  expectDropped("unload");

  bind();
  // Released while the packet is still fully bound, so the links to the material and the instance
  // must be undone as part of the release. `block` must not be used from here on.
  visual->Release();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(pools.Packets().mu32_Count, packetsBefore.mu32_Count) << "the packet went with the visual";
  EXPECT_EQ(instance->mp_Packet, nullptr);
  EXPECT_EQ(material->mu16_Packets, zev::DrawListPool::kEmpty);
  // The instance and the material outlive the visual on purpose, so that their cleared links could
  // be checked first.
  instance->Free();
  material->Release();
  list->Release();
  EXPECT_EQ(m_ListsDestroyed, 1);
}

TEST(VisualClassTable, TheManagerRegistersEveryKindOfTheRendererInOrder) {
  const auto& kinds = testsupport::kVisualKindNames;
  // Declared outside the inner block because the manager writes to the index of an added class
  // when it is destroyed, so the class must live longer than the manager.
  PlainVisualClass own("Zev_TestFirst");
  {
    zev::Zev_VisualManager manager;
    ASSERT_EQ(manager.GetVisualClassCount(), std::size(kinds));
    for (uint32_t i = 0; i < std::size(kinds); ++i) {
      VisualClass* registered = manager.GetVisualClass(i);
      EXPECT_STREQ(registered->GetName(), kinds[i]);
      // The index given to a class is its position in the manager's list.
      EXPECT_EQ(registered->index, static_cast<int32_t>(i));
    }
    EXPECT_EQ(manager.FindVisualClass("Zev_TestFirst"), nullptr) << "a class of its own joins only when added";
    EXPECT_EQ(own.index, -1);
    manager.AddVisualClass(&own);
    // The class is named "Zev_TestFirst" and is found without the prefix.
    EXPECT_EQ(manager.FindVisualClass("TestFirst"), &own);
    Visual* made = manager.CreateVisual("TestFirst");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->version, 1);
    // The visual is given back while the manager and its class still exist.
    made->Release();
  }
  EXPECT_EQ(own.index, -1) << "the manager withdraws the numbers it gave";
}

}  // namespace
