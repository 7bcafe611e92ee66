// Linking against loaded objects: object, stock, trigger and resource words
// in buffers and code, object replacement, stored stocks and triggers,
// overrides of changed structures, procedure-list members, signal lookup,
// and the instance's hooks towards the world.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/services/materials.h"
#include "kernel/stream/memorystream.h"
#include "script/aistack.h"
#include "script/scripttriggers.h"
#include "script/varsdesc.h"
#include "script/worldlink.h"
#include "scriptdatatestsupport.h"
#include "world/gao.h"

namespace {

using scriptdata::VarDesc;
using scriptdatatest::IntVar;

// The keys are spaced out because some tests use a neighbour as a second key: kLinkProcs + 1 is a
// real second procedure list, and kLinkInstance + 1 stands for an instance that was not loaded. A
// new key must not land on either.
constexpr uint32_t kLinkModel = 0x3100, kLinkProcs = 0x3300, kLinkFunction = 0x3200, kLinkInstance = 0x3600,
                   kTargetKey = 0x3700, kReplacementKey = 0x3701, kResourceKey = 0x3800;

// Builds the object by placement in aligned engine memory, because buffers and code refer to it
// through a 32-bit word made from its address. It must go through DeleteObject, as a plain delete
// would not match the allocation.
Gao* NewObject(big::Key key) {
  Gao* object = ::new (mem::GetAllocator()->AllocAligned(sizeof(Gao), alignof(Gao))) Gao;
  object->m_Key = key;
  return object;
}

// Index 0 is taken again and again because each removal shortens the list. A modifier is detached
// before it is deleted, so the object does not keep a pointer to freed memory. Modifiers still
// attached here must have come from new.
void DeleteObject(Gao* object) {
  while (object->GetModifierCount() != 0) {
    Modifier* modifier = object->GetModifierAt(0);
    object->RemoveModifier(modifier);
    delete modifier;
  }
  object->~Gao();
  mem::GetAllocator()->FreeAligned(object);
}

// Copies the bytes instead of casting the pointer, so the offset needs no alignment and the
// buffer's real type does not matter.
uint32_t WordAt(const uint8_t* buffer, uint32_t offset) {
  uint32_t word;
  std::memcpy(&word, buffer + offset, 4);
  return word;
}

class ScriptLinkTest : public scriptdatatest::ScriptFilesTest {};

// The materials service as a double: each material list is a small block
// made by the double's own reader for any key but kMissingList, asked of
// the preloader with the requester passed on; each release goes through the
// double, which frees the block at the last reference.
constexpr uint32_t kListKey = 0x3900, kMissingList = 0x3901;
class MaterialListsDouble final : public ksvc::Registered<MaterialListsDouble, ksvc::MaterialsStub> {
 public:
  static constexpr const char* kImplementationName = "test::MaterialLists";
  // The request is noted before the load starts, so a key that later loads nothing still shows up
  // in the list. The loader writes the result through the caller's own out pointer.
  void RequestMaterialList(big::Key key, renderer::MaterialListHandle** out, big::Key requester) override {
    requests.push_back({key, requester});
    loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(out), &ReadList, 0, 0, true, requester);
  }
  // Counts each call, but frees the block only when the loader reports that the last reference has
  // gone. The count can therefore be higher than the number of blocks freed.
  void ReleaseMaterialList(renderer::MaterialListHandle* list) override {
    ++releases;
    if (loa::g_pInterface->Release(list)) mem::GetAllocator()->Free(list);
  }
  // The loader calls this to create the object for a key. Null stands for a failed load; otherwise
  // the block starts with its key and comes from the same allocator that ReleaseMaterialList frees
  // it to.
  static void* ReadList(const big::Key* key) {
    if (*key == kMissingList) return nullptr;
    void* block = mem::GetAllocator()->Alloc(8);
    std::memcpy(block, key, 4);
    return block;
  }
  std::vector<std::pair<uint32_t, uint32_t>> requests;  // key, requester
  uint32_t releases = 0;
};

