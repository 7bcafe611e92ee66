// Material lists and their entries: masks, multi-materials and their layer
// operations, the list's lookups and copies, the render-thread command
// executor with its cancellations, the modifier stacks, and the stored list,
// group and mask forms with damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../core/coresupport.h"
#include "core/frame/rendererservices.h"
#include "kernel/com/registry.h"
#include "kernel/mem/new.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materialprobe.h"
#include "materials/animlayers.h"
#include "materials/basicopaque.h"
#include "materials/crackdirt.h"
#include "materials/flumbitsbasic.h"
#include "materials/flumbitssmog.h"
#include "materials/flumbitssplash.h"
#include "materials/gpusprite.h"
#include "materials/ldrbloom.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "materials/pixellit.h"
#include "materials/projectormaterial.h"
#include "materials/refraction.h"
#include "materials/rendercommandexecutor.h"
#include "materials/selfillum.h"
#include "materials/shadowonly.h"
#include "materials/skymat.h"
#include "materials/sphericalbillboard.h"
#include "materials/uvmodifierstack.h"
#include "materials/vertexlit.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/materialwriter.h"
#include "visuals/visual.h"
#include "visuals/visualinstance.h"
#include "core/base/servicehandles.h"

namespace zevmattest {
namespace {

// An entry of probe layers, owned by the test.
MultiMaterial* ProbeEntry(uint32_t layers) {
  auto* entry = new MultiMaterial;
  for (uint32_t i = 0; i < layers; ++i) EXPECT_TRUE(entry->AppendLayer(g_ProbeTemplate.Create()));
  return entry;
}
ProbeMaterial& Layer(MultiMaterial* entry, uint32_t i) { return *static_cast<ProbeMaterial*>(entry->layers[i]); }

// A visual instance as far as its material copies go.
class OwnerDouble final : public MaterialInstanceOwner {
 public:
  ~OwnerDouble() override {
    for (MultiMaterial* copy : attached) MultiMaterial::Release(copy);
  }
  uint32_t GetRenderFlags() const override { return renderFlags; }
  void UpdateRenderFlags() override { ++flagUpdates; }
  void ClearMaterialLinks() override { ++linkClears; }
  MaterialInstanceSet* GetMaterialInstanceSet() override { return &set; }
  MultiMaterial* FindMaterialInstance(uint32_t index) override { return set.Find(index); }
  void AttachMaterialInstance(MultiMaterial* copy, uint32_t) override { attached.push_back(copy); }

  uint32_t renderFlags = 0;
  uint32_t flagUpdates = 0, linkClears = 0;
  MaterialInstanceSet set;
  std::vector<MultiMaterial*> attached;
};

TEST(MaterialMask, BitsAndStoredForms) {
  MaterialMask mask;
  for (uint32_t i : {31u, 32u, 63u}) mask.Set(i, true);
  EXPECT_EQ(mask.words[0], (1ull << 31) | (1ull << 32) | (1ull << 63)) << "index 63 is the top bit of word 0";
  EXPECT_EQ(mask.words[1], 0u);
  mask.Set(32, false);
  EXPECT_TRUE(mask.Test(31));
  EXPECT_FALSE(mask.Test(32));
  mask.Set(128, true);  // beyond the mask: ignored
  EXPECT_FALSE(mask.Test(128));

  struct Case {
    std::vector<uint32_t> words;
    bool counted;
    bool ok;
    uint64_t low, high;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, false, true, 0x0000000200000001ull, 0x0000000400000003ull},
      {{5, 6}, true, true, 0x0000000600000005ull, 0},
      {{}, true, true, 0, 0},
      {{1, 2, 3, 4, 5}, true, false, 0xAAull, 0xBBull},  // more words than the mask holds
  };
  for (const bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      testsupport::ResourceFileWriter w(0, 0, bigEndian);
      testsupport::WriteMaterialMask(w, c.words, c.counted);
      w.U32(0x5A5A5A5A);  // what follows the mask stays unread
      std::vector<uint8_t> bytes = w.Payload();
      MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
      StreamReader reader(&stream, bigEndian);
      MaterialMask loaded;
      loaded.words[0] = 0xAA;
      loaded.words[1] = 0xBB;
      EXPECT_EQ(loaded.Load(reader), c.ok);
      EXPECT_EQ(loaded.words[0], c.low);
      EXPECT_EQ(loaded.words[1], c.high);
      if (c.ok) {
        EXPECT_EQ(stream.Tell(), bytes.size() - 4);
      }
    }
  }
  // Cut short anywhere: refused, unchanged.
  testsupport::ResourceFileWriter w;
  testsupport::WriteMaterialMask(w, {1, 2, 3, 4}, false);
  for (size_t size = 0; size < w.Payload().size(); ++size) {
    std::vector<uint8_t> bytes(w.Payload().begin(), w.Payload().begin() + static_cast<long>(size));
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, false);
    MaterialMask loaded;
    EXPECT_FALSE(loaded.Load(reader)) << size;
    EXPECT_EQ(loaded.words[0], 0u);
  }
}

