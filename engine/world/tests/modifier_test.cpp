/*
 * Checks how a modifier reads its header, returns to its defaults, runs its callbacks and is cast
 * by kind. Header tests build bytes with HeaderBytes, wrap them in a memory stream and compare the
 * fields after the read, including cut and randomly damaged input. ResourceFile puts a file header
 * in front of such bytes for the tests that go through ReadHeader. The reinit and callback tests
 * count notifications and calls, and follow when a marked node really leaves the list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernel/big/resourcetypetable.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/modifier.h"
#include "world/network.h"
#include "worldtestsupport.h"

namespace {

// Writes header words in either byte order.
class HeaderBytes {
 public:
  explicit HeaderBytes(bool bigEndian) : big_(bigEndian) {}
  HeaderBytes& U32(uint32_t v) {
    // Shifting out one byte at a time gives the same bytes on any host. For 0x101 big-endian
    // yields 00 00 01 01 and little-endian 01 01 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  HeaderBytes& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes.push_back(uint8_t(v >> (big_ ? 8 - 8 * i : 8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  bool big_;
};

// Takes the bytes by value, so the stream has a writable buffer of its own that lasts for the
// whole read. The file version is what the new header form reports as its revision; the old forms
// carry their own.
bool Parse(Modifier& m, std::vector<uint8_t> bytes, bool swap, uint32_t fileVersion = 0) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, swap);
  return m.ReadCommonHeader(reader, fileVersion);
}

TEST(ModifierHeader, NewAndOldFormsInBothByteOrders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*build)(bool big);
    uint32_t flags, kind, id, version, revision;
    uint8_t spare;  // low byte of the stored spare field, 0 without one
  };
  // The new form starts with the marker 0xC0DEC0DE, then version, flags, kind and id. The old form
  // starts with flags and revision, and goes on to kind, id and version only if its third word is
  // 0xFFFF. Expected flags add 0xA because a successful read sets applied and rendered: 0x101
  // becomes 0x10B.
  const Case cases[] = {
      {"new", [](bool big) { return HeaderBytes(big).U32(0xC0DEC0DE).U16(2).U32(0x101).U16(22).U16(5).U32(0).bytes; },
       0x101 | 0xA, 22, 5, 2, 40, 0},
      {"new v3 with spare", [](bool big) {
         // Version 3 puts a 16-bit spare field between version and flags; only its low byte is
         // kept, so 0x12AB gives 0xAB.
         return HeaderBytes(big).U32(0xC0DEC0DE).U16(3).U16(0x12AB).U32(0x4).U16(9).U16(1).U32(0).bytes;
       },
       0x4 | 0xA, 9, 1, 3, 40, 0xAB},
      {"old full v1", [](bool big) {
         // In the old form the spare field follows a version of 1. The version 0 case below ends
         // right after its version word.
         return HeaderBytes(big).U32(0x1).U16(7).U16(0xFFFF).U16(3).U16(4).U16(1).U16(0x0C34).U32(0).bytes;
       },
       0x1 | 0xA, 3, 4, 1, 7, 0x34},
      {"old full v0", [](bool big) { return HeaderBytes(big).U32(0x1).U16(7).U16(0xFFFF).U16(3).U16(4).U16(0).bytes; },
       0x1 | 0xA, 3, 4, 0, 7, 0},
      // The third word is not 0xFFFF: id 0, kind as constructed.
      {"old short", [](bool big) { return HeaderBytes(big).U32(0x30).U16(2).U16(0).bytes; }, 0x30 | 0xA,
       Modifier::kBaseKind, 0, 0, 2, 0},
  };
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (big ? " big-endian" : " little-endian"));
      Modifier m;
      // Non-zero values beforehand show that the read really writes a 0 where a form has no id or
      // spare field.
      m.mu16_Id = 77;
      m.mu8_SpareByte = 99;
      // The byte order doubles as the swap flag, which fits a little-endian host.
      ASSERT_TRUE(Parse(m, c.build(big), big, 40));
      EXPECT_EQ(m.mu32_Flags, c.flags);
      EXPECT_EQ(m.mu32_Kind, c.kind);
      EXPECT_EQ(m.mu16_Id, c.id);
      EXPECT_EQ(m.mu16_Version, c.version);
      EXPECT_EQ(m.mu16_Revision, c.revision);
      EXPECT_EQ(m.mu8_SpareByte, c.spare);
    }
}

TEST(ModifierHeader, TruncatedAndDamagedHeadersFailWithoutChangingTheModifier) {
  const std::vector<std::vector<uint8_t>> goods = {
      HeaderBytes(false).U32(0xC0DEC0DE).U16(3).U16(0).U32(0x101).U16(22).U16(5).U32(0).bytes,
      HeaderBytes(false).U32(0x1).U16(7).U16(0xFFFF).U16(3).U16(4).U16(1).U16(0).U32(0).bytes,
  };
  for (const auto& good : goods)
    for (size_t cut = 0; cut < good.size(); ++cut) {
      // A fresh modifier for each cut, so the checks below compare with the constructed state and
      // not with leftovers of an earlier read.
      Modifier m;
      std::vector<uint8_t> shorter(good.begin(), good.begin() + cut);
      // A short old header that stops after its third word is complete.
      const bool completeShortForm = good[0] != 0xDE && cut >= 8 && shorter[6] != 0xFF;
      if (completeShortForm) continue;
      EXPECT_FALSE(Parse(m, shorter, false)) << "cut at " << cut;
      EXPECT_EQ(m.mu32_Flags, Modifier::kInitialFlags);
      EXPECT_EQ(m.mu32_Kind, Modifier::kBaseKind);
    }
  // Seeded random damage: the parser never reads past the bytes and either
  // fails cleanly or yields a header with applied and rendered set.
  std::mt19937 rng(1234);
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = goods[round % 2];
    // Both good headers are 20 bytes, so the new length runs from 0 to 23: cut short, unchanged,
    // or padded with up to three copies of one random byte.
    bytes.resize(rng() % (bytes.size() + 4), uint8_t(rng()));
    // Overwrites up to three bytes. The empty check also keeps the modulo from dividing by zero.
    for (int flips = rng() % 4; flips > 0 && !bytes.empty(); --flips) bytes[rng() % bytes.size()] = uint8_t(rng());
    Modifier m;
    if (Parse(m, bytes, rng() & 1)) {
      EXPECT_EQ(m.mu32_Flags & 0xA, 0xAu);
    } else {
      EXPECT_EQ(m.mu32_Flags, Modifier::kInitialFlags);
      EXPECT_EQ(m.mu32_Kind, Modifier::kBaseKind);
    }
  }
}

// A resource file: the 32-byte header, then the payload.
std::vector<uint8_t> ResourceFile(const char* typeKey, uint32_t version, const std::vector<uint8_t>& payload,
                                  uint32_t declaredPayload) {
  // Seven 32-bit words and two 16-bit words make the 32 bytes. The declared payload size is passed
  // separately from the payload so that a case can make the two disagree.
  HeaderBytes file(false);
  file.U32(0).U32(declaredPayload).U32(0).U32(0).U32(0).U32(MakeTypeKey(typeKey)).U32(version).U16(0).U16(0);
  file.bytes.insert(file.bytes.end(), payload.begin(), payload.end());
  return file.bytes;
}

TEST(ModifierHeader, FileHeaderMustMatchTheKindsResourceType) {
  const std::vector<uint8_t> common = HeaderBytes(false).U32(0xC0DEC0DE).U16(1).U32(0x5).U16(3).U16(8).U32(0).bytes;
  const uint32_t visRow = ResourceTypeTable::Find(MakeTypeKey("VIS"));
  // Stops the test if the type has no row, before the row is used to ask for a version.
  ASSERT_LT(visRow, ResourceTypeTable::kRowCount);
  // Taken from the table instead of written as a number, so the matching and too new cases stay
  // right when the version changes.
  const uint32_t current = ResourceTypeTable::GetVersion(visRow);
  struct Case {
    const char* name;
    uint32_t kind;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  const uint32_t size = uint32_t(common.size());
  // Each failing case changes one thing from the matching one. The common header is 18 bytes, so
  // the case past the end declares 19.
  const Case cases[] = {
      {"matching", 3, ResourceFile("VIS", current, common, size), true},
      {"other type", 3, ResourceFile("LIG", 0, common, size), false},
      {"too new", 3, ResourceFile("VIS", current + 1, common, size), false},
      {"payload past the end", 3, ResourceFile("VIS", current, common, size + 1), false},
      {"empty", 3, ResourceFile("VIS", current, {}, 0), false},
      {"unknown kind", 500, ResourceFile("VIS", current, common, size), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestModifier m(c.kind);
    std::vector<uint8_t> bytes = c.bytes;
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    StreamReader reader(&stream, false);
    EXPECT_EQ(m.ReadHeader(reader), c.ok);
    if (c.ok) {
      // The revision comes from the version in the file header, while the id 8 comes from the
      // common header behind it.
      EXPECT_EQ(m.mu16_Revision, current);
      EXPECT_EQ(m.mu16_Id, 8u);
    }
  }
}

TEST(ModifierReinit, DefaultsOffNotifyALiveOwnerOnly) {
  Gao* owner = new Gao;
  owner->mu32_ControlFlags |= Gao::kCtrlApplied | Gao::kCtrlRendered;
  struct Case {
    uint32_t fileFlags;
    bool ownerLive;
    size_t applied, rendered;
  };
  // In the file flags 0x1 is the apply default and 0x4 the render default. A switch that is on
  // without its default gets turned off by Reinit, with one notification if the owner is live.
  const Case cases[] = {
      {0x0, true, 1, 1},   // both defaults off: both switched off
      {0x5, true, 0, 0},   // both on: nothing changes
      {0x1, true, 0, 1},   // render off only
      {0x0, false, 0, 0},  // owner not applied or rendered: no calls
  };
  for (const Case& c : cases) {
    TestModifier m(3);
    m.mp_Owner = owner;
    // Reading a header always turns both switches on, whatever the file says; this sets up that
    // state without a stream.
    m.mu32_Flags = c.fileFlags | Modifier::kApplied | Modifier::kRendered;  // as read
    const uint32_t saved = owner->mu32_ControlFlags;
    if (!c.ownerLive) owner->mu32_ControlFlags &= ~(Gao::kCtrlApplied | Gao::kCtrlRendered);
    // Never raised here; it is added only to show that Reinit empties the callback list.
    m.AddCallback(nullptr, 1);
    m.Reinit();
    // The owner is shared by all cases, so its flags are put back before the next one.
    owner->mu32_ControlFlags = saved;
    EXPECT_EQ(m.applied.size(), c.applied);
    EXPECT_EQ(m.rendered.size(), c.rendered);
    if (!m.applied.empty()) {
      EXPECT_EQ(m.applied[0], std::make_pair(false, 0u));
    }
    EXPECT_FALSE(m.HasCallbacks());
  }
  // A world modifier notifies without looking at any owner.
  TestModifier world(3);
  // Applied without the apply default, so Reinit must switch it off; no owner is assigned, yet the
  // notification still comes.
  world.mu32_Flags = Modifier::kWorldModifier | Modifier::kApplied;
  world.Reinit();
  EXPECT_EQ(world.applied.size(), 1u);
  delete owner;
}

int g_Calls = 0;
// Marks its own node while the raise is still walking the list, so the node must stay valid until
// that walk is over.
void CountAndRemoveSelf(ModifierCallback* node, void*) {
  ++g_Calls;
  Modifier::MarkCallbackForRemoval(node);
}
// The argument must point to an int, so a raise that reaches this callback has to pass a counter.
void Count(ModifierCallback*, void* argument) { ++*static_cast<int*>(argument); }

TEST(ModifierCallbacks, SelfRemovalTakesEffectAtTheNextRaise) {
  g_Calls = 0;
  Modifier m;
  m.AddCallback(CountAndRemoveSelf, 0x1FFFF);
  ModifierCallback* owned = m.AddCallback(Count, 0x2FFFF);
  // The block comes from the engine allocator because the node takes ownership of it through the
  // state bit set next.
  owned->m_Data[0] = reinterpret_cast<uintptr_t>(mem::GetAllocator()->Alloc(16));
  owned->mu8_State |= ModifierCallback::kOwnsData1;  // freed with the node
  m.RaiseCallbacks(0x1FFFF, nullptr);
  EXPECT_EQ(g_Calls, 1);
  ASSERT_NE(m.mp_Callbacks->mp_Next, nullptr);  // still linked after its own call
  // The second raise unlinks the marked node without calling it, so the count stays at 1 and the
  // other node becomes the head.
  m.RaiseCallbacks(0x1FFFF, nullptr);
  EXPECT_EQ(g_Calls, 1);
  EXPECT_EQ(m.mp_Callbacks, owned);
  EXPECT_EQ(owned->mp_Next, nullptr);
  int hits = 0;
  m.RaiseCallbacks(0x2FFFF, &hits);
  EXPECT_EQ(hits, 1);
  // Unlike marking, this takes the node out at once, with no further raise needed.
  m.RemoveCallback(owned);
  EXPECT_FALSE(m.HasCallbacks());
}

TEST(ModifierCallbacks, NodesCarryTheirDataAndOnlyListedNodesAreMarked) {
  Modifier m, other;
  void* block = mem::GetAllocator()->Alloc(24);
  // Ownership bits go one per data word, starting with kOwnsData1 for the first. The block is in
  // the second word, so its bit is shifted left by one.
  ModifierCallback* node = m.AddCallback(Count, 0x3FFFF, 1, reinterpret_cast<uintptr_t>(block), 3, 4,
                                         ModifierCallback::kOwnsData1 << 1);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_Data[0], 1u);
  EXPECT_EQ(node->m_Data[3], 4u);
  EXPECT_EQ(node->mu8_State, ModifierCallback::kOwnsData1 << 1);
  ModifierCallback* foreign = other.AddCallback(Count, 0x3FFFF);
  // Marking looks for the node in this modifier's own list. A node of another modifier gives false
  // and keeps its state, so it still fires below.
  EXPECT_FALSE(m.MarkCallbackDeleted(foreign));
  EXPECT_EQ(foreign->mu8_State, 0);
  EXPECT_TRUE(m.MarkCallbackDeleted(node));
  int hits = 0;
  m.RaiseCallbacks(0x3FFFF, &hits);  // frees the node and its block (the leak checker sees it)
  EXPECT_EQ(hits, 0);
  EXPECT_FALSE(m.HasCallbacks());
  other.RaiseCallbacks(0x3FFFF, &hits);
  EXPECT_EQ(hits, 1);
}

TEST(ModifierHeader, OldHeaderWithoutMarkerKeepsKindAndVersion) {
  Modifier m;
  // A header without the 0xFFFF word has no kind or version, so these two values must survive the
  // read. The id is reset to 0 all the same, and the revision is the 2 from the header, not the 40
  // passed in.
  m.mu32_Kind = 12;
  m.mu16_Version = 5;
  m.mu16_Id = 9;
  ASSERT_TRUE(Parse(m, HeaderBytes(false).U32(0x30).U16(2).U16(0).bytes, false, 40));
  EXPECT_EQ(m.mu32_Kind, 12u);
  EXPECT_EQ(m.mu16_Version, 5u);
  EXPECT_EQ(m.mu16_Id, 0u);
  EXPECT_EQ(m.mu16_Revision, 2u);
  EXPECT_EQ(m.mu32_Flags, 0x30u | Modifier::kApplied | Modifier::kRendered);
}

}  // namespace

namespace {

// A word from a script may name a modifier of any kind: only a modifier of
// the asked kind comes through, anything else (and null) gives null.
TEST(ModifierKindCheck, AsGivesTheModifierOnlyForItsOwnKind) {
  Modifier m;
  struct Case {
    uint32_t kind;
    bool group, network;
  };
  // The third case sets a bit above the low 16 and must still count as a group, so the upper half
  // of the kind takes no part in the comparison. Kind 9 is neither type.
  for (const Case& c : {Case{Modifier_GRP::kKind, true, false}, Case{Modifier_NET::kKind, false, true},
                        Case{Modifier_GRP::kKind | 0x10000, true, false}, Case{9, false, false}}) {
    m.mu32_Kind = c.kind;
    EXPECT_EQ(Modifier::As<Modifier_GRP>(&m) != nullptr, c.group) << c.kind;
    EXPECT_EQ(Modifier::As<Modifier_NET>(&m) != nullptr, c.network) << c.kind;
    if (c.group) {
      // The cast must lead back to the same object, not just to some non-null pointer.
      EXPECT_EQ(static_cast<Modifier*>(Modifier::As<Modifier_GRP>(&m)), &m);
    }
  }
  EXPECT_EQ(Modifier::As<Modifier_GRP>(nullptr), nullptr);
}

}  // namespace