// A member of the material-list type holds keys in the stored model: each
// is asked of the materials service once the model was read whole, the
// loaded list (or 0 for a key that loads nothing) is what the instance's
// buffers hold, and the lists go back through the service's release when
// the instance and its model go. A model refused after its members leaves
// no request behind.
TEST_F(ScriptLinkTest, MaterialListMembersLoadThroughTheMaterialsServiceAndAreReleasedThroughIt) {
  // Declared before anything is loaded so that it outlives the instance: the releases made by
  // Unregister still have to reach this double.
  ksvc::ScopedService<MaterialListsDouble> lists("materials::ServicesInterface");
  ASSERT_NE(lists.Get(), nullptr);
  auto members = std::make_shared<VarDesc>();
  scriptdata::VarEntry count = IntVar(0, "count", 0), banks = IntVar(1, "banks", 4);
  banks.type = kAIVarMaterialList;
  banks.size = 12;
  members->entries = {count, banks};
  members->bufferSize = 16;
  // Word 0 is count. The 12 bytes of banks from offset 4 are three keys: one that loads, a zero,
  // and one whose reader returns null.
  members->init = {7, kListKey, 0, kMissingList};
  scriptdata::Model model;
  model.members = members;
  model.objects = {1, 2, 3, 4, 5, 6};  // more than a model holds: refused
  Serve(kLinkModel, scriptdata::ModelFile(model));
  EXPECT_EQ(LoadThrough<AIModel>(kLinkModel, ScriptModel_Read), nullptr);
  EXPECT_TRUE(lists->requests.empty()) << "a refused model asks for nothing";

  // The same key is served again, now with a model that is accepted. The request list was still
  // empty before this, so the entries checked below come from this load alone.
  model.objects.clear();
  Serve(kLinkModel, scriptdata::ModelFile(model));
  Serve(kLinkInstance, scriptdata::InstanceFile(kLinkModel, nullptr));
  Modifier_SCR* instance = LoadInstance(kLinkInstance);
  ASSERT_NE(instance, nullptr);
  // Three words in banks give two requests, since the zero is skipped. The instance has two
  // buffers, yet each key is asked for once.
  const std::vector<std::pair<uint32_t, uint32_t>> asked = {{kListKey, kLinkModel}, {kMissingList, kLinkModel}};
  EXPECT_EQ(lists->requests, asked) << "non-zero words only, the model as requester";
  void* list = loader_.GetObject(kListKey);
  ASSERT_NE(list, nullptr);
  // Both buffers must hold the resolved words, or a reset from the initial values would put raw
  // keys back into the current ones.
  for (const uint8_t* buffer : {instance->mp_Initial, instance->mp_Current}) {
    EXPECT_EQ(WordAt(buffer, 0), 7u);
    EXPECT_EQ(WordAt(buffer, 4), script::ToWord(list));
    EXPECT_EQ(WordAt(buffer, 8), 0u);
    EXPECT_EQ(WordAt(buffer, 12), 0u) << "a key that loaded nothing";
  }
  EXPECT_EQ(lists->releases, 0u);

  instance->Unregister(true);
  EXPECT_EQ(loader_.GetObject(kListKey), nullptr) << "every holder let go through the service's release";
  // A lower bound, because the number of holders that each release a reference is not fixed by
  // this test.
  EXPECT_GE(lists->releases, 1u);
}

