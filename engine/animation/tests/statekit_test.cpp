// State kits (their file in both byte orders, damaged files, lookups,
// release) and the state modifier (its file, the kit list across resets
// and release).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "animation/actionnodes.h"
#include "animation/modifier_state.h"
#include "animation/statekit.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/anim/statekitwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

using anim::Modifier_StateMdf;
using anim::StateKit;
using animtest::StateKitWriter;

// Records every request; Resolve loads the kits asked for, as the
// preloader does when it processes them.
class KitRequests final : public restest::FakePreloader {
 public:
  // Nothing is loaded or written to the destination here, so a pointer that asked for a kit keeps
  // its old value until a test calls Resolve.
  void RequestLoad(big::Key key, void** destination, loa::LoadCallback callback, uint32_t, uintptr_t, bool,
                   big::Key) override {
    m_Requests.push_back({key, destination, callback});
  }
  // Reading a kit asks for its play lists: those join the record only.
  void Resolve() {
    // Load reads a kit, and the read itself calls RequestLoad for the play lists. That appends to
    // m_Requests and may move its storage, so the loop walks a copy.
    const std::vector<Request> pending = m_Requests;
    // Kit requests are told apart by their callback. Handled requests stay in m_Requests, so a
    // second Resolve would load the same kits again and write over the pointers.
    for (const Request& r : pending)
      if (r.callback == &StateKit::Load) {
        *r.destination = r.callback(&r.key);
        // Registering counts the reference that the destination now holds, so the kit starts at 1.
        // A failed load leaves null in the destination and registers nothing.
        if (*r.destination) Register(r.key, *r.destination);
      }
  }
  // The destination points into the object that asked, so that object has to be alive and in place
  // when Resolve writes through it.
  struct Request {
    big::Key key;
    void** destination;
    loa::LoadCallback callback;
  };
  std::vector<Request> m_Requests;
};

// The bytes are a local copy that ends with this call, so names and states that tests look at
// afterwards must live in the kit itself. Tests pass the file's big-endian flag as swap, which
// presumes a little-endian host.
bool ReadKit(StateKit& kit, std::vector<uint8_t> bytes, bool swap) {
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  return kit.Read(reader);
}

TEST(StateKit, StatesInFileOrderByVersionAndByteOrder) {
  for (bool big : {false, true}) {
    for (uint32_t version : {0u, 1u}) {
      // The preloader is not handed to the kit: constructing it is enough for the kit's requests
      // to land in its record. It is declared first, so it is also destroyed after the kit.
      KitRequests preloader;
      StateKit kit;
      StateKitWriter w(version, big);
      // Two states share a name and one has an empty name. Both are legal: duplicates are kept as
      // separate entries, and the empty string can be looked up like any other name.
      ASSERT_TRUE(ReadKit(kit, w.State("idle", 7, 0x5A01).State("", 8, 0x5A02).State("idle", 9, 0x5A03).Build(), big))
          << big << version;
      ASSERT_EQ(kit.m_States.size(), 3u);
      EXPECT_STREQ(kit.m_States[0]->mp_Name, "idle");
      EXPECT_STREQ(kit.m_States[1]->mp_Name, "");
      EXPECT_EQ(kit.m_States[2]->mu32_Word, version != 0 ? 9u : 0u) << "a value only from version 1 on";
      for (const StateKitEntry* state : kit.m_States) EXPECT_EQ(state->mp_Owner, &kit);
      EXPECT_EQ(kit.FindState("idle"), kit.m_States[0]) << "the first state of a name";
      EXPECT_EQ(kit.FindState(""), kit.m_States[1]);
      EXPECT_EQ(kit.FindState("run"), nullptr);
      // Each state asks for its play list.
      ASSERT_EQ(preloader.m_Requests.size(), 3u);
      EXPECT_EQ(preloader.m_Requests[2].key, 0x5A03u);
      // The play list is to be written straight into the state later, so a state must not move
      // once it has been read. The kit therefore lists pointers to states rather than the states
      // themselves.
      EXPECT_EQ(preloader.m_Requests[2].destination, reinterpret_cast<void**>(&kit.m_States[2]->mp_PlayList));
    }
  }
}

