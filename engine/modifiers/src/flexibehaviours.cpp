// The per-frame behaviours of the Flexi modifier and their start.
#include <cmath>

#include "modifiers/modifier_flexi.h"
#include "world/gao.h"

namespace {

using mth::Matrix44;
using mth::Vector3;

// The behaviours that integrate over time skip shorter frames; the rope divides by dt and needs
// this lower bound.
constexpr float kMinStep = 1e-7f;

// Keeps a blend share within 0 to 1, so a long frame lands on its target instead of passing it.
float Clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

// The rows of the rotation are the object's x, y and z axes in world space.
Vector3 Axis(const Transform& t, int row) { return t.m_RotationMatrix.GetRow3(row); }

// The frame a free orientation f defines in a rotation: u along f, a and b
// across it.
struct FreeFrame {
  Vector3 u, a, b;
};

FreeFrame MakeFreeFrame(const Transform& t, const Vector3& f) {
  FreeFrame frame;
  // f holds weights for the rotation's own axes, so u turns along with the object.
  frame.u = (Axis(t, 0) * f.x + Axis(t, 1) * f.y + Axis(t, 2) * f.z).Normalized();
  // With u = (1, 0, 0) this gives a = (0, 1, 0) and b = (0, 0, 1). When u lies along world z the
  // cross product vanishes, and world y takes over.
  Vector3 across = Vector3(0.0f, 0.0f, 1.0f).Cross(frame.u);
  if (across == Vector3()) across = Vector3(0.0f, 1.0f, 0.0f).Cross(frame.u);
  frame.a = across.Normalized();
  frame.b = frame.u.Cross(frame.a).Normalized();
  return frame;
}

// A rotation built from a direction and a hint: x, y or z on the direction.
void RotationOn(Matrix44& out, int axis, const Vector3& direction, const Vector3& hint) {
  if (axis == 0)
    Matrix44::FromXZ(out, direction, hint);
  else if (axis == 1)
    Matrix44::FromYZ(out, direction, hint);
  else
    Matrix44::FromZY(out, direction, hint);
}

// The position of O's initial transform composed up its initial fathers.
Transform InitialGlobal(const Gao& object) {
  Transform t = object.GetInitMatrix();
  // Uses the initial fathers and initial transforms throughout, so the result does not depend on
  // the current pose.
  for (const Gao* f = object.GetInitFather(); f != nullptr; f = f->GetInitFather()) {
    Transform composed;
    composed.SetProduct(t, f->GetInitMatrix());
    t = composed;
  }
  return t;
}

// A world position expressed relative to a father, as a local position.
Vector3 LocalPosition(const Transform& father, const Vector3& world) {
  Vector3 local;
  // The father's origin is subtracted beforehand, so what is brought into its space is an offset
  // from that origin.
  Transform::InverseTransformVector(local, father, world - father.m_Translation);
  return local;
}

}  // namespace

void Modifier_Flexi::InitBehaviour() {
  const uint32_t n = GetLinkCount();
  if (FlexiSnake* snake = GetBlock<FlexiSnake>()) {
    if (n == 0) return;
    // Link 0 of a snake or rope stands for the owner, which leads the chain and is not reset here.
    m_Links[0].mp_Object = GetOwnerGao();
    uint32_t placed = 1;
    // The links are reset in a loop of their own before anything is measured, so the rest lengths
    // come from the initial pose. The first empty link ends the chain.
    for (; placed < n && m_Links[placed].mp_Object != nullptr; ++placed) m_Links[placed].mp_Object->RestoreInitMatrix();
    for (uint32_t i = 0; i < placed && m_Links[i].mp_Object != nullptr; ++i) {
      m_Links[i].m_Transform = m_Links[i].mp_Object->GetGlobalMatrix();
      // Entry i is the distance from link i - 1 to link i, so entry 0 has no meaning.
      if (i >= 1)
        snake->m_RestLengths[i] =
            (m_Links[i].m_Transform.m_Translation - m_Links[i - 1].m_Transform.m_Translation).Length();
    }
  } else if (FlexiRope* rope = GetBlock<FlexiRope>()) {
    if (n == 0) return;
    m_Links[0].mp_Object = GetOwnerGao();
    for (uint32_t i = 1; i < n && m_Links[i].mp_Object != nullptr; ++i) {
      rope->m_Corrections[i] = Vector3();
      rope->m_Velocities[i] = Vector3();
    }
  } else if (FlexiInertia* inertia = GetBlock<FlexiInertia>()) {
    inertia->t_ExternalVelocity = Vector3();
    for (uint32_t i = 0; i < n && m_Links[i].mp_Object != nullptr; ++i) {
      m_Links[i].mp_Object->RestoreInitMatrix();
      // FrameInertia takes this record as the link's position in the previous frame, so it must
      // match the restored pose.
      m_Links[i].m_Transform = m_Links[i].mp_Object->GetGlobalMatrix();
    }
  }
}

