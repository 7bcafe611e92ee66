#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include <xmmintrin.h>

#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"

namespace {

using mth::Matrix44;
using mth::Vector3;

Transform Rigid(const Vector3& euler, const Vector3& t) {
  Transform r;
  Matrix44 m;
  Matrix44::FromEuler(m, euler);
  m.SetRow3(3, Vector3());
  Matrix44::SetRotationOnly(r.m_RotationMatrix, m);
  r.m_ScaledMatrix.Copy(r.m_RotationMatrix);
  r.m_Translation = t;
  r.mu32_Flags = 0;
  return r;
}

Transform Scaled(const Vector3& euler, const Vector3& scale, const Vector3& t) {
  Transform r = Rigid(euler, t);
  for (int i = 0; i < 3; ++i) r.m_ScaledMatrix.SetRow3(i, r.m_RotationMatrix.GetRow3(i) * scale[i]);
  r.mu32_Flags = Transform::kHasScale;
  return r;
}

void ExpectIdentity(const Transform& t, float tolerance) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const float e = i == j ? 1.0f : 0.0f;
      EXPECT_NEAR(t.m_ScaledMatrix.m[i][j], e, tolerance) << i << "," << j;
      EXPECT_NEAR(t.m_RotationMatrix.m[i][j], e, tolerance) << i << "," << j;
    }
  EXPECT_NEAR(t.m_Translation.x, 0.0f, tolerance);
  EXPECT_NEAR(t.m_Translation.y, 0.0f, tolerance);
  EXPECT_NEAR(t.m_Translation.z, 0.0f, tolerance);
}

TEST(TransformCompose, InverseOfRigidUndoesItInEitherOrder) {
  const Transform a = Rigid({0.3f, -1.1f, 2.0f}, {4.0f, -2.0f, 7.5f});
  Transform inv;
  inv.SetInverse(a);
  EXPECT_EQ(inv.mu32_Flags, 0u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_FLOAT_EQ(inv.m_RotationMatrix.m[i][j], a.m_RotationMatrix.m[j][i]);
      EXPECT_FLOAT_EQ(inv.m_ScaledMatrix.m[i][j], a.m_RotationMatrix.m[j][i]);
    }
  // -t x R^T as a row vector.
  const Vector3 expected = inv.m_RotationMatrix.TransformVector(a.m_Translation) * -1.0f;
  EXPECT_FLOAT_EQ(inv.m_Translation.x, expected.x);
  EXPECT_FLOAT_EQ(inv.m_Translation.y, expected.y);
  EXPECT_FLOAT_EQ(inv.m_Translation.z, expected.z);

  Transform p, q;
  p.SetProduct(a, inv);
  q.SetProduct(inv, a);
  ExpectIdentity(p, 1e-5f);
  ExpectIdentity(q, 1e-5f);
}

TEST(TransformCompose, ScaledInverseAndSingularScale) {
  const Transform s = Scaled({0.5f, 0.2f, -0.7f}, {2.0f, 0.5f, 3.0f}, {1.0f, 2.0f, 3.0f});
  Transform inv, p;
  inv.SetInverse(s);
  EXPECT_TRUE(inv.HasScale());
  p.SetProduct(s, inv);
  ExpectIdentity(p, 2e-5f);

  // A zero scale on one axis: the 3x3 falls back to the identity and the
  // translation is simply negated.
  const Transform flat = Scaled({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 1.0f}, {1.0f, -2.0f, 3.0f});
  inv.SetInverse(flat);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(inv.m_ScaledMatrix.m[i][j], i == j ? 1.0f : 0.0f);
  EXPECT_EQ(inv.m_Translation.x, -1.0f);
  EXPECT_EQ(inv.m_Translation.y, 2.0f);
  EXPECT_EQ(inv.m_Translation.z, -3.0f);
}

