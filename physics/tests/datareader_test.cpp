/*
 * Tests how a MotionDataReader searches a binary blob of keyed chunks and how the object registry
 * builds linked objects from one. The tests write a blob with MotionBlobWriter, open a chunk with
 * FindChunk and then take fields from that chunk. Two things carry over between calls: the scan
 * position, which moves forward past a found chunk, and the error flag, which stays set. Objects
 * are numbered in the order of RegisterObject calls, so a reference to a later object waits as a
 * fix-up until ResolveFixUps or Close fills its slot.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "body_fixture.h"
#include "library_fixture.h"
#include "runtime/collidable.h"
#include "runtime/motiondatakeys.h"
#include "runtime/motiondatareader.h"
#include "runtime/objectregistry.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using testsupport::MotionBlobWriter;

// One search on a fresh reader. The window is the number of chunks that may be examined from the
// scan position: with a window of 3, the third of four chunks is in reach and the fourth is not.
// The required flag only makes an absent key an error; a short payload or damaged header is an
// error for optional chunks too.
struct FindCase {
  const char* name;
  std::function<void(MotionBlobWriter&)> blob;
  uint16_t key;
  uint32_t minimum;
  uint32_t window;
  bool required;
  bool found;
  bool error;
  uint8_t firstPayloadByte;  // checked when found and the payload is not empty
};

// A chunk starts with a tag word, 0xECD7 above the 16-bit key, and a size that counts the 8 header
// bytes. A size of 7 is therefore impossible, and a size of 64 runs past the 12 bytes written in
// that case.
TEST(MotionDataReaderTest, FindChunk) {
  const auto three = [](MotionBlobWriter& w) {
    w.Begin(0x10).U8(0xA1).End().Begin(0x11).U8(0xB1).End().Begin(0x12).U8(0xC1).End().Begin(0x13).U8(0xD1).End();
  };
  const FindCase cases[] = {
      {"first", three, 0x10, 1, 3, true, true, false, 0xA1},
      {"third of three", three, 0x12, 1, 3, true, true, false, 0xC1},
      {"fourth is outside the window", three, 0x13, 1, 3, true, false, true, 0},
      {"optional outside the window", three, 0x13, 1, 3, false, false, false, 0},
      {"window 1", three, 0x11, 1, 1, false, false, false, 0},
      {"window 0 required", three, 0x10, 0, 0, true, false, true, 0},
      {"window 0 optional", three, 0x10, 0, 0, false, false, false, 0},
      {"empty chunk meets minimum 0", [](MotionBlobWriter& w) { w.Empty(0x0E04); }, 0x0E04, 0, 3, true, true, false,
       0},
      {"empty chunk below minimum 1", [](MotionBlobWriter& w) { w.Empty(0x0E04); }, 0x0E04, 1, 3, true, false, true,
       0},
      {"short payload", [](MotionBlobWriter& w) { w.Begin(0x20).U32(1).End(); }, 0x20, 5, 3, false, false, true, 0},
      {"foreign prefix while scanning",
       [](MotionBlobWriter& w) { w.Raw(0xECD80020u, 8).Begin(0x21).U8(1).End(); }, 0x21, 0, 3, false, false, true, 0},
      {"size below 8", [](MotionBlobWriter& w) { w.Raw(0xECD70020u, 7).U32(0); }, 0x21, 0, 3, false, false, true, 0},
      {"size past the blob", [](MotionBlobWriter& w) { w.Raw(0xECD70020u, 64).U32(0); }, 0x20, 0, 3, false, false,
       true, 0},
      {"truncated header ends the search", [](MotionBlobWriter& w) { w.Empty(0x20).U32(0xECD70021u); }, 0x21, 0, 3,
       false, false, false, 0},
      {"empty blob", [](MotionBlobWriter&) {}, 0x20, 0, 3, true, false, true, 0},
  };
  for (const FindCase& c : cases) {
    MotionBlobWriter w;
    c.blob(w);
    // A copy of exactly the blob's size, so an overrun is caught by the
    // address sanitizer.
    std::vector<uint8_t> exact(w.Bytes());
    MotionDataReader reader(exact.data(), static_cast<uint32_t>(exact.size()));
    EXPECT_EQ(reader.FindChunk(c.key, c.minimum, c.window, c.required), c.found) << c.name;
    EXPECT_EQ(reader.HasError(), c.error) << c.name;
    // An empty chunk is found when the minimum is 0, but it has no first byte to compare.
    if (c.found && reader.RemainingInChunk() > 0) {
      EXPECT_EQ(reader.ReadU8(), c.firstPayloadByte) << c.name;
    }
  }
}

// Once 0x11 is found, the position stands behind it and 0x10 is out of reach. The optional search
// has to come before the required one, because the latter sets the lasting error flag.
TEST(MotionDataReaderTest, ScanPositionMovesPastTheFoundChunkOnly) {
  MotionBlobWriter w;
  w.Begin(0x10).U8(1).End().Begin(0x11).U8(2).End().Begin(0x12).U8(3).End();
  MotionDataReader reader(w.Data(), w.Size());
  // The chunks passed over by a search stay available to the next one...
  ASSERT_TRUE(reader.FindChunk(0x11, 1, 3, true));
  EXPECT_EQ(reader.ReadU8(), 2);
  ASSERT_TRUE(reader.FindChunk(0x12, 1, 3, true));
  EXPECT_EQ(reader.ReadU8(), 3);
  // ... but one before a found chunk can no longer be found.
  EXPECT_FALSE(reader.FindChunk(0x10, 1, 3, false));
  EXPECT_FALSE(reader.HasError());
  // The error flag stays set once set.
  EXPECT_FALSE(reader.FindChunk(0x10, 1, 3, true));
  EXPECT_TRUE(reader.HasError());
  reader.SetError();
  EXPECT_TRUE(reader.HasError());
}

// The payload is 2 + 4 + 1 = 7 bytes, the minimum asked for. After ReadBool nothing is left, so
// the next read gives 0 and sets the error flag. The neighbouring chunk holds 0xFFFFFFFF, which
// could not be mistaken for that 0.
TEST(MotionDataReaderTest, FieldReadsStopAtTheEndOfTheChunk) {
  MotionBlobWriter w;
  w.Begin(0x10).U16(0xBEEF).F32(1.5f).U8(1).End().Begin(0x11).U32(0xFFFFFFFFu).End();
  MotionDataReader reader(w.Data(), w.Size());
  ASSERT_TRUE(reader.FindChunk(0x10, 7, 1, true));
  EXPECT_EQ(reader.ReadU16(), 0xBEEF);
  EXPECT_EQ(reader.ReadF32(), 1.5f);
  EXPECT_EQ(reader.RemainingInChunk(), 1u);
  EXPECT_TRUE(reader.ReadBool());
  EXPECT_FALSE(reader.HasError());
  // The next chunk's bytes are not this chunk's fields.
  EXPECT_EQ(reader.ReadU32(), 0u);
  EXPECT_TRUE(reader.HasError());
}

// A string is accepted only when its first zero byte is the last byte of the payload, so a lone
// zero is a valid empty string. A malformed string sets the error flag even though the search is
// optional, because the chunk is there.
TEST(MotionDataReaderTest, FindStringChunk) {
  struct Case {
    const char* name;
    std::function<void(MotionBlobWriter&)> blob;
    bool found;
  };
  const Case cases[] = {
      {"exact", [](MotionBlobWriter& w) { w.Begin(0x1103).String("cloth").End(); }, true},
      {"one byte more", [](MotionBlobWriter& w) { w.Begin(0x1103).String("cloth").U8(0).End(); }, false},
      {"no terminator", [](MotionBlobWriter& w) { w.Begin(0x1103).Bytes("cloth", 5).End(); }, false},
      {"empty payload", [](MotionBlobWriter& w) { w.Empty(0x1103); }, false},
      {"empty string", [](MotionBlobWriter& w) { w.Begin(0x1103).U8(0).End(); }, true},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w;
    c.blob(w);
    std::vector<uint8_t> exact(w.Bytes());
    MotionDataReader reader(exact.data(), static_cast<uint32_t>(exact.size()));
    EXPECT_EQ(reader.FindStringChunk(0x1103, 3, false), c.found) << c.name;
    EXPECT_EQ(reader.HasError(), !c.found) << c.name;
    if (c.found && std::string(c.name) == "exact") {
      EXPECT_STREQ(reader.Cursor(), "cloth");
    }
  }
}

struct Item {
  int id;
};

using ReferenceTest = LibraryTest;

// A reference takes 8 bytes, a tag word with the type and then an index, so six of them fill the
// 48 bytes asked for. Refused and unresolved references show only in the return values; the error
// flag stays clear, and the caller decides whether they are fatal.
TEST_F(ReferenceTest, PlainReferences) {
  Item a{1}, b{2};
  MotionBlobWriter w;
  w.Begin(0x10)
      .Ref(kTypeBody, 0)                  // known
      .Ref(kTypeBody, 0xFFFFEEEEu)        // null
      .Ref(kTypeShape, 0)                 // known index, other type
      .U32(0x12340000u | kTypeBody).U32(0)  // wrong prefix
      .Ref(kTypeBody, 1)                  // forward
      .Ref(kTypeShape, 1)                 // forward, resolves to another type
      .End();
  MotionDataReader reader(w.Data(), w.Size());
  reader.RegisterObject(&a, kTypeBody);
  ASSERT_TRUE(reader.FindChunk(0x10, 48, 1, true));
  Item* slots[6];
  // The marker 0x1 is compared but never dereferenced; it tells an untouched slot from one set to
  // null.
  for (Item*& s : slots) s = reinterpret_cast<Item*>(0x1);
  EXPECT_TRUE(reader.ReadObjectRef(&slots[0], kTypeBody));
  EXPECT_EQ(slots[0], &a);
  EXPECT_TRUE(reader.ReadObjectRef(&slots[1], kTypeBody));
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_FALSE(reader.ReadObjectRef(&slots[2], kTypeShape));
  EXPECT_EQ(slots[2], reinterpret_cast<Item*>(0x1)) << "a refused reference leaves the slot alone";
  // A wrong prefix ends the read after the tag word, so the index must be skipped by hand before
  // the next reference. The type mismatch above consumed both words and needs no such skip.
  EXPECT_FALSE(reader.ReadObjectRef(&slots[3], kTypeBody));
  reader.ReadU32();  // the refused reference's index
  EXPECT_TRUE(reader.ReadObjectRef(&slots[4], kTypeBody));
  EXPECT_TRUE(reader.ReadObjectRef(&slots[5], kTypeShape));
  EXPECT_EQ(reader.FixUpCount(), 2u);
  // This makes b object 1, a body. Slot 4 wants a body and is filled; slot 5 wants a shape at the
  // same index and fails. Fix-ups write into the slots at this late point, so the slots must not
  // move after they are read.
  reader.RegisterObject(&b, kTypeBody);
  EXPECT_FALSE(reader.ResolveFixUps());
  EXPECT_EQ(slots[4], &b);
  EXPECT_EQ(slots[5], nullptr);
  EXPECT_EQ(reader.FixUpCount(), 1u) << "the unresolved reference is kept";
  EXPECT_FALSE(reader.HasError());
}

struct Shared final : MotionObject {};

// The count is taken when the pointer is stored, not when the reference is read: material goes to
// 1 at once, while later stays at 0 until Close resolves its fix-up. Close also drops whatever it
// cannot resolve.
TEST_F(ReferenceTest, AddRefReferencesCountWhenResolved) {
  auto* material = new Shared();
  auto* later = new Shared();
  MotionBlobWriter w;
  w.Begin(0x10).Ref(kTypeMaterial, 0).Ref(kTypeMaterial, 1).Ref(kTypeMaterial, 0xFFFFEEEEu).End();
  Shared* slots[3] = {};
  {
    MotionDataReader reader(w.Data(), w.Size());
    reader.RegisterObject(material, kTypeMaterial);
    ASSERT_TRUE(reader.FindChunk(0x10, 24, 1, true));
    EXPECT_TRUE(reader.ReadObjectRefAddRef(&slots[0], kTypeMaterial));
    EXPECT_EQ(slots[0], material);
    EXPECT_EQ(material->ReferenceCount(), 1);
    EXPECT_TRUE(reader.ReadObjectRefAddRef(&slots[1], kTypeMaterial));
    EXPECT_TRUE(reader.ReadObjectRefAddRef(&slots[2], kTypeMaterial));  // no null index: queued
    EXPECT_EQ(later->ReferenceCount(), 0);
    reader.RegisterObject(later, kTypeMaterial);
    // Closing resolves what it can; the "null" reference stays unresolved.
    reader.Close();
    EXPECT_EQ(reader.FixUpCount(), 0u);
  }
  EXPECT_EQ(slots[1], later);
  EXPECT_EQ(later->ReferenceCount(), 1);
  EXPECT_EQ(slots[2], nullptr);
  material->ForceRelease();
  later->ForceRelease();
}

// The chunk has room for the tag word only. A read past the end yields 0, which is also a valid
// index, so the error has to be noticed before the reference is queued as one to object 0.
TEST_F(ReferenceTest, ReferenceCutOffByTheChunkEndIsRefused) {
  MotionBlobWriter w;
  w.Begin(0x10).U32(0x73CB0000u | kTypeBody).End().Begin(0x11).U32(0).End();
  std::vector<uint8_t> exact(w.Bytes());
  MotionDataReader reader(exact.data(), static_cast<uint32_t>(exact.size()));
  ASSERT_TRUE(reader.FindChunk(0x10, 4, 1, true));
  void* slot = nullptr;
  EXPECT_FALSE(reader.ReadObjectRef(&slot, kTypeBody));
  EXPECT_TRUE(reader.HasError());
  EXPECT_EQ(reader.FixUpCount(), 0u);
}

// Test kinds read through the registry: bodies that point at each other
// (backward and forward) and at a shared material read after them.
struct TestMaterial final : MotionObject {
  // ReadHeader has to run before the search for 0x7101, because the host chunks lie in front of it
  // and a search cannot go back past a found chunk.
  void Read(MotionDataReader& reader) override {
    reader.RegisterObject(this, kTypeMaterial);
    ReadHeader(reader);
    if (reader.FindChunk(0x7101, 4, 3, true)) friction = reader.ReadF32();
  }
  float friction = 0;
};

struct ReadBody final : physics_test::PlainCollidable {
  explicit ReadBody(uint16_t k) : kind(k) {}
  bool IsKind(uint32_t k) const override { return k == kind; }
  // The minimum of 20 covers the value (4) and two references (8 each); a payload of 24 also holds
  // the flags. Registering first gives the body its index even when the chunk is missing, so the
  // objects after it keep theirs.
  void Read(MotionDataReader& reader) override {
    reader.RegisterObject(this, kTypeBody);
    if (!reader.FindChunk(0x7001, 20, 3, true)) return;
    value = reader.ReadU32();
    if (!reader.ReadObjectRef(&other, kTypeBody)) reader.SetError();
    if (!reader.ReadObjectRefAddRef(&material, kTypeMaterial)) reader.SetError();
    // A newer trailing field, read only when the chunk holds it.
    if (reader.RemainingInChunk() >= 4) flags = reader.ReadU32();
  }
  uint16_t kind;
  uint32_t value = 0;
  uint32_t flags = 0xFFFF;
  ReadBody* other = nullptr;
  TestMaterial* material = nullptr;
};

struct TestFactory final : BodyFactory {
  explicit TestFactory(uint16_t k) : kind(k) {}
  // Null tells the registry to ask the next factory, and the counter shows how far a request went.
  Collidable* Create(uint16_t k) override {
    ++asked;
    return k == kind ? new ReadBody(k) : nullptr;
  }
  uint16_t kind;
  int asked = 0;
};

using RegistryReadTest = LibraryTest;

// The newest factory is asked first. Objects have to be read in blob order to get the indices 0, 1
// and 2 that the references use. Only body 1's reference to body 0 points backward and is set at
// once; the other three wait as fix-ups.
TEST_F(RegistryReadTest, BodiesAndSharedObjectsWithReferencesResolved) {
  auto* second = new TestFactory(0x77);
  auto* head = new TestFactory(0x78);
  g_objectRegistry->AddFactory(second);
  g_objectRegistry->AddFactory(head);
  ASSERT_EQ(g_objectRegistry->FactoryHead(), head);

  MotionBlobWriter w;
  // Body 0 (object 0) refers forward to body 1 (object 1) and both to the
  // material (object 2) read after them.
  w.Begin(kChunkBodyKind).U16(0x77).U16(0).End();
  w.Begin(0x7001).U32(10).Ref(kTypeBody, 1).Ref(kTypeMaterial, 2).End();
  w.Begin(kChunkBodyKind).U16(0x78).U16(0).End();
  w.Begin(0x7001).U32(20).Ref(kTypeBody, 0).Ref(kTypeMaterial, 2).U32(5).End();
  w.Begin(0x0301).U64(0xCAFE).End();
  w.Begin(0x0501).U32(1).End();
  w.Begin(0x7101).F32(0.5f).End();

  MotionDataReader reader(w.Data(), w.Size());
  auto* b0 = static_cast<ReadBody*>(g_objectRegistry->CreateBody(reader));
  ASSERT_NE(b0, nullptr);
  EXPECT_EQ(head->asked, 1);
  EXPECT_EQ(second->asked, 1);  // asked after the head declined
  auto* b1 = static_cast<ReadBody*>(g_objectRegistry->CreateBody(reader));
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->kind, 0x78);
  EXPECT_EQ(second->asked, 1);
  auto* material = new TestMaterial();
  material->Read(reader);
  EXPECT_FALSE(reader.HasError());
  EXPECT_EQ(b0->other, nullptr) << "forward references wait for the fix-ups";
  ASSERT_TRUE(reader.ResolveFixUps());
  reader.Close();

  EXPECT_EQ(b0->value, 10u);
  EXPECT_EQ(b1->value, 20u);
  EXPECT_EQ(b0->other, b1);
  EXPECT_EQ(b1->other, b0);
  EXPECT_EQ(b0->material, material);
  EXPECT_EQ(b1->material, material);
  EXPECT_EQ(b0->flags, 0xFFFFu) << "absent trailing field keeps its default";
  EXPECT_EQ(b1->flags, 5u);
  EXPECT_EQ(material->friction, 0.5f);
  EXPECT_EQ(material->m_hostUserData, 0xCAFEu);
  EXPECT_EQ(material->HostUserCount(), 1);
  EXPECT_EQ(material->ReferenceCount(), 3);  // the host's and one per body

  // ReadBody has no destructor that gives back its material reference, so the material is ended
  // with ForceRelease. The factories leave the registry's list before they are deleted.
  delete b0;
  delete b1;
  material->ForceRelease();
  g_objectRegistry->RemoveFactory(head);
  g_objectRegistry->RemoveFactory(second);
  delete head;
  delete second;
}

// An unknown kind is well-formed data and gives null without an error, while a missing or short
// kind chunk sets the flag. The short case uses 0x77, which the installed factory does make, so
// only the absent second U16 can cause the refusal.
TEST_F(RegistryReadTest, UnknownKindsAndMissingChunksGiveNull) {
  auto* factory = new TestFactory(0x77);
  g_objectRegistry->AddFactory(factory);
  struct Case {
    const char* name;
    std::function<void(MotionBlobWriter&)> blob;
    std::function<bool(MotionDataReader&)> create;  // true when an object came out
    bool error;
  };
  const auto body = [](MotionDataReader& r) {
    Collidable* c = g_objectRegistry->CreateBody(r);
    delete c;
    return c != nullptr;
  };
  const auto shape = [](MotionDataReader& r) { return g_objectRegistry->CreateShape(r) != nullptr; };
  const auto joint = [](MotionDataReader& r) { return g_objectRegistry->CreateJointTemplate(r) != nullptr; };
  const Case cases[] = {
      {"unknown body kind", [](MotionBlobWriter& w) { w.Begin(kChunkBodyKind).U16(0x99).U16(0).End(); }, body, false},
      {"body kind chunk too short", [](MotionBlobWriter& w) { w.Begin(kChunkBodyKind).U16(0x77).End(); }, body, true},
      {"no body kind chunk", [](MotionBlobWriter& w) { w.Empty(0x10).Empty(0x11).Empty(0x12).Empty(0x0C01); }, body,
       true},
      {"shape class 1", [](MotionBlobWriter& w) { w.Begin(kChunkShapeKind).U16(1).End(); }, shape, false},
      {"shape class 8", [](MotionBlobWriter& w) { w.Begin(kChunkShapeKind).U16(8).End(); }, shape, false},
      {"no shape chunk", [](MotionBlobWriter& w) { w.Empty(0x10); }, shape, true},
      {"joint kind 0", [](MotionBlobWriter& w) { w.Begin(kChunkJointKind).U16(0).End(); }, joint, false},
      {"joint kind 6", [](MotionBlobWriter& w) { w.Begin(kChunkJointKind).U16(6).End(); }, joint, false},
      {"no joint chunk", [](MotionBlobWriter&) {}, joint, true},
  };
  for (const Case& c : cases) {
    MotionBlobWriter w;
    c.blob(w);
    std::vector<uint8_t> exact(w.Bytes());
    MotionDataReader reader(exact.data(), static_cast<uint32_t>(exact.size()));
    EXPECT_FALSE(c.create(reader)) << c.name;
    EXPECT_EQ(reader.HasError(), c.error) << c.name;
  }
  g_objectRegistry->RemoveFactory(factory);
  delete factory;
}

// These are globals because the maker below captures nothing. The item only lends its address as a
// Shape pointer to compare.
Item g_shapeItem{7};
int g_shapeReads = 0;

// CreateShape reads the kind chunk and passes the same reader on, so the maker's search for 0x1202
// starts right behind it.
TEST_F(RegistryReadTest, ShapeAndJointMakersAreInstalledPerKnownId) {
  EXPECT_FALSE(g_objectRegistry->SetShapeMaker(1, nullptr));
  EXPECT_FALSE(g_objectRegistry->SetShapeMaker(8, nullptr));
  EXPECT_FALSE(g_objectRegistry->SetJointTemplateMaker(0, nullptr));
  EXPECT_FALSE(g_objectRegistry->SetJointTemplateMaker(6, nullptr));
  g_shapeReads = 0;
  ASSERT_TRUE(g_objectRegistry->SetShapeMaker(3, [](MotionDataReader& reader) {
    ++g_shapeReads;
    g_shapeItem.id = static_cast<int>(reader.FindChunk(0x1202, 4, 3, true) ? reader.ReadU32() : 0);
    return reinterpret_cast<Shape*>(&g_shapeItem);
  }));
  MotionBlobWriter w;
  w.Begin(kChunkShapeKind).U16(3).End().Begin(0x1202).U32(42).End();
  MotionDataReader reader(w.Data(), w.Size());
  EXPECT_EQ(g_objectRegistry->CreateShape(reader), reinterpret_cast<Shape*>(&g_shapeItem));
  EXPECT_EQ(g_shapeReads, 1);
  EXPECT_EQ(g_shapeItem.id, 42);
  EXPECT_FALSE(reader.HasError());
}

// FindChunk with a key alone takes its limits from the rule table. The blob does contain 0x1401,
// so the failure at the end comes from the missing rule, not from a missing chunk.
TEST(MotionChunkRuleTest, FixedRulesOfTheRuntimeKeys) {
  const MotionChunkRule* scene = FindChunkRule(kChunkSceneHeader);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->minimumPayload, 36u);
  EXPECT_TRUE(scene->required);
  const MotionChunkRule* count = FindChunkRule(kChunkHostCount);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->window, 1u);
  EXPECT_FALSE(count->required);
  EXPECT_EQ(FindChunkRule(0x1401), nullptr);
  // A key without a fixed rule cannot be looked for by key alone.
  MotionBlobWriter w;
  w.Empty(0x1401);
  MotionDataReader reader(w.Data(), w.Size());
  EXPECT_FALSE(reader.FindChunk(0x1401));
  EXPECT_TRUE(reader.HasError());
}

}  // namespace
