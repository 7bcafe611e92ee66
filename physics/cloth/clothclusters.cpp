// Rigid particle clusters: the members of a cluster are pulled towards
// their rest shape moved rigidly onto where the cluster now is. The pose
// comes from two well-conditioned axes measured from weighted particle
// differences; the pair chosen is kept while it stays well-conditioned.
#include <cfloat>
#include <cmath>

#include "cloth/clothsolver.h"
#include "cloth/clothsolvermath.h"

namespace motion {

using namespace clothmath;

namespace {

constexpr float kKeepPairBelow = 2.087f;
constexpr float kDegenerateAxis = 1000.0f;

struct ClusterFrame {
  F4 row[3];
};

// Completes a frame from its first two rows: r2 = r0 x r1, r0 = r1 x r2,
// with r2 and the new r0 made unit length.
ClusterFrame CompleteFrame(const F4& r0, const F4& r1) {
  ClusterFrame f;
  F4 r2 = Cross3(r0, r1);
  F4 n0 = Cross3(r1, r2);
  auto unit = [](const F4& v) {
    const float l2 = Dot3(v, v);
    return l2 > 0.0f ? Scale3(v, 1.0f / std::sqrt(l2)) : v;
  };
  f.row[0] = unit(n0);
  f.row[1] = r1;
  f.row[2] = unit(r2);
  return f;
}

float PairMeasure(const F4* axis, int i, int j) {
  return Dot3(axis[i], axis[i]) + Dot3(axis[j], axis[j]) + std::fabs(Dot3(axis[i], axis[j]));
}

class ClusterPoseContext {
 public:
  ClusterPoseContext(ClothObject& cloth, ClothRigidCluster& cluster) : m_cloth(cloth), m_cluster(cluster) {}

  void Run(float blend) {
    const PhysicsArray<ClothClusterMember>& members = m_cluster.members;
    PhysVector4* p = m_cloth.positions.data;
    PhysVector4* q = m_cloth.previousPositions.data;
    const uint32_t n = m_cloth.particleCount;
    for (uint32_t m = 0; m < members.count; ++m) {
      if (members[m].particle >= n) return;  // the loader refuses these; never index past the cloth
    }
    // Centre first: without weight there is no pose, and the members stay.
    F4 centre = {};
    float total = 0.0f;
    for (uint32_t m = 0; m < members.count; ++m) {
      const float w = members[m].Weight();
      centre = Add3(centre, Scale3(Get(p[members[m].particle]), w));
      total += w;
    }
    if (!(total > 0.0f)) return;
    centre = Scale3(centre, 1.0f / total);

    F4 axis[6];
    for (int k = 0; k < 6; ++k) axis[k] = MeasureAxis(m_cluster.axes[k]);
    int first, second;
    ChooseAxes(axis, first, second);

    const ClusterFrame rest = CompleteFrame(Get(m_cluster.axes[first].reference), Get(m_cluster.axes[second].reference));
    const ClusterFrame current = CompleteFrame(axis[first], axis[second]);
    // M = R^T x C: row j of M = sum over k of R[k][j] * C[k].
    F4 rows[3];
    for (int j = 0; j < 3; ++j) {
      rows[j] = {};
      for (int k = 0; k < 3; ++k) {
        const float r = j == 0 ? rest.row[k].x : j == 1 ? rest.row[k].y : rest.row[k].z;
        rows[j] = Add3(rows[j], Scale3(current.row[k], r));
      }
    }
    auto apply = [&rows](const F4& x) { return Add3(Add3(Scale3(rows[0], x.x), Scale3(rows[1], x.y)), Scale3(rows[2], x.z)); };
    const F4 t = Sub3(centre, apply(Get(m_cluster.restCentre)));
    for (uint32_t m = 0; m < members.count; ++m) {
      const ClothClusterMember& member = members[m];
      const F4 target = Add3(apply(Get(member.Position())), t);
      const F4 e = Get(p[member.particle]);
      const F4 b = Get(q[member.particle]);
      const float s = member.Weight() * blend;
      const F4 moved = Add3(Scale3(target, s), Scale3(e, 1.0f - s));
      // The velocity (current minus previous) is kept.
      Set(p[member.particle], {moved.x, moved.y, moved.z, e.w});
      const F4 v = Sub3(e, b);
      Set(q[member.particle], {moved.x - v.x, moved.y - v.y, moved.z - v.z, b.w});
    }
  }

 private:
  F4 MeasureAxis(const ClothClusterAxis& record) const {
    const PhysicsArray<ClothClusterMember>& members = m_cluster.members;
    const PhysVector4* p = m_cloth.positions.data;
    F4 a = {};
    for (const ClothClusterTerm& term : record.terms) {
      if (term.memberA >= members.count || term.memberB >= members.count) continue;
      const F4 d = Sub3(Get(p[members[term.memberB].particle]), Get(p[members[term.memberA].particle]));
      a = Add3(a, Scale3(d, term.weight));
    }
    const float len2 = Dot3(a, a);
    if (!(len2 > 1e-4f)) return {kDegenerateAxis, kDegenerateAxis, kDegenerateAxis, 0.0f};
    const F4 r = Get(record.reference);
    return Scale3(a, Dot3(r, r) / std::sqrt(len2));
  }

  void ChooseAxes(const F4* axis, int& first, int& second) {
    const int f = m_cluster.chosenFirst;
    const int s = m_cluster.chosenSecond;
    const bool chosen = f >= 0 && s >= 0 && f < 6 && s < 6 && f != s;
    if (chosen && PairMeasure(axis, f, s) < kKeepPairBelow) {
      first = f;
      second = s;
      return;
    }
    float best = FLT_MAX;
    first = 0;
    second = 1;
    for (int i = 0; i < 6; ++i) {
      for (int j = i + 1; j < 6; ++j) {
        float m = PairMeasure(axis, i, j);
        if (chosen) m += std::fabs(1.0f - Dot3(axis[i], axis[f])) + std::fabs(1.0f - Dot3(axis[j], axis[s]));
        if (m < best) {
          best = m;
          first = i;
          second = j;
        }
      }
    }
    m_cluster.chosenFirst = first;
    m_cluster.chosenSecond = second;
  }

  ClothObject& m_cloth;
  ClothRigidCluster& m_cluster;
};

}  // namespace

bool ClothSolver::ApplyRigidClusters(float blend) {
  ClothObject* cloth = m_cloth;
  if (cloth == nullptr || cloth->positions.data == nullptr) return false;
  if (cloth->clusters == nullptr) return true;
  for (uint32_t c = 0; c < cloth->clusters->clusters.count; ++c) {
    ClothRigidCluster* cluster = cloth->clusters->clusters[c];
    if (cluster != nullptr) ClusterPoseContext(*cloth, *cluster).Run(blend);
  }
  return true;
}

}  // namespace motion