// The first block found decides the one behaviour that runs. Snake, rope and inertia carry state
// from frame to frame and need dt; blend, snap and aim work out the pose directly from the current
// transforms.
void Modifier_Flexi::RunFrame(float dt) {
  if (FlexiSnake* snake = GetBlock<FlexiSnake>()) {
    if (dt >= kMinStep) FrameSnake(*snake, dt);
  } else if (FlexiRope* rope = GetBlock<FlexiRope>()) {
    if (dt >= kMinStep) FrameRope(*rope, dt);
  } else if (FlexiInertia* inertia = GetBlock<FlexiInertia>()) {
    if (dt >= kMinStep) FrameInertia(*inertia, dt);
  } else if (const FlexiBlend* blend = GetBlock<FlexiBlend>()) {
    FrameBlend(*blend);
  } else if (const FlexiSnap* snap = GetBlock<FlexiSnap>()) {
    FrameSnap(*snap);
  } else if (const FlexiAim* aim = GetBlock<FlexiAim>()) {
    FrameAim(*aim);
  }
}

// --- Rope ------------------------------------------------------------------

void Modifier_Flexi::FrameRope(FlexiRope& rope, float dt) {
  // Positions are integrated freely, then corrected towards the segment length, and the velocity
  // is finally taken from the distance really moved. Index 0 is the owner, which is read but not
  // moved.
  const uint32_t n = GetLinkCount();
  if (n == 0 || m_Links[0].mp_Object == nullptr || rope.m_Transforms.size() != n) return;
  Gao* owner = m_Links[0].mp_Object;
  std::vector<Transform>& t = rope.m_Transforms;

  // Starts from where the objects are now, so moves made elsewhere since the last frame count. A
  // link without object continues from its simulated transform.
  for (uint32_t i = 1; i < n; ++i)
    if (m_Links[i].mp_Object != nullptr) t[i] = m_Links[i].mp_Object->GetGlobalMatrix();

  for (uint32_t i = 1; i < n; ++i) {
    rope.m_Velocities[i] += rope.t_Gravity * dt;
    // Saved before any movement, because the new velocity is measured from here at the end.
    rope.m_PreviousPositions[i] = t[i].m_Translation;
  }

  const Transform& ownerT = owner->GetGlobalMatrix();
  const Vector3 axis = rope.mu8_OrientMode < 3 ? Axis(ownerT, rope.mu8_OrientMode) : rope.t_FreeOrient;
  float s = rope.mf_Stiffness;
  // With stiffness 2, falloff 1 and 4 links the step is 0.5, so links 1 to 3 get 2, 1.5 and 1.
  const float step = rope.mf_StiffnessFalloff * rope.mf_Stiffness / float(n);
  for (uint32_t i = 1; i < n; ++i) {
    // Subtracted because the orientation modes 0 to 2 point this axis from a link back to the one
    // before it, so the rope extends the other way.
    rope.m_Velocities[i] -= axis * s;
    s -= step;
  }

  static constexpr uint32_t kAxisFlags[3] = {kFlagA, kFlagB, kFlagC};
  for (uint32_t i = 1; i < n; ++i) {
    Vector3& p = t[i].m_Translation;
    Vector3& v = rope.m_Velocities[i];
    for (int c = 0; c < 3; ++c) {
      // A set flag makes the limit a ceiling for that axis, a clear one makes it a floor.
      const bool upper = (mu32_Flags & kAxisFlags[c]) != 0;
      const float limit = rope.mf_Limit[c];
      if (upper ? p[c] >= limit : p[c] <= limit) {
        p[c] = limit;
        v[c] = 0.0f;
        // Friction slows the two directions along the plane; for z (c = 2) the remainders give x
        // and y.
        v[(c + 1) % 3] *= rope.mf_Friction[c];
        v[(c + 2) % 3] *= rope.mf_Friction[c];
      }
    }
    p += v * dt;
  }

  // Each round gathers the corrections from unchanged positions and applies them together, so the
  // links' order does not affect the result. More rounds bring the segments closer to their
  // length.
  for (uint32_t iteration = 0; iteration < rope.mu8_Iterations; ++iteration) {
    for (uint32_t i = 1; i < n; ++i) rope.m_Corrections[i] = Vector3();
    for (uint32_t i = 1; i < n; ++i) {
      const Vector3 previous = i == 1 ? owner->GetGlobalMatrix().m_Translation : t[i - 1].m_Translation;
      const Vector3 d = previous - t[i].m_Translation;
      const float length = d.Length();
      // Positive when stretched, negative when compressed. A segment of length 1 stretched to 1.5
      // gives a pull of 0.5, or 0.25 for each end when both are free.
      const Vector3 pull = d.Normalized() * (length - rope.mf_SegmentLength);
      if (i == 1) {
        // The owner does not give way, so the first link takes the whole correction.
        rope.m_Corrections[1] += pull;
      } else {
        rope.m_Corrections[i - 1] -= pull * 0.5f;
        rope.m_Corrections[i] += pull * 0.5f;
      }
    }
    for (uint32_t i = 1; i < n; ++i) t[i].m_Translation += rope.m_Corrections[i];
  }

  // This replaces the integrated velocity, so the limits and length corrections carry over into
  // the next frame.
  for (uint32_t i = 1; i < n; ++i)
    rope.m_Velocities[i] = (t[i].m_Translation - rope.m_PreviousPositions[i]) * (1.0f / dt) * rope.mf_Damping;

  for (uint32_t i = 1; i < n; ++i) {
    const Transform& o = owner->GetGlobalMatrix();
    const Vector3 previous = i == 1 ? o.m_Translation : t[i - 1].m_Translation;
    // Points back towards the previous link; the chosen axis is laid along it and the owner
    // supplies the hint for the roll.
    const Vector3 d = previous - t[i].m_Translation;
    Matrix44 rotation;
    switch (rope.mu8_OrientMode) {
      case 0:
        Matrix44::FromXZ(rotation, d, Axis(o, 2));
        break;
      case 1:
        Matrix44::FromYZ(rotation, d, Axis(o, 2));
        break;
      case 2:
        Matrix44::FromZY(rotation, d, Axis(o, 1));
        break;
      default:
        Matrix44::FromAxisAngle(rotation, rope.t_FreeOrient, 0.0f);
        break;
    }
    t[i].SetRotationKeepScale(rotation);
  }

  // Objects are written once the whole chain is solved.
  for (uint32_t i = 1; i < n; ++i)
    if (m_Links[i].mp_Object != nullptr) m_Links[i].mp_Object->SetGlobalMatrix(t[i], true, true);
}