TEST_F(ScriptLinkTest, BuffersAndCodeResolveObjectsStocksTriggersAndFollowReplacements) {
  Gao* target = NewObject(kTargetKey);
  Gao* replacement = NewObject(kReplacementKey);
  // Each object needs a script modifier, because the trigger's instance word resolves to the
  // modifier on the named object and not to the object itself.
  auto* targetScript = new (std::nothrow) Modifier_SCR;
  auto* replacementScript = new (std::nothrow) Modifier_SCR;
  target->AddModifier(targetScript);
  replacement->AddModifier(replacementScript);
  void* resource = mem::GetAllocator()->Alloc(8);
  // Registration has to come before the instance is loaded, so that the keys in its buffers and
  // code find these objects.
  loader_.Register(kTargetKey, target);
  loader_.Register(kReplacementKey, replacement);
  loader_.Register(kResourceKey, resource);
  const int32_t resourceReferences = loader_.GetRefCount(resource);

  Serve(kLinkProcs, scriptdata::ProcListFile(nullptr, {{"Go", 0x1, nullptr, {}}}));
  // Members: two object words, a stock, a trigger, a resource word.
  uint32_t stock[35] = {};
  // Stock word 10 is the first object slot and word 15 the first resource slot, which gives the
  // byte offsets 40 and 60 checked below.
  stock[10] = kTargetKey;
  stock[15] = kResourceKey;
  AITrigger trigger{};
  trigger.m_Head.mu32_ListKey = kLinkProcs;
  std::strcpy(trigger.m_Head.mac_ProcedureName, "Go");
  trigger.m_Head.mu32_ObjectKey = kTargetKey;
  trigger.m_Stock.maw_Object[0] = kTargetKey;
  auto members = std::make_shared<VarDesc>();
  scriptdata::VarEntry objects = IntVar(0, "obj", 0), stockVar = IntVar(1, "stock", 8), triggerVar = IntVar(2, "trig", 148),
                       texture = IntVar(3, "tex", 376);
  objects.type = 0x190000;
  objects.size = 8;
  stockVar.type = 0x1D0000;
  stockVar.size = 140;
  triggerVar.type = 0x310000;
  triggerVar.size = 228;
  texture.type = 0x210000;
  // The members lie without gaps: 0 + 8 = 8, 8 + 140 = 148, 148 + 228 = 376, and 376 + 4 = 380
  // bytes, or 95 words. Changing one size moves the later offsets, the init indices and the
  // checks.
  members->entries = {objects, stockVar, triggerVar, texture};
  members->bufferSize = 380;
  members->init.assign(95, 0);
  members->init[0] = kTargetKey;
  members->init[1] = 3;
  // The init indices are byte offsets divided by four: 8 / 4 = 2 for the stock, 148 / 4 = 37 for
  // the trigger and 376 / 4 = 94 for the resource.
  std::memcpy(&members->init[2], stock, sizeof(stock));
  std::memcpy(&members->init[37], &trigger, sizeof(trigger));
  members->init[94] = kResourceKey;
  scriptdata::Assembler code;
  // The object word takes cell 1, after its keyword in cell 0. The trigger's keyword is cell 2, so
  // its bytes start at cell 3; the checks below rely on these positions.
  code.Id(0x190000, {kTargetKey}).Bytes(0x31, &trigger, sizeof(trigger)).Bytes(0x1D, stock, sizeof(stock));
  Serve(kLinkFunction, scriptdata::FunctionFile("Code", nullptr, code.Words()));
  scriptdata::Model model;
  model.members = members;
  model.parts = {{kLinkProcs, 0, -2}, {kLinkFunction, 0, -1}};
  Serve(kLinkModel, scriptdata::ModelFile(model));
  Serve(kLinkInstance, scriptdata::InstanceFile(kLinkModel, nullptr));

  Modifier_SCR* instance = LoadInstance(kLinkInstance);
  ASSERT_NE(instance, nullptr);
  const AIProcedure* go = &instance->mp_Model->mpp_ProcLists[0]->mp_Procedures[0];
  const uint8_t* current = instance->mp_Current;
  EXPECT_EQ(WordAt(current, 0), script::ToWord(target));
  EXPECT_EQ(WordAt(current, 4), 3u);  // a special reference value
  EXPECT_EQ(WordAt(current, 8 + 40), script::ToWord(target));
  EXPECT_EQ(WordAt(current, 8 + 60), script::ToWord(resource));
  const auto* head = reinterpret_cast<const AISignal*>(current + 148);
  EXPECT_EQ(head->mw_Instance, script::ToWord(targetScript));
  EXPECT_EQ(head->mw_Procedure, script::ToWord(go));
  EXPECT_EQ(WordAt(current, 376), script::ToWord(resource));
  // The resource is named by the stock and the texture member in both buffers, and by the stock in
  // the code, yet its count rises by just one.
  EXPECT_EQ(loader_.GetRefCount(resource), resourceReferences + 1);

  AICell* cells = instance->mp_Model->mpp_Functions[0]->mp_Cells;
  EXPECT_EQ(cells[1].mu32_Word0, script::ToWord(target));
  const auto* codeTrigger = reinterpret_cast<const AITrigger*>(&cells[3]);
  EXPECT_EQ(codeTrigger->m_Head.mw_Procedure, script::ToWord(go));
  EXPECT_EQ(codeTrigger->m_Stock.maw_Object[0], script::ToWord(target));

  // The initial values have to follow as well as the current ones, otherwise a reset would bring
  // the old object back. A trigger changes both its object key and its resolved instance word.
  instance->ReplaceObject(target, replacement);
  for (const uint8_t* buffer : {instance->mp_Initial, instance->mp_Current}) {
    EXPECT_EQ(WordAt(buffer, 0), script::ToWord(replacement));
    EXPECT_EQ(WordAt(buffer, 8 + 40), script::ToWord(replacement));
    const auto* moved = reinterpret_cast<const AISignal*>(buffer + 148);
    EXPECT_EQ(moved->mu32_ObjectKey, kReplacementKey);
    EXPECT_EQ(moved->mw_Instance, script::ToWord(replacementScript));
  }
  // The code belongs to the model and not to the instance's buffers, so its cells are passed to a
  // replacement call of their own.
  ScriptCode_ReplaceObject(cells, target, replacement);
  EXPECT_EQ(cells[1].mu32_Word0, script::ToWord(replacement));
  EXPECT_EQ(codeTrigger->m_Head.mw_Instance, script::ToWord(replacementScript));
  EXPECT_EQ(codeTrigger->m_Stock.maw_Object[0], script::ToWord(replacement));

  // The instance goes first, so that its hold on the resource is dropped before the count is
  // compared. The loader then releases its entries before the memory behind them is freed.
  instance->Unregister(true);
  EXPECT_EQ(loader_.GetRefCount(resource), resourceReferences);
  loader_.Release(target);
  loader_.Release(replacement);
  loader_.Release(resource);
  DeleteObject(target);
  DeleteObject(replacement);
  mem::GetAllocator()->Free(resource);
}