TEST(MultiMaterial, FlagsLayersAndParameters) {
  zev::RenderContext context;  // the programs' records
  const zev::FrameClock frame{0, 0.0f, &context};
  MultiMaterial empty;
  EXPECT_EQ(empty.CombineFlags(true), 0x62u);
  EXPECT_EQ(empty.GetFloatParam(0, 1), -1.0f);
  EXPECT_EQ(empty.GetIntParam(0, MultiMaterial::kEnableId), -1);

  MultiMaterial* entry = ProbeEntry(2);
  Layer(entry, 0).p.flagBits = 0x41;
  Layer(entry, 1).p.flagBits = 0x10;
  EXPECT_EQ(entry->ComputeFlags(), 0x53u) << "base flags bit 1 joins every layer";
  EXPECT_EQ(Layer(entry, 1).renderFlags, 0x12u);
  EXPECT_FALSE(entry->IsOpaque()) << "bit 0x1";
  Layer(entry, 0).p.flagBits = 0x40;
  entry->ComputeFlags();
  EXPECT_TRUE(entry->IsOpaque());
  entry->opacity = 0.999f;
  EXPECT_FALSE(entry->IsOpaque());
  entry->opacity = 1.0f;
  entry->flags |= MultiMaterial::kFlagNotOpaque;
  EXPECT_FALSE(entry->IsOpaque());
  entry->flags &= static_cast<uint16_t>(~MultiMaterial::kFlagNotOpaque);

  // Layer 7 of two reaches layer 1; -1 reaches both; programs are dropped
  // only where the setter reports a change.
  entry->EnsurePrograms(frame);
  entry->SetFloatParam(7, 0x20001, 2.5f);
  EXPECT_EQ(Layer(entry, 1).p.value, 2.5f);
  EXPECT_EQ(Layer(entry, 0).sets, 0u);
  EXPECT_FALSE(ProgramsCurrent(Layer(entry, 1)));
  EXPECT_TRUE(ProgramsCurrent(Layer(entry, 0)));
  entry->EnsurePrograms(frame);
  Layer(entry, 0).p.setterResult = 0;
  entry->SetFloatParam(-1, 0x20001, 1.0f);
  EXPECT_TRUE(ProgramsCurrent(Layer(entry, 0))) << "unchanged value";
  EXPECT_FALSE(ProgramsCurrent(Layer(entry, 1)));
  EXPECT_EQ(entry->AddProjection(7, nullptr, 5, 0), -1);
  EXPECT_EQ(entry->AddProjection(1, nullptr, 5, 0), 5);
  EXPECT_EQ(entry->GetIntParam(0, MultiMaterial::kLayerCountId), 2);

  // The enable switch: the disabled layer leaves the combined flags; the
  // same value again only invalidates.
  OwnerDouble owner;
  entry->owner = &owner;
  owner.set.Add(entry, 6);
  owner.set.opaqueMask.Set(6, true);
  Layer(entry, 1).p.flagBits = 0x1;
  entry->EnsurePrograms(frame);
  entry->SetIntParam(1, MultiMaterial::kEnableId, 0);
  EXPECT_TRUE(Layer(entry, 1).flags & Material::kFlagDisabled);
  EXPECT_EQ(entry->combinedFlags, 0x42u);
  EXPECT_EQ(owner.flagUpdates, 1u);
  EXPECT_TRUE(owner.set.opaqueMask.Test(6)) << "the remaining layer is opaque";
  EXPECT_EQ(entry->GetIntParam(1, MultiMaterial::kEnableId), 0);
  entry->EnsurePrograms(frame);
  EXPECT_FALSE(entry->layers[1]->programs[0]->mu8_Flags & zev::DrawMaterial::kDrawable);
  entry->combinedFlags = 0x777;
  entry->SetIntParam(1, MultiMaterial::kEnableId, 0);
  EXPECT_EQ(entry->combinedFlags, 0x777u) << "no change, no recombination";
  EXPECT_EQ(owner.flagUpdates, 1u);
  EXPECT_FALSE(ProgramsCurrent(Layer(entry, 1)));
  owner.set.pairs[0].copy = nullptr;  // the test releases the entry itself
  entry->owner = nullptr;

  // Shrinking destroys layers, growing adds empty slots.
  ASSERT_TRUE(entry->SetLayerCount(4));
  EXPECT_EQ(entry->layers[3], nullptr);
  ASSERT_TRUE(entry->SetLayerCount(0));
  EXPECT_EQ(entry->layers, nullptr);
  MultiMaterial::Release(entry);
}

TEST(MaterialList, LookupsResizeAndCopies) {
  restest::FakePreloader preloader;
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(4));
  for (uint32_t i = 0; i < 4; ++i) list->entries[i]->AppendLayer(g_ProbeTemplate.Create());
  MultiMaterial* fallback = GetDefaultMultiMaterial(nullptr, nullptr);
  EXPECT_EQ(list->GetMaterial(9, nullptr), list->entries[3]);
  EXPECT_EQ(list->GetMaterial(1, nullptr), list->entries[1]);
  EXPECT_EQ(list->GetMaterial(0xFFFF, nullptr), fallback);
  MaterialList empty;
  EXPECT_EQ(empty.GetMaterial(0, nullptr), fallback);

  // Instances with copies answer their own, else the list's entry.
  OwnerDouble owner;
  owner.renderFlags = MaterialInstanceOwner::kHasMaterialCopies;
  MultiMaterial* copy = MaterialList::CreateInstanceCopy(list, 2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->linked, list->entries[2]);
  EXPECT_NE(copy->layers[0], list->entries[2]->layers[0]);
  owner.set.Add(copy, 2);
  EXPECT_EQ(list->GetMaterial(2, &owner), copy);
  EXPECT_EQ(list->GetMaterial(1, &owner), list->entries[1]);
  owner.set.Destroy();  // the copies go, the entries stay
  EXPECT_EQ(list->entries[2]->layerCount, 1);

  // Layers of a linked list are appended to copies.
  auto* nested = new MaterialList;
  ASSERT_TRUE(nested->Resize(1));
  nested->entries[0]->AppendLayer(g_ProbeTemplate.Create());
  nested->entries[0]->AppendLayer(g_ProbeTemplate.Create());
  preloader.Register(5, nested);
  list->entries[0]->layers[0]->SetLinkedList(nested);
  preloader.Release(nested);  // the layer holds the only reference
  MultiMaterial* merged = MaterialList::CreateInstanceCopy(list, 0);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->layerCount, 3);
  EXPECT_EQ(merged->layers[2]->owner, merged);
  EXPECT_EQ(preloader.GetRefCount(nested), 2) << "the copied layer shares the nested list";
  merged->linked = nullptr;
  MultiMaterial::Release(merged);
  EXPECT_EQ(preloader.GetRefCount(nested), 1);
  EXPECT_EQ(MaterialList::CreateInstanceCopy(&empty, 0), nullptr);

  // Opaque mask and finalising.
  Layer(list->entries[1], 0).p.flagBits = 0x1;
  list->Finalize();
  EXPECT_EQ(list->opaqueMask.words[0], 0b1101u);
  EXPECT_EQ(list->refreshRequest, 0u);

  // The refresh record (class 0, operation 1) invalidates every layer.
  list->entries[0]->EnsurePrograms({});
  DeferredCall refresh{list, MaterialList::kRefreshOperation, MaterialList::kRefreshClass, 16, 16};
  EXPECT_EQ(list->Execute(&refresh), 1u);
  EXPECT_FALSE(ProgramsCurrent(*list->entries[0]->layers[0]));
  refresh.m_Kind = 1;
  EXPECT_EQ(list->Execute(&refresh), 0u);

  // Shrinking releases the entries beyond the new count.
  ASSERT_TRUE(list->Resize(2));
  EXPECT_EQ(list->entryCount, 2);
  EXPECT_EQ(list->refreshRequest, 1u);
  list->Release();  // unregistered: the only owner; ASan checks nothing leaks
}

// ---- the command executor

using Executor = RenderCommandExecutor;

// A list that reports its destruction and the entry it held at that time.
class UnrefTrackedList final : public MaterialList {
 public:
  explicit UnrefTrackedList(int* destroyed) : mp_Destroyed(destroyed) {}
  ~UnrefTrackedList() override { *mp_Destroyed += entryCount == 0 ? 1 : 100; }
  int* mp_Destroyed;
};

