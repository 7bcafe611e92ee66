// The camera-effect script functions through their registered wrappers:
// handles as indices of the current world's table, parameters as scripts
// write them, handles that name nothing, and the table after a world
// switch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "animation/camlibrary.h"
#include "animation/cameraeffect.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "world/gao.h"
#include "world/world.h"
#include "world/worldmanager.h"
#include "engine/animation/tests/script/scriptcall.h"

// Puts a world straight into the manager's list, without loading one, and takes it out again.
// MakeCurrent only makes the world current if the manager has none yet, so it is meant for a fresh
// manager.
class WorldManagerTestAccess {
 public:
  static void MakeCurrent(WorldManager& manager, World* world) {
    manager.m_LoadedWorlds.push_back(world);
    manager.SetCurrentWorldIfNone();
  }
  static void Forget(WorldManager& manager, World* world) { manager.ForgetWorld(world); }
};

namespace {

using anim::CameraEffect_OrientTo;
using anim::CameraEffect_Rumble;
using anim::CameraEffect_Shake;

class CamScript : public ::testing::Test {
 protected:
  // The effect functions work on the current world's table, so a world must be current before the
  // first Call.
  CamScript() {
    mem::GetAllocator();
    EXPECT_TRUE(AIValueTypes_Register());
    EXPECT_TRUE(AIInterpreter::InitBuffers());
    anim::CAM_RegisterEffectFunctions();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    WorldManagerTestAccess::MakeCurrent(manager_, world_);
  }
  ~CamScript() override {
    // The manager must drop its pointer before the world is deleted, because manager_ itself is
    // destroyed only after this body has run.
    WorldManagerTestAccess::Forget(manager_, world_);
    delete world_;
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
  }
  // Runs the wrapper of number with the arguments pushed in order, a
  // reference in the instance register, which stays as it was.
  template <class R = void, class... A>
  static R Call(uint32_t number, A... args) {
    // Sets the register, then reads back its stored form through the comma operator, since that
    // form need not equal the word 0x1235. The call passes the same word, so any difference
    // afterwards comes from the wrapper.
    const uintptr_t before = (AIContext::Get()->SetCurrentInstanceWord(0x1235), AIContext::Get()->m_CurrentInstance);
    if constexpr (std::is_void_v<R>) {
      animscripttest::CallWithInstance<R>(AIFunctionId(number, 0), 0x1235, args...);
      EXPECT_EQ(AIContext::Get()->m_CurrentInstance, before) << number << " keeps the register";
    } else {
      // The result is held in a variable so that the register can be checked before returning,
      // which is why void needs a branch of its own.
      const R value = animscripttest::CallWithInstance<R>(AIFunctionId(number, 0), 0x1235, args...);
      EXPECT_EQ(AIContext::Get()->m_CurrentInstance, before) << number << " keeps the register";
      return value;
    }
  }
  template <class Kind>
  static Kind* At(int32_t h) {
    // Gives nullptr both when the handle names no effect and when the effect is of another kind,
    // so one check covers presence and type.
    return dynamic_cast<Kind*>(anim::CAM_EffectAt(h));
  }