// --- Snake -----------------------------------------------------------------

void Modifier_Flexi::FrameSnake(FlexiSnake& snake, float dt) {
  // The chain is solved from front to back, and each link's record holds its pose from the last
  // frame. One missing object leaves the whole snake still.
  const uint32_t n = GetLinkCount();
  if (n < 2 || snake.m_RestLengths.size() != n) return;
  for (const FlexiLink& link : m_Links)
    if (link.mp_Object == nullptr) return;
  const uint8_t mode = snake.mu8_OrientMode;
  float turnA = 0.0f, turnB = 0.0f, w = 0.0f;
  for (uint32_t i = 1; i < n; ++i) {
    // From the second link on, this pose was set earlier in the same loop, so the owner's movement
    // passes down the chain within one frame.
    const Transform prev = m_Links[i - 1].mp_Object->GetGlobalMatrix();
    Transform& record = m_Links[i].m_Transform;
    const FreeFrame prevFree = MakeFreeFrame(prev, snake.t_FreeOrient);
    Vector3 refT, refP;
    if (mode == 3) {
      refT = MakeFreeFrame(record, snake.t_FreeOrient).b;
      refP = prevFree.b;
    } else {
      // The hint must not be the axis that lies on the segment: mode 2 uses z for that, so it
      // takes y, and modes 0 and 1 take z.
      const int row = mode == 2 ? 1 : 2;
      refT = Axis(record, row);
      refP = Axis(prev, row);
    }
    Vector3 reference;
    // The roll turns from last frame's hint towards the previous link's, limited by the turn
    // speed.
    Vector3::Slerp(reference, refT, refP, Clamp01((snake.mf_TurnSpeedA + turnA) * dt), true);

    const Vector3 d = record.m_Translation - prev.m_Translation;
    const float distance = d.Length();
    const float k = Clamp01(snake.mf_LengthBlendRate * dt);
    // Closes a share of the gap to the wanted length: distance 2, wanted 1 and k 0.25 give 1.75.
    const float length = distance + (snake.m_RestLengths[i] * snake.mf_LengthFactor - distance) * k;

    Vector3 base;
    // The first link has no segment before it and follows an axis of the owner; later ones
    // continue the previous segment. That base keeps its length, so the bend and twist weights act
    // relative to it.
    if (i == 1)
      base = mode == 3 ? prevFree.u : Axis(prev, mode < 3 ? mode : 2);
    else
      base = prev.m_Translation - m_Links[i - 2].mp_Object->GetGlobalMatrix().m_Translation;
    // The weight is 1 for the first link and starts again from 0 at the second: an increment of
    // 0.1 gives 1, 0, 0.1, 0.2.
    if (i == 1) w = 1.0f;
    if (i == 2) w = 0.0f;
    Vector3 bend, twist;
    switch (mode) {
      case 0:
        bend = Axis(prev, 1);
        twist = Axis(prev, 2);
        break;
      case 1:
        bend = Axis(prev, 2);
        twist = Axis(prev, 2);
        break;
      case 2:
        bend = Axis(prev, 0);
        twist = Axis(prev, 1);
        break;
      default:
        bend = prevFree.a;
        twist = prevFree.b;
        break;
    }
    const Vector3 target =
        (base + bend * (snake.mf_BendWeight * w) + twist * (snake.mf_TwistWeight * w)).Normalized() * length;
    w += snake.mf_TwistIncrement;

    Vector3 offset;
    Vector3::Slerp(offset, d, target, Clamp01((snake.mf_TurnSpeedB + turnB) * dt), true);
    // Only the direction of the turn is kept; the length worked out above is applied again when
    // the position is set.
    const Vector3 unit = offset.Normalized();

    // Changed after use, so it affects the links further down. The sum is held at zero or more:
    // speed 5 with acceleration -2 gives 5, 3, 1, 0, 0.
    turnA += snake.mf_TurnAccelA;
    if (snake.mf_TurnSpeedA + turnA < 0.0f) turnA = -snake.mf_TurnSpeedA;
    turnB += snake.mf_TurnAccelB;
    if (snake.mf_TurnSpeedB + turnB < 0.0f) turnB = -snake.mf_TurnSpeedB;

    Matrix44 rotation;
    RotationOn(rotation, mode == 0 ? 0 : (mode == 1 ? 1 : 2), unit, reference.Normalized());
    record.SetRotationKeepScale(rotation);
    // The record now holds the new pose, from which the next frame starts turning.
    record.m_Translation = prev.m_Translation + unit * length;
    m_Links[i].mp_Object->SetGlobalMatrix(record, true, true);
  }
}