// Unref frees only a list that no reference count holds: a counted list
// belongs to its holders, an uncounted one (or any without a preloader) to
// its one owner, freed with its entries.
TEST(MaterialList, UnrefFreesOnlyAListNoCountHolds) {
  struct Case {
    const char* name;
    bool preloader;
    int32_t references;  // registered count; 0 = not registered
    bool kept;
  };
  const Case cases[] = {
      {"counted by the preloader", true, 2, true},
      {"counted once", true, 1, true},
      {"not registered", true, 0, false},
      {"no preloader", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<restest::FakePreloader> preloader;
    if (c.preloader) preloader = std::make_unique<restest::FakePreloader>();
    int destroyed = 0;
    auto* list = new UnrefTrackedList(&destroyed);
    ASSERT_TRUE(list->Resize(2));
    list->entries[0]->AppendLayer(g_ProbeTemplate.Create());
    if (c.references) preloader->SetRefCount(list, c.references);

    MaterialList* result = MaterialList::Unref(list);
    if (c.kept) {
      EXPECT_EQ(result, list);
      EXPECT_EQ(destroyed, 0);
      EXPECT_EQ(list->entryCount, 2) << "the entries stay";
      EXPECT_EQ(list->entries[0]->layerCount, 1);
      EXPECT_EQ(preloader->GetRefCount(list), c.references) << "no reference taken away";
      while (preloader->GetRefCount(list) > 1) list->Release();
      list->Release();
    } else {
      EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(destroyed, 1) << "freed once, its entries released first";
  }
  EXPECT_EQ(MaterialList::Unref(nullptr), nullptr);
}

template <class Payload>
bool RunRecord(uint32_t kind, const Payload& payload, uint8_t recordClass = Executor::kClass) {
  auto record = Executor::Make(kind, payload);
  record.header.m_Kind = recordClass;
  return Executor::Get().Execute(&record.header) != 0;
}

// A visual that marks the entries its elements use, as geometric objects do.
class EntryMarkingVisual final : public Visual {
 public:
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return vertexFormat; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kNoMaterialFlags; }
  uint32_t MarkUsedMaterials(MaterialList* list) override {
    ++markCalls;
    for (uint32_t index : used)
      if (index < list->entryCount && list->entries[index])
        list->entries[index]->flags |= MultiMaterial::kFlagNeedsPreparation;
    return answer;
  }
  std::vector<uint32_t> used;
  uint32_t answer = 1;
  uint32_t markCalls = 0;
};

TEST(MaterialList, PreparingForAVisualRefreshesOnlyTheEntriesItUses) {
  restest::FakePreloader preloader;
  auto* list = new MaterialList;
  ASSERT_TRUE(list->Resize(3));
  for (uint32_t i = 0; i < 3; ++i) list->entries[i]->AppendLayer(g_ProbeTemplate.Create());
  auto prepares = [&](uint32_t i) { return static_cast<ProbeMaterial*>(list->entries[i]->layers[0])->prepares; };

  EntryMarkingVisual visual;
  visual.used = {2};
  list->Prepare(&visual);
  EXPECT_EQ(visual.markCalls, 1u);
  EXPECT_EQ(prepares(0), 0u);
  EXPECT_EQ(prepares(1), 0u);
  EXPECT_EQ(prepares(2), 1u);
  EXPECT_FALSE(list->entries[2]->flags & MultiMaterial::kFlagNeedsPreparation) << "the mark is used up";
  EXPECT_TRUE(list->flags & MaterialList::kFlagPrepared);
  EXPECT_EQ(list->refreshRequest, 0u);
  EXPECT_TRUE(list->opaqueMask.Test(0));

  // Once prepared, the list's flags and mask are not combined again; the
  // marked entries still refresh.
  list->refreshRequest = 1;
  visual.used = {0, 7};
  list->Prepare(&visual);
  EXPECT_EQ(prepares(0), 1u);
  EXPECT_EQ(prepares(2), 1u);
  EXPECT_EQ(list->refreshRequest, 1u);

  // A visual that does not mark (answer 0) and no visual at all both
  // refresh every entry.
  visual.used = {};
  visual.answer = 0;
  list->Prepare(&visual);
  list->Prepare(nullptr);
  const uint32_t expected[3] = {3, 2, 3};
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(prepares(i), expected[i]) << i;
  list->Release();
}

TEST(RenderCommandExecutor, KindsApplyToTheirLayers) {
  zev::RenderContext context;  // the programs' records
  const zev::FrameClock frame{0, 0.0f, &context};
  MultiMaterial* entry = ProbeEntry(3);
  entry->EnsurePrograms(frame);
  Executor::ParameterPayload set{entry, 7, 0x20002, {1.5f}};
  EXPECT_TRUE(RunRecord(Executor::kSetFloat, set));
  EXPECT_EQ(Layer(entry, 2).p.value, 1.5f) << "layer 7 of 3 is layer 2";
  EXPECT_EQ(Layer(entry, 0).sets + Layer(entry, 1).sets, 0u);
  EXPECT_FALSE(RunRecord(Executor::kSetFloat, set, 2)) << "class 2 is not the executor's";
  EXPECT_FALSE(RunRecord(8u, set));

  entry->EnsurePrograms(frame);
  EXPECT_TRUE(RunRecord(Executor::kInvalidate, Executor::LayerPayload{entry, 9}));
  EXPECT_FALSE(ProgramsCurrent(Layer(entry, 2))) << "clamped to the last layer";
  EXPECT_TRUE(ProgramsCurrent(Layer(entry, 0)));
  EXPECT_TRUE(RunRecord(Executor::kInvalidate, Executor::LayerPayload{entry, -1}));
  EXPECT_FALSE(ProgramsCurrent(Layer(entry, 0)));
  EXPECT_TRUE(RunRecord(Executor::kInvalidate, Executor::LayerPayload{nullptr, 0}));

  EXPECT_TRUE(RunRecord(Executor::kSetInt, Executor::IntPayload{entry, 0, MultiMaterial::kEnableId, 0}));
  EXPECT_TRUE(Layer(entry, 0).flags & Material::kFlagDisabled);

  // Shadow copies: made, refreshed from the source without new references.
  EXPECT_TRUE(RunRecord(Executor::kRefreshShadow, Executor::EntryPayload{entry}));
  ASSERT_NE(entry->linked, nullptr);
  MultiMaterial* shadow = entry->linked;
  Layer(entry, 1).p.value = 8.0f;
  EXPECT_TRUE(RunRecord(Executor::kReflectSource, Executor::EntryPayload{entry}));
  EXPECT_EQ(Layer(shadow, 1).p.value, 8.0f);
  EXPECT_EQ(shadow->layers[1]->owner, shadow) << "the owner stays the shadow's";
  MultiMaterial::Release(entry);  // the shadow goes with it
}

class ExecutorOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
  }
  void RunLists() {
    for (uint32_t i = 0; i < zev::Renderer::kListPairs; ++i) m_Renderer->ExecuteViewCommands(i);
  }
};