TEST(StateKit, DamagedFilesAreRefusedWithNothingKeptOrAskedFor) {
  const std::vector<uint8_t> whole = StateKitWriter(1).State("idle", 7, 0x5A01).State("walk", 8, 0x5A02).Build();
  std::vector<std::vector<uint8_t>> damaged;
  // The cuts run from an empty file to one that lacks just its last byte.
  for (size_t cut = 0; cut < whole.size(); ++cut) damaged.emplace_back(whole.begin(), whole.begin() + cut);
  // This count cannot fit in the file, and at four bytes an entry it would wrap to 0 in 32 bits.
  // It has to be refused before it sizes anything.
  damaged.push_back(StateKitWriter(1).State("idle", 7, 1).DeclareCount(0x40000000).Build());
  // A believable count of 2 with one state stored: the first state reads well and the second runs
  // out of bytes, so the state already read has to be dropped too.
  damaged.push_back(StateKitWriter(1).State("idle", 7, 1).DeclareCount(2).Build());
  for (size_t i = 0; i < damaged.size(); ++i) {
    KitRequests preloader;
    StateKit kit;
    EXPECT_FALSE(ReadKit(kit, damaged[i], false)) << i;
    EXPECT_TRUE(kit.m_States.empty()) << i;
    // A request made before the refusal would leave the preloader with a destination inside a
    // state that is gone.
    EXPECT_TRUE(preloader.m_Requests.empty()) << i;
  }
  // Scrambled bytes: whatever is accepted was read whole, and nothing
  // refused asked for anything.
  uint32_t seed = 12345;
  // The fixed seed and the wrapping unsigned arithmetic give the same 200 damaged files on each
  // run, so a failing round number can be reproduced.
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245u + 12345u;
      // The position is 32 plus a remainder below size - 32, so the first 32 bytes stay intact and
      // the index stays inside the file. Position and value come from different bits of the seed.
      bytes[32 + (seed >> 8) % (bytes.size() - 32)] = static_cast<uint8_t>(seed >> 16);
    }
    KitRequests preloader;
    StateKit kit;
    const bool ok = ReadKit(kit, bytes, false);
    EXPECT_EQ(preloader.m_Requests.size(), ok ? kit.m_States.size() : 0u) << round;
  }
}

TEST(StateKit, TheLastReferenceDestroysTheKit) {
  restest::FakeFileSystem files;
  KitRequests preloader;
  files.Add(0x5B00, StateKitWriter(1).State("idle", 7, 0x5A01).Build());
  const big::Key key = 0x5B00, missing = 0x5BFF;
  EXPECT_EQ(StateKit::Load(&missing), nullptr);
  auto* kit = static_cast<StateKit*>(StateKit::Load(&key));
  ASSERT_NE(kit, nullptr);
  preloader.Register(key, kit);
  // The count goes from 1 at Register to 2 here, then to 1 and 0 with the two releases. After the
  // second one the pointer serves only to ask for the count.
  preloader.AddRef(kit);
  StateKit::Release(kit);
  EXPECT_EQ(preloader.GetRefCount(kit), 1);
  StateKit::Release(kit);  // the last: the sanitizer sees the kit and its states go
  EXPECT_EQ(preloader.GetRefCount(kit), 0);
}

// The words after the fixed part depend on the version: version 0 has a single kit key, version 1
// a count followed by that many keys.
std::vector<uint8_t> StateModifierFile(uint16_t version, std::vector<uint32_t> words) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("STM"), 1);
  w.U32(0xC0DEC0DEu).U16(version).U32(0x5).U16(79).U16(0).U32(0);
  for (uint32_t v : words) w.U32(v);
  return w.Build();
}

// ReadFile gets the address of the key inside a full request, which also carries the owner. The
// request is a local, so it is valid only during the call.
Modifier_StateMdf* ReadStateModifier(big::Key key, void* owner) {
  loa::Request request{key, reinterpret_cast<uintptr_t>(owner), nullptr, nullptr};
  return static_cast<Modifier_StateMdf*>(Modifier_StateMdf::ReadFile(&request.m_Key));
}

