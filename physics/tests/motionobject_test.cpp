/*
 * Checks the reference counting that library objects share, and how stored data sets it. An object
 * keeps a total count and, within it, the number held by the host, so the library's own share is
 * the difference. Tests take and drop both kinds, then read headers built with the blob writer and
 * compare the counts.
 */
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "runtime/motiondatareader.h"
#include "runtime/motionobject.h"
#include "testsupport/physics/motionblobwriter.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;
using testsupport::MotionBlobWriter;

// Shared by the tests of this file, so a test that checks it sets it to zero first.
int g_destructions = 0;

struct Counted final : MotionObject {
  ~Counted() override { ++g_destructions; }
};

using MotionObjectTest = LibraryTest;

TEST_F(MotionObjectTest, HostAndLibraryReferences) {
  g_destructions = 0;
  auto* o = new Counted();
  EXPECT_EQ(o->ReferenceCount(), 0);
  EXPECT_EQ(o->m_registryIndex, -1);
  // Adding a reference returns the count before the call, here 0 and then 1.
  EXPECT_EQ(MotionObjectAddRef(o), 0);
  EXPECT_EQ(MotionObjectAddRef(o), 1);
  EXPECT_EQ(o->HostUserCount(), 2);
  EXPECT_EQ(o->AddRef(), 2);
  EXPECT_EQ(o->ReferenceCount(), 3);
  EXPECT_EQ(MotionObjectGetHostCount(o), 2);
  // Three in total less two of the host leaves one.
  EXPECT_EQ(MotionObjectGetInternalCount(o), 1) << "the library's own reference";
  EXPECT_EQ(MotionObjectSetUserData(o, 0x123456789ABCull), o);
  EXPECT_EQ(o->m_hostUserData, 0x123456789ABCull);
  // A host release lowers both the host count and the total, here to 1 and 2. The plain Release
  // below leaves the host count alone and returns what remains.
  MotionObjectRelease(o);
  EXPECT_EQ(o->HostUserCount(), 1);
  EXPECT_EQ(o->Release(), 1);
  EXPECT_EQ(MotionObjectGetHostCount(o), 1);
  EXPECT_EQ(MotionObjectGetInternalCount(o), 0);
  EXPECT_EQ(g_destructions, 0);
  MotionObjectRelease(o);
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(MotionObjectTest, ForceReleaseDestroysWhateverIsHeld) {
  g_destructions = 0;
  auto* o = new Counted();
  MotionObjectAddRef(o);
  o->AddRef();
  o->AddRef();
  // One call ends the object despite three open references, so the pointer is dead afterwards.
  o->ForceRelease();
  EXPECT_EQ(g_destructions, 1);
}

TEST_F(MotionObjectTest, ReadHeaderTakesUserDataAndHostCount) {
  struct Case {
    const char* name;
    MotionBlobWriter blob;
    uintptr_t userData;
    int32_t hostCount;
    bool error;
  };
  std::vector<Case> cases;
  cases.push_back({"none", MotionBlobWriter().Empty(0x4001), 0, 0, false});
  // Only the low 32 bits of the stored user data are kept: 0x1122334455667788 reads as 0x55667788.
  // Setting it through the API above keeps wider values.
  cases.push_back(
      {"both", MotionBlobWriter().Begin(0x0301).U64(0x1122334455667788ull).End().Begin(0x0501).U32(3).End(),
       0x55667788u, 3, false});
  // The host count is looked for in the very next chunk only.
  cases.push_back({"count not next", MotionBlobWriter().Empty(0x4001).Begin(0x0501).U32(3).End(), 0, 0, false});
  // A host count standing before the user data is passed by that search.
  cases.push_back(
      {"count first", MotionBlobWriter().Begin(0x0501).U32(2).End().Begin(0x0301).U64(9).End(), 9, 0, false});
  // Four bytes stand where the other cases store eight, so the read reports an error and the user
  // data stays zero.
  cases.push_back({"short user data", MotionBlobWriter().Begin(0x0301).U32(1).End(), 0, 0, true});
  // The largest accepted count is reached in one step, without a loop.
  cases.push_back({"largest", MotionBlobWriter().Begin(0x0501).U32(MotionObject::kMaxHostCount).End(), 0,
                   static_cast<int32_t>(MotionObject::kMaxHostCount), false});
  // Beyond it the reference count could wrap as references are added.
  for (uint32_t huge : {MotionObject::kMaxHostCount + 1, 0x7FFFFFFFu, 0xFFFFFFFFu})
    cases.push_back({"huge", MotionBlobWriter().Begin(0x0501).U32(huge).End(), 0, 0, true});
  for (Case& c : cases) {
    auto* o = new Counted();
    MotionDataReader reader(c.blob.Data(), c.blob.Size());
    o->ReadHeader(reader);
    EXPECT_EQ(o->m_hostUserData, c.userData) << c.name;
    EXPECT_EQ(o->HostUserCount(), c.hostCount) << c.name;
    // The fresh object holds no library references, so the total must equal the host count.
    EXPECT_EQ(o->ReferenceCount(), c.hostCount) << c.name;
    EXPECT_EQ(reader.HasError(), c.error) << c.name;
    // Needed because the count differs from case to case and can be zero.
    o->ForceRelease();
  }
  // A count that fits alone but not beside the references already held.
  auto* held = new Counted();
  // With one reference held, the largest host count would push the total past the limit. The read
  // must fail and leave both counts as they were.
  held->AddRef();
  const MotionBlobWriter blob = MotionBlobWriter().Begin(0x0501).U32(MotionObject::kMaxHostCount).End();
  EXPECT_FALSE(ReadObjectFromData(*held, blob.Data(), blob.Size()));
  EXPECT_EQ(held->ReferenceCount(), 1);
  EXPECT_EQ(held->HostUserCount(), 0);
  held->ForceRelease();
}

TEST_F(MotionObjectTest, ReadHeaderLowersTheCountsToTheStoredOne) {
  g_destructions = 0;
  auto* o = new Counted();
  for (int i = 0; i < 3; ++i) MotionObjectAddRef(o);
  o->AddRef();  // one library reference beside the host's three
  MotionBlobWriter blob;
  blob.Begin(0x0501).U32(1).End();
  // The stored count replaces the host's share and leaves the library's alone: 4 in total less 3
  // plus 1 gives 2.
  EXPECT_TRUE(ReadObjectFromData(*o, blob.Data(), blob.Size()));
  EXPECT_EQ(o->HostUserCount(), 1);
  EXPECT_EQ(o->ReferenceCount(), 2);
  EXPECT_EQ(g_destructions, 0);
  o->ForceRelease();
}

}  // namespace
