/*
 * The fakes here stand between a test and the world framework: they take its calls and only write
 * them down, so a test acts on objects and then reads the lists. RecordingHost sees those calls
 * once it is made the current host, which ScopedHost does for the length of a scope. TestModifier
 * does the same for calls on a modifier, and the two transform helpers build expected values and
 * compare them.
 */
#pragma once
// Shared pieces of the world tests: a recording object host, a modifier kind
// that counts what the framework calls, and transform comparisons.
#include <gtest/gtest.h>

#include <vector>

#include "world/gao.h"
#include "world/modifier.h"
#include "world/objecthost.h"

class RecordingHost : public ObjectHost {
 public:
  void QueueTransformUpdate(Gao* object) override { moved.push_back(object); }
  void QueueHierarchyUpdate(Gao* object) override { hierarchy.push_back(object); }
  bool IsHierarchyAlways() const override { return always; }
  std::vector<Gao*> moved, hierarchy;
  bool always = false;
};

// Installs a host for one test and restores the previous one.
class ScopedHost {
 public:
  // The former host is read in the initializer, before the body installs the new one; nested
  // scopes therefore unwind correctly in reverse order.
  explicit ScopedHost(ObjectHost* host) : previous_(Gao::GetHost()) { Gao::SetHost(host); }
  ~ScopedHost() { Gao::SetHost(previous_); }

 private:
  ObjectHost* previous_;
};

class TestModifier : public Modifier {
 public:
  explicit TestModifier(uint32_t kind, uint16_t id = 0, uint32_t caps = 0) : caps_(caps) {
    mu32_Kind = kind;
    mu16_Id = id;
  }
  uint32_t GetCapabilities() override { return caps_; }
  // Kind, id and capabilities go through the constructor; the recorded calls are not passed to it.
  Modifier* Duplicate(void* newOwner, uint32_t, Modifier*) override {
    auto* copy = new (std::nothrow) TestModifier(mu32_Kind, mu16_Id, caps_);
    CopyBaseTo(newOwner, copy);
    return copy;
  }
  void Reinit() override {
    ++reinits;
    Modifier::Reinit();
  }
  void Update(uint32_t changes) override { lastUpdate = changes; }
  void SetApplied(bool on, uint32_t flag) override { applied.push_back({on, flag}); }
  void SetRendered(bool on) override { rendered.push_back(on); }
  void ReplaceObject(Gao* old, Gao* replacement) override { replaced.push_back({old, replacement}); }

  uint32_t caps_;
  int reinits = 0;
  uint32_t lastUpdate = 0;
  std::vector<std::pair<bool, uint32_t>> applied;
  std::vector<bool> rendered;
  std::vector<std::pair<Gao*, Gao*>> replaced;
};

// Rotation and translation are set before the scale; a scale of exactly 1 skips ApplyScaleMatrix
// altogether.
inline Transform MakeTransform(const mth::Vector3& euler, const mth::Vector3& t, float scale = 1.0f) {
  Transform out;
  mth::Matrix44 r;
  mth::Matrix44::FromEuler(r, euler);
  out.SetRotationKeepScale(r);
  out.m_Translation = t;
  if (scale != 1.0f) {
    mth::Matrix44 s;
    mth::Matrix44::SetScale(s, {scale, scale, scale});
    out.ApplyScaleMatrix(s);
  }
  return out;
}

// Matrices and translation may differ by the tolerance, but HasScale must match exactly.
inline void ExpectTransformNear(const Transform& a, const Transform& b, float tolerance = 1e-4f) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(a.m_ScaledMatrix.m[i][j], b.m_ScaledMatrix.m[i][j], tolerance) << i << "," << j;
      EXPECT_NEAR(a.m_RotationMatrix.m[i][j], b.m_RotationMatrix.m[i][j], tolerance) << i << "," << j;
    }
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.m_Translation[i], b.m_Translation[i], tolerance);
  EXPECT_EQ(a.HasScale(), b.HasScale());
}
