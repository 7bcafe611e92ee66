// The tessellator's half-edge mesh and sweep-plane pieces: the mesh
// operations keep rings, loops, windings and contour bits; vertices are
// ordered with their tolerance; the event queue gives vertices in sweep
// order through both of its paths and refuses more crossings than it has
// room for.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sextan/tessellator/tessmesh.h"
#include "sextan/tessellator/tesssweepplane.h"

namespace Sextan::testing {
namespace {

struct MeshFixture : ::testing::Test {
  TessMemPool pool;
  TessAllocator allocator{&pool, 16};
  TessMesh* mesh = nullptr;
  void SetUp() override { mesh = MeshCreate(allocator); }

  int CountVertices() const {
    int n = 0;
    for (TessVertex* v = mesh->vertexHead.next; v != &mesh->vertexHead; v = v->next) ++n;
    return n;
  }
  int CountFaces() const {
    int n = 0;
    for (TessFace* f = mesh->faceHead.next; f != &mesh->faceHead; f = f->next) ++n;
    return n;
  }
  // A closed loop of count vertices with ids 0, 1, ... (contour direction
  // winding +1, contour bits on that half).
  TessHalfEdge* Loop(int count, uint32_t bits) {
    TessHalfEdge* e = MeshCreateEdge(*mesh);
    EXPECT_TRUE(MeshJoinRings(*mesh, e, e->twin));
    TessHalfEdge* first = e;
    for (int i = 0; i < count; ++i) {
      if (i > 0) {
        EXPECT_NE(MeshSplitEdge(*mesh, e), nullptr);
        e = e->leftNext;
      }
      e->origin->id = i;
      e->winding = 1;
      e->twin->winding = -1;
      e->contourBits = bits;
    }
    return first;
  }
};

TEST_F(MeshFixture, OneVertexLoopAndSplitKeepWindingAndBits) {
  TessHalfEdge* e = MeshCreateEdge(*mesh);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(CountVertices(), 2);
  ASSERT_TRUE(MeshJoinRings(*mesh, e, e->twin));
  EXPECT_EQ(CountVertices(), 1);
  EXPECT_EQ(CountFaces(), 2);
  EXPECT_EQ(e->originNext, e->twin);
  EXPECT_EQ(e->leftNext, e);

  e->winding = 1;
  e->twin->winding = -1;
  e->contourBits = 4;
  TessHalfEdge* piece = MeshSplitEdge(*mesh, e);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(CountVertices(), 2);
  EXPECT_EQ(e->Dest(), piece->origin);
  EXPECT_EQ(e->leftNext, piece);
  EXPECT_EQ(piece->leftNext, e);
  for (TessHalfEdge* h : {e, piece}) {
    EXPECT_EQ(h->winding, 1);
    EXPECT_EQ(h->twin->winding, -1);
    EXPECT_EQ(h->contourBits, 4u);
    EXPECT_EQ(h->leftFace, e->leftFace);
    EXPECT_EQ(h->RightFace(), e->RightFace());
  }
}

TEST_F(MeshFixture, ConnectSplitsAFaceAndRemoveJoinsIt) {
  TessHalfEdge* e = Loop(4, 1);
  EXPECT_EQ(CountFaces(), 2);
  // A diagonal from vertex 1 (e's destination) to vertex 3.
  TessHalfEdge* diagonal = MeshConnect(*mesh, e, e->leftNext->leftNext->leftNext);
  ASSERT_NE(diagonal, nullptr);
  EXPECT_EQ(CountFaces(), 3);
  EXPECT_EQ(diagonal->origin->id, 1);
  EXPECT_EQ(diagonal->Dest()->id, 3);
  EXPECT_EQ(diagonal->leftNext->leftNext->leftNext, diagonal);
  EXPECT_EQ(diagonal->twin->leftNext->leftNext->leftNext, diagonal->twin);
  ASSERT_TRUE(MeshRemoveEdge(*mesh, diagonal));
  EXPECT_EQ(CountFaces(), 2);
  EXPECT_EQ(e->leftNext->leftNext->leftNext->leftNext, e);
}

TEST_F(MeshFixture, RemovingADuplicateEdgeMovesItsContourBits) {
  mesh->tagContours = true;
  TessHalfEdge* e = Loop(3, 2);
  // A second edge between the ids of e's ends, carrying another contour.
  TessHalfEdge* duplicate = MeshConnect(*mesh, e->leftNext->leftNext, e->leftNext);
  ASSERT_NE(duplicate, nullptr);
  ASSERT_EQ(duplicate->origin->id, 0);
  ASSERT_EQ(duplicate->Dest()->id, 1);
  duplicate->contourBits = 8;
  ASSERT_TRUE(MeshRemoveEdge(*mesh, duplicate));
  EXPECT_EQ(e->contourBits, 2u | 8u);
}

TEST_F(MeshFixture, TwoEdgeFaceIsDroppedAndItsWindingAdded) {
  TessHalfEdge* e = Loop(3, 0);
  // A second edge from id 0 to id 1 beside e: a face of two edges.
  TessHalfEdge* duplicate = MeshConnect(*mesh, e->leftNext->leftNext, e->leftNext);
  ASSERT_NE(duplicate, nullptr);
  duplicate->winding = 1;
  duplicate->twin->winding = -1;
  ASSERT_EQ(CountFaces(), 3);
  ASSERT_TRUE(DropTwoEdgeFaces(*mesh));
  EXPECT_EQ(CountFaces(), 2);
  int edges = 0;
  int windingFrom0To1 = 0;
  for (TessHalfEdge* h = mesh->edgeHead.first.next; h != &mesh->edgeHead.first; h = h->next) {
    ++edges;
    EXPECT_EQ(h->leftNext->leftNext->leftNext, h);
    if (h->origin->id == 0 && h->Dest()->id == 1) windingFrom0To1 = h->winding;
    if (h->origin->id == 1 && h->Dest()->id == 0) windingFrom0To1 = h->twin->winding;
  }
  EXPECT_EQ(edges, 3);
  EXPECT_EQ(windingFrom0To1, 2);
}

TEST(TessSweepPlaneTest, VertexOrderTolerance) {
  TessVertex a{}, b{};
  a.s = 1.0f;
  b.s = 1.00005f;
  a.t = 2.0f;
  b.t = 1.0f;
  EXPECT_FALSE(VertexBefore(&a, &b));  // s within tolerance: ordered by t
  EXPECT_TRUE(VertexBefore(&b, &a));
  b.t = 2.00005f;
  EXPECT_TRUE(VertexSame(&a, &b));
  EXPECT_TRUE(VertexBefore(&a, &b));
  EXPECT_TRUE(VertexBefore(&b, &a));
  b.s = 1.001f;
  EXPECT_FALSE(VertexSame(&a, &b));
  EXPECT_TRUE(VertexBefore(&a, &b));
  EXPECT_FALSE(VertexBefore(&b, &a));
}

TEST(TessSweepPlaneTest, CrossingPointOfTwoEdges) {
  TessVertex a0{}, a1{}, b0{}, b1{}, out{};
  a0.s = 0; a0.t = 0; a1.s = 4; a1.t = 4;
  b0.s = 0; b0.t = 4; b1.s = 4; b1.t = 0;
  EdgeCrossing(&a0, &a1, &b0, &b1, &out);
  EXPECT_NEAR(out.s, 2.0f, 1e-5f);
  EXPECT_NEAR(out.t, 2.0f, 1e-5f);
  b0.s = 1; b0.t = 3; b1.s = 3; b1.t = 0;  // crossing at s = 1.8
  EdgeCrossing(&a1, &a0, &b1, &b0, &out);
  EXPECT_NEAR(out.s, 1.8f, 1e-4f);
  EXPECT_NEAR(out.t, 1.8f, 1e-4f);
}

// Sizes on both sides of the sort's switch to insertion sort, with one
// initial vertex deleted through its handle and heap vertices mixed in.
TEST(TessSweepPlaneTest, EventQueueGivesSweepOrder) {
  for (int count : {11, 12, 40}) {
    SCOPED_TRACE(count);
    TessMemPool pool;
    TessAllocator allocator{&pool, 16};
    std::vector<TessVertex> vertices(size_t(count) + 4);
    std::mt19937 rng{static_cast<uint32_t>(count)};
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    TessEventQueue* queue = TessEventQueue::Create(allocator, count + 16);
    ASSERT_NE(queue, nullptr);
    std::vector<int32_t> handles(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      vertices[size_t(i)].s = float(order[size_t(i)]);
      handles[size_t(i)] = queue->Insert(&vertices[size_t(i)]);
      ASSERT_NE(handles[size_t(i)], TessNoHandle);
    }
    ASSERT_TRUE(queue->Initialise());
    // Drop the smallest initial vertex; add crossings between others.
    const int smallest = int(std::find(order.begin(), order.end(), 0) - order.begin());
    queue->Delete(handles[size_t(smallest)]);
    for (int k = 0; k < 4; ++k) {
      vertices[size_t(count + k)].s = float(k * 3) + 0.5f;
      ASSERT_NE(queue->Insert(&vertices[size_t(count + k)]), TessNoHandle);
    }
    float last = -1.0f;
    int extracted = 0;
    while (TessVertex* v = queue->ExtractMinimum()) {
      EXPECT_GT(v->s, last);
      EXPECT_NE(v->s, 0.0f);
      last = v->s;
      ++extracted;
    }
    EXPECT_EQ(extracted, count - 1 + 4);
  }
}

TEST(TessSweepPlaneTest, EventQueueHeapHoldsHalfItsSpareCapacity) {
  TessMemPool pool;
  TessAllocator allocator{&pool, 16};
  const int n = 10;
  std::vector<TessVertex> vertices(64);
  TessEventQueue* queue = TessEventQueue::Create(allocator, n + 16);
  for (int i = 0; i < n; ++i) {
    vertices[size_t(i)].s = float(i);
    ASSERT_NE(queue->Insert(&vertices[size_t(i)]), TessNoHandle);
  }
  ASSERT_TRUE(queue->Initialise());
  const int room = (n + 16) / 2;
  for (int k = 0; k < room; ++k) EXPECT_NE(queue->Insert(&vertices[size_t(n + k)]), TessNoHandle) << k;
  EXPECT_EQ(queue->Insert(&vertices[size_t(n + room)]), TessNoHandle);
}

TEST(TessMemPoolTest, BlocksAreReusedAndLimited) {
  TessMemPool pool(1024, 2);
  EXPECT_EQ(pool.GetFreeCount(), 1u);
  void* a = pool.Alloc(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  void* b = pool.Alloc(4);
  EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 112);  // 100 rounded to 16
  EXPECT_EQ(pool.Alloc(1025), nullptr);  // larger than a block
  EXPECT_NE(pool.Alloc(1000), nullptr);  // a second block
  EXPECT_EQ(pool.GetUsedCount(), 2u);
  EXPECT_EQ(pool.Alloc(1000), nullptr);  // the limit
  pool.Reset();
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  EXPECT_EQ(pool.GetFreeCount(), 2u);
  EXPECT_NE(pool.Alloc(1000), nullptr);
  EXPECT_NE(pool.Alloc(1000), nullptr);
  EXPECT_EQ(pool.GetFreeCount(), 0u);
}

}  // namespace
}  // namespace Sextan::testing