// The cancels find the records in the lists of the renderer they were
// posted to, with no process renderer.
TEST_F(ExecutorOnRenderer, CancelledRecordsNeverRunAndTheirCopiesAreReleased) {
  const zevcoretest::WithoutProcessRenderer cleared;
  MultiMaterial* source = ProbeEntry(1);
  OwnerDouble instance;
  MultiMaterial* copy = MultiMaterial::CreateCopy(*source);
  copy->linked = source;
  copy->owner = &instance;
  ASSERT_TRUE(Executor::Post(&m_Renderer->GetContext(), Executor::kAttachInstance, Executor::AttachPayload{copy, 0, &instance}));
  ASSERT_TRUE(Executor::Post(&m_Renderer->GetContext(), Executor::kSetFloat, Executor::ParameterPayload{copy, 0, 1, {3.0f}}));
  Executor::CancelAttachCommands(&instance);
  RunLists();
  EXPECT_TRUE(instance.attached.empty()) << "the attach record never ran";
  EXPECT_EQ(source->layerCount, 1) << "the source survives";

  // Dropping a list releases a carried copy but not its source.
  MultiMaterial* second = MultiMaterial::CreateCopy(*source);
  second->linked = source;
  auto record = Executor::Make(Executor::kAttachInstance, Executor::AttachPayload{second, 0, &instance});
  DeferredCallQueue queue;
  ASSERT_TRUE(queue.Push(&record.header));
  queue.Reset(true);
  EXPECT_EQ(source->layerCount, 1);

  // Releasing an entry cancels every record naming it, shadow refreshes
  // included.
  ASSERT_TRUE(Executor::Post(&m_Renderer->GetContext(), Executor::kRefreshShadow, Executor::EntryPayload{source}));
  ASSERT_TRUE(Executor::Post(&m_Renderer->GetContext(), Executor::kSetFloat, Executor::ParameterPayload{source, 0, 1, {3.0f}}));
  MultiMaterial::Release(source);
  RunLists();  // ASan reports a use of the freed entry

  // A posted attach that is not cancelled reaches the instance; it goes on
  // the lists of the renderer it is posted to, none other.
  MultiMaterial* third = ProbeEntry(1);
  ASSERT_TRUE(Executor::Post(&m_Renderer->GetContext(), Executor::kAttachInstance, Executor::AttachPayload{third, 4, &instance}));
  RunLists();
  ASSERT_EQ(instance.attached.size(), 1u);
  EXPECT_EQ(instance.attached[0], third);
}

// The renderer makes its default entry with its own template manager: with
// nothing bound under the manager's name it still has one.
TEST_F(ExecutorOnRenderer, TheDefaultEntryIsMadeWithTheRenderersOwnTemplates) {
  zev::MaterialTemplateManager* const bound = zev::g_pMatTemplateManager.Get();
  ASSERT_NE(bound, nullptr);
  zev::g_pMatTemplateManager.Set(nullptr);
  MultiMaterial* own = m_Renderer->GetDefaultMaterial(nullptr);
  zev::g_pMatTemplateManager.Set(bound);
  ASSERT_NE(own, nullptr);
  EXPECT_GT(own->layerCount, 0);
}