  WorldManager manager_;
  World* world_ = new World;
};

TEST_F(CamScript, HandlesAreTableIndicesAndTheLastTakesADestroyedPlace) {
  EXPECT_EQ(Call<int32_t>(7400), 0);
  EXPECT_EQ(Call<int32_t>(7406), 1);
  EXPECT_EQ(Call<int32_t>(7413), 2);
  ASSERT_NE(At<CameraEffect_OrientTo>(0), nullptr);
  // With three effects, removing index 0 moves the last one, index 2, into the gap. The table then
  // holds two, so the next create returns 2. A handle kept by a script may therefore name a
  // different effect after a destroy.
  Call(7401, int32_t{0});  // any destroy name destroys any kind
  EXPECT_NE(At<CameraEffect_Shake>(0), nullptr) << "the third effect now answers to 0";
  EXPECT_EQ(Call<int32_t>(7406), 2);
  // The table holds three effects, so 3 is the first index past the end.
  for (int32_t bad : {-1, 3, 99}) {
    Call(7414, bad);
    Call(7410, bad, int32_t{1}, int32_t{1});
  }
  EXPECT_EQ(world_->GetCameraEffects().GetCount(), 3u) << "handles outside the table are ignored";
  // Called directly, without a wrapper, to see the full 64-bit result that a script's 32-bit value
  // could not show.
  EXPECT_EQ(anim::CAM_OrientToCreate() >> 32, 0) << "the native handle's high half is 0";

  // A world switch empties the table.
  manager_.SwitchWorld(true);
  EXPECT_EQ(world_->GetCameraEffects().GetCount(), 0u);
  EXPECT_EQ(Call<int32_t>(7413), 0);
}

TEST_F(CamScript, ParametersAsScriptsWriteThem) {
  const int32_t orient = Call<int32_t>(7400), rumble = Call<int32_t>(7406), shake = Call<int32_t>(7413);
  auto aim = std::make_unique<Gao>();  // allocated by the engine: in the script window
  const int32_t aimWord = static_cast<int32_t>(script::ToWord(aim.get()));
  Call(7402, orient, aimWord);
  Call(7403, orient, int32_t{2}, mth::Vector3(1, 2, 3));
  // 300 does not fit in eight bits: 300 - 256 leaves 44.
  Call(7404, orient, int32_t{300});
  const auto& o = At<CameraEffect_OrientTo>(orient)->t_Params;
  EXPECT_EQ(o.m_pTarget, aim.get());
  EXPECT_EQ(o.m_Mode, 2u);
  EXPECT_EQ(o.t_Offset.y, 2.0f);
  EXPECT_EQ(o.m_Blend, 44) << "the low eight bits";

  // A reference, not a copy, so the later checks on r see what each setter wrote.
  const auto& r = At<CameraEffect_Rumble>(rumble)->t_Params;
  EXPECT_EQ(r.m_Begin, 20) << "a new effect has its defaults";
  // Only the upper end is limited here: 150 becomes 100, while -5 is stored as it is.
  Call(7410, rumble, int32_t{150}, int32_t{-5});
  EXPECT_EQ(r.m_Begin, 100);
  EXPECT_EQ(r.m_End, -5);
  Call(7411, rumble, int32_t{101}, int32_t{7});
  EXPECT_EQ(r.m_Random, 100);
  EXPECT_EQ(r.m_Noise, 7);
  Call(7408, rumble, 1.0f, 2.0f, 3.0f);
  Call(7409, rumble, 4.0f, 5.0f, 6.0f);
  EXPECT_EQ(r.m_Frequency[2], 3.0f);
  EXPECT_EQ(r.m_Amplitude[0], 4.0f);

  const auto& s = At<CameraEffect_Shake>(shake)->t_Params;
  // Any non-zero argument switches its flag on, so 7 counts the same as 1, and the two zeros leave
  // their flags off.
  Call(7415, shake, int32_t{1}, int32_t{0}, int32_t{7}, int32_t{0});
  EXPECT_EQ(s.m_Flags, CameraEffect_Shake::kPush | CameraEffect_Shake::kTurnY);
  Call(7419, shake, mth::Vector3(0, 1, 0));
  Call(7416, shake, 1.0f, 2.0f, 3.0f, 4.0f);
  Call(7417, shake, 5.0f, 6.0f, 7.0f, 8.0f);
  // The shake keeps a negative value unchanged.
  Call(7418, shake, int32_t{-3});
  EXPECT_EQ(s.t_Axis.y, 1.0f);
  EXPECT_EQ(s.m_Frequency[3], 4.0f);
  EXPECT_EQ(s.m_Amplitude[1], 6.0f);
  EXPECT_EQ(s.m_Random, -3);

  // A setter of another kind changes nothing; evaluation moves nothing.
  Call(7410, shake, int32_t{1}, int32_t{1});
  Call(7404, rumble, int32_t{1});
  EXPECT_EQ(r.m_Begin, 100);
  Call(7412, rumble, 0.0f, 1.0f);
  Call(7405, shake, 0.0f, 1.0f);
  // Popping an empty stack gives nullptr, so a wrapper that left an argument behind, even on an
  // ignored call, would fail here.
  EXPECT_EQ(AIStack::Pop(4), nullptr) << "every argument taken, nothing pushed";
}

}  // namespace