TEST(TransformCompose, ProductOfScaledAndUnscaledKeepsTheScale) {
  const Transform s = Scaled({0.1f, 0.4f, 0.0f}, {2.0f, 3.0f, 0.5f}, {1.0f, 0.0f, 0.0f});
  const Transform r = Rigid({0.0f, 0.0f, 1.2f}, {0.0f, 5.0f, 0.0f});
  for (int order = 0; order < 2; ++order) {
    const Transform& a = order == 0 ? s : r;
    const Transform& b = order == 0 ? r : s;
    Transform p;
    p.SetProduct(a, b);
    EXPECT_TRUE(p.HasScale()) << order;
    Matrix44 scaled, rotation;
    scaled.MultiplyAffine(a.m_ScaledMatrix, b.m_ScaledMatrix);
    rotation.MultiplyAffine(a.m_RotationMatrix, b.m_RotationMatrix);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(p.m_ScaledMatrix.m[i][j], scaled.m[i][j], 1e-6f);
        EXPECT_NEAR(p.m_RotationMatrix.m[i][j], rotation.m[i][j], 1e-6f);
      }
    // A point through the product equals the point through a, then b.
    const Vector3 x{0.3f, -0.8f, 2.0f};
    const Vector3 viaBoth = b.m_ScaledMatrix.TransformVector(a.m_ScaledMatrix.TransformVector(x) + a.m_Translation) +
                            b.m_Translation;
    const Vector3 viaProduct = p.m_ScaledMatrix.TransformVector(x) + p.m_Translation;
    EXPECT_NEAR(viaProduct.x, viaBoth.x, 1e-5f);
    EXPECT_NEAR(viaProduct.y, viaBoth.y, 1e-5f);
    EXPECT_NEAR(viaProduct.z, viaBoth.z, 1e-5f);
  }
}

// Stray values in the fourth column and the translation row of the inputs,
// and a flag bit besides the scale: results keep the fourth column
// (0, 0, 0, 1), carry every flag, and come out the same when the output is
// one of the inputs.
TEST(TransformCompose, AliasedOperandsAndStrayFourthColumn) {
  auto stray = [](Transform t, float v) {
    for (int i = 0; i < 4; ++i) {
      t.m_ScaledMatrix.m[i][3] = v;
      t.m_RotationMatrix.m[i][3] = -v;
    }
    t.m_ScaledMatrix.SetRow3(3, {v, v, v});
    t.m_RotationMatrix.SetRow3(3, {-v, v, -v});
    t.mu32_Flags |= 0x10;
    return t;
  };
  const Transform s = stray(Scaled({0.5f, 0.2f, -0.7f}, {2.0f, 0.5f, 3.0f}, {1.0f, 2.0f, 3.0f}), 0.25f);
  const Transform r = stray(Rigid({-0.4f, 1.3f, 0.6f}, {-3.0f, 0.5f, 2.0f}), 0.75f);
  auto expectFourthColumn = [](const Transform& t) {
    for (const Matrix44* m : {&t.m_ScaledMatrix, &t.m_RotationMatrix}) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(m->m[i][3], i == 3 ? 1.0f : 0.0f) << i;
      EXPECT_TRUE(m->GetRow3(3) == Vector3());
    }
  };
  auto same = [](const Transform& x, const Transform& y) { return std::memcmp(&x, &y, sizeof(Transform)) == 0; };

  struct Case {
    const Transform* a;
    const Transform* b;
  };
  for (const Case& c : {Case{&s, &r}, Case{&r, &s}, Case{&s, &s}, Case{&r, &r}}) {
    Transform expected;
    expected.SetProduct(*c.a, *c.b);
    expectFourthColumn(expected);
    EXPECT_EQ(expected.mu32_Flags, c.a->mu32_Flags | c.b->mu32_Flags);
    Matrix44 scaled;
    scaled.MultiplyAffine(c.a->m_ScaledMatrix, c.b->m_ScaledMatrix);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(expected.m_ScaledMatrix.m[i][j], scaled.m[i][j], 1e-6f);

    Transform intoA = *c.a, intoB = *c.b;
    intoA.SetProduct(intoA, *c.b);
    intoB.SetProduct(*c.a, intoB);
    EXPECT_TRUE(same(intoA, expected));
    EXPECT_TRUE(same(intoB, expected));
    if (c.a == c.b) {
      Transform intoBoth = *c.a;
      intoBoth.SetProduct(intoBoth, intoBoth);
      EXPECT_TRUE(same(intoBoth, expected));
    }
  }

  for (const Transform* t : {&s, &r}) {
    Transform expected, inPlace = *t;
    expected.SetInverse(*t);
    expectFourthColumn(expected);
    EXPECT_EQ(expected.mu32_Flags, t->mu32_Flags);
    inPlace.SetInverse(inPlace);
    EXPECT_TRUE(same(inPlace, expected));
    Transform p;
    p.SetProduct(*t, expected);
    p.mu32_Flags = 0;
    ExpectIdentity(p, 2e-5f);
  }
}