// A lookup that falls to the default entry takes it from the renderer the
// caller names, with no process renderer at all; without a renderer it is
// the empty entry.
TEST_F(ExecutorOnRenderer, DefaultEntriesComeFromTheRendererTheLookupNames) {
  const zevcoretest::WithoutProcessRenderer cleared;
  MaterialList list;
  ASSERT_TRUE(list.Resize(2));
  list.entries[1]->AppendLayer(g_ProbeTemplate.Create());
  MultiMaterial* own = m_Renderer->GetDefaultMaterial(nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_GT(own->layerCount, 0);
  MultiMaterial* none = GetDefaultMultiMaterial(nullptr, nullptr);
  EXPECT_EQ(none->layerCount, 0);
  EXPECT_EQ(GetDefaultMultiMaterial(nullptr, m_Renderer), own);
  EXPECT_EQ(list.GetMaterial(0, nullptr, m_Renderer), own) << "an entry without layers";
  EXPECT_EQ(list.GetMaterial(0xFFFF, nullptr, m_Renderer), own) << "no index";
  EXPECT_EQ(list.GetMaterial(1, nullptr, m_Renderer), list.entries[1]);
  EXPECT_EQ(list.GetMaterial(0, nullptr, nullptr), none);
  EXPECT_EQ(list.GetMaterial(0, nullptr), none) << "no instance, no renderer";

  // The render-flag path names no renderer: an instance the services made
  // takes the default of the renderer they serve.
  zev::RendererServices madeBy(m_Renderer);
  renderer::InstanceHandle* made = madeBy.CreateModifierInstance();
  auto* drawn = static_cast<VisualInstance*>(zev::OwnerOf(made));
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(list.GetMaterial(0, drawn), own);
  EXPECT_EQ(list.GetMaterial(1, drawn), list.entries[1]);
  madeBy.DestroyModifierInstance(made);

  // Game code asking the services for an instance's entry gets the default
  // of the renderer those services serve.
  zev::RendererServices services(m_Renderer);
  VisualInstance instance;
  instance.m_MaterialList = &list;
  renderer::InstanceHandle* handle = zev::InstanceHandleOf(&instance);
  EXPECT_EQ(services.GetInstanceSubMaterial(handle, 0), zev::MaterialHandleOf(own));
  EXPECT_EQ(services.GetInstanceSubMaterial(handle, 1), zev::MaterialHandleOf(list.entries[1]));
  instance.m_MaterialList = nullptr;
  list.Clear();
}

// ---- modifier stacks

bool LoadStack(UVModifierStack& stack, uint32_t version, const std::vector<testsupport::StoredModifier>& modifiers,
               bool bigEndian, uint8_t mode = 0, uint8_t subMode = 0, size_t* leftOver = nullptr) {
  testsupport::ResourceFileWriter w(0, 0, bigEndian);
  testsupport::WriteModifierStack(w, version, mode, subMode, 9, modifiers);
  std::vector<uint8_t> bytes = w.Payload();
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = stack.Load(reader);
  if (leftOver) *leftOver = bytes.size() - stream.Tell();
  return ok;
}

TEST(UVModifierStack, LoadsSkipsLegacyEntriesAndRoutesParameters) {
  using testsupport::StoredModifier;
  const StoredModifier move{"Zev_UVModifier_Translation", 0.25f, 0.5f, 1};
  const StoredModifier scale{"Zev_UVModifier_Scale", 2.0f, 3.0f, 0};
  const StoredModifier legacy{"Zev_UVModifier_TileAnimationFixedDT"};
  for (const bool bigEndian : {false, true}) {
    for (const uint32_t version : {6u, 7u}) {
      UVModifierStack stack;
      size_t left = 1;
      ASSERT_TRUE(LoadStack(stack, version, {move, legacy, scale}, bigEndian, 0, 0, &left));
      EXPECT_EQ(left, 0u) << "the stream ends after the last entry";
      ASSERT_EQ(stack.count, 2);
      EXPECT_EQ(stack.modifiers[0]->kind, UVModifier::kTranslation);
      EXPECT_EQ(static_cast<UVModifierScale*>(stack.modifiers[1])->scaleV, 3.0f);
      EXPECT_EQ(stack.stateFlags & UVModifier::kChangesWithTime, UVModifier::kChangesWithTime);
    }
  }
  // More than seven: read to the end, seven kept.
  UVModifierStack full;
  size_t left = 1;
  ASSERT_TRUE(LoadStack(full, 7, std::vector<StoredModifier>(9, move), false, 0, 0, &left));
  EXPECT_EQ(full.count, UVModifierStack::kCapacity);
  EXPECT_EQ(left, 0u);
  // An unknown class cannot be passed over: the load fails.
  UVModifierStack unknown;
  EXPECT_FALSE(LoadStack(unknown, 7, {move, {"Zev_UVModifier_Wobble"}}, false));
  UVModifierStack old;
  ASSERT_TRUE(LoadStack(old, 5, {move}, false));
  EXPECT_EQ(old.count, 0) << "below version 6 nothing more is read";
  // A name longer than its field is damage, not a buffer overrun.
  UVModifierStack tooLong;
  EXPECT_FALSE(LoadStack(tooLong, 7, {{std::string(80, 'Z')}}, false));

  // Render flags of mode 1.
  struct FlagCase {
    uint8_t mode, subMode;
    uint32_t flags;
  };
  for (const FlagCase c : {FlagCase{1, 0x01, 0}, FlagCase{1, 0x31, 0x80}, FlagCase{1, 0x02, 0x80},
                           FlagCase{0, 0x02, 0}}) {
    UVModifierStack stack;
    ASSERT_TRUE(LoadStack(stack, 7, {}, false, c.mode, c.subMode));
    EXPECT_EQ(stack.GetRenderFlags(), c.flags) << int(c.mode) << " " << int(c.subMode);
    EXPECT_EQ((stack.stateFlags & UVModifierStack::kFlagMode1) != 0, c.mode == 1);
  }

  // Parameter routing.
  UVModifierStack stack;
  stack.Init();
  EXPECT_EQ(stack.SetFloat(9, 2.0f), 1u) << "answered without a scale";
  float value = 0;
  EXPECT_EQ(stack.GetFloat(9, &value), 0u);
  EXPECT_EQ(stack.SetSwitch(7, 1), 1u);
  EXPECT_EQ(stack.SetSwitch(7, 1), 1u);
  EXPECT_EQ(stack.count, 1) << "a second index 7 changes nothing";
  EXPECT_EQ(stack.SetFloat2(14, 0.25f, 0.75f), 1u);
  EXPECT_EQ(stack.GetFloat(13, &value), 1u);
  EXPECT_EQ(value, 0.75f);
  stack.SetSwitch(22, 1);
  auto* rotation = static_cast<UVModifierRotation*>(stack.FindFirst(UVModifier::kRotation));
  ASSERT_NE(rotation, nullptr);
  rotation->rotateFlags = 1;
  stack.SetSwitch(23, 0);
  EXPECT_EQ(rotation->rotateFlags, 1u) << "index 23 with 0 does nothing";
  stack.SetSwitch(23, 1);
  EXPECT_EQ(rotation->rotateFlags, 0u);
  EXPECT_EQ(stack.SetFloat(28, 1.0f), 0u);
  EXPECT_EQ(stack.SetSwitch(6, 1), 0u);

  UVModifierStack copy;
  copy.CopyFrom(stack);
  ASSERT_EQ(copy.count, 2);
  EXPECT_NE(copy.modifiers[0], stack.modifiers[0]) << "clones, not shared modifiers";
}

// ---- stored lists and groups

constexpr big::Key kListKey = 0x11570001, kGroupKey = 0x64700001, kNestedKey = 0x11570002;

// A class bearing the name the loader gives the legacy transparent class,
// registered only with the test's own manager.
// Loads every request at once, as a preloader whose data is at hand.
class ImmediatePreloader final : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t userArgument, bool,
                   big::Key) override {
    ++requests;
    const loa::Request request{key, userArgument, out, callback};
    void* object = callback ? callback(&request.m_Key) : nullptr;
    if (object) Register(key, object);
    if (out) *out = object;
  }
  uint32_t requests = 0;
};

class MaterialResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    m_Manager = mem::New<zev::MaterialTemplateManager>();
    com::Bind(zev::g_MatTemplateManagerDescriptor, m_Manager, "Zev_MatTemplateManager_Interface");
    m_Target.mp_Templates = m_Manager;
  }
  void TearDown() override { com::Unbind(zev::g_MatTemplateManagerDescriptor); }
  MaterialList* LoadList(big::Key key) { return LoadMaterialList(key, &m_Target); }

  zev::MaterialTemplateManager* m_Manager = nullptr;
  // What the loads make their materials with.
  zev::GeometryBuildTarget m_Target;
  restest::FakeFileSystem m_Files;
  ImmediatePreloader m_Preloader;
};

TEST_F(MaterialResourceTest, ListsWithoutEntries) {
  struct Case {
    uint16_t marker, version, count;
  };
  for (const Case c : {Case{0x1234, 4, 3}, Case{0xFFFF, 2, 3}, Case{0xFFFF, 4, 0}}) {
    testsupport::StoredList stored;
    stored.marker = c.marker;
    stored.version = c.version;
    stored.count = c.count;
    if (c.version == 2) stored.groupKeys = {1, 2, 3};
    m_Files.Add(kListKey, testsupport::WriteListResource(stored));
    MaterialList* list = LoadList(kListKey);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entryCount, 0) << c.marker << " " << c.version;
    EXPECT_EQ(list->flags, 0x0002) << "stored flags without the prepared bit";
    list->Release();
  }
  EXPECT_EQ(m_Preloader.requests, 0u);
  EXPECT_EQ(LoadList(0xDEAD), nullptr) << "no such resource";
}

