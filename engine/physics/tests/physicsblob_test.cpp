// Physics data blobs: the whole payload by key, shared through the
// preloader's reference count, refused when cut short.
#include "kernel/container/physicsblob.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/physicsint/physicsblobwriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace physics_int_test {
namespace {

using physics::PhysicsBlob;

TEST(PhysicsBlobTest, LoadsThePayloadAndKeepsItWhileOthersHoldIt) {
  restest::FakeFileSystem files;
  restest::FakePreloader preloader;
  // The bytes include 0xFF and end in a zero, so a read that changed high values or stopped at a
  // zero would show up in the comparison.
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 0xFF, 0};
  files.Add(0x9001, testsupport::WritePhysicsBlob(payload));
  const big::Key key = 0x9001;
  auto* blob = static_cast<PhysicsBlob*>(PhysicsBlob::Load(&key));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->m_Key, key);
  ASSERT_EQ(blob->mu32_Size, payload.size());
  EXPECT_EQ(std::vector<uint8_t>(blob->mp_Bytes, blob->mp_Bytes + blob->mu32_Size), payload);
  preloader.Register(key, blob);
  // Register and AddRef bring the count to 2. The first Release leaves 1, with the bytes still
  // readable, and the second leaves 0.
  preloader.AddRef(blob);
  PhysicsBlob::Release(blob);  // another reference remains
  EXPECT_EQ(preloader.GetRefCount(blob), 1);
  EXPECT_EQ(blob->mp_Bytes[5], 0xFF);
  PhysicsBlob::Release(blob);  // the last: freed (the leak checker would see it otherwise)
  EXPECT_EQ(preloader.GetRefCount(blob), 0);

  const big::Key missing = 0x9002;
  EXPECT_EQ(PhysicsBlob::Load(&missing), nullptr);
  const PhysicsBlob empty;
  EXPECT_EQ(empty.m_Key, big::InvalidKey);
  EXPECT_EQ(empty.mu32_Size, 0u);
  EXPECT_EQ(empty.mp_Bytes, nullptr);
}

TEST(PhysicsBlobTest, CutOrOversizedResourcesAreRefused) {
  std::vector<uint8_t> file = testsupport::WritePhysicsBlob(std::vector<uint8_t>(40, 0x5A));
  // Tries each shorter length, from an empty stream up to one byte short of the full file, so a
  // cut in the header and a cut in the payload are both covered.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    MemoryStream stream = restest::StreamOver(part);
    PhysicsBlob* blob = PhysicsBlob::Read(stream, 1);
    EXPECT_EQ(blob, nullptr) << "cut at " << cut;
    // Deleting null does nothing; this frees the blob if a cut file was accepted, since the failed
    // check above does not end the loop.
    delete blob;
  }
  // The uncut file must load, which shows that the refusals came from the missing bytes.
  MemoryStream whole = restest::StreamOver(file);
  PhysicsBlob* blob = PhysicsBlob::Read(whole, 1);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->mu32_Size, 40u);
  delete blob;
}

}  // namespace
}  // namespace physics_int_test