// --- Snap and aim ----------------------------------------------------------

void Modifier_Flexi::FrameSnap(const FlexiSnap& snap) {
  Gao* owner = GetOwnerGao();
  if (m_Links.empty() || m_Links[0].mp_Object == nullptr || owner == nullptr) return;
  // Both transforms are copied, so writing the owner at the end cannot disturb the values being
  // mixed.
  const Transform target = m_Links[0].mp_Object->GetGlobalMatrix();
  const Transform own = owner->GetGlobalMatrix();
  Matrix44 scale;
  ((mu32_Flags & kFlagC) ? target : own).GetScaleMatrix(scale);
  Transform result;
  result.SetRotationKeepScale(((mu32_Flags & kFlagB) ? target : own).m_RotationMatrix);
  result.m_Translation = ((mu32_Flags & kFlagA) ? target : own).m_Translation;
  // The offset is added along the world axes, without being turned by either object.
  if (mu32_Flags & kFlagD) result.m_Translation += snap.t_Offset;
  // Rotation goes into a fresh transform and scale is applied last, so each can come from a
  // different object.
  result.ApplyScaleMatrix(scale);
  owner->SetGlobalMatrix(result, true, true);
}

void Modifier_Flexi::FrameAim(const FlexiAim& aim) {
  Gao* owner = GetOwnerGao();
  if (m_Links.empty() || owner == nullptr) return;
  Gao* target = m_Links[0].mp_Object;
  // Aiming at itself would give a zero direction.
  if (target == nullptr || target == owner) return;
  const Transform& targetT = target->GetGlobalMatrix();
  Vector3 d = targetT.m_Translation - owner->GetGlobalMatrix().m_Translation;
  Vector3 up = Axis(targetT, 2);
  Gao* father = owner->GetFather();
  Matrix44 rotation;
  // With a father the aim is solved in the father's space, so only the local rotation has to be
  // written. Both vectors are differences or axes and must not take up the father's translation.
  if (father != nullptr && owner->GetLocalMatrix() != nullptr) {
    Matrix44 inverse;
    Matrix44 fatherMatrix;
    father->GetGlobalMatrix().GetMatrix(fatherMatrix);
    inverse.InvertAffine(fatherMatrix);
    d = inverse.TransformVector(d);
    up = inverse.TransformVector(up);
    rotation = owner->GetLocalMatrix()->m_RotationMatrix;
  } else {
    // Clearing the father makes the end of the method write the global rotation, matching the
    // space used here.
    father = nullptr;
    rotation = owner->GetGlobalMatrix().m_RotationMatrix;
  }
  const uint8_t axis = aim.mu8_Axis;
  // Axes 3 to 5 are the negative x, y and z. Axis 4 flips the direction and then aims y, since 4 %
  // 3 = 1, which points -y at the target.
  if (axis >= 3 && axis <= 5) d = -d;
  if (axis <= 5 && aim.mu8_Method == 1) {
    RotationOn(rotation, axis % 3 == 0 ? 0 : (axis % 3 == 1 ? 1 : 2), d, up);
  } else if (axis <= 5 && aim.mu8_Method == 0) {
    // This method keeps one of the owner's axes and turns about it, so the aim is only as close as
    // that axis allows. Aiming x with z = (0, 0, 1) and d = (3, 0, 4) gives y = (0, 1, 0) and x =
    // (1, 0, 0): the height is ignored.
    const Vector3 y0 = rotation.GetRow3(1), z0 = rotation.GetRow3(2);
    Vector3 x, y, z;
    if (axis % 3 == 1) {
      z = z0;
      x = d.Cross(z).Normalized();
      y = z.Cross(x);
    } else if (axis % 3 == 2) {
      y = y0;
      x = y.Cross(d).Normalized();
      z = x.Cross(y);
    } else {
      z = z0;
      y = z.Cross(d).Normalized();
      x = y.Cross(z);
    }
    rotation.SetRow3(0, x);
    rotation.SetRow3(1, y);
    rotation.SetRow3(2, z);
  }
  if (father != nullptr)
    owner->SetLocalRotation(rotation);
  else
    owner->SetGlobalRotation(rotation, true, true);
}