// The sound type id game code asks of a list entry is the word its group
// stores for it (groups older than version 2 store none): the services
// answer it for a loaded entry, and 0 for an empty slot or an index past
// the count.
TEST_F(MaterialResourceTest, TheServicesAnswerTheSoundTypeIdTheGroupStores) {
  zev::RendererServices services;
  const struct {
    uint32_t version, stored, answered;
  } cases[] = {{6, 37, 37}, {2, 0x1234, 0x1234}, {1, 37, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    testsupport::StoredGroup group;
    group.version = c.version;
    group.spare0 = c.stored;
    group.materials = {testsupport::StoredMaterial{}};
    m_Files.Add(kGroupKey, testsupport::WriteGroupResource(group));
    testsupport::StoredList stored;
    stored.count = 2;
    stored.groupKeys = {kGroupKey, big::InvalidKey};
    m_Files.Add(kListKey, testsupport::WriteListResource(stored));
    MaterialList* list = LoadList(kListKey);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->entries[0], nullptr);
    EXPECT_EQ(services.GetMaterialSoundTypeId(zev::ListHandleOf(list), 0), c.answered);
    EXPECT_EQ(services.GetMaterialSoundTypeId(zev::ListHandleOf(list), 1), 0u) << "an empty slot";
    EXPECT_EQ(services.GetMaterialSoundTypeId(zev::ListHandleOf(list), 2), 0u) << "past the count";
    EXPECT_EQ(services.GetMaterialSoundTypeId(nullptr, 0), 0u);
    list->Release();
  }
}

// A list, the groups it names and the lists their materials name make
// their materials with the template manager of the target the list was
// asked with, whichever manager is bound, and those materials ask the
// target's texture source for their textures, not another target's.
TEST_F(MaterialResourceTest, ListsAndWhatTheyNameMakeMaterialsWithTheirTargetsTemplatesAndTextures) {
  testsupport::StoredMaterial opaque;
  opaque.listKey = kNestedKey;
  opaque.block.colourKey = 0xC0;
  testsupport::StoredGroup group;
  group.materials = {opaque};
  m_Files.Add(kGroupKey, testsupport::WriteGroupResource(group));
  testsupport::StoredMaterial plainMaterial;
  plainMaterial.block.colourKey = 0xC1;
  testsupport::StoredGroup plain;
  plain.materials = {plainMaterial};
  testsupport::StoredList nested;
  nested.version = 3;
  nested.count = 1;
  nested.inlineGroups = {plain};
  m_Files.Add(kNestedKey, testsupport::WriteListResource(nested));
  testsupport::StoredList stored;
  stored.count = 1;
  stored.groupKeys = {kGroupKey};
  m_Files.Add(kListKey, testsupport::WriteListResource(stored));

  // Another target with the same templates and a source of its own loads
  // the same list first.
  zevmattest::CountingTextureSource targets, others;
  zev::GeometryBuildTarget other = m_Target;
  other.mp_Textures = &others;
  m_Target.mp_Textures = &targets;
  zev::g_pMatTemplateManager.Set(nullptr);
  MaterialList* beside = LoadMaterialList(kListKey, &other);
  const size_t othersAsked = others.keys.size();
  MaterialList* list = LoadList(kListKey);
  MaterialList* without = LoadMaterialList(kListKey, nullptr);
  zev::g_pMatTemplateManager.Set(m_Manager);
  std::sort(targets.keys.begin(), targets.keys.end());
  EXPECT_EQ(targets.keys, (std::vector<big::Key>{0xC0, 0xC1})) << "the target's source";
  EXPECT_EQ(othersAsked, 2u) << "the other target's source, for its own load";
  EXPECT_EQ(others.keys.size(), othersAsked) << "the other target's source is not asked for this load";
  ASSERT_NE(beside, nullptr);
  beside->Release();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entryCount, 1);
  ASSERT_NE(list->entries[0], nullptr);
  ASSERT_EQ(list->entries[0]->layerCount, 1) << "the keyed group's material";
  const MaterialList* linked = list->entries[0]->layers[0]->linkedList;
  ASSERT_NE(linked, nullptr);
  ASSERT_EQ(linked->entryCount, 1);
  ASSERT_NE(linked->entries[0], nullptr);
  EXPECT_EQ(linked->entries[0]->layerCount, 1) << "the nested list's material";
  list->Release();
  ASSERT_NE(without, nullptr);
  ASSERT_NE(without->entries[0], nullptr);
  EXPECT_EQ(without->entries[0]->layerCount, 0) << "no target: no templates, no materials";
  without->Release();
}

TEST_F(MaterialResourceTest, KeyedGroupsLegacyNamesAndNestedLists) {
  testsupport::StoredGroup group;
  testsupport::StoredMaterial opaque;
  opaque.flags = 0x20;
  opaque.block.maskOn = 0;
  opaque.fileWord = 77;
  opaque.name = "rock";
  opaque.listKey = kNestedKey;
  opaque.renderState = 0x42;
  testsupport::StoredMaterial unknown;
  // A line break in a stored name must not start a line of its own in the log.
  unknown.className = "Zev_material_No\nSuchClass";
  group.materials = {opaque, unknown, opaque};
  m_Files.Add(kGroupKey, testsupport::WriteGroupResource(group));
  testsupport::StoredList nested;
  nested.count = 0;
  m_Files.Add(kNestedKey, testsupport::WriteListResource(nested));
  testsupport::StoredList stored;
  stored.count = 2;
  stored.groupKeys = {kGroupKey, big::InvalidKey};
  m_Files.Add(kListKey, testsupport::WriteListResource(stored));

  // A class no template bears ends the group with the materials made so
  // far, and the log says which.
  zevcoretest::CoreLogCapture log;
  MaterialList* list = LoadList(kListKey);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(log.Contains("Material group: cannot make material 1 \"Zev_material_No?SuchClass\" (no such material "
                           "class); the group keeps the materials before it"));
  ASSERT_EQ(list->entryCount, 2);
  EXPECT_EQ(list->entries[1], nullptr) << "the invalid key requests nothing";
  MultiMaterial* entry = list->entries[0];
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->layerCount, 1);
  Material* first = entry->layers[0];
  EXPECT_EQ(first->flags, 0x20u);
  EXPECT_EQ(first->fileWord, 77u);
  EXPECT_STREQ(first->name, "rock");
  EXPECT_EQ(first->renderStateValue, 0x42u);
  ASSERT_NE(first->linkedList, nullptr);
  EXPECT_EQ(first->owner, entry);
  EXPECT_EQ(entry->opacity, 1.0f);
  EXPECT_EQ(entry->spare[1], 12u);
  EXPECT_EQ(list->GetMaterial(1, nullptr), GetDefaultMultiMaterial(nullptr, nullptr));

  // Preparing refreshes the groups and, once, the list's flags and mask.
  list->Prepare(nullptr);
  EXPECT_TRUE(list->flags & MaterialList::kFlagPrepared);
  EXPECT_TRUE(first->linkedList->flags & MaterialList::kFlagPrepared) << "nested lists are prepared too";
  EXPECT_EQ(entry->combinedFlags, 0x62u);
  EXPECT_TRUE(list->opaqueMask.Test(0));
  list->Release();

  // The capitalised legacy name of transparent materials finds the
  // pixel-lit class.
  testsupport::StoredMaterial legacy;
  legacy.className = "ZEV_MATERIAL_BASICTRANSPARENT";
  {
    testsupport::ResourceFileWriter w(0, 0, false);
    testsupport::WritePixelLit(w, {});
    legacy.rawBlock = w.Payload();
  }
  group.materials = {opaque, legacy, opaque};
  m_Files.Add(kGroupKey, testsupport::WriteGroupResource(group));
  list = LoadList(kListKey);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entries[0]->layerCount, 3);
  EXPECT_EQ(&list->entries[0]->layers[1]->GetTemplate(), &g_PixelLitTemplate);
  list->Release();

  // Inline groups (version 3) look the legacy name up unchanged.
  testsupport::StoredList inlineList;
  inlineList.version = 3;
  inlineList.count = 2;
  testsupport::StoredGroup plain;
  plain.materials = {opaque};
  testsupport::StoredGroup withLegacy;
  withLegacy.materials = {legacy};
  inlineList.inlineGroups = {plain, withLegacy};
  m_Files.Add(kListKey, testsupport::WriteListResource(inlineList));
  list = LoadList(kListKey);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->entryCount, 2);
  EXPECT_EQ(list->entries[0]->layerCount, 1);
  EXPECT_EQ(list->entries[1]->layerCount, 0);
  list->Release();
}

