// What the sound engine reads of world objects: the shell binds it by name,
// and micros and sounds then follow real objects.
#include <gtest/gtest.h>

#include <string>

#include "kernel/app/services.h"
#include "kernel/com/registry.h"
#include "slib/worldobjects.h"
#include "sound/worldobjects.h"
#include "world/gao.h"

namespace {

TEST(SoundWorldObjectsTest, TheShellBindsItAndItReadsTheObjects) {
  uint32_t count = 0;
  const com::BootBinding* bindings = app::GetServiceBindings(&count);
  bool listed = false;
  for (uint32_t i = 0; i < count; ++i)
    listed = listed || (std::string(bindings[i].m_ImplementationName) == "sound::WorldObjects" &&
                        std::string(bindings[i].m_InterfaceName) == "slib::WorldObjectsInterface");
  EXPECT_TRUE(listed) << "without the binding micros and sounds never follow their objects";
  ASSERT_EQ(slib::g_pWorldObjects.Get(), nullptr);
  ASSERT_NE(com::BindByName("sound::WorldObjects", "slib::WorldObjectsInterface"), nullptr);
  slib::WorldObjectsInterface* world = slib::g_pWorldObjects.Get();
  ASSERT_NE(world, nullptr);

  Gao object;
  object.SetPos({1.0f, -4.5f, 1.5f});
  slib::ObjectMatrix m{};
  world->GetGlobalMatrix(&object, &m);
  EXPECT_EQ(m.m[3][0], 1.0f);
  EXPECT_EQ(m.m[3][1], -4.5f);
  EXPECT_EQ(m.m[3][2], 1.5f);
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[1][1], 1.0f);
  // Moved later, it is read where it is now.
  object.SetPos({2.0f, 0.0f, 0.0f});
  world->GetGlobalMatrix(&object, &m);
  EXPECT_EQ(m.m[3][0], 2.0f);
  EXPECT_EQ(m.m[3][1], 0.0f);

  // The world's control word uses 0x2 for its render capability: only a
  // queued destruction reads as "being removed".
  object.mu32_ControlFlags |= Gao::kCtrlRenderCap;
  EXPECT_EQ(world->GetControlFlags(&object), 0u);
  object.mu32_StateFlags |= Gao::kStateDestroyQueued;
  EXPECT_EQ(world->GetControlFlags(&object), slib::WorldObjectsInterface::kControlBeingRemoved);
  EXPECT_EQ(world->GetFlags(&object), object.mu32_StateFlags);
  object.mu32_StateFlags &= ~Gao::kStateDestroyQueued;
  // No skeleton: no bone, and what was given stays as it was.
  m.m[3][0] = 7.0f;
  EXPECT_FALSE(world->GetBoneMatrix(&object, 0, &m));
  EXPECT_EQ(m.m[3][0], 7.0f);
  EXPECT_EQ(world->GetFlags(nullptr), 0u);
  EXPECT_EQ(world->GetControlFlags(nullptr), 0u);

  com::Unbind(sound::g_WorldObjectsDescriptor);
  EXPECT_EQ(slib::g_pWorldObjects.Get(), nullptr);
}

}  // namespace
