/*
 * Decodes animation data into bone matrices, as jobs. The pose job decodes one joint per bone,
 * optionally blends it with a reference pose, converts it to a local matrix and chains that with
 * its parent's into a model matrix. A second job does only the chaining, and a third advances the
 * movie manager. Queueing code calls an Init function first and then fills the slots left open;
 * the jobs read them back by index, so the slot numbers on both sides must agree.
 */
#include "kernel/anim/animjobs.h"

#include <cmath>
#include <cstring>

#include "kernel/math/fastmath.h"
#include "kernel/services/plyx.h"

namespace anim {

namespace {

float Dot4(const mth::Vector4& a, const mth::Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

mth::Vector4 Lerp4(const mth::Vector4& a, const mth::Vector4& b, float f) {
  return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f, a.w + (b.w - a.w) * f};
}

}  // namespace

// Reserves two values, two inputs, two outputs and four constants. Only constant 3 is filled here;
// the code that queues the job sets constants 0 to 2. The library pointer is read now, so a job
// set up while there is no library starts from identity joints.
void InitPoseJob(JobRecord& job) {
  job.Init(AnimationPoseJob, 2, 2, 2, 4, kPoseScratchBytes, 0, 0);
  job.SetConstant(3, reinterpret_cast<uintptr_t>(g_pLibrary.Get()), sizeof(LibraryInterface*));
}

void InitPlayerAdvanceJob(JobRecord& job, float frameTime) {
  job.Init(PlayerAdvanceJob, 1, 0, 0, 1, 0, 0, 0);
  uint32_t bits;
  // The float travels as its bit pattern (1.0f as 0x3F800000) and PlayerAdvanceJob copies it back;
  // a cast to an integer would lose the fraction.
  std::memcpy(&bits, &frameTime, sizeof bits);
  job.SetValue(0, bits, 4);
  job.SetConstant(0, reinterpret_cast<uintptr_t>(plyx::g_pServices.Get()), sizeof(plyx::ServicesInterface*));
}

void JointToMatrix(mth::Matrix44& out, const Joint& joint) {
  mth::Vector4 q = joint.m_Rotation;
  const float len2 = Dot4(q, q);
  // BlendJoint can return a rotation slightly off unit length, so it is normalised here. A zero
  // quaternion is passed on as it is, which avoids the reciprocal root of zero.
  if (len2 > 0.0f) {
    const float inv = mth::RsqrtNewton(len2);
    q = mth::Vector4(q.x * inv, q.y * inv, q.z * inv, q.w * inv);
  }
  mth::Matrix44::FromQuaternion(out, q);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.m[r][c] *= joint.m_Scale[r];
  out.m[3][0] = joint.m_Translation.x;
  out.m[3][1] = joint.m_Translation.y;
  out.m[3][2] = joint.m_Translation.z;
  out.m[3][3] = 1.0f;
}

void BlendJoint(Joint& out, const Joint& reference, const Joint& decoded, uint8_t blend) {
  // Weights 0 and 255 copy one joint unchanged. Between them f is blend / 255, so a weight of 51
  // takes 0.2 of the decoded joint.
  if (blend == 255) {
    out = decoded;
    return;
  }
  if (blend == 0) {
    out = reference;
    return;
  }
  const float f = static_cast<float>(blend) / 255.0f;
  mth::Vector4 from = reference.m_Rotation;
  float cosine = Dot4(from, decoded.m_Rotation);
  // q and -q are the same rotation; flipping the reference makes the blend take the shorter arc.
  // It also leaves the cosine at zero or above, so acos below gets a valid argument.
  if (cosine < 0.0f) {
    from = mth::Vector4(-from.x, -from.y, -from.z, -from.w);
    cosine = -cosine;
  }
  float w0 = 1.0f - f, w1 = f;
  // Nearly equal rotations blend linearly: no division by a vanishing sine.
  if (cosine < 0.999f) {
    const float theta = std::acos(cosine);
    const float inv = 1.0f / std::sin(theta);
    w0 = std::sin((1.0f - f) * theta) * inv;
    w1 = std::sin(f * theta) * inv;
  }
  const mth::Vector4& to = decoded.m_Rotation;
  out.m_Rotation =
      mth::Vector4(w0 * from.x + w1 * to.x, w0 * from.y + w1 * to.y, w0 * from.z + w1 * to.z, w0 * from.w + w1 * to.w);
  out.m_Translation = Lerp4(reference.m_Translation, decoded.m_Translation, f);
  out.m_Scale = Lerp4(reference.m_Scale, decoded.m_Scale, f);
}

// Computes local times parent for affine matrices: the inputs' fourth columns are not read, and
// the parent's translation is added to row 3 only. Without rotation or scale, a local translation
// (1, 0, 0) under a parent at (0, 0, 5) gives (1, 0, 5). model must be neither local nor parent,
// because it is written while both are still being read.
void MultiplyByParent(mth::Matrix44& model, const mth::Matrix44& local, const mth::Matrix44& parent) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      float v = local.m[r][0] * parent.m[0][c] + local.m[r][1] * parent.m[1][c] + local.m[r][2] * parent.m[2][c];
      if (r == 3) v += parent.m[3][c];
      model.m[r][c] = v;
    }
    model.m[r][3] = r == 3 ? 1.0f : 0.0f;
  }
}