// The post-processing classes come out of a stored group by their names,
// each with its block read whole. (Resource streams are read in their
// stored little-endian order; the class readers' swapped forms are tested
// with the classes.)
TEST_F(MaterialResourceTest, GroupsHoldThePostProcessAndDecalClasses) {
  for (bool bigEndian : {false}) {
    SCOPED_TRACE(bigEndian ? "big" : "little");
    auto block = [bigEndian](auto write) {
      testsupport::ResourceFileWriter w(0, 0, bigEndian);
      write(w);
      return w.Payload();
    };
    testsupport::StoredMaterial bloom, mask, refraction, crack, sky, pixelLit, selfIllum, vertexLit, animLayers, opaque;
    bloom.className = "Zev_material_LDRBloom";
    bloom.rawBlock = block([](auto& w) { testsupport::WriteLDRBloom(w, {2, 0xFFFFFFFFu, {1, 1, 1, 1}, 3.0f, 1}); });
    mask.className = "Zev_material_PostProcessMask";
    mask.rawBlock = block([](auto& w) { testsupport::WritePostProcessMask(w, {4, 0xFFFFFFFFu, 1, 2, 4}); });
    refraction.className = "Zev_material_Refraction";
    refraction.rawBlock = block([](auto& w) { testsupport::WriteRefraction(w, {}); });
    crack.className = "Zev_material_CrackDirt";
    crack.rawBlock = block([](auto& w) { testsupport::WriteCrackDirt(w, {}); });
    sky.className = "Zev_material_SkyMat";
    sky.rawBlock = block([](auto& w) { testsupport::WriteSky(w, {}); });
    pixelLit.className = "Zev_material_PixelLitTransparency";
    pixelLit.rawBlock = block([](auto& w) { testsupport::WritePixelLit(w, {}); });
    selfIllum.className = "Zev_material_SelfIllum";
    selfIllum.rawBlock = block([](auto& w) { testsupport::WriteSelfIllum(w, {}); });
    vertexLit.className = "Zev_material_VertexLitTransparency";
    vertexLit.rawBlock = block([](auto& w) { testsupport::WriteVertexLit(w, {}); });
    animLayers.className = "Zev_material_AnimLayers";
    animLayers.rawBlock = block([](auto& w) { testsupport::WriteAnimLayers(w, {}); });
    testsupport::StoredGroup group;
    group.materials = {bloom, mask, refraction, crack, sky, pixelLit, selfIllum, vertexLit, animLayers, opaque};
    m_Files.Add(kGroupKey, testsupport::WriteGroupResource(group, bigEndian));
    testsupport::StoredList stored;
    stored.count = 1;
    stored.groupKeys = {kGroupKey};
    m_Files.Add(kListKey, testsupport::WriteListResource(stored));
    MaterialList* list = LoadList(kListKey);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entryCount, 1);
    if (list->entryCount != 1) {
      list->Release();
      continue;
    }
    MultiMaterial* entry = list->entries[0];
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(entry ? entry->layerCount : 0, 10) << "every block read whole";
    if (!entry || entry->layerCount != 10) {
      list->Release();
      continue;
    }
    const char* names[] = {"Zev_material_LDRBloom", "Zev_material_PostProcessMask", "Zev_material_Refraction",
                           "Zev_material_CrackDirt", "Zev_material_SkyMat", "Zev_material_PixelLitTransparency",
                           "Zev_material_SelfIllum", "Zev_material_VertexLitTransparency", "Zev_material_AnimLayers",
                           "Zev_material_BasicOpaque"};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_STREQ(entry->layers[i]->GetTemplate().GetClassName(), names[i]);
    EXPECT_EQ(entry->layers[0]->GetFloatParam(LDRBloom::kParamIntensity), 3.0f);
    EXPECT_EQ(static_cast<PostProcessMask*>(entry->layers[1])->mu32_ThirdMode, 4u);
    EXPECT_EQ(static_cast<Refraction*>(entry->layers[2])->mf_FrameCount, 8.0f);
    EXPECT_EQ(static_cast<CrackDirt*>(entry->layers[3])->p.fadeEnd, 20.0f);
    EXPECT_EQ(static_cast<SkyMat*>(entry->layers[4])->sky.gradientA, 150.0f);
    EXPECT_EQ(static_cast<PixelLitTransparency*>(entry->layers[5])->p.blendIndex, 3u);
    EXPECT_EQ(static_cast<SelfIllum*>(entry->layers[6])->p.scale, 3.0f);
    EXPECT_EQ(static_cast<VertexLitTransparency*>(entry->layers[7])->p.blendMode, 3u);
    EXPECT_EQ(static_cast<AnimLayers*>(entry->layers[8])->p.blendMode, 3u);
    list->Release();
  }
}

