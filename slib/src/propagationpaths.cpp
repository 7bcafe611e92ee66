// Sound propagation around obstacles: a ray tells whether the line from
// the listener is blocked; two navigation paths offset to either side find
// the ways around; their bends and floor materials give a cut-off and
// their first legs a direction, blended into an apparent position. Paths
// are judged in the horizontal plane; z is up.
#include <algorithm>
#include <cmath>

#include "slib/soundsourcemanager.h"

namespace slib {

namespace {

// Also stands for "no limit": cut-offs start here and are narrowed with std::min.
constexpr uint32_t kPathOpenCutoff = 20000;
constexpr float kPathDegrees = 57.29578f;

mth::Vector3 PathFlat(const mth::Vector3& v) { return {v.x, v.y, 0.0f}; }

// Degrees between two directions; a direction without length has no
// angle to anything (0), where acos would be asked about 0/0.
float PathAngle(const mth::Vector3& a, const mth::Vector3& b) {
  // One root of the multiplied squared lengths replaces two. The negated test also turns away a
  // NaN product, and the comparisons with 1 and -1 keep a cosine pushed over by rounding out of
  // acos.
  const float product = a.LengthSquared() * b.LengthSquared();
  if (!(product > 0.0f)) return 0.0f;
  const float c = a.Dot(b) / std::sqrt(product);
  if (c >= 1.0f) return 0.0f;
  if (c <= -1.0f) return 180.0f;
  return std::acos(c) * kPathDegrees;
}

uint32_t PathTruncate(float hz) { return hz <= 0.0f ? 0u : static_cast<uint32_t>(hz); }

}  // namespace

// Skips the path search: the source is heard where it is, unmuffled, and state 6 makes the next
// StepElement call run ApplyResult. Kind 3 also keeps the element out of grouping, which takes
// kinds 0 to 2.
void SoundSourceManager::SetDirect(SoundSourceElement* e) {
  e->target = e->source;
  e->targetCutoff = kPathOpenCutoff;
  e->pathKind = 3;
  e->state = 6;
}

void SoundSourceManager::StartPathRequest(const mth::Vector3& from, const mth::Vector3& to,
                                          PropagationPath* request) const {
  PropagationNavigationInterface* nav = g_pPropagationNavigation.Get();
  if (!nav || !request) return;
  const auto filter = static_cast<uint8_t>(ConfigWord(kPropFilter));
  // Any answer but pending counts as a refusal. Both ends are then projected, searching within the
  // side offset, and the request is tried once more; if either end has no projection there is no
  // second try.
  if (nav->StartPathRequest(request, from, to, filter) == PropagationNavigationInterface::kPending) return;
  const float radius = ConfigFloat(kPropSideOffset);
  mth::Vector3 a, b;
  if (nav->ProjectPoint(from, filter, radius, &a) && nav->ProjectPoint(to, filter, radius, &b))
    nav->StartPathRequest(request, a, b, filter);
}

uint32_t SoundSourceManager::MaterialCutoff(const mth::Vector3& point) const {
  PropagationNavigationInterface* nav = g_pPropagationNavigation.Get();
  const uint32_t flags = nav ? nav->GetMaterialFlags(point) : 0;
  // The flags are compared whole, not masked: 0x4 picks the third configured cut-off, while 0 or a
  // mix such as 0x6 matches nothing and stays open.
  for (uint32_t i = 0; i < 10; ++i)
    if (flags == (1u << i)) return ConfigWord(kPropMaterialCutoffs + i);
  return kPathOpenCutoff;
}

uint32_t SoundSourceManager::ResamplePath(SoundSourceElement* e, uint32_t i, float step) const {
  PropagationNavigationInterface* nav = g_pPropagationNavigation.Get();
  PropagationPath* request = e->requests[i];
  e->materialLimits[i] = kPathOpenCutoff;
  e->pointCounts[i] = 0;
  const uint32_t total = nav && request ? nav->GetPointCount(request) : 0;
  if (!total) return 0;
  uint32_t limit = kPathOpenCutoff;
  // The material limit is taken over every original point, before thinning, so a short stretch of
  // muffling floor counts even if its points are merged away below.
  for (uint32_t p = 0; p < total; ++p) {
    const mth::Vector3 point = nav->GetPoint(request, p);
    if (nav->GetMaterialFlags(point)) limit = std::min(limit, MaterialCutoff(point));
  }
  mth::Vector3 current = nav->GetPoint(request, 0);
  uint32_t n = 0;
  const float step2 = step * step;
  for (uint32_t p = 1; p < total && n < SoundSourceElement::kMaxPathPoints; ++p) {
    const mth::Vector3 next = nav->GetPoint(request, p);
    const float l = (next - current).LengthSquared();
    if (l <= step2) {
      current = (current + next) * 0.5f;
    } else if (l <= 4.0f * step2) {
      // Between one and two steps the pending point is only pulled towards the next, which is
      // itself dropped: by half at one step, a quarter at 1.5 steps, nothing at two, so merging
      // passes smoothly into keeping.
      current += (next - current) * ((1.0f - (std::sqrt(l) - step) / step) * 0.5f);
    } else {
      e->paths[i][n++] = current;
      current = next;
    }
  }
  if (n < SoundSourceElement::kMaxPathPoints) e->paths[i][n++] = current;
  e->materialLimits[i] = limit;
  e->pointCounts[i] = n;
  return n;
}

// Adds up the horizontal turning angles and maps the sum piecewise: open to f1 over 0..a1, f1 to
// f2 over a1..a2, f2 to f3 over a2..a3, then f3. With a1 = 40 and f1 = 10000 a sum of 20 gives
// 20000 - 10000 * 20 / 40 = 15000.
uint32_t SoundSourceManager::BendCutoff(const SoundSourceElement* e, uint32_t i) const {
  const uint32_t n = e->pointCounts[i];
  if (n <= 2) return kPathOpenCutoff;
  const float a1 = ConfigFloat(kPropA1), a2 = ConfigFloat(kPropA2), a3 = ConfigFloat(kPropA3);
  const auto f1 = static_cast<float>(ConfigWord(kPropF1)), f2 = static_cast<float>(ConfigWord(kPropF2));
  const auto f3 = static_cast<float>(ConfigWord(kPropF3));
  const float minBend = ConfigFloat(kPropMinBend), maxBend = ConfigFloat(kPropMaxBend);
  const uint32_t maxBends = ConfigWord(kPropMaxBends);
  float s = 0.0f;
  bool strongest = false;
  uint32_t looked = 0;
  for (uint32_t j = 1; j + 1 < n; ++j) {
    const float angle = PathAngle(PathFlat(e->paths[i][j] - e->paths[i][j - 1]),
                                  PathFlat(e->paths[i][j + 1] - e->paths[i][j]));
    if (angle >= maxBend) {
      strongest = true;
      break;
    }
    if (angle > minBend) s += angle;
    // Small bends add nothing to the sum but are still counted here, so with maxBends 4 a path of
    // six points, having four inner ones, gets f3 whatever its angles.
    if (++looked >= maxBends) {
      strongest = true;
      break;
    }
  }
  float hz = f3;
  if (!strongest) {
    const float open = static_cast<float>(kPathOpenCutoff);
    if (s <= a1)
      hz = open + (f1 - open) * s / a1;
    else if (s <= a2)
      hz = f1 + (f2 - f1) * (s - a1) / (a2 - a1);
    else if (s <= a3)
      hz = f2 + (f3 - f2) * (s - a2) / (a3 - a2);
  }
  return std::min(static_cast<uint32_t>(std::lround(hz)), e->materialLimits[i]);
}

// Needs three stored points, which EvaluatePaths makes sure of. Each leg is scaled by its own
// squared length, so long legs dominate: with k = 1, legs of 2 and 1 enter with 8 and 1.
mth::Vector3 SoundSourceManager::PathDirection(const SoundSourceElement* e, uint32_t i) const {
  const mth::Vector3 e1 = PathFlat(e->paths[i][1] - e->paths[i][0]);
  const mth::Vector3 e2 = PathFlat(e->paths[i][2] - e->paths[i][1]);
  const float k = ConfigFloat(kPropFirstSegmentWeight);
  const mth::Vector3 d = e1 * (e1.LengthSquared() * k * k) + e2 * e2.LengthSquared();
  return d.Length() <= 0.0001f ? mth::Vector3() : d.Normalized();
}

void SoundSourceManager::EvaluatePaths(SoundSourceElement* e) {
  PropagationNavigationInterface* nav = g_pPropagationNavigation.Get();
  const float d = e->distance;
  const float resampling = ConfigFloat(kPropStep);
  // The configured step could merge the whole path to a near source, so a tenth of the distance is
  // used there: 2 units away with a step of 3 gives 0.2.
  const float step = d < resampling ? d * 0.1f : resampling;
  float length[2] = {d, d}, weight[2] = {1.0f, 1.0f};
  mth::Vector3 direction[2];
  uint32_t cutoff[2] = {kPathOpenCutoff, kPathOpenCutoff};
  bool found[2] = {};
  int k = -1;
  for (uint32_t i = 0; i < 2; ++i) {
    PropagationPath* request = e->requests[i];
    if (!nav || !request || nav->GetStatus(request) != PropagationNavigationInterface::kSucceeded) continue;
    length[i] = nav->GetPathLength(request);
    weight[i] = length[i] > 0.0f ? 1.0f / length[i] : 1.0f;
    k = static_cast<int>(i);
    const uint32_t n = ResamplePath(e, i, step);
    found[i] = n > 0;
    if (!found[i]) continue;
    if (n < 3) {
      const mth::Vector3 flat = PathFlat(e->source - e->listener);
      // With the source straight above or below the listener there is no horizontal direction to
      // normalize, so the obstacle is ignored for this round.
      if (flat.Length() <= 0.0001f) {
        SetDirect(e);
        return;
      }
      direction[i] = flat.Normalized();
      cutoff[i] = e->materialLimits[i];
    } else {
      direction[i] = PathDirection(e, i);
      cutoff[i] = BendCutoff(e, i);
    }
  }
  const uint32_t cap = ConfigWord(kPropBlockedCap);
  auto place = [&](const mth::Vector3& dir, float distance) {
    e->target = {e->listener.x + dir.x * distance, e->listener.y + dir.y * distance, e->source.z};
  };
  if (!found[0] && !found[1]) {
    e->target = e->source;
    e->pathKind = 4;
    e->targetCutoff = cap;
  } else {
    if (found[0] && found[1]) {
      // Both sides succeeded, so k is 1 here. The swap leaves r at or below 1 and k on the shorter
      // path: lengths 10 and 12 give 1.2, then 0.83 and k = 0.
      float r = length[k] / length[1 - k];
      if (r > 1.0f) {
        r = 1.0f / r;
        k = 1 - k;
      }
      if (r >= ConfigFloat(kPropMergeRatio)) {
        const mth::Vector3 merged = PathFlat(direction[0] * weight[0] + direction[1] * weight[1]).Normalized();
        place(merged, (weight[0] * length[0] + weight[1] * length[1]) / (weight[0] + weight[1]));
        e->pathKind = 2;
        e->targetCutoff = std::min({cutoff[0], cutoff[1], cap});
        e->state = 6;
        return;
      }
    } else {
      // k may name a side that succeeded without points, so it is set again from found.
      k = found[0] ? 0 : 1;
    }
    place(direction[k], length[k]);
    e->pathKind = static_cast<uint32_t>(k);
    e->targetCutoff = std::min(cutoff[k], cap);
  }
  e->state = 6;
}

void SoundSourceManager::ApplyResult(SoundSourceElement* e) {
  const float maxDistance = ConfigFloat(kPropMaxDistance), full = ConfigFloat(kPropFullDistance);
  const float span = maxDistance - full;
  // c is 1 up to the full distance and falls to 0 at the maximum, fading the effect out: limits 30
  // and 50 at distance 40 give 0.5, and a cut-off of 5000 becomes 12500. Without a span it
  // switches at the maximum.
  const float c = span > 0.0f ? std::clamp((maxDistance - e->distance) / span, 0.0f, 1.0f)
                              : (e->distance < maxDistance ? 1.0f : 0.0f);
  const mth::Vector3 b = e->source + (e->target - e->source) * c;
  // The output moves part of the way from where it was: in angle about
  // the listener and in squared distance from it.
  const mth::Vector3 v = PathFlat(e->output - e->listener), w = PathFlat(b - e->listener);
  const float v2 = v.LengthSquared();
  // An output right over the listener has no angle to turn from, and v2 is a divisor below, so it
  // jumps.
  if (v2 <= 1e-8f) {
    e->output = {b.x, b.y, e->source.z};
  } else {
    const float g = mth::Vector3::SignedAngle(v, w, mth::Vector3(0.0f, 0.0f, 1.0f));
    const float turn = (1.0f - ConfigFloat(kPropRotationKeep)) * g;
    const float cs = std::cos(turn), sn = std::sin(turn);
    // From distance 3 towards 5 with a blend of 0.5 this is (16 * 0.5 + 9) / 9, whose root scales
    // 3 to about 4.12.
    const float ratio = ((w.LengthSquared() - v2) * ConfigFloat(kPropDistanceBlend) + v2) / v2;
    const float scale = std::sqrt(std::max(ratio, 0.0f));
    const mth::Vector3 turned(v.x * cs - v.y * sn, v.x * sn + v.y * cs, 0.0f);
    e->output = {e->listener.x + turned.x * scale, e->listener.y + turned.y * scale, e->source.z};
  }
  const float open = static_cast<float>(kPathOpenCutoff);
  const uint32_t x = PathTruncate(open + (static_cast<float>(e->targetCutoff) - open) * c);
  // The first result has nothing to be smoothed from.
  const float previous = e->hasResult ? static_cast<float>(e->outputCutoff) : static_cast<float>(x);
  e->outputCutoff =
      PathTruncate(static_cast<float>(x) + (previous - static_cast<float>(x)) * ConfigFloat(kPropCutoffSmoothing));
  e->hasResult = true;
  e->state = 1;
  e->timer = 0.0f;
  // Cleared before the grouping call, which may set it again.
  e->following = false;
  if (!e->reference) JoinOrBecomeReference(e);
}

// Runs one element round its cycle: 1 waits, 2 launches the ray, 3 reads it, 4 asks for paths, 5
// waits for them, 6 applies. The listener is copied in state 1 so that all steps of a round judge
// the same line although the real listener moves on.
void SoundSourceManager::StepElement(SoundSourceElement* e, float frameTime, const mth::Vector3& listener) {
  switch (e->state) {
    case 1: {
      e->timer += frameTime;
      if (e->timer < ConfigFloat(kPropUpdatePeriod)) return;
      e->timer = 0.0f;
      e->listener = listener;
      e->distance = (e->source - listener).Length();
      if (e->distance >= 0.0001f && e->distance < ConfigFloat(kPropMaxDistance))
        e->state = 2;
      else
        SetDirect(e);
      return;
    }
    case 2: {
      PropagationPhysicsInterface* physics = g_pPropagationPhysics.Get();
      PropagationRay* query = physics ? TakeRayQuery() : nullptr;
      // State 2 is kept when no query can be had, so the launch is tried again on the next call.
      if (!query) return;
      e->rayQuery = query;
      physics->LaunchRay(query, e->listener, e->source - e->listener);
      ++m_LaunchedRays;
      e->state = 3;
      return;
    }
    case 3: {
      PropagationPhysicsInterface* physics = g_pPropagationPhysics.Get();
      e->blocked = physics && e->rayQuery && physics->GetResultCount(e->rayQuery) != 0;
      GiveRayQuery(e->rayQuery);
      e->rayQuery = nullptr;
      if (!e->blocked) {
        SetDirect(e);
        return;
      }
      e->state = 4;
      [[fallthrough]];
    }
    case 4: {
      const mth::Vector3 across = PathFlat(e->source - e->listener);
      mth::Vector3 u(-across.y, across.x, 0.0f);
      u = u.Length() <= 0.0001f ? mth::Vector3(1.0f, 0.0f, 0.0f) : u.Normalized();
      const float side = ConfigFloat(kPropSideOffset);
      // Closer than twice the side offset, both requests run along the unshifted line.
      const mth::Vector3 o = e->distance < 2.0f * side ? mth::Vector3() : u * side;
      StartPathRequest(e->listener + o, e->source + o, e->requests[0]);
      StartPathRequest(e->listener - o, e->source - o, e->requests[1]);
      e->state = 5;
      return;
    }
    case 5: {
      if (PropagationNavigationInterface* nav = g_pPropagationNavigation.Get())
        for (PropagationPath* r : e->requests)
          if (r && nav->GetStatus(r) == PropagationNavigationInterface::kPending) return;
      EvaluatePaths(e);
      return;
    }
    case 6: ApplyResult(e); return;
    default: return;
  }
}

void SoundSourceManager::JoinOrBecomeReference(SoundSourceElement* q) {
  q->followed = nullptr;
  const float groupingAngle = ConfigFloat(kPropGroupingAngle);
  for (uint32_t i = 0; i < m_ListCounts[2] && q->pathKind <= 2; ++i) {
    SoundSourceElement* s = m_Lists[2][i];
    if (s == q || s->pathKind > 2) continue;
    // The first match within the angle is taken, not the closest. Both directions are seen from
    // the other element's listener, since the two may have been sampled at different moments.
    if (PathAngle(s->output - s->listener, q->output - s->listener) >= groupingAngle) continue;
    GiveRayQuery(q->rayQuery);
    q->rayQuery = nullptr;
    if (PropagationNavigationInterface* nav = g_pPropagationNavigation.Get())
      for (PropagationPath* r : q->requests)
        if (r) nav->CancelPathRequest(r);
    q->followed = s;
    q->following = true;
    q->state = 1;
    q->timer = 0.0f;
    return;
  }
  Append(ElementList::kReference, q);
  // ApplyResult tests this flag, so it does not append the element a second time.
  q->reference = true;
}

}  // namespace slib
