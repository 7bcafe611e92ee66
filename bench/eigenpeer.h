#pragma once
// Eigen's 4x4 product and inverse for zev_particles_bench, built twice into
// shared libraries of their own: once for SSE2 and once for AVX, so the
// peer runs the instruction set our transform code picks on this processor.
// Each library keeps its Eigen and standard-library code to itself (hidden
// symbols), so neither build's inline functions can stand in for the
// other's or the program's. Matrices are 16 floats, column-major (Eigen's
// order).
#include <cstdint>

#define TARSK_EIGEN_PEER_API(suffix)                                                                               \
  extern "C" {                                                                                                     \
  /* out = a x b, once. */                                                                                        \
  void EigenPeerProduct##suffix(const float* a, const float* b, float* out);                                      \
  /* rounds products a x b (and c x d when c is not null), each round reading its operands from memory and */    \
  /* writing its results to memory. */                                                                            \
  void EigenPeerProducts##suffix(const float* a, const float* b, const float* c, const float* d, int64_t rounds); \
  /* out = m inverse, once. */                                                                                    \
  void EigenPeerInverse##suffix(const float* m, float* out);                                                       \
  /* rounds inverses of m, as the products. */                                                                    \
  void EigenPeerInverses##suffix(const float* m, int64_t rounds);                                                  \
  }

TARSK_EIGEN_PEER_API(Sse2)
TARSK_EIGEN_PEER_API(Avx)