TEST_F(ScriptLinkTest, StoredStocksAndTriggersRead) {
  uint32_t words[35];
  // Each word is 100 plus its index, so a checked value tells which stored word landed in a field:
  // 114 is word 14.
  for (uint32_t i = 0; i < 35; ++i) words[i] = 100 + i;
  for (const bool versioned : {true, false}) {
    scriptdata::Bytes bytes;
    scriptdata::TriggerRecord(bytes, 0x44, "Fire", 0x55, 2, words);
    // The older form is written by hand: list key, 64-byte name, object key, modifier index, then
    // a stock without a version.
    if (!versioned) {
      bytes = scriptdata::Bytes();
      char name[64] = "Fire";
      bytes.U32(0x44).Raw(name, 64).U32(0x55).U32(2);
      scriptdata::StockRecord(bytes, words, false);
    }
    std::vector<uint8_t> copy = bytes.Get();
    MemoryStream stream = restest::StreamOver(copy);
    StreamReader stored(&stream, false);
    // Both passes set up the reader in the same way, so the load must tell the two forms apart
    // from the bytes alone.
    scriptio::Reader reader(stored, 1);
    AITrigger trigger{};
    // The fill pattern exposes fields that the load leaves untouched. The procedure word gets a
    // stale 9 for the opposite reason: the load must clear it to 0.
    std::memset(&trigger.m_Stock, 0xAB, sizeof(Stock));
    trigger.m_Head.mw_Procedure = 9;
    ASSERT_TRUE(AIInstanceData_Load(&trigger, reader));
    EXPECT_EQ(trigger.m_Head.mu32_ListKey, 0x44u);
    EXPECT_STREQ(trigger.m_Head.mac_ProcedureName, "Fire");
    EXPECT_EQ(trigger.m_Head.mu32_ModifierIndex, 2u);
    EXPECT_EQ(trigger.m_Head.mw_Procedure, 0u);
    EXPECT_EQ(trigger.m_Stock.maw_Object[4], 114u);
    // Resource keys only from version 1; before, those words stay.
    EXPECT_EQ(trigger.m_Stock.maw_Modifier[0], versioned ? 115u : 0xABABABABu);
    EXPECT_EQ(trigger.m_Stock.mai32_Int[0], 100);
    uint32_t last;
    // Reads the float's bits as an integer. Five vectors of three floats end the stock, so [4][2]
    // is word 34 and holds 134, which shows that the whole record was consumed in either form.
    std::memcpy(&last, &trigger.m_Stock.maf_Vector[4][2], 4);
    EXPECT_EQ(last, 134u);
  }
}