// --- Blend -----------------------------------------------------------------

void Modifier_Flexi::FrameBlend(const FlexiBlend& blend) {
  Gao* owner = GetOwnerGao();
  const uint32_t n = GetLinkCount();
  if (owner == nullptr || n < 2 || m_Links[0].mp_Object == nullptr || m_Links[1].mp_Object == nullptr) return;
  // Links and entries are paired by index, so the shorter list sets the end.
  const uint32_t entries = uint32_t(blend.m_Entries.size()) < n ? uint32_t(blend.m_Entries.size()) : n;

  // One weighted walk along the chain for the part of a flag bit: the
  // first contributor sets the value, each later one pulls it by its share
  // of the weights taken so far. False when no link contributes.
  auto walk = [&](uint8_t bit, int part, auto&& start, auto&& pull) {
    bool started = false;
    float total = 0.0f;
    for (uint32_t i = 0; i < entries; ++i) {
      const FlexiBlendEntry& e = blend.m_Entries[i];
      Gao* object = m_Links[i].mp_Object;
      if (!(e.mu8_Flags & bit) || object == nullptr) continue;
      const float w = e.mf_Weight[part];
      const Transform& t = object->GetGlobalMatrix();
      // The first contributor counts in full, even with weight 0, because there is nothing yet to
      // blend it with.
      if (!started) {
        start(t);
        started = true;
      } else if (w + total != 0.0f) {
        // Gives the weighted mean step by step: positions 0, 10 and 20 with weights 1, 1 and 2 go
        // 0, 5, 12.5, which equals (0 + 10 + 40) / 4. The test above avoids dividing by zero when
        // weights cancel out.
        pull(t, w / (w + total));
      }
      total += w;
    }
    return started;
  };

  // Position and rotation begin as the owner's own, so a part without a contributor stays as it
  // is.
  Transform result = owner->GetGlobalMatrix();
  Vector3 position = result.m_Translation;
  walk(
      FlexiBlendEntry::kPosition, 0, [&](const Transform& t) { position = t.m_Translation; },
      [&](const Transform& t, float f) { position += (t.m_Translation - position) * f; });
  Matrix44 rotation = result.m_RotationMatrix;
  walk(
      FlexiBlendEntry::kRotation, 1, [&](const Transform& t) { rotation = t.m_RotationMatrix; },
      [&](const Transform& t, float f) {
        // The rotation is also the output, so its old value is copied before being blended.
        Matrix44 from = rotation;
        Matrix44::InterpolateRotation(rotation, from, t.m_RotationMatrix, f);
      });
  // Filled only by the walk, so it may be used only when scaled is true.
  Matrix44 scale;
  const bool scaled = walk(
      FlexiBlendEntry::kScale, 2, [&](const Transform& t) { t.GetScaleMatrix(scale); },
      [&](const Transform& t, float f) {
        Matrix44 other;
        t.GetScaleMatrix(other);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) scale.m[r][c] += (other.m[r][c] - scale.m[r][c]) * f;
      });
  result.SetRotationKeepScale(rotation);
  result.m_Translation = position;
  if (scaled) {
    // A blended scale within 0.0001 of identity in each cell is not applied.
    bool identity = true;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        if (std::fabs(scale.m[r][c] - (r == c ? 1.0f : 0.0f)) > 1e-4f) identity = false;
    if (!identity) result.ApplyScaleMatrix(scale);
  }

  if ((mu32_Flags & kFlagA) && blend.mu32_AimLink < n && m_Links[blend.mu32_AimLink].mp_Object != nullptr) {
    const Vector3 toward = m_Links[blend.mu32_AimLink].mp_Object->GetGlobalMatrix().m_Translation - position;
    // A link exactly at the blended position gives no direction to normalize.
    if (!(toward == Vector3())) {
      const Vector3 dir = toward.Normalized();
      Vector3 x = Axis(result, 0), y = Axis(result, 1), z = Axis(result, 2);
      // Beyond 0.9999, about 0.8 degrees, the cross products are too short to give a dependable
      // axis. Then only the aimed axis is replaced and the other two stay.
      auto parallel = [&](const Vector3& kept) { return std::fabs(dir.Dot(kept.Normalized())) > 0.9999f; };
      if (blend.mu8_AimMode == 0) {
        x = dir;
        // The two cross products rebuild y and z square to the aimed axis, with z staying as near
        // to its old direction as possible.
        if (!parallel(z)) {
          y = z.Cross(dir);
          z = dir.Cross(y);
        }
      } else if (blend.mu8_AimMode == 1) {
        y = dir;
        if (!parallel(z)) {
          x = dir.Cross(z);
          z = x.Cross(y);
        }
      } else if (blend.mu8_AimMode == 2) {
        z = dir;
        if (!parallel(y)) {
          x = y.Cross(z);
          y = z.Cross(x);
        }
      }
      Matrix44 aimed = result.m_RotationMatrix;
      aimed.SetRow3(0, x.Normalized());
      aimed.SetRow3(1, y.Normalized());
      aimed.SetRow3(2, z.Normalized());
      result.SetRotationKeepScale(aimed);
    }
  }
  owner->SetGlobalMatrix(result, true, true);
}