// The eight-wide product runs where the processor has AVX, the four-wide
// one elsewhere: both must write the same bytes, whatever the operands hold
// (stray fourth lanes, extra flag bits, broken scaled/rotation invariant,
// negative zeros) and whichever operand is the output.
TEST(TransformCompose, ProductFormsWriteTheSameBytes) {
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  auto random = [&](uint32_t flags) {
    Transform t;
    for (Matrix44* m : {&t.m_ScaledMatrix, &t.m_RotationMatrix})
      for (auto& row : m->m)
        for (float& e : row) e = value(rng);
    t.m_ScaledMatrix.m[1][2] = -0.0f;
    t.m_Translation = {value(rng), value(rng), value(rng)};
    t.mu32_Flags = flags;
    return t;
  };
  auto same = [](const Transform& x, const Transform& y) { return std::memcmp(&x, &y, sizeof(Transform)) == 0; };
  const bool avx = mth::simd::record::g_ProductAvx;
  for (int round = 0; round < 50; ++round)
    for (uint32_t fa : {0u, 1u, 0x11u})
      for (uint32_t fb : {0u, 1u, 0x100u}) {
        const Transform a = random(fa), b = random(fb);
        Transform four, viaSetProduct;
        mth::simd::record::ProductSse2(four, a, b);
        viaSetProduct.SetProduct(a, b);
        ASSERT_TRUE(same(viaSetProduct, four)) << round << " " << fa << " " << fb;
        // With the scale flag clear the scaled block is the rotation product.
        if (((fa | fb) & Transform::kHasScale) == 0) {
          ASSERT_EQ(std::memcmp(&four.m_ScaledMatrix, &four.m_RotationMatrix, sizeof(Matrix44)), 0);
        }
        if (!avx) continue;
        Transform eight, intoA = a, intoB = b;
        mth::simd::record::ProductAvx(eight, a, b);
        mth::simd::record::ProductAvx(intoA, intoA, b);
        mth::simd::record::ProductAvx(intoB, a, intoB);
        ASSERT_TRUE(same(eight, four)) << round << " " << fa << " " << fb;
        ASSERT_TRUE(same(intoA, four)) << round;
        ASSERT_TRUE(same(intoB, four)) << round;
      }
  if (!avx) GTEST_SKIP() << "no AVX here: only the four-wide form was checked";
}

// The flags word shares a 16-byte slot with the translation. Whatever bits
// it holds (a denormal or a signalling NaN as a float) must never
// enter the arithmetic: on ordinary operands no form of the product raises
// the invalid or the denormal flag (a denormal sum would also cost a
// microcode assist per product on some processors).
TEST(TransformCompose, FlagWordsStayOutOfTheArithmetic) {
  struct Form {
    const char* name;
    void (*product)(Transform&, const Transform&, const Transform&);
  };
  auto viaSetProduct = [](Transform& o, const Transform& a, const Transform& b) { o.SetProduct(a, b); };
  std::vector<Form> forms = {{"four-wide", mth::simd::record::ProductSse2}, {"SetProduct", viaSetProduct}};
  if (mth::simd::record::g_ProductAvx) forms.push_back({"eight-wide", mth::simd::record::ProductAvx});
  const unsigned saved = _mm_getcsr();
  for (const Form& form : forms)
    for (uint32_t word : {0x00000010u, 0x00400000u, 0x7F800002u, 0xFF800002u}) {
      const Transform a = Scaled({0.5f, 0.2f, -0.7f}, {2.0f, 0.5f, 3.0f}, {1.0f, 2.0f, 3.0f});
      Transform b = Rigid({-0.4f, 1.3f, 0.6f}, {-3.0f, 0.5f, 2.0f});
      for (uint32_t scale : {0u, Transform::kHasScale}) {
        Transform left = a;
        left.mu32_Flags = word | scale;
        b.mu32_Flags = word | scale;
        Transform p;
        _mm_setcsr(saved & ~0x3Fu);
        form.product(p, left, b);
        const unsigned raised = _mm_getcsr() & (_MM_EXCEPT_INVALID | _MM_EXCEPT_DENORM);
        _mm_setcsr(saved);
        EXPECT_EQ(raised, 0u) << form.name << " flags " << std::hex << word << " scale " << scale;
        EXPECT_EQ(p.mu32_Flags, word | scale) << form.name;
      }
    }
}

}  // namespace