TEST_F(ScriptLinkTest, OverridesOfAChangedStructureCopyFieldsByName) {
  auto modelFields = std::make_shared<VarDesc>();
  modelFields->entries = {IntVar(0, "x", 0), IntVar(1, "y", 4)};
  modelFields->bufferSize = 8;
  auto storedFields = std::make_shared<VarDesc>();
  // Compared with the model, the order differs, z has no counterpart, and "X" differs from "x" in
  // case. The outer names "S" and "s" differ in the same way, so matching must ignore case.
  storedFields->entries = {IntVar(0, "y", 0), IntVar(1, "z", 4), IntVar(2, "X", 8)};
  storedFields->bufferSize = 12;
  auto members = std::make_shared<VarDesc>();
  scriptdata::VarEntry structure = IntVar(0, "s", 0);
  structure.type = 0x2F0000;
  // 16 bytes with 8-byte fields make two elements, while the stored override has 36 / 12 = three.
  // The third element has no place to go and must not be written past the buffer.
  structure.size = 16;
  structure.nested = modelFields;
  members->entries = {structure};
  members->bufferSize = 16;
  VarDesc overrides{VarDesc::Form::kBase};
  scriptdata::VarEntry stored = IntVar(0, "S", 0);
  stored.type = 0x2F0000;
  stored.size = 36;
  stored.nested = storedFields;
  overrides.entries = {stored};
  overrides.bufferSize = 36;
  // Element 0 is y=2, z=9, x=1 and becomes (1, 2) in the model's order. Element 1 becomes (10,
  // 20). The values 200 and 100 are dropped with the third element.
  overrides.init = {2, 9, 1, 20, 9, 10, 200, 9, 100};  // (y, z, x) three times
  scriptdata::Model model;
  model.members = members;
  Serve(kLinkModel, scriptdata::ModelFile(model));
  Serve(kLinkInstance, scriptdata::InstanceFile(kLinkModel, &overrides));
  Modifier_SCR* instance = LoadInstance(kLinkInstance);
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(instance->mu32_BufferSize, 16u);
  EXPECT_EQ(WordAt(instance->mp_Current, 0), 1u);
  EXPECT_EQ(WordAt(instance->mp_Current, 4), 2u);
  EXPECT_EQ(WordAt(instance->mp_Current, 8), 10u);
  EXPECT_EQ(WordAt(instance->mp_Current, 12), 20u);
  instance->Unregister(true);
}

