#pragma once
// Helpers of the body, shape and world tests: a running library with a
// listener that records body events, a non-convex test shape, and writers
// of the body chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "library_fixture.h"
#include "runtime/collidable.h"
#include "runtime/collisionworldinterface.h"
#include "runtime/movecommand.h"
#include "runtime/physvector.h"
#include "runtime/shape.h"
#include "testsupport/physics/motionblobwriter.h"

namespace physics_test {

// A collidable whose body operations do nothing, for tests that need only
// the base (proxy, transform, listeners) or override a few operations.
struct PlainCollidable : motion::Collidable {
  bool IsKind(uint32_t) const override { return false; }
  void Integrate(float) override {}
  void UpdateSleepState(float, float, float, float) override {}
  void Sleep() override {}
  void WakeUp() override {}
  void UpdateBoundingBox() override {}
  motion::Collidable* Clone() override { return nullptr; }
};

// Every body event the library's listeners hear, in order.
struct EventLog {
  static std::vector<std::pair<const motion::Collidable*, uint32_t>>& Events() {
    static std::vector<std::pair<const motion::Collidable*, uint32_t>> events;
    return events;
  }
  static void Listener(motion::Collidable* body, uint32_t event) { Events().push_back({body, event}); }
  static std::vector<uint32_t> Of(const motion::Collidable* body) {
    std::vector<uint32_t> out;
    for (const auto& e : Events()) {
      if (e.first == body) out.push_back(e.second);
    }
    return out;
  }
};

class BodyTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    EventLog::Events().clear();
    motion::CollidableListenerAdd(&EventLog::Listener);
  }
};

// A collision world stand-in that records what bodies and physics worlds
// ask of it, into its own log or the one it is given. Tests attach it to a
// physics world and detach it before the world goes.
class RecordingCollisionWorld : public motion::CollisionWorldInterface {
 public:
  explicit RecordingCollisionWorld(std::vector<std::string>* log = nullptr) : m_log(log != nullptr ? log : &calls) {}
  virtual ~RecordingCollisionWorld() = default;
  // Commands come from the library's pools: deleted before it stops.
  void DeleteQueued() {
    for (motion::MoveCommand* command : queued) delete command;
    queued.clear();
  }
  void WakeBody(motion::Collidable* body) override {
    m_log->push_back("wake");
    body->WakeUp();
  }
  bool QueueCommand(motion::MoveCommand* command) override {
    if (refuseCommands) return false;
    queued.push_back(command);
    return true;
  }
  void OnObjectBodyChanged(motion::PhysicsWorld*, motion::Collidable* body, uint32_t event) override {
    m_log->push_back("body " + std::to_string(event) + " " + std::to_string(body->Proxy()->serial));
  }
  void OnObjectJointChanged(motion::PhysicsWorld*, motion::Joint* joint, uint32_t event) override {
    m_log->push_back("joint " + std::to_string(event) + " " + JointName(joint));
  }
  virtual std::string JointName(const motion::Joint*) const { return ""; }

  std::vector<std::string> calls;
  std::vector<motion::MoveCommand*> queued;
  bool refuseCommands = false;

 private:
  std::vector<std::string>* m_log;
};

// A non-convex shape of a fixed local box, standing in for meshes and
// height fields.
class TestMeshShape final : public motion::Shape {
 public:
  TestMeshShape() : Shape(motion::kShapeTriangleMesh) {}
  void ComputeAabb(float box[6], const motion::PhysTransform& t) const override {
    for (int k = 0; k < 3; ++k) {
      box[k] = t.row[3].Lane(k) - 1.0f;
      box[3 + k] = t.row[3].Lane(k) + 1.0f;
    }
  }
  bool RayCastAll(const motion::ShapeRay&, motion::RayHitList&) const override { return false; }
  bool RayCastAny(const motion::ShapeRay&) const override { return false; }
  Shape* Clone() const override {
    auto* copy = new TestMeshShape();
    CopyBaseTo(copy);
    return copy;
  }
};

inline motion::PhysTransform Translation(float x, float y, float z) {
  motion::PhysTransform t = motion::PhysTransform::Identity();
  t.row[3] = motion::PhysVector4::Make(x, y, z, 0.0f);
  return t;
}

// Rotation by angle about z, then translation.
inline motion::PhysTransform RotationZ(float angle, float x = 0, float y = 0, float z = 0) {
  motion::PhysTransform t;
  const motion::PhysMatrix33 r = motion::PhysMatrix33::SetAxisAngle(motion::PhysVector4::Make(0, 0, 1, 0), angle);
  for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
  t.row[3] = motion::PhysVector4::Make(x, y, z, 0.0f);
  return t;
}

inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The chunks of a Collidable as stored, with the fields a test varies.
struct CollidableChunks {
  uint16_t islandPosition = 3;
  float box[6] = {-1, -2, -3, 1, 2, 3};
  uint64_t rayCastFlags = 0x1122334455667788ull;
  uint64_t collision = 0xA, response = 0xB;
  uint32_t localCollision = 0xC, localResponse = 0xD;
  uint8_t activation = 0xF2;  // only the low four bits are kept
  uint8_t proxyFlags = 0x08;
  std::vector<uint8_t> flagsPayload = {0x0A, 0x01, 0x00};  // body flags, then reports flags
  uint64_t hostUserData = 0x1234567890ull;
  bool withTransform = true;

  void Write(testsupport::MotionBlobWriter& w) const {
    w.Begin(0x0C02).U16(islandPosition).End();
    w.Begin(0x0C05);
    for (float f : box) w.F32(f);
    w.U64(rayCastFlags).U64(collision).U64(response).U32(localCollision).U32(localResponse);
    w.U8(activation).U8(proxyFlags).End();
    w.Begin(0x0C06).Bytes(flagsPayload.data(), flagsPayload.size()).End();
    w.Begin(0x0C04).U64(hostUserData).End();
    if (withTransform) {
      w.Begin(0x0C0B);
      const float t[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
      for (float f : t) w.F32(f);
      w.End();
    }
  }
};

}  // namespace physics_test
