// The parts of the engine world that code reaches through their own
// headers: each part's Get() is the engine world's own state, and none is
// reached once the world is gone.
#include <gtest/gtest.h>

#include <cstdint>

#include "world/worldcallbacks.h"
#include "world/worldfilters.h"
#include "world/worldloading.h"
#include "world/worldmanager.h"
#include "world/worldvariables.h"
#include "world/worldviews.h"

TEST(WorldPartsTest, EachPartIsTheEngineWorldsOwnAndGoesWithIt) {
  {
    WorldManager world;
    ASSERT_EQ(WorldManager::Get(), &world);
    EXPECT_EQ(WorldCallbacks::Get(), static_cast<WorldCallbacks*>(&world));
    EXPECT_EQ(WorldFilters::Get(), static_cast<WorldFilters*>(&world));
    EXPECT_EQ(WorldLoadingState::Get(), static_cast<WorldLoadingState*>(&world));
    EXPECT_EQ(WorldViews::Get(), static_cast<WorldViews*>(&world));
    EXPECT_EQ(WorldVariables::Get(), static_cast<WorldVariables*>(&world));

    // What goes in through a part is the world's: a variable registered
    // through the variables part is cleared when the world sees its target
    // die, a filter entry lands in the world's default filter and a view
    // switch is the world's.
    uint32_t variable = 7;
    int target = 0;
    int owner = 0;
    ASSERT_TRUE(WorldVariables::Get()->RegisterVariable(&owner, &variable, RegisteredVariable::kKindObject, &target));
    EXPECT_EQ(world.GetRegisteredVariableCount(), 1u);
    world.UnregisterVariablesOf(RegisteredVariable::kKindObject, &target);
    EXPECT_EQ(variable, 0u);
    EXPECT_EQ(WorldVariables::Get()->GetRegisteredVariableCount(), 0u);

    const uint32_t words[4] = {1, 2, 3, 4};
    ASSERT_TRUE(WorldFilters::Get()->AddFilterEntry(ObjectFilter::kSectionObject, words, nullptr));
    EXPECT_EQ(world.GetDefaultFilter()->mau32_Counts[ObjectFilter::kSectionObject], 1u);
    world.ClearRayFilter(nullptr);

    WorldViews::Get()->SetWideScreen(true);
    EXPECT_EQ(world.GetNarrowScreen(), 0);
    EXPECT_EQ(WorldViews::Get()->GetEngineView(0), world.GetEngineView(0));
  }
  EXPECT_EQ(WorldManager::Get(), nullptr);
  EXPECT_EQ(WorldCallbacks::Get(), nullptr);
  EXPECT_EQ(WorldFilters::Get(), nullptr);
  EXPECT_EQ(WorldLoadingState::Get(), nullptr);
  EXPECT_EQ(WorldViews::Get(), nullptr);
  EXPECT_EQ(WorldVariables::Get(), nullptr);
}