TEST_F(ScriptLinkTest, ProcedureMembersGlobalListsAndSignalLookup) {
  // A global library list with members, and a model list with members.
  auto counter = std::make_shared<VarDesc>();
  counter->entries = {IntVar(0, "count", 0)};
  counter->bufferSize = 4;
  counter->init = {3};
  // The procedure adds 1 to the list's own variable at offset 0, so count shows how often it ran
  // and on which buffer.
  const std::vector<uint32_t> bump = scriptdata::Assembler().Op("fctvar", {0}).Int(1).Op("intplusaffect").Words();
  Serve(kLinkProcs, scriptdata::ProcListFile(counter.get(), {{"Bump", 0x1, nullptr, bump}}));
  Serve(kLinkProcs + 1, scriptdata::ProcListFile(counter.get(), {{"Hit", 0x1, nullptr, bump}}));
  scriptdata::Model model;
  model.parts = {{kLinkProcs + 1, 0, -2}};
  Serve(kLinkModel, scriptdata::ModelFile(model));
  Serve(kLinkInstance, scriptdata::InstanceFile(kLinkModel, nullptr));

  auto** lists = static_cast<AIProcList**>(mem::GetAllocator()->Alloc(sizeof(AIProcList*)));
  lists[0] = LoadThrough<AIProcList>(kLinkProcs, ScriptProcList_Read);
  ASSERT_NE(lists[0], nullptr);
  // A global list belongs to no instance, so it needs buffers of its own before one of its
  // procedures can reach the list's variables.
  ScriptProcList_InstantiateGlobal(lists[0]);
  ScriptGlobalLists_Set(lists, 1);
  const AIProcedure* global = &lists[0]->mp_Procedures[0];
  EXPECT_TRUE(global->mu16_Flags & AIProcedure::kFlagGlobal);
  // With no current instance, the call below can work only through the global list's own buffer.
  // Count goes from 3 to 4 there, while the initial value stays at 3.
  AIContext::Get()->BeginInstance(nullptr);
  AIInterpreter::CallCode(nullptr, global);
  EXPECT_EQ(WordAt(*lists[0]->mpp_Current, 0), 4u);
  EXPECT_EQ(WordAt(*lists[0]->mpp_Initial, 0), 3u);

  Modifier_SCR* instance = LoadInstance(kLinkInstance);
  ASSERT_NE(instance, nullptr);
  const AIProcList* own = instance->mp_Model->mpp_ProcLists[0];
  AIContext::Get()->BeginInstance(instance);
  // Two calls take the instance's copy of count from 3 to 5. This list has the same layout as the
  // global one but separate storage.
  AIInterpreter::CallCode(nullptr, &own->mp_Procedures[0]);
  AIInterpreter::CallCode(nullptr, &own->mp_Procedures[0]);
  EXPECT_EQ(WordAt(instance->GetListBuffer(own), 0), 5u);  // activation started it at 3
  instance->ResetVariables(true);
  EXPECT_EQ(WordAt(instance->GetListBuffer(own), 0), 5u);  // not flagged for partial resets
  // A full reset ignores the flags and restores count to 3, where the partial one above left it at
  // 5.
  instance->ResetVariables(false);
  EXPECT_EQ(WordAt(instance->GetListBuffer(own), 0), 3u);

  // Names: the model chain first, then the global lists; a list key limits
  // the search; a bucket keeps the answer; a record describes it.
  AISignalLookup lookup;
  lookup.mp_Model = instance->mp_Model;
  lookup.mp_Instance = instance;
  lookup.mpsz_Name = "Bump";
  AICallRecord record;
  lookup.mp_Record = &record;
  lookup.m_BucketKey = 0x1234;
  // The model's list holds just "Hit", so "Bump" is found in the global list. The same call fills
  // the record and stores the answer under the bucket key.
  EXPECT_EQ(ScriptSignal_Resolve(lookup), global);
  EXPECT_EQ(record.m_ListKey, kLinkProcs);
  EXPECT_STREQ(record.mac_Name, "Bump");
  EXPECT_EQ(ScriptModel_BucketFind(instance->mp_Model, 0x1234), global);
  // The bucket key is still set and already answers with "Bump", yet the search limited to the
  // model's list must return null. A kept answer must not get round the list key.
  lookup.m_ListKey = kLinkProcs + 1;
  EXPECT_EQ(ScriptSignal_Resolve(lookup), nullptr);
  lookup.mpsz_Name = "Hit";
  EXPECT_EQ(ScriptSignal_Resolve(lookup), &own->mp_Procedures[0]);
  instance->Unregister(true);
}

