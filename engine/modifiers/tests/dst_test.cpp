/*
 * Checks the data stock modifier, whose Stock holds five slots each of ints, floats, vectors,
 * object words and modifier words. One sample spec feeds the payload and file writers, and
 * ExpectDstSlots compares what comes back with the same spec, so reading and loading share one set
 * of expected values. The remaining tests start from a Modifier_DST in memory: they copy it, swap
 * and resolve its object words, and drive its script functions through the argument stack. Stack
 * order matters there, since arguments are pushed before a call and results popped after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/dstlibrary.h"
#include "modifiers/modifier_dst.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"

namespace {

// Each slot gets its own values, so a slot read from the wrong place shows up: slot 2 holds 102,
// 3.5, key 0x7002 and the vector (20, 21, 22). All the floats are exact in binary, which lets the
// checks compare with equality.
modtest::DstSpec DstSample() {
  modtest::DstSpec s;
  for (int i = 0; i < 5; ++i) {
    s.m_Int[i] = 100 + i;
    s.m_Float[i] = 1.5f + float(i);
    s.m_ObjectKey[i] = 0x7000u + uint32_t(i);
    for (int c = 0; c < 3; ++c) s.m_Vector[i][c] = float(10 * i + c);
  }
  return s;
}

// Slots 0 .. filled-1 hold the sample's values, the others zero.
void ExpectDstSlots(const Stock& stock, int filled) {
  const modtest::DstSpec s = DstSample();
  for (int i = 0; i < 5; ++i) {
    const bool kept = i < filled;
    EXPECT_EQ(stock.mai32_Int[i], kept ? s.m_Int[i] : 0) << i;
    EXPECT_EQ(stock.maf_Float[i], kept ? s.m_Float[i] : 0.0f) << i;
    EXPECT_EQ(stock.maw_Object[i], kept ? s.m_ObjectKey[i] : 0u) << i;
    // Expected to be zero even in filled slots, because the payload carries no modifier words.
    EXPECT_EQ(stock.maw_Modifier[i], 0u) << i;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(stock.maf_Vector[i][c], kept ? s.m_Vector[i][c] : 0.0f) << i;
  }
}

TEST(DataStock, BothVersionsReadTheirSlotsInEitherByteOrderAndNothingMore) {
  struct Case {
    uint16_t version;
    bool bigEndian;
    uint32_t bytes;
    int filled;
  };
  // A stored slot takes 24 bytes: int 4, float 4, object key 4 and vector 12. Three slots make 72
  // bytes for version 0, and five make 120 for version 1.
  for (const Case& c : {Case{0, false, 72, 3}, Case{0, true, 72, 3}, Case{1, false, 120, 5}, Case{1, true, 120, 5}}) {
    std::vector<uint8_t> bytes = modtest::WriteDstPayload(DstSample(), c.version, c.bigEndian);
    ASSERT_EQ(bytes.size(), c.bytes);
    bytes.push_back(0xAB);  // whatever follows is not the payload's
    MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
    StreamReader reader(&stream, c.bigEndian);
    Modifier_DST dst;
    // The bare payload has no header in front of it, so the version that selects the slot count is
    // set by hand before reading.
    dst.mu16_Version = c.version;
    ASSERT_TRUE(dst.ReadFields(reader)) << c.version << c.bigEndian;
    EXPECT_EQ(stream.Tell(), c.bytes);
    ExpectDstSlots(dst.mt_Stock, c.filled);
  }
}

// Each test gets a fresh fixture, so files added by one test are not there for the other.
class DataStockFiles : public ::testing::Test {
 protected:
  modtest::KindLoading loading;
};

TEST_F(DataStockFiles, AStoredStockLoadsThroughTheKindRegistry) {
  loading.files.Add(0xD5001, modtest::WriteDstFile(DstSample(), 0));
  loading.files.Add(0xD5002, modtest::WriteDstFile(DstSample(), 1));
  // Only the address of this int is used, to see that the owner passed to Load ends up in
  // mp_Owner.
  int owner = 0;
  Modifier* v0 = loading.Load(Modifier_DST::kKind, 0xD5001, &owner);
  Modifier* v1 = loading.Load(Modifier_DST::kKind, 0xD5002);
  ASSERT_NE(Modifier::As<Modifier_DST>(v0), nullptr);
  ASSERT_NE(Modifier::As<Modifier_DST>(v1), nullptr);
  EXPECT_EQ(v0->mp_Owner, &owner);
  ExpectDstSlots(Modifier::As<Modifier_DST>(v0)->mt_Stock, 3);
  ExpectDstSlots(Modifier::As<Modifier_DST>(v1)->mt_Stock, 5);
  v0->Unregister(true);
  v1->Unregister(true);
}

// Cut at every length (the file, and the payload behind a sound header)
// and scrambled byte by byte: refused or read within the bytes given.
TEST_F(DataStockFiles, DamagedFilesAreRefusedWithNothingKept) {
  const std::vector<uint8_t> whole = modtest::WriteDstFile(DstSample(), 1);
  // Incremented before each Add, so every damaged file has a key of its own and no earlier file
  // answers for it.
  big::Key key = 0xD6000;
  for (size_t n = 0; n < whole.size(); ++n) {
    loading.files.Add(++key, std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)));
    EXPECT_EQ(loading.Load(Modifier_DST::kKind, key), nullptr) << n;
  }
  const std::vector<uint8_t> payload = modtest::WriteDstPayload(DstSample(), 1);
  for (size_t n = 0; n < payload.size(); ++n) {
    loading.files.Add(++key,
                      modtest::WriteKindFile("DST", 1, 1, std::vector<uint8_t>(payload.begin(), payload.begin() + long(n))));
    EXPECT_EQ(loading.Load(Modifier_DST::kKind, key), nullptr) << n;
  }
  // A version-1 header over a version-0 payload is short as well.
  loading.files.Add(++key, modtest::WriteKindFile("DST", 1, 1, modtest::WriteDstPayload(DstSample(), 0)));
  // The header promises five slots, 120 bytes, but only 72 follow.
  EXPECT_EQ(loading.Load(Modifier_DST::kKind, key), nullptr);
  for (size_t at = 0; at < whole.size(); ++at) {
    std::vector<uint8_t> scrambled = whole;
    scrambled[at] ^= 0xA5;
    loading.files.Add(++key, scrambled);
    // Both outcomes are accepted: a changed value byte can still give a loadable stock, while
    // other changes may be refused. Whatever does load must be of the right kind and is
    // unregistered here.
    if (Modifier* m = loading.Load(Modifier_DST::kKind, key)) {
      EXPECT_EQ(m->GetKindWord(), Modifier_DST::kKind);
      m->Unregister(true);
    }
  }
}

TEST(DataStock, CopiesReplacementsAndResolvingTouchOnlyWhatTheyShould) {
  // Raw blocks stand in for objects; no Gao is constructed in them, so they serve only as distinct
  // addresses to turn into words.
  Gao* a = static_cast<Gao*>(modtest::AllocInWindow(16));
  Gao* b = static_cast<Gao*>(modtest::AllocInWindow(16));
  Gao* c = static_cast<Gao*>(modtest::AllocInWindow(16));
  const script::Word wa = script::ToWord(a), wb = script::ToWord(b), wc = script::ToWord(c);
  Modifier_DST source;
  // Object a sits in slots 0 and 3, so replacing it must reach every occurrence, while c in slot 1
  // and the empty slots stay as they are.
  source.mt_Stock.maw_Object[0] = wa;
  source.mt_Stock.maw_Object[1] = wc;
  source.mt_Stock.maw_Object[3] = wa;
  source.mt_Stock.maw_Modifier[2] = 0x12345;
  source.mt_Stock.mai32_Int[4] = -7;
  source.mu16_Id = 9;

  Modifier* copy = source.Duplicate(nullptr, 0, nullptr);
  ASSERT_NE(Modifier::As<Modifier_DST>(copy), nullptr);
  EXPECT_EQ(std::memcmp(&Modifier::As<Modifier_DST>(copy)->mt_Stock, &source.mt_Stock, sizeof(Stock)), 0);
  EXPECT_EQ(copy->mu16_Id, 9);
  copy->Unregister(true);

  source.ReplaceObject(a, b);
  EXPECT_EQ(source.mt_Stock.maw_Object[0], wb);
  EXPECT_EQ(source.mt_Stock.maw_Object[1], wc);
  EXPECT_EQ(source.mt_Stock.maw_Object[2], 0u);
  EXPECT_EQ(source.mt_Stock.maw_Object[3], wb);
  EXPECT_EQ(source.mt_Stock.maw_Object[4], 0u);

  // Stored keys become the loaded objects; unknown keys empty slots.
  modtest::KeyedObjects preloader;
  preloader.m_Objects[0x7000] = a;
  preloader.m_Objects[0x7002] = c;
  Modifier_DST loaded;
  // The object words hold stored keys until ResolveReferences overwrites them in place. Of 0x7000
  // to 0x7004 only 0x7000 and 0x7002 are known, so slots 1, 3 and 4 become 0.
  for (uint32_t i = 0; i < 5; ++i) loaded.mt_Stock.maw_Object[i] = 0x7000 + i;
  loaded.ResolveReferences();
  const script::Word expected[5] = {wa, 0, wc, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(loaded.mt_Stock.maw_Object[i], expected[i]) << i;
  for (Gao* g : {a, b, c}) modtest::FreeInWindow(g);
}

TEST(DataStockLibrary, ScriptsReadAndWriteEverySlotThroughTheRegisteredFunctions) {
  Modifier_DST prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_DST::kKind;
  uint32_t count = 0;
  const dstlib::FunctionEntry* entries = dstlib::GetFunctions(&count);
  ASSERT_EQ(count, dstlib::kFunctionCount);
  // Spot checks of the numbering: GetInt4 is 113, SetObj5 is 34.
  const struct {
    // Setters are numbered 10 + 5 * type + slot, with types in the order int, float, vector,
    // modifier, object and slots from 0; getters add 100. SetMdf5 is 10 + 15 + 4 = 29.
    uint32_t number;
    const char* name;
  } named[] = {{1, "DST_GetStock"}, {2, "DST_SetStock"}, {13, "DST_SetInt4"}, {20, "DST_SetVec1"},
               {29, "DST_SetMdf5"}, {34, "DST_SetObj5"}, {113, "DST_GetInt4"}, {134, "DST_GetObj5"}};
  for (const auto& n : named) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(n.number, kKind)));
    // The id is checked first, so the name is compared only on the record asked for.
    ASSERT_EQ(r->mu32_Id, AIFunctionId(n.number, kKind)) << n.name;
    EXPECT_STREQ(r->mpsz_Name, n.name);
  }
  for (uint32_t i = 0; i < count; ++i) EXPECT_TRUE((entries[i].mu32_Number >= 1 && entries[i].mu32_Number <= 2) ||
                                                   (entries[i].mu32_Number >= 10 && entries[i].mu32_Number <= 34) ||
                                                   (entries[i].mu32_Number >= 110 && entries[i].mu32_Number <= 134));

  auto* a = modtest::NewInWindow<Modifier_DST>();
  auto* b = modtest::NewInWindow<Modifier_DST>();
  for (int slot = 0; slot < 5; ++slot) {
    const uint32_t k = uint32_t(slot);
    C::Push(int32_t(40 + slot));
    ASSERT_TRUE(C::Run(10 + k, kKind, a));
    C::Push(0.25f * float(slot + 1));
    ASSERT_TRUE(C::Run(15 + k, kKind, a));
    C::Push(mth::Vector3(float(slot), 2.0f, -3.0f));
    ASSERT_TRUE(C::Run(20 + k, kKind, a));
    C::Push(script::ToWord(b));  // a plain modifier argument
    ASSERT_TRUE(C::Run(25 + k, kKind, a));
    C::Push(script::Word(0x30000 + k));  // object words are stored as given
    ASSERT_TRUE(C::Run(30 + k, kKind, a));
  }
  // The loop pushed 25 arguments; depth 0 means the setters left none behind.
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  // Reading starts only after all the writes, so a setter that spilled into another slot would be
  // noticed.
  for (int slot = 0; slot < 5; ++slot) {
    const uint32_t k = uint32_t(slot);
    ASSERT_TRUE(C::Run(110 + k, kKind, a));
    EXPECT_EQ(C::Pop<int32_t>(), 40 + slot);
    ASSERT_TRUE(C::Run(115 + k, kKind, a));
    EXPECT_EQ(C::Pop<float>(), 0.25f * float(slot + 1));
    ASSERT_TRUE(C::Run(120 + k, kKind, a));
    const mth::Vector3 v = C::Pop<mth::Vector3>();
    EXPECT_EQ(v.x, float(slot));
    EXPECT_EQ(v.z, -3.0f);
    ASSERT_TRUE(C::Run(125 + k, kKind, a));
    EXPECT_EQ(C::Pop<script::Word>(), script::ToWord(b));
    ASSERT_TRUE(C::Run(130 + k, kKind, a));
    EXPECT_EQ(C::Pop<script::Word>(), 0x30000 + k);
  }
  EXPECT_EQ(a->mt_Stock.mai32_Int[3], 43);  // GetInt4 is the fourth slot, not a count

  // The whole stock travels to another data stock unchanged.
  ASSERT_TRUE(C::Run(1, kKind, a));
  // The stock travels over the stack by value. The modifier words in a name b, so afterwards b
  // holds words that refer to itself.
  const Stock taken = C::Pop<Stock>();
  C::Push(taken);
  ASSERT_TRUE(C::Run(2, kKind, b));
  EXPECT_EQ(std::memcmp(&a->mt_Stock, &b->mt_Stock, sizeof(Stock)), 0);

  // A modifier of another kind reads as zeros and takes no writes.
  auto* plain = modtest::NewInWindow<Modifier>();
  C::Push(int32_t(5));
  // The call still succeeds on the wrong kind, so a script carries on; the getter that follows
  // yields 0 and not the 5 just pushed.
  ASSERT_TRUE(C::Run(10, kKind, plain));
  ASSERT_TRUE(C::Run(110, kKind, plain));
  EXPECT_EQ(C::Pop<int32_t>(), 0);
  ASSERT_TRUE(C::Run(1, kKind, plain));
  // Popping this result also empties the stack, which the last call relies on to find no argument.
  const Stock none = C::Pop<Stock>();
  EXPECT_EQ(none.mai32_Int[0], 0);
  // A setter called without its argument stops the code.
  EXPECT_FALSE(C::Run(10, kKind, a));
  modtest::DeleteInWindow(plain);
  modtest::DeleteInWindow(a);
  modtest::DeleteInWindow(b);
}

}  // namespace