void SkeletonModelSpaceJob(JobFrame* frame) {
  JobRecord* job = frame->m_pJob;
  const uint32_t n = static_cast<uint32_t>(job->Value(0).m_Value);
  const auto* local = reinterpret_cast<const mth::Matrix44*>(job->Input(0).m_Value);
  const auto* parents = reinterpret_cast<const int32_t*>(job->Input(1).m_Value);
  auto* model = reinterpret_cast<mth::Matrix44*>(job->Output(0).m_Value);
  // Parents must come before their children in the list, since model[parent] is read as the loop
  // has left it.
  for (uint32_t b = 0; b < n; ++b) {
    const int32_t parent = parents[b];
    // A root anywhere in the list is copied (an index of -1 is never read).
    if (parent < 0 || static_cast<uint32_t>(parent) >= n)
      model[b] = local[b];
    else
      MultiplyByParent(model[b], local[b], model[parent]);
  }
  frame->m_Result = 1;
}

void AnimationPoseJob(JobFrame* frame) {
  JobRecord* job = frame->m_pJob;
  // Set before the checks, so an empty request or too small a scratch block also ends with 1, the
  // outputs untouched.
  frame->m_Result = 1;
  const uint32_t requests = static_cast<uint32_t>(job->Value(0).m_Value);
  if (requests == 0 || !job->Input(0).m_Value) return;
  const auto* request = reinterpret_cast<const PoseRequest*>(job->Input(0).m_Value);
  const uint32_t n = request->m_BoneCount;
  const void* animation = reinterpret_cast<const void*>(job->Constant(0).m_Value);
  const auto* parents = reinterpret_cast<const int32_t*>(job->Constant(2).m_Value);
  auto* local = reinterpret_cast<mth::Matrix44*>(job->Output(0).m_Value);
  auto* model = reinterpret_cast<mth::Matrix44*>(job->Output(1).m_Value);
  const uint32_t localCount = static_cast<uint32_t>(job->Output(0).m_Size / sizeof(mth::Matrix44));
  const uint32_t modelCount = static_cast<uint32_t>(job->Output(1).m_Size / sizeof(mth::Matrix44));
  // The animation may have more bones than the local output has room for; the smaller count bounds
  // the loop.
  const uint32_t bones = n < localCount ? n : localCount;

  // The joints lie at the start of the scratch block and the decoder works in the rest.
  const uint32_t jointBytes = static_cast<uint32_t>(sizeof(Joint)) * bones;
  if (!frame->m_pScratch || jointBytes > job->m_ScratchBytes) return;
  auto* joints = static_cast<Joint*>(frame->m_pScratch);
  uint8_t* working = static_cast<uint8_t*>(frame->m_pScratch) + jointBytes;
  const uint32_t workingBytes = job->m_ScratchBytes - jointBytes;

  if (auto* library = reinterpret_cast<LibraryInterface*>(job->Constant(3).m_Value)) {
    library->DecoderStart(working, workingBytes, animation, request->m_Time, kDecoderFlags);
    library->DecoderDecode(working, joints, bones);
    library->DecoderFinish(working);
  } else {
    for (uint32_t b = 0; b < bones; ++b) joints[b] = kIdentityJoint;
  }

  const Joint* reference = nullptr;
  const uint8_t* blend = nullptr;
  const uint32_t blendItems = static_cast<uint32_t>(job->Value(1).m_Value);
  // Input 1 holds n reference joints, then n weight bytes. The weights are located with the
  // animation's own count, not the clamped one, which would point in among the joints. An input
  // too short for n bones turns blending off.
  if (blendItems >= BlendItemCount(n) && job->Input(1).m_Value) {
    reference = reinterpret_cast<const Joint*>(job->Input(1).m_Value);
    blend = reinterpret_cast<const uint8_t*>(reference + n);
  }

  // Root motion: bone 0's matrix comes from the request and is written
  // last, so nothing the main thread handed over is overwritten by a
  // decoded pose.
  const mth::Matrix44* root = nullptr;
  // Value 0 counts 16-byte units: one for the request and four for the matrix behind it. With
  // fewer than five the matrix is not read, whatever the flag says.
  if ((request->m_Flags & PoseRequest::kPoseRootSupplied) && requests >= 5)
    root = reinterpret_cast<const mth::Matrix44*>(request + 1);

  for (uint32_t b = 0; b < bones; ++b) {
    mth::Matrix44 matrix;
    if (b == 0 && root) {
      matrix = *root;
    } else {
      Joint pose = joints[b];
      // Each bone blends with its own byte.
      if (blend) BlendJoint(pose, reference[b], joints[b], blend[b]);
      JointToMatrix(matrix, pose);
      local[b] = matrix;
    }
    if (b >= modelCount) continue;
    const int32_t parent = parents ? parents[b] : -1;
    // A parent at or after b has no model matrix yet, so the bone is treated as a root.
    if (parent < 0 || static_cast<uint32_t>(parent) >= b)
      model[b] = matrix;
    else
      MultiplyByParent(model[b], matrix, model[parent]);
  }
  if (root && bones > 0) local[0] = *root;
}

void PlayerAdvanceJob(JobFrame* frame) {
  JobRecord* job = frame->m_pJob;
  if (auto* player = reinterpret_cast<plyx::ServicesInterface*>(job->Constant(0).m_Value)) {
    if (Plyx::MovieManager* manager = player->GetMovieManager()) {
      const uint32_t bits = static_cast<uint32_t>(job->Value(0).m_Value);
      float time;
      std::memcpy(&time, &bits, sizeof time);
      player->AdvanceMovieManager(manager, time);
    }
  }
  frame->m_Result = 1;
}

}  // namespace anim