// --- Inertia ---------------------------------------------------------------

void Modifier_Flexi::FrameInertia(FlexiInertia& inertia, float dt) {
  // Each link trails the point where its father would carry it rigidly, is drawn back towards its
  // initial distance and may then be limited to a box around a reference object. The record in
  // m_Links carries its position between frames.
  const uint32_t n = GetLinkCount();
  const uint32_t entries = uint32_t(inertia.m_Entries.size());
  static constexpr uint32_t kLower[3] = {0x10, 0x40, 0x100};
  static constexpr uint32_t kUpper[3] = {0x20, 0x80, 0x200};
  for (uint32_t i = 0; i < entries && i < n; ++i) {
    const FlexiInertiaEntry& e = inertia.m_Entries[i];
    Gao* object = m_Links[i].mp_Object;
    Gao* father = object != nullptr ? object->GetFather() : nullptr;
    // The result is written as a local matrix, so a link without father or local matrix is passed
    // over and its record stays unchanged.
    if (father == nullptr || object->GetLocalMatrix() == nullptr) continue;
    if (!(e.mu32_Flags & FlexiInertiaEntry::kNoLag)) {
      Gao* reference = nullptr;
      Transform rest;
      // Only an earlier link may be the reference, since it has already been moved this frame. A
      // negative index means the owner.
      if ((e.mu32_Flags & FlexiInertiaEntry::kLimitFlags) && e.mi32_Reference < int32_t(entries) &&
          e.mi32_Reference < int32_t(i)) {
        reference = e.mi32_Reference < 0 ? GetOwnerGao() : m_Links[uint32_t(e.mi32_Reference)].mp_Object;
        if (reference != nullptr) {
          Transform inverse;
          inverse.SetInverse(InitialGlobal(*reference));
          // The object's initial place as seen from the reference, which becomes the centre of the
          // limit box.
          rest.SetProduct(InitialGlobal(*object), inverse);
        }
      }
      const Transform& previous = m_Links[i].m_Transform;
      const Transform fatherT = father->GetGlobalMatrix();
      const Transform& init = object->GetInitMatrix();
      // Where the object would sit now if it were fixed to its father.
      const Vector3 restPosition = fatherT.m_RotationMatrix.TransformVector(init.m_Translation) + fatherT.m_Translation;
      Matrix44 inverseRotation;
      inverseRotation.SetInverseRigid(fatherT.m_RotationMatrix);
      // The follow factors belong to the father's axes, so the gap is turned into its rotation,
      // scaled there and turned back.
      Vector3 local = inverseRotation.TransformVector(restPosition - previous.m_Translation);
      // Factors are given for 60 frames a second: 0.1 closes 10% of the gap in 1/60 s and 20% in
      // 1/30 s.
      for (int c = 0; c < 3; ++c) local[c] *= e.mf_Follow[c] * dt * 60.0f;
      const Vector3 disp = fatherT.m_RotationMatrix.TransformVector(local) + inertia.t_ExternalVelocity * dt;
      Vector3 rel = previous.m_Translation + disp - fatherT.m_Translation;
      const float x = rel.Length();
      const float l0 = init.m_Translation.Length();
      const float k = Clamp01(e.mf_LengthStiffness * dt * 60.0f);
      // Moves the distance towards the initial one: x = 3, l0 = 2 and k = 0.5 give 2.5. A zero
      // offset has no direction to stretch, so it stays zero.
      rel = x > 0.0f ? rel * ((x + (l0 - x) * k) / x) : Vector3();
      // Starting from the initial transform keeps its rotation and scale, so only the position
      // lags.
      Transform local0 = init;
      local0.m_Translation = LocalPosition(fatherT, fatherT.m_Translation + rel);
      // Must be set before the limits, which read the object's global matrix back.
      object->SetLocalMatrix(local0);

      if (reference != nullptr) {
        Transform inverse, relative;
        inverse.SetInverse(reference->GetGlobalMatrix());
        relative.SetProduct(object->GetGlobalMatrix(), inverse);
        Vector3 c = relative.m_Translation;
        for (int a = 0; a < 3; ++a) {
          // Limits are stored as lower, upper for each axis and measured from the centre: centre
          // 2, lower 0.5 and upper 1 allow 1.5 to 3.
          const float upper = e.mf_Limit[2 * a + 1], lower = e.mf_Limit[2 * a];
          const float centre = rest.m_Translation[a];
          if ((e.mu32_Flags & kUpper[a]) && c[a] > centre + upper + 1e-7f) c[a] = centre + upper;
          if ((e.mu32_Flags & kLower[a]) && c[a] < centre - lower - 1e-7f) c[a] = centre - lower;
        }
        Matrix44 g;
        reference->GetGlobalMatrix().GetMatrix(g);
        Transform clamped = init;
        // The limited point goes from the reference's space to the world and on into the father's.
        clamped.m_Translation = LocalPosition(father->GetGlobalMatrix(), g.TransformPoint(c));
        object->SetLocalMatrix(clamped);
      }
    }
    // Taken after the limits, so the next frame starts from the pose really shown. Links flagged
    // kNoLag are recorded too and would resume from where they are.
    m_Links[i].m_Transform = object->GetGlobalMatrix();
  }
}
