// Built once per instruction set (TARSK_EIGEN_PEER_SUFFIX names the entry
// points); see eigenpeer.h.
#include "bench/eigenpeer.h"

#include <Eigen/Dense>

// Joining takes two steps because ## does not expand its operands: the outer macro expands
// TARSK_EIGEN_PEER_SUFFIX first, so with the suffix Avx, EigenPeerProduct becomes
// EigenPeerProductAvx.
#define TARSK_EIGEN_PEER_CAT2(a, b) a##b
#define TARSK_EIGEN_PEER_CAT(a, b) TARSK_EIGEN_PEER_CAT2(a, b)
#define TARSK_EIGEN_PEER_NAME(name) TARSK_EIGEN_PEER_CAT(name, TARSK_EIGEN_PEER_SUFFIX)
#define TARSK_EIGEN_PEER_EXPORT __attribute__((visibility("default")))

namespace {

// The operands and results are in memory for the compiler each round, as
// the benchmark's DoNotOptimize does on our side.
template <class T>
inline void EigenPeerKeep(T& value) {
  // Emits no instruction, but the escaped address and the memory clobber make the compiler store
  // value before this point and reload it after.
  asm volatile("" : : "r"(&value) : "memory");
}

}  // namespace

TARSK_EIGEN_PEER_EXPORT void TARSK_EIGEN_PEER_NAME(EigenPeerProduct)(const float* a, const float* b, float* out) {
  // Copying both operands first lets out overlap a or b, and the default Map needs no more than
  // float alignment.
  const Eigen::Matrix4f ma = Eigen::Map<const Eigen::Matrix4f>(a), mb = Eigen::Map<const Eigen::Matrix4f>(b);
  Eigen::Map<Eigen::Matrix4f> result(out);
  result = ma * mb;
}

TARSK_EIGEN_PEER_EXPORT void TARSK_EIGEN_PEER_NAME(EigenPeerProducts)(const float* a, const float* b, const float* c,
                                                                     const float* d, int64_t rounds) {
  Eigen::Matrix4f ma = Eigen::Map<const Eigen::Matrix4f>(a), mb = Eigen::Map<const Eigen::Matrix4f>(b);
  Eigen::Matrix4f mc = Eigen::Matrix4f::Identity(), md = Eigen::Matrix4f::Identity();
  // c alone turns on the second product, so d must also point to 16 floats whenever c is not null.
  if (c) {
    mc = Eigen::Map<const Eigen::Matrix4f>(c);
    md = Eigen::Map<const Eigen::Matrix4f>(d);
  }
  for (int64_t r = 0; r < rounds; ++r) {
    // Without this the operands would look constant, and the product could be hoisted out of the
    // loop.
    EigenPeerKeep(ma);
    EigenPeerKeep(mb);
    Eigen::Matrix4f p = ma * mb;
    // Counts as a use of p, which could otherwise be dropped as dead.
    EigenPeerKeep(p);
    if (c) {
      EigenPeerKeep(mc);
      EigenPeerKeep(md);
      Eigen::Matrix4f q = mc * md;
      EigenPeerKeep(q);
    }
  }
}

TARSK_EIGEN_PEER_EXPORT void TARSK_EIGEN_PEER_NAME(EigenPeerInverse)(const float* m, float* out) {
  const Eigen::Matrix4f mm = Eigen::Map<const Eigen::Matrix4f>(m);
  Eigen::Map<Eigen::Matrix4f> result(out);
  // inverse() reports no failure, so m must be invertible.
  result = mm.inverse();
}

TARSK_EIGEN_PEER_EXPORT void TARSK_EIGEN_PEER_NAME(EigenPeerInverses)(const float* m, int64_t rounds) {
  Eigen::Matrix4f mm = Eigen::Map<const Eigen::Matrix4f>(m);
  for (int64_t r = 0; r < rounds; ++r) {
    EigenPeerKeep(mm);
    Eigen::Matrix4f inv = mm.inverse();
    EigenPeerKeep(inv);
  }
}
