// View owners: property requests of both classes, the exclusive flag trio,
// display flags by render pass, chains, copies, and requests queued on the
// command lists (applied there, never after the owner is gone).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "core/frame/renderer.h"
#include "visibilitysupport.h"

namespace {

using zevvistest::TestOwner;

// Raw storage for one request: a header followed by payload words that are reached through an
// offset. The 16-byte alignment lets the bytes be viewed as a PropertyRequest, and the initializer
// zeroes them, so payload words nobody sets read as 0.
struct OwnerRequestBytes {
  alignas(16) uint8_t bytes[160] = {};
  PropertyRequest* Get() { return reinterpret_cast<PropertyRequest*>(bytes); }
};

OwnerRequestBytes MakeOwnerRequest(ViewOwner* owner, uint32_t id, uint8_t requestClass, uint32_t word0,
                                   uint32_t word1 = 0) {
  // The request is built in a local and handed back by value. Get() computes its pointer from the
  // object it is called on, so callers take it from their own copy, which must outlive the
  // AccessProperty call.
  OwnerRequestBytes r;
  r.Get()->m_Header = DeferredCall{owner, id, requestClass, PropertyRequest::kPayloadOffset, 32};
  r.Get()->Payload()[0] = word0;
  r.Get()->Payload()[1] = word1;
  return r;
}

TEST(ViewOwnerProperties, SetAndGetRequestsByIdAndClass) {
  TestOwner owner;
  owner.mf_ViewDistance = 55.0f;
  owner.mf_TimeStamp = 3.5f;
  struct Case {
    uint32_t id;
    uint8_t requestClass;
    uint32_t handled;
    uint32_t answer;  // payload word 0 afterwards
  };
  // Ids 33 and 66 refuse a get here although both accept a set further down, and 72 answers a set
  // by writing its value back. Support therefore depends on the pair of id and class, not on the
  // id alone.
  const Case cases[] = {
      {72, PropertyRequest::kClassSet, 1, std::bit_cast<uint32_t>(55.0f)},  // a set of a get-only id answers it
      {73, PropertyRequest::kClassSet, 1, std::bit_cast<uint32_t>(3.5f)},
      {74, PropertyRequest::kClassSet, 1, 0},  // no renderer: no snapshot
      {33, PropertyRequest::kClassGet, 0, 0xabcd},
      {66, PropertyRequest::kClassGet, 0, 0xabcd},
      {71, PropertyRequest::kClassGet, 0, 0xabcd},
      {0, PropertyRequest::kClassSet, 0, 0xabcd},
      {0, PropertyRequest::kClassGet, 0, 0xabcd},
      {75, PropertyRequest::kClassSet, 0, 0xabcd},
      {75, PropertyRequest::kClassGet, 0, 0xabcd},
      {10, 3, 0, 0xabcd},                        // unknown class
      {1, PropertyRequest::kClassGet, 1, 1},     // display bit 0 of 0x14e4235
      {2, PropertyRequest::kClassGet, 1, 0},
  };
  for (const Case& c : cases) {
    // The payload is seeded with 0xabcd so that an untouched word can be told from an answer of 0:
    // refused requests must leave the seed in place, while id 74 must overwrite it with 0.
    OwnerRequestBytes r = MakeOwnerRequest(&owner, c.id, c.requestClass, 0xabcd);
    EXPECT_EQ(owner.AccessProperty(r.Get()), c.handled) << "id " << c.id << " class " << int(c.requestClass);
    EXPECT_EQ(r.Get()->Payload()[0], c.answer) << "id " << c.id << " class " << int(c.requestClass);
  }

  // Sets: display bits, masked owner flags, render flags, visibility mask.
  OwnerRequestBytes clearBit = MakeOwnerRequest(&owner, 1, PropertyRequest::kClassSet, 0);
  owner.AccessProperty(clearBit.Get());
  EXPECT_EQ(owner.mu32_DisplayFlags & 1u, 0u);
  // Word 0 is the value and word 1 the mask of bits to replace: 0xff with its low four bits
  // replaced by 0x3 gives 0xf3.
  OwnerRequestBytes masked = MakeOwnerRequest(&owner, 66, PropertyRequest::kClassSet, 0x3, 0xf);
  owner.mu32_OwnerFlags = 0xff;
  owner.AccessProperty(masked.Get());
  EXPECT_EQ(owner.mu32_OwnerFlags, 0xf3u);
  // Bit 16 of the value lies outside the mask 0xff and still reaches the result, so the mask
  // selects what is cleared first and does not trim the value. The low byte, covered by the mask
  // and zero in the value, ends up clear.
  OwnerRequestBytes mask = MakeOwnerRequest(&owner, 69, PropertyRequest::kClassSet, 0x10000, 0xff);
  owner.AccessProperty(mask.Get());
  EXPECT_EQ(owner.mu32_VisibilityMask, 0x1ff00u);
  OwnerRequestBytes flags = MakeOwnerRequest(&owner, 67, PropertyRequest::kClassSet, 0x1234);
  owner.AccessProperty(flags.Get());
  EXPECT_EQ(owner.mu32_RenderFlags, 0x1234u);
}

// The frame time is the game time of the renderer whose frame clock the
// request carries (no renderer in the process).
TEST(ViewOwnerProperties, TheFrameTimeIsThatOfTheRendererWhoseClockTheRequestCarries) {
  ASSERT_EQ(zev::Renderer::s_pInstance, nullptr);
  zev::Renderer renderer;
  renderer.SetGameTimeSnapshot(7.25f);
  TestOwner owner;
  OwnerRequestBytes r = MakeOwnerRequest(&owner, ViewOwner::kPropFrameTime, PropertyRequest::kClassGet, 0);
  const zev::FrameClock* clock = &renderer.GetFrameClock();
  // The request carries the address of the clock, not a time. It is copied bytewise into its slot
  // because the payload is typed as 32-bit words, and it must go in after MakeOwnerRequest has
  // written words 0 and 1. The answer then lands in word 0.
  std::memcpy(reinterpret_cast<uint8_t*>(r.Get()->Payload()) + ViewOwner::kFrameSlotOffset, &clock, sizeof(clock));
  EXPECT_EQ(owner.AccessProperty(r.Get()), 1u);
  EXPECT_EQ(std::bit_cast<float>(r.Get()->Payload()[0]), 7.25f);
}

TEST(ViewOwnerProperties, ExclusiveTrioAndDisplayFlagsByPass) {
  TestOwner owner;
  // Each call acts on the same owner, so the flags build up and the order of the calls below
  // matters. Ids from 34 upwards map to single bits as 1 << (id - 34): 40 gives 1 << 6 = 0x40, and
  // 46 gives 1 << 12 = 0x1000.
  auto set = [&](uint32_t id, uint32_t on) {
    OwnerRequestBytes r = MakeOwnerRequest(&owner, id, PropertyRequest::kClassSet, on);
    EXPECT_EQ(owner.AccessProperty(r.Get()), 1u);
  };
  set(40, 1);  // 0x40
  set(41, 1);  // 0x80 clears 0x40
  EXPECT_EQ(owner.mu32_OwnerFlags, 0x80u);
  set(42, 1);  // 0x100 clears 0x80
  EXPECT_EQ(owner.mu32_OwnerFlags, 0x100u);
  set(42, 0);  // clearing never sets another
  EXPECT_EQ(owner.mu32_OwnerFlags, 0u);
  set(34 + 12, 1);  // 0x1000, outside the trio
  set(40, 1);
  EXPECT_EQ(owner.mu32_OwnerFlags, 0x1040u);

  // The render pass decides bit 0x40 whatever the caller passes: pass 0 adds it, turning 0x1 into
  // 0x41, and pass 3 removes it, turning 0x41 into 0x1. With pass 4 the word set below arrives
  // unchanged.
  owner.mu8_RenderPass = 0;
  owner.SetDisplayFlags(0x1);
  EXPECT_EQ(owner.mu32_DisplayFlags, 0x41u);
  owner.mu8_RenderPass = 3;
  owner.SetDisplayFlags(0x41);
  EXPECT_EQ(owner.mu32_DisplayFlags, 0x1u);
  OwnerRequestBytes whole = MakeOwnerRequest(&owner, 33, PropertyRequest::kClassSet, 0x40);
  owner.mu8_RenderPass = 4;
  owner.AccessProperty(whole.Get());
  EXPECT_EQ(owner.mu32_DisplayFlags, 0x40u);
}

TEST(ViewOwnerProperties, ChainsAndCopies) {
  TestOwner a, b, c, other;
  a.Link(&b);
  a.Link(&c);  // right after a: a, c, b
  EXPECT_EQ(a.mp_Next, &c);
  EXPECT_EQ(c.mp_Next, &b);
  other.Link(&b);  // already chained elsewhere: nothing
  EXPECT_EQ(other.mp_Next, nullptr);
  // Unlink returns the owner that preceded the removed one, here a, and joins a to b again.
  EXPECT_EQ(a.Unlink(&c), &a);
  EXPECT_EQ(a.mp_Next, &b);
  EXPECT_EQ(c.mu32_OwnerFlags & ViewOwner::kFlagChained, 0u);
  // An owner of another chain: its flag and link are cleared anyway.
  TestOwner d, e;
  d.Link(&e);
  // The link to c only gives e something to lose, so that clearing mp_Next can be observed.
  e.mp_Next = &c;
  a.Unlink(&e);
  EXPECT_EQ(e.mu32_OwnerFlags & ViewOwner::kFlagChained, 0u);
  EXPECT_EQ(e.mp_Next, nullptr);
  EXPECT_EQ(a.mp_Next, &b) << "a's own chain is untouched";
  // Unlinking through a did not go through d, so d's link is reset by hand. Locals are destroyed
  // in reverse order, e before d, and a link left in d would name a destroyed owner.
  d.mp_Next = nullptr;

  // The source gets values that differ from those of the copy, so each field shows whether it was
  // carried over. Settings such as the render flags and distances travel; the volume, cell links
  // and visit stamp belong to one placed owner and stay behind.
  TestOwner source(0x60);
  source.SetBox(mth::Vector3(0, 0, 0), mth::Vector3(1, 1, 1));
  source.mu32_VisitStamp = 9;
  source.mf_ViewDistance = 77.0f;
  source.mu32_DefaultVisibilityMask = 0x3;
  source.mu8_Kind = 1;
  TestOwner copy(0);
  copy.CopyFrom(source);
  EXPECT_EQ(copy.mp_Volume, nullptr);
  EXPECT_EQ(copy.mp_CellLinks, nullptr);
  EXPECT_EQ(copy.mu32_VisitStamp, 0u);
  EXPECT_EQ(copy.mu32_RenderFlags, 0x60u);
  EXPECT_EQ(copy.mf_ViewDistance, 77.0f);
  EXPECT_EQ(copy.mu32_DefaultVisibilityMask, 0x3u);
  EXPECT_EQ(copy.mu8_Kind, 3) << "the kind is not copied";
  EXPECT_EQ(source.mp_Volume->GetRefCount(), 1u) << "the copy took no reference";
}

using ViewOwnerOnRenderer = zevvistest::VisibilityFixture;

TEST_F(ViewOwnerOnRenderer, QueuedRequestsRunOnTheListAndNeverAfterTheOwnerIsGone) {
  ASSERT_TRUE(Attach(0));
  // The counter is static and shared by every TestOwner, so counts left by earlier tests have to
  // be dropped first.
  TestOwner::s_Handled = 0;
  // Allocated on the heap so that it can be destroyed between queueing and Render, while its
  // requests still sit in the list.
  auto* doomed = new TestOwner();
  TestOwner kept;
  Transform transform;
  transform.m_ScaledMatrix.SetRow3(3, mth::Vector3(4, 5, 6));
  transform.m_Translation = mth::Vector3(4, 5, 6);
  transform.m_RotationMatrix.SetRow3(3, mth::Vector3(4, 5, 6));
  {
    // Queued on the renderer handed over, whatever the process holds.
    zevcoretest::WithoutProcessRenderer none;
    ASSERT_TRUE(kept.PostSetTransform(m_Renderer, transform));
    ASSERT_TRUE(kept.PostSetRenderFlags(m_Renderer, 0x1));
    ASSERT_TRUE(kept.DispatchMessage(m_Renderer, 0x20000, 0xffff));
    ASSERT_TRUE(doomed->PostSetRenderFlags(m_Renderer, 0x7));
    ASSERT_TRUE(doomed->DispatchMessage(m_Renderer, 1, 1));
  }
  EXPECT_EQ(TestOwner::s_Handled, 0u) << "queued, not run";
  EXPECT_EQ(doomed->GetPendingCount(), 2);
  delete doomed;

  const DeferredCallQueue* list = m_Renderer->GetList(zev::Renderer::kGeneralList, m_Renderer->GetParity());
  ASSERT_NE(list, nullptr);
  // Five records, 160 + 4 * 32 = 288 bytes: the two of the deleted owner still take up their
  // space. Destroying an owner does not shrink the list, so Render has to step over them without
  // calling into the owner.
  EXPECT_EQ(list->GetSize(), 160u + 32u + 32u + 32u + 32u) << "record sizes: transform 160, others 32";
  m_Renderer->Render(0, 0);
  EXPECT_EQ(TestOwner::s_Handled, 3u) << "only the kept owner's three ran";
  EXPECT_EQ(kept.m_Matrix.GetTranslation(), mth::Vector3(4, 5, 6));
  // PostSetRenderFlags ends up in the display flags, not in mu32_RenderFlags, because it queues a
  // set of property 33.
  EXPECT_EQ(kept.mu32_DisplayFlags, 0x1u) << "property 33 replaced the word";
  EXPECT_EQ(kept.mu32_VisibilityMask, 0x20000u);
  EXPECT_NE(kept.mu32_OwnerFlags & ViewOwner::kFlagMoved, 0u);
}

}  // namespace