// A world double with two working parts: it notes whose global callbacks were removed, and it lets
// the test turn the switch for script callbacks. Object lookups and callback requests return null.
class RecordingWorldLink : public script::WorldLinkInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<script::WorldLinkInterface>(this, id); }
  Gao* ResolveGaoKey(big::Key) override { return nullptr; }
  void RemoveGlobalCallbacksOf(void* owner) override { removedFor = owner; }
  GlobalCallback* AddGlobalCallback(Modifier*, uint32_t, void (*)(GlobalCallback*, void*), uint32_t,
                                    const uintptr_t*, uint32_t) override {
    return nullptr;
  }
  void RemoveGlobalCallback(GlobalCallback*) override {}
  bool AreScriptCallbacksOn() override { return switchOn; }
  void* removedFor = nullptr;
  bool switchOn = false;
};

TEST_F(ScriptLinkTest, HooksTowardsTheWorld) {
  auto members = std::make_shared<VarDesc>();
  members->entries = {IntVar(0, "a", 0), IntVar(1, "b", 4)};
  members->bufferSize = 8;
  scriptdata::Model model;
  model.members = members;
  Serve(kLinkModel, scriptdata::ModelFile(model));
  Serve(kLinkInstance, scriptdata::InstanceFile(kLinkModel, nullptr));
  Modifier_SCR* instance = LoadInstance(kLinkInstance);
  ASSERT_NE(instance, nullptr);

  // Writes from other subsystems name the instance by its key.
  const uint32_t value = 0x5151;
  // Of the three writes, just this one may take effect. The second has the wrong key and would
  // show in word 0. The third needs bytes 6 to 9 of an 8-byte buffer and must be refused whole,
  // since writing even the two bytes that fit would change b.
  instance->WriteMembers(kLinkInstance, 4, 4, &value);
  instance->WriteMembers(kLinkInstance + 1, 0, 4, &value);
  instance->WriteMembers(kLinkInstance, 6, 4, &value);  // past the members
  EXPECT_EQ(WordAt(instance->mp_Current, 4), value);
  EXPECT_EQ(WordAt(instance->mp_Current, 0), 0u);

  // Apply and render events are raised only while the world's switch is on.
  static int raised = 0;
  // The counter is static because a lambda without captures is needed for the function pointer,
  // and so it must be set back to 0 if the test runs again in the same process.
  raised = 0;
  instance->AddCallback([](ModifierCallback*, void*) { ++raised; }, 0x14FFFF);
  RecordingWorldLink world;
  script::g_pWorldLink.Set(&world);
  // The switch is still off, so this call raises nothing. Of the two calls made after it is turned
  // on, exactly one reaches the callback with this mask.
  instance->SetApplied(true, 0);
  world.switchOn = true;
  instance->SetApplied(true, 0);
  instance->SetApplied(false, 0);
  EXPECT_EQ(raised, 1);

  // Field keywords of built-in structures carry their offset like "field".
  scriptdata::Assembler field;
  // The first keyword pushes the address of offset 0 with 8 bytes in reach; the field keyword then
  // moves that address on by its operand, giving offset 4.
  field.Op("globalvar", {0, 8}).Id(4050 << 16, {4});
  AIContext::Get()->BeginInstance(instance);
  EXPECT_FALSE(AIIsExitCode(AIInterpreter::Run(nullptr, nullptr, nullptr, 0, field.Cells())));
  EXPECT_EQ(AIStack::Peek(), instance->mp_Current + 4);

  // The instance must go while the link is still set, because it reports its removal through it.
  // The link is then cleared, since world is a local object and the global pointer would otherwise
  // outlive it.
  instance->Unregister(true);
  EXPECT_EQ(world.removedFor, static_cast<void*>(instance));
  script::g_pWorldLink.Set(nullptr);
}

}  // namespace
