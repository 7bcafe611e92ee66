// The probe visual: registered by name, its constants and defaults, and a
// probe built in the caller's storage released without freeing it.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "core/frame/visualmanager.h"
#include "effects/shprobevisual.h"

namespace {

using zev::Zev_SHProbe;

TEST(SHProbeVisual, CreatedByItsClassWithItsConstants) {
  zev::Zev_VisualManager visuals;
  VisualClass* cls = visuals.FindVisualClass("Zev_SHProbe");
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->GetDisplayName(), "SHProbe");
  Visual* visual = cls->Create();
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(visual->GetClass(), cls);
  EXPECT_EQ(visual->kind, 16);
  EXPECT_EQ(visual->GetMaterialFlags(nullptr, nullptr), 96u);
  EXPECT_EQ(visual->GetEffectKind(), 16u);
  const Zev_SHProbe* probe = static_cast<Zev_SHProbe*>(visual);
  EXPECT_EQ(probe->owner, nullptr);
  for (const mth::Vector4& v : probe->probe) EXPECT_TRUE(v == mth::Vector4{});
  visual->Release();
}

TEST(SHProbeVisual, ConstructedInCallerStorageKeepsTheStorage) {
  alignas(Zev_SHProbe) unsigned char storage[sizeof(Zev_SHProbe)];
  std::memset(storage, 0xCD, sizeof(storage));
  Zev_SHProbe* probe = Zev_SHProbe::Construct(storage);
  ASSERT_EQ(static_cast<void*>(probe), static_cast<void*>(storage));
  EXPECT_EQ(probe->kind, 16);
  EXPECT_EQ(probe->owner, nullptr);
  EXPECT_EQ(probe->probe[3].w, 0.0f);
  Gao* const owner = reinterpret_cast<Gao*>(storage + 1);  // only stored, never read through
  probe->SetOwner(owner);
  EXPECT_EQ(probe->owner, owner);
  // The sanitizer reports a free of stack storage if Release deletes it.
  probe->Release();
  EXPECT_EQ(Zev_SHProbe::Construct(nullptr), nullptr);
}

}  // namespace