TEST(StateModifier, FileKitsAreListedAndScriptKitsLeaveOnReset) {
  restest::FakeFileSystem files;
  KitRequests preloader;
  Gao owner;
  files.Add(0x79000, StateModifierFile(0, {0x5B01}));
  // The count of 3 includes the invalid key, which takes up a word in the file but gives no entry,
  // so two kits are listed.
  files.Add(0x79001, StateModifierFile(1, {3, 0x5B01, big::InvalidKey, 0x5B02}));
  files.Add(0x79002, StateModifierFile(1, {0x40000000, 0x5B01}));
  files.Add(0x79003, StateModifierFile(1, {2, 0x5B01}));
  files.Add(0x5B01, StateKitWriter(1).State("idle", 7, 0x5A01).Build());
  files.Add(0x5B02, StateKitWriter(1).State("run", 8, 0x5A02).State("idle", 9, 0x5A03).Build());
  files.Add(0x5B03, StateKitWriter(0).State("jump", 0, 0x5A04).Build());

  Modifier_StateMdf* single = ReadStateModifier(0x79000, &owner);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->GetStoredKeys(), std::vector<uint32_t>{0x5B01});
  EXPECT_EQ(single->GetCapabilities(), 0x400001u);
  EXPECT_EQ(single->GetKindWord(), 79u);
  for (big::Key refused : {0x79002u, 0x79003u}) {
    // The read of the first modifier has already left a request in the record, so the check
    // compares against the size before the call rather than against empty.
    const size_t before = preloader.m_Requests.size();
    EXPECT_EQ(ReadStateModifier(refused, &owner), nullptr) << refused;
    EXPECT_EQ(preloader.m_Requests.size(), before) << "a refused record asks for nothing";
  }
  Modifier_StateMdf* listed = ReadStateModifier(0x79001, &owner);
  ASSERT_NE(listed, nullptr);
  // Load runs once per request, so 0x5B01 is loaded for single and again for listed. The reference
  // counts checked below concern the kit of listed.
  preloader.Resolve();
  ASSERT_EQ(listed->GetKits().size(), 2u) << "the invalid key is not asked for";
  const StateKit* first = listed->GetKits()[0].m_pKit;
  ASSERT_NE(first, nullptr);
  // Both kits hold a state named idle; the one from 0x5B01 wins because that kit comes first in
  // the list.
  EXPECT_EQ(listed->FindState("idle"), first->m_States[0]) << "kits in list order";
  EXPECT_STREQ(listed->FindState("run")->mp_Name, "run");
  EXPECT_EQ(listed->FindState("jump"), nullptr);

  // A kit scripts add goes on reset; the file's kits stay.
  const big::Key addedKey = 0x5B03;
  auto* added = static_cast<StateKit*>(StateKit::Load(&addedKey));
  ASSERT_NE(added, nullptr);
  preloader.Register(0x5B03, added);
  // The modifier takes over the caller's reference: Register counted 1, adding the kit adds none,
  // and Reset brings the count to 0. The pointer must not be followed after Reset.
  listed->AddStateKit(added, Modifier_StateMdf::kKitFromScript);
  EXPECT_EQ(listed->FindStateKit(added), 2u);
  EXPECT_STREQ(listed->FindState("jump")->mp_Name, "jump");
  // A node created without a parent becomes the root, so the null root after Reset shows that the
  // tree was really emptied.
  listed->GetTree().CreateNode(anim::kNodeState, nullptr);
  listed->Reset();
  EXPECT_EQ(listed->GetKits().size(), 2u);
  EXPECT_EQ(listed->FindState("jump"), nullptr);
  EXPECT_EQ(listed->GetTree().GetRoot(), nullptr) << "the tree is cleared with the kits";
  EXPECT_EQ(preloader.GetRefCount(added), 0) << "its reference was given back";

  // A copy holds the file's kits through references of its own; the last
  // release of each gives its references back.
  Modifier* copy = listed->Duplicate(&owner, 0, nullptr);
  ASSERT_NE(copy, nullptr);
  // The count is 2 with the original and its copy, 1 once the copy is released and 0 after the
  // original, whichever kit pointers the test still holds.
  EXPECT_EQ(preloader.GetRefCount(const_cast<StateKit*>(first)), 2);
  copy->Unregister(true);
  EXPECT_EQ(preloader.GetRefCount(const_cast<StateKit*>(first)), 1);
  listed->Unregister(true);
  EXPECT_EQ(preloader.GetRefCount(const_cast<StateKit*>(first)), 0);
  single->Unregister(true);
}

TEST(StateModifier, TheFrameRunsTheStateTreeOnlyWithARoot) {
  Modifier_StateMdf state;
  anim::ActionTree& tree = state.GetTree();
  tree.AddVariable(4, 1)->SetFloat(1.5f);
  state.FrameUpdate(0.1f);  // no root: nothing to run
  auto* speed = static_cast<anim::SpeedMixNode*>(tree.CreateNode(anim::kNodeSpeedMix, nullptr));
  ASSERT_NE(speed, nullptr);
  speed->BindVariable(0, 4);
  // Binding alone copies nothing: the node keeps its own speed until a frame update evaluates the
  // tree, which now has a root.
  EXPECT_NE(speed->GetTargetSpeed(), 1.5f);
  state.FrameUpdate(0.1f);
  EXPECT_FLOAT_EQ(speed->GetTargetSpeed(), 1.5f) << "the frame pulled the variable into the node";
  EXPECT_EQ(state.GetCapabilities(), Modifier::kCapApply | Modifier::kCapPrepareFrame);
}

TEST(StateModifier, TheAnimationComponentsInstallTheKind) {
  ModifierKindRegistry::RegisterAll();
  EXPECT_NE(Modifier::As<Modifier_StateMdf>(ModifierKindRegistry::Find(Modifier_StateMdf::kKind)->mp_Prototype),
            nullptr);
  // The registry is shared by the whole process, so it is emptied again for the tests that run
  // after this one.
  ModifierKindRegistry::Shutdown();
}

}  // namespace