TEST_F(MaterialResourceTest, GroupsHoldTheEffectMaterialClasses) {
  // The class blocks in both byte orders are read by the class tests; here
  // the group's own order.
  for (bool bigEndian : {false}) {
    SCOPED_TRACE(bigEndian ? "big" : "little");
    auto block = [bigEndian](auto write) {
      testsupport::ResourceFileWriter w(0, 0, bigEndian);
      write(w);
      return w.Payload();
    };
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> classes = {
        {"Zev_material_SphericalBillboard", block([](auto& w) { testsupport::WriteBillboard(w, {}); })},
        {"Zev_material_GPUSprite", block([](auto& w) { testsupport::WriteGpuSprite(w, {}); })},
        {"Zev_material_CastShadowOnly", block([](auto& w) { testsupport::WriteShadowOnly(w, {}); })},
        {"Zev_material_Projector", block([](auto& w) { testsupport::WriteProjector(w, {}); })},
        {"Zev_material_BasicFlumbits", block([](auto& w) { testsupport::WriteFlumbitsBasic(w, {}); })},
        {"Zev_material_SplashFlumbits", block([](auto& w) { testsupport::WriteFlumbitsSplash(w, {}); })},
        {"Zev_material_SmogFlumbits", block([](auto& w) { testsupport::WriteFlumbitsSmog(w, {}); })},
    };
    testsupport::StoredGroup group;
    for (const auto& c : classes) {
      testsupport::StoredMaterial m;
      m.className = c.first;
      m.rawBlock = c.second;
      group.materials.push_back(m);
    }
    m_Files.Add(kGroupKey, testsupport::WriteGroupResource(group, bigEndian));
    testsupport::StoredList stored;
    stored.count = 1;
    stored.groupKeys = {kGroupKey};
    m_Files.Add(kListKey, testsupport::WriteListResource(stored));
    MaterialList* list = LoadList(kListKey);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->entryCount, 1);
    MultiMaterial* entry = list->entries[0];
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->layerCount, classes.size()) << "every block read whole";
    for (uint32_t i = 0; i < classes.size(); ++i)
      EXPECT_STREQ(entry->layers[i]->GetTemplate().GetClassName(), classes[i].first);
    // A field from the end of each block shows it was read to its end.
    EXPECT_EQ(static_cast<SphericalBillboard*>(entry->layers[0])->m_AtlasSize, 4.0f);
    EXPECT_EQ(static_cast<GpuSprite*>(entry->layers[1])->m_ExtraParam2, 17.0f);
    EXPECT_EQ(static_cast<ShadowOnly*>(entry->layers[2])->m_ShadowMode, 1u);
    EXPECT_EQ(static_cast<ProjectorMaterial*>(entry->layers[3])->m_UVStack.count, 1);
    EXPECT_EQ(static_cast<FlumbitsBasic*>(entry->layers[4])->m_AlphaRef, 0.3f);
    EXPECT_EQ(static_cast<FlumbitsSplash*>(entry->layers[5])->m_SpriteLighting, 2u);
    EXPECT_EQ(static_cast<FlumbitsSmog*>(entry->layers[6])->m_NoiseScale, 4.0f);
    list->Release();
  }
}

TEST_F(MaterialResourceTest, DamagedListsAndGroupsAreRefusedBeforeAllocating) {
  // A count far beyond the bytes that follow.
  testsupport::StoredList huge;
  huge.count = 0xFFFF;
  huge.groupKeys = {kGroupKey};
  m_Files.Add(kListKey, testsupport::WriteListResource(huge));
  MaterialList* list = LoadList(kListKey);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entryCount, 0);
  EXPECT_EQ(m_Preloader.requests, 0u);
  list->Release();

  // A group that cannot be read whole, cut at any byte or holding a block
  // of a class version newer than the class knows, is one opaque material
  // showing "Internal/ObsoleteMat": nothing half-read is kept, and the
  // list's other entries load as stored.
  auto standsIn = [](const MultiMaterial* entry) {
    return entry != nullptr && entry->layerCount == 1 && entry->layers[0] &&
           std::string(entry->layers[0]->GetTemplate().GetClassName()) == "Zev_material_BasicOpaque" &&
           static_cast<const BasicOpaque*>(entry->layers[0])->p.m_standsForDamaged == 1;
  };
  testsupport::StoredGroup group;
  testsupport::StoredMaterial opaque;
  opaque.name = "cut";
  opaque.block.colourStack = {{"Zev_UVModifier_Translation", 0.1f, 0.2f, 0}};
  group.materials = {opaque, opaque};
  const std::vector<uint8_t> whole = testsupport::WriteGroupResource(group);
  for (size_t size = 0; size <= whole.size(); ++size) {
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    m_Files.Add(kGroupKey, cut);
    auto* entry = LoadMaterialGroup(kGroupKey, &m_Target);
    ASSERT_NE(entry, nullptr) << size;
    if (size == whole.size()) {
      EXPECT_EQ(entry->layerCount, 2) << "whole";
      EXPECT_FALSE(standsIn(entry));
    } else {
      EXPECT_TRUE(standsIn(entry)) << size;
    }
    MultiMaterial::Release(entry);
  }
  testsupport::StoredGroup newer = group;
  newer.materials[1].className = "Zev_material_PixelLitTransparency";
  newer.materials[1].rawBlock = {99, 0, 0, 0};  // its block version, past the newest
  const big::Key kGoodKey = kGroupKey + 1;
  m_Files.Add(kGroupKey, testsupport::WriteGroupResource(newer));
  m_Files.Add(kGoodKey, whole);
  testsupport::StoredList keyed;
  keyed.count = 2;
  keyed.groupKeys = {kGroupKey, kGoodKey};
  m_Files.Add(kListKey, testsupport::WriteListResource(keyed));
  MaterialList* mixed = LoadList(kListKey);
  ASSERT_NE(mixed, nullptr);
  ASSERT_EQ(mixed->entryCount, 2);
  EXPECT_TRUE(standsIn(mixed->entries[0])) << "a block newer than its class knows";
  ASSERT_NE(mixed->entries[1], nullptr);
  EXPECT_EQ(mixed->entries[1]->layerCount, 2) << "the next entry loads";
  mixed->Release();

  // Inline groups carry no length: entries before the damage load, the
  // damaged one and every one after it stand in.
  testsupport::StoredList inlineList;
  inlineList.version = 3;
  inlineList.count = 2;
  inlineList.inlineGroups = {group, group};
  const std::vector<uint8_t> wholeList = testsupport::WriteListResource(inlineList);
  const size_t firstEnd = testsupport::WriteListResource([&] {
                            testsupport::StoredList one = inlineList;
                            one.inlineGroups.pop_back();
                            return one;
                          }()).size();
  for (size_t size = 0; size < wholeList.size(); size += 7) {
    m_Files.Add(kListKey, std::vector<uint8_t>(wholeList.begin(), wholeList.begin() + static_cast<long>(size)));
    MaterialList* damaged = LoadList(kListKey);
    ASSERT_NE(damaged, nullptr);
    if (damaged->entryCount == 2) {
      EXPECT_EQ(standsIn(damaged->entries[0]), size < firstEnd) << size;
      EXPECT_TRUE(standsIn(damaged->entries[1])) << size;
      if (size >= firstEnd) {
        EXPECT_EQ(damaged->entries[0]->layerCount, 2) << size;
      }
    } else {
      EXPECT_EQ(damaged->entryCount, 0) << size << ": cut before its entries";
    }
    damaged->Release();
  }
}

}  // namespace
}  // namespace zevmattest
