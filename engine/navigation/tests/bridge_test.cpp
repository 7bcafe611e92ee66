// The navigation bridge: mesh streams (versions, damage), mesh availability
// and removal, path requests found now or through the per-frame update job
// on a scheduler worker, and navigation-link records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/thread/threadwrapper.h"
#include "navigation/bridge.h"
#include "engine/navigation/src/bridgeactor.h"
#include "sextan/pathfinding/actormanager.h"
#include "sextan/core/sextan.h"
#include "sextan/manager/navmeshmanager.h"
#include "sextan/tests/navmeshfixtures.h"
#include "testsupport/nav/navstreamwriter.h"
#include "tollix/core/initializer.h"

namespace {

constexpr uint64_t kMeshA = 0x1000, kMeshB = 0x2000;

// Builds a stream of two separate meshes: (5.5, 4.5) lies on the first, and (20.5, 0.5) on the
// second thanks to the shift by 20. The default version 3 is the lowest one that the load test
// expects to be accepted.
std::vector<uint8_t> TwoGrids(uint16_t version = 3, bool bigEndian = false) {
  testsupport::NavRecordMesh a = Sextan::testing::GridMesh(6, 6, 1.0f, kMeshA);
  testsupport::NavRecordMesh b = Sextan::testing::GridMesh(3, 3, 1.0f, kMeshB);
  for (auto& v : b.vertices) v.x += 20.0f;  // apart from the first
  return testsupport::WriteNavStream({a, b}, version, bigEndian);
}

// Gives each test a fresh library and bridge, so mesh counts, actor numbers and live requests
// start from nothing.
class NavigationBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library allocates through the core library, which the engine's
    // boot starts.
    Tollix::StartUp();
    // The manager has to be absent before the bridge is built and present after it, which shows
    // that the bridge starts the library and that no earlier test left one behind.
    ASSERT_EQ(Sextan::GetNavMeshManager(), nullptr);
    m_Runtime = std::make_unique<navigation::Implementation>();
    ASSERT_NE(Sextan::GetNavMeshManager(), nullptr);
    navigation::g_pInterface.Set(m_Runtime.get());
    navigation::g_pEditor.Set(&m_Editor);
  }
  void TearDown() override {
    // The teardown runs against the order of SetUp: the global pointers go first so that nothing
    // can reach a destroyed bridge, and the bridge goes before the core library it allocates
    // through.
    navigation::g_pEditor.Set(nullptr);
    navigation::g_pInterface.Set(nullptr);
    m_Runtime.reset();
    EXPECT_EQ(Sextan::GetNavMeshManager(), nullptr) << "the bridge shut the library down";
    Tollix::Shutdown();
  }
  // Loads the first length bytes only, which lets a test cut a stream anywhere; the default
  // SIZE_MAX is clamped to the whole buffer. With 500 bytes, a length of 10 gives a stream of 10.
  bool Load(std::vector<uint8_t> bytes, std::vector<uint64_t>* ids, bool swap = false, size_t length = SIZE_MAX) {
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(std::min(length, bytes.size())));
    return m_Editor.LoadNavMeshes(&stream, swap, ids);
  }
  static uint16_t MeshCount() { return Sextan::GetNavMeshManager()->GetNavMeshCount(); }

  std::unique_ptr<navigation::Implementation> m_Runtime;
  navigation::EditorImplementation m_Editor;
};

TEST_F(NavigationBridgeTest, StreamsLoadTheirMeshesInEitherByteOrderFromVersion3On) {
  struct Case {
    uint16_t version;
    bool bigEndian;
    bool loads;
  };
  for (const Case& c : {Case{2, false, false}, Case{3, false, true}, Case{3, true, true}, Case{7, false, true}}) {
    // Puts version and byte order into one number for the failure message: version 3 in big-endian
    // order shows as 31, version 7 in little-endian order as 70.
    SCOPED_TRACE(c.version * 10 + c.bigEndian);
    // The list starts with a foreign id to show that a load appends to it, and that a refused load
    // leaves it untouched.
    std::vector<uint64_t> ids = {0x77};
    EXPECT_EQ(Load(TwoGrids(c.version, c.bigEndian), &ids, c.bigEndian), c.loads);
    EXPECT_EQ(MeshCount(), c.loads ? 2u : 0u);
    if (!c.loads) {
      EXPECT_EQ(ids, std::vector<uint64_t>{0x77});
      continue;
    }
    EXPECT_EQ(ids, (std::vector<uint64_t>{0x77, kMeshA, kMeshB}));
    EXPECT_TRUE(m_Editor.IsNavMeshAvailable(kMeshA));
    EXPECT_FALSE(m_Editor.IsNavMeshAvailable(0x9999));
    // Also clears the manager for the next case, whose count is expected to be exactly 2 or 0.
    EXPECT_TRUE(m_Editor.RemoveNavMeshes({kMeshA, kMeshB}));
    EXPECT_EQ(MeshCount(), 0u);
    EXPECT_FALSE(m_Editor.IsNavMeshAvailable(kMeshA));
  }
  // Removing a mesh the manager does not know fails; the meshes after the
  // failure stay.
  ASSERT_TRUE(Load(TwoGrids(), nullptr));
  // The unknown id stands first on purpose: the call stops there and never gets to kMeshA.
  EXPECT_FALSE(m_Editor.RemoveNavMeshes({0x9999, kMeshA}));
  EXPECT_TRUE(m_Editor.IsNavMeshAvailable(kMeshA));
  // Meshes handed to the editor leave the manager but stay available.
  m_Editor.HandleActorMeshes({kMeshB});
  EXPECT_EQ(MeshCount(), 1u);
  EXPECT_TRUE(m_Editor.IsNavMeshAvailable(kMeshB));
  // One call removes both kinds: kMeshB, which the editor holds, and kMeshA, which is still in the
  // manager.
  EXPECT_TRUE(m_Editor.RemoveNavMeshes({kMeshB, kMeshA}));
  EXPECT_FALSE(m_Editor.IsNavMeshAvailable(kMeshB));
}

TEST_F(NavigationBridgeTest, CutOrScrambledStreamsAreRefusedWithNothingKept) {
  const std::vector<uint8_t> bytes = TwoGrids();
  // Tries every cut within the first 64 bytes, then every seventh: 62, 63, 64, 71, 78 and so on.
  // The full length is never reached, so each of these loads has to fail.
  for (size_t length = 0; length < bytes.size(); length += (length < 64 ? 1 : 7)) {
    std::vector<uint64_t> ids;
    EXPECT_FALSE(Load(bytes, &ids, false, length)) << "accepted a stream cut after " << length << " bytes";
    EXPECT_TRUE(ids.empty());
    // This stops the test at once, since a mesh left over from one cut would spoil the counts of
    // all later ones.
    ASSERT_EQ(MeshCount(), 0u) << length;
  }
  // Damaged bytes: each stream is read or refused whole, never out of
  // bounds (the sanitizers watch); a refused one keeps nothing.
  uint32_t state = 0x9E3779B9u;
  // The generator starts from a fixed seed, so every run damages the same bytes and a failing
  // round can be repeated by its number.
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> damaged = bytes;
    for (int k = 0; k < 4; ++k) {
      state = state * 1664525u + 1013904223u;
      // The position comes from the bits above the lowest eight and the new value from the top
      // eight. Up to four bytes change per round; two hits may fall on the same place.
      damaged[(state >> 8) % damaged.size()] = static_cast<uint8_t>(state >> 24);
    }
    std::vector<uint64_t> ids;
    // Damage that leaves the stream readable may still load. Then every mesh must have been
    // reported in ids, as the clean-up below removes only those.
    if (Load(damaged, &ids)) {
      EXPECT_EQ(MeshCount(), ids.size());
      m_Editor.RemoveNavMeshes(ids);
    }
    ASSERT_EQ(MeshCount(), 0u) << round;
  }
}

TEST_F(NavigationBridgeTest, PathRequestsFindPathsNowOrThroughTheUpdate) {
  ASSERT_TRUE(Load(TwoGrids(), nullptr));
  navigation::PathRequest* request = m_Runtime->CreatePathRequest();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->GetStatus(), navigation::kPathIdle);
  navigation::PathQuery query;
  query.m_Start = mth::Vector3(0.5f, 0.5f, 0.0f);
  query.m_End = mth::Vector3(5.5f, 4.5f, 0.0f);

  // The synchronous search delivers its result in the return value and in the waypoints.
  EXPECT_EQ(request->FindPath(query), navigation::kPathFound);
  EXPECT_EQ(request->GetStatus(), navigation::kPathIdle);  // a synchronous query leaves it
  ASSERT_TRUE(request->IsValid());
  // A path has at least its start and its end.
  ASSERT_GE(request->GetWaypointCount(), 2u);
  navigation::Waypoint first, next, last;
  ASSERT_TRUE(request->FirstWaypoint(&first));
  EXPECT_NEAR(first.m_Position.x, 0.5f, 1e-3f);
  ASSERT_TRUE(request->GetWaypoint(request->GetWaypointCount() - 1, &last));
  EXPECT_NEAR(last.m_Position.x, 5.5f, 1e-3f);
  EXPECT_NEAR(last.m_Position.y, 4.5f, 1e-3f);
  EXPECT_EQ(last.m_Direction.z, 1.0f);
  // The count starts at 1 because FirstWaypoint has already delivered the first point;
  // NextWaypoint goes on from there until it has no more.
  uint32_t walked = 1;
  while (request->NextWaypoint(&next)) ++walked;
  EXPECT_EQ(walked, request->GetWaypointCount());
  // The way from (0.5, 0.5) to (5.5, 4.5) is free, so the length is the straight line: the root of
  // 25 + 16, about 6.403.
  EXPECT_NEAR(request->GetLength(), std::sqrt(5.0f * 5.0f + 4.0f * 4.0f), 1e-2f);
  mth::Vector3 projected;
  // The point floats 0.4 above the flat mesh, and projecting it has to bring it down to height 0.
  EXPECT_TRUE(request->ProjectPoint(mth::Vector3(2.2f, 3.3f, 0.4f), &projected));
  EXPECT_NEAR(projected.z, 0.0f, 1e-3f);

  // Asynchronous: a second query while one runs is turned away unchanged.
  EXPECT_EQ(request->FindPathAsync(query), navigation::kPathPending);
  navigation::PathQuery other = query;
  other.m_End = mth::Vector3(1.5f, 5.5f, 0.0f);
  EXPECT_EQ(request->FindPathAsync(other), navigation::kPathBusy);
  EXPECT_EQ(request->GetStatus(), navigation::kPathPending);
  // Starting the asynchronous search gives up the path found before, so there is nothing valid to
  // read while it is pending.
  EXPECT_FALSE(request->IsValid());
  // Each Update carries the search further. The limit of 1000 turns a search that never ends into
  // a failed check instead of a hang.
  for (int i = 0; i < 1000 && request->GetStatus() == navigation::kPathPending; ++i) m_Editor.Update();
  EXPECT_EQ(request->GetStatus(), navigation::kPathFound);
  ASSERT_TRUE(request->GetWaypoint(request->GetWaypointCount() - 1, &last));
  EXPECT_NEAR(last.m_Position.x, 5.5f, 1e-3f);  // the first query's end

  // A removed mesh makes the path unusable; a cancelled request is idle.
  EXPECT_TRUE(request->IsValid());
  EXPECT_TRUE(m_Editor.RemoveNavMeshes({kMeshA}));
  EXPECT_FALSE(request->IsValid());
  request->Cancel();
  EXPECT_EQ(request->GetStatus(), navigation::kPathIdle);
  EXPECT_EQ(m_Runtime->GetLiveRequestCount(), 1u);
  request->Release();
  EXPECT_EQ(m_Runtime->GetLiveRequestCount(), 0u);
  // A request still live when the bridge goes is released with it (ASan
  // reports a leak otherwise), a pending one too.
  navigation::PathRequest* left = m_Runtime->CreatePathRequest();
  // Start and end lie on the second mesh, because the first was removed above. The request is
  // deliberately not released; TearDown destroys the bridge while it is still live.
  query.m_Start = query.m_End = mth::Vector3(20.5f, 0.5f, 0.0f);
  left->FindPathAsync(query);
}

TEST_F(NavigationBridgeTest, TheQueuedUpdateRunsOnTheJobWorker) {
  ASSERT_TRUE(Load(TwoGrids(), nullptr));
  navigation::PathRequest* request = m_Runtime->CreatePathRequest();
  navigation::PathQuery query;
  query.m_Start = mth::Vector3(0.5f, 0.5f, 0.0f);
  query.m_End = mth::Vector3(4.5f, 5.5f, 0.0f);
  // The request must be pending before the frames start, or the loop below would end without
  // running a single job.
  ASSERT_EQ(request->FindPathAsync(query), navigation::kPathPending);

  mem::GetAllocator();
  // The count is changed for the whole process, so the old value is kept and put back once the
  // scheduler is gone.
  const uint32_t savedProcessors = OS_GetProcessorCount();
  OS_SetProcessorCount(2);
  JobScheduler* scheduler = JobScheduler::Create();
  ASSERT_NE(scheduler, nullptr);
  // The world frame's navigation step queues one job per frame until the
  // search is done (each grants 1 ms).
  navigation::FrameService frameService;
  int frames = 0;
  // The search advances only through the job that EditorStep queues, as nothing here calls Update
  // directly. The limit of 2000 frames keeps a stuck search from hanging the test.
  for (; frames < 2000 && request->GetStatus() == navigation::kPathPending; ++frames) {
    scheduler->OpenFrame();
    // The step has to fall between OpenFrame and CloseFrame, so that its job belongs to the frame
    // that CloseFrame completes.
    frameService.EditorStep();
    scheduler->CloseFrame();  // the frame's jobs are done
  }
  JobScheduler::Shutdown();
  OS_SetProcessorCount(savedProcessors);
  EXPECT_EQ(request->GetStatus(), navigation::kPathFound) << frames << " frames";
  EXPECT_TRUE(request->IsValid());
  // Without a scheduler nothing is queued and nothing breaks.
  m_Editor.QueueUpdate();
  // The job carries its editor; absent, it only marks itself done.
  alignas(JobRecord) static unsigned char storage[sizeof(JobRecord)];
  // The record lives in zeroed raw storage and is never constructed, so InitUpdateJob has to fill
  // in whatever the entry function reads.
  std::memset(storage, 0, sizeof storage);
  auto* job = reinterpret_cast<JobRecord*>(storage);
  navigation::EditorImplementation::InitUpdateJob(*job, nullptr);
  JobFrame frame{};
  frame.m_pJob = job;
  // Calls the job's entry directly on this thread, with a frame that carries only the job. A
  // result of 1 is the mark of a finished job.
  job->m_Entry(&frame);
  EXPECT_EQ(frame.m_Result, 1u);
  request->Release();
}

TEST_F(NavigationBridgeTest, NavigationLinksAreRecordedSwitchedAndRemoved) {
  ASSERT_TRUE(Load(TwoGrids(), nullptr));
  // Removing an unknown link is no error: both the runtime and the editor report 0 links removed.
  EXPECT_EQ(m_Runtime->RemoveNavLinks(0xABCD), 0u);
  EXPECT_EQ(m_Editor.RemoveNavLinks(0xABCD), 0u);
  navigation::NavlinkInfo info;
  EXPECT_EQ(m_Runtime->GetNavLinkInfo(0xABCD, &info), 0u);

  navigation::NavlinkDescriptor link;
  link.mu64_Id = 0x55;
  // The link spans the gap between the two grids: its first end lies on mesh A, its second on mesh
  // B.
  link.ma_Ends[0].m_Position = mth::Vector3(5.5f, 2.5f, 0.0f);
  link.ma_Ends[1].m_Position = mth::Vector3(20.5f, 1.5f, 0.0f);
  link.mu8_Layer = 0;
  ASSERT_EQ(m_Runtime->AddNavLinks(link), 1u);
  ASSERT_EQ(m_Runtime->GetNavLinkInfo(0x55, &info), 1u);
  EXPECT_EQ(info.mu64_Id, 0x55u);
  EXPECT_EQ(info.mu8_Enabled, 1);
  EXPECT_EQ(info.mu8_Group, 0);
  // Where it lies, and the searches that find it by its midpoint.
  navigation::NavlinkGeometry geometry;
  ASSERT_TRUE(m_Runtime->GetNavLinkGeometry(0x55, &geometry, true));
  EXPECT_NEAR(geometry.ma_Ends[0].x, 5.5f, 0.05f);
  EXPECT_NEAR(geometry.ma_Ends[1].x, 20.5f, 0.05f);
  // The bounds enclose both ends, so in y they run from 1.5, the second end, to 2.5, the first.
  EXPECT_NEAR(geometry.m_Min.y, 1.5f, 0.05f);
  EXPECT_NEAR(geometry.m_Max.y, 2.5f, 0.05f);
  EXPECT_FALSE(m_Runtime->GetNavLinkGeometry(0xABCD, &geometry, true));
  navigation::NavlinkArea area;
  // The area is centred on the link's first end, so with a radius of 2 that end lies well inside,
  // while the second is 15 units away in x.
  area.m_Centre = mth::Vector3(5.5f, 2.5f, 0.0f);
  area.mf_Radius = 2.0f;
  struct Near {
    std::vector<mth::Vector3> points;
    uint32_t classMask;
    bool found;
  };
  // The class mask must be non-zero for the link to be found. The two points lie at the same
  // distance of 7 from the link's midpoint (13, 2), on opposite sides: one alone leaves the link
  // in the result, both together drop it.
  const Near cases[] = {{{}, 1u, true},
                        {{}, 0u, false},
                        {{mth::Vector3(13.0f, -5.0f, 0.0f)}, 1u, true},
                        {{mth::Vector3(13.0f, -5.0f, 0.0f), mth::Vector3(13.0f, 9.0f, 0.0f)}, 1u, false}};
  for (const Near& c : cases) {
    std::vector<mth::Vector3> found;

    EXPECT_EQ(m_Runtime->FindNavLinksNear(c.points, area, c.classMask, 0u, &found), c.found) << c.points.size();
    if (!c.found) continue;
    ASSERT_EQ(found.size(), 1u);
    // The search reports the midpoint of the ends: (5.5 + 20.5) / 2 = 13 and (2.5 + 1.5) / 2 = 2.
    EXPECT_NEAR(found[0].x, 13.0f, 0.05f);
    EXPECT_NEAR(found[0].y, 2.0f, 0.05f);
  }
  // It starts as true so that the false expected below can only come from the call.
  bool enabled = true;
  m_Runtime->SetNavLinkEnabled(0x55, false);
  ASSERT_TRUE(m_Runtime->IsNavLinkEnabled(0x55, &enabled));
  EXPECT_FALSE(enabled);
  // The link is still disabled at this point. All sixteen bits must read back, and writing them
  // must not switch the link on again.
  m_Runtime->SetNavLinkState(0x55, 0xBEEF);
  uint16_t state = 0;
  ASSERT_TRUE(m_Runtime->GetNavLinkState(0x55, &state));
  EXPECT_EQ(state, 0xBEEF);
  ASSERT_TRUE(m_Runtime->IsNavLinkEnabled(0x55, &enabled));
  EXPECT_FALSE(enabled) << "the state keeps the low bits";
  // A link whose end is on no mesh is refused and not recorded.
  navigation::NavlinkDescriptor nowhere = link;
  // The other end is still valid, so one end off the meshes is enough to refuse the whole link.
  nowhere.mu64_Id = 0x56;
  nowhere.ma_Ends[1].m_Position = mth::Vector3(300.0f, 300.0f, 50.0f);
  EXPECT_EQ(m_Runtime->AddNavLinks(nowhere), 0u);
  EXPECT_EQ(m_Runtime->RemoveNavLinks(0x56), 0u);
  // Removing a link invalidates the live paths.
  navigation::PathRequest* request = m_Runtime->CreatePathRequest();
  navigation::PathQuery query;
  query.m_Start = mth::Vector3(0.5f, 0.5f, 0.0f);
  query.m_End = mth::Vector3(2.5f, 2.5f, 0.0f);
  // This path stays on the first mesh and does not use the link, yet removing the link must
  // invalidate it as well.
  ASSERT_EQ(request->FindPath(query), navigation::kPathFound);
  EXPECT_TRUE(request->IsValid());
  EXPECT_EQ(m_Editor.RemoveNavLinks(0x55), 1u);
  EXPECT_FALSE(request->IsValid());
  EXPECT_EQ(m_Runtime->GetNavLinkInfo(0x55, &info), 0u);
  EXPECT_GT(m_Runtime->NextId(), 0u);
  request->Release();
}

}  // namespace

namespace {

// An actor source with fixed geometry: a box of 1 x 1 x 2 moved to (2, 3). It counts how often its
// footprint is asked for, and its state can be changed between calls.
class TestActorSource final : public navigation::ActorSource {
 public:
  explicit TestActorSource(uint16_t number) : mu16_Number(number) {}
  void FillFootprint(navigation::ActorFootprint* out) override {
    ++mi_Fills;
    // Row 3 of the matrix holds the translation. Only x and y are written; the other elements stay
    // as the caller set them.
    out->maf_Matrix[3][0] = 2.0f;
    out->maf_Matrix[3][1] = 3.0f;
    out->m_Min = mth::Vector3(-0.5f, -0.5f, -1.0f);
    out->m_Max = mth::Vector3(0.5f, 0.5f, 1.0f);
    out->mu8_PatchType = 1;
  }
  uint16_t GetActorNumber() override { return mu16_Number; }
  uint32_t GetState() override { return mu32_State; }
  uint16_t mu16_Number;
  uint32_t mu32_State = 3;
  int mi_Fills = 0;
};

TEST_F(NavigationBridgeTest, ActorSourcesBecomeLibraryActorsOwningMeshes) {
  ASSERT_TRUE(Load(TwoGrids(), nullptr));
  Sextan::ActorManager* actors = Sextan::GetActorManager();
  ASSERT_NE(actors, nullptr);
  // Two sources share the number 7 to provoke a clash. The third has number 0 and is registered
  // below as an object, which gets its number from the editor.
  TestActorSource numbered(7), same(7), object(0);

  ASSERT_TRUE(m_Editor.RegisterActor(&numbered));
  EXPECT_FALSE(m_Editor.RegisterActor(&same)) << "the number is taken";
  // Registering asks for the footprint once, and the refused source with the same number does not
  // make the editor ask this one again.
  EXPECT_EQ(numbered.mi_Fills, 1);
  navigation::BridgeActor* actor = m_Editor.FindActor(&numbered);
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(actor->GetId(), 7u);
  EXPECT_EQ(actor->mu32_State, 3u);
  EXPECT_EQ(actor->GetTransform().row[3].x, 2.0f);
  EXPECT_TRUE(actors->IsActorRegistered(7));
  const float moved[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {4, 5, 0, 1}};
  // The matrix goes straight to the actor: the source still reports (2, 3), but the actor now
  // stands at (4, 5).
  m_Editor.SetActorTransform(&numbered, moved);
  EXPECT_EQ(actor->GetTransform().row[3].y, 5.0f);
  numbered.mu32_State = 9;
  // A changed state is not noticed by itself; the actor shows the old value until RefreshActor
  // reads the source again.
  m_Editor.RefreshActor(&numbered);
  EXPECT_EQ(actor->mu32_State, 9u);
  EXPECT_FALSE(m_Editor.GetMultiStateMeshes(&numbered, nullptr)) << "no multistate carries the number";

  // Meshes handed to the actor are available while it is registered.
  m_Editor.AssignMeshes({kMeshA}, &numbered);
  // The mesh records the number of its owning actor; after the release below it holds -1, which
  // stands for no owner.
  EXPECT_EQ(Sextan::GetNavMeshManager()->GetNavMeshById(kMeshA)->GetOwnerActorId(), 7);
  EXPECT_TRUE(m_Editor.IsNavMeshAvailable(kMeshA));
  m_Editor.ReleaseMeshes({kMeshA}, &numbered);
  EXPECT_EQ(Sextan::GetNavMeshManager()->GetNavMeshById(kMeshA)->GetOwnerActorId(), -1);

  // Object sources are numbered by the editor; registering twice is fine.
  ASSERT_TRUE(m_Editor.RegisterObjectActor(&object));
  ASSERT_TRUE(m_Editor.RegisterObjectActor(&object));
  ASSERT_NE(m_Editor.FindActor(&object), nullptr);
  EXPECT_NE(m_Editor.FindActor(&object)->GetId(), 7u);
  // One numbered actor and one object: the repeated registration has not added a third.
  EXPECT_EQ(actors->GetActorCount(), 2u);

  m_Editor.UnregisterActor(&numbered, false);
  EXPECT_EQ(m_Editor.FindActor(&numbered), nullptr);
  EXPECT_FALSE(actors->IsActorRegistered(7));
  EXPECT_TRUE(m_Editor.UnregisterObjectActor(&object));
  // The second call finds nothing left to unregister and says so.
  EXPECT_FALSE(m_Editor.UnregisterObjectActor(&object));
  EXPECT_EQ(actors->GetActorCount(), 0u);
  // Unknown sources change nothing.
  m_Editor.UnregisterActor(&same, true);
  m_Editor.RefreshActor(&same);
  m_Editor.QueueActorUpdate(&same);
}

// Patch edges: the bound edge test is told of each edge of an actor's patch
// (world ends, the footprint's height) when the patches are updated, and the
// waypoints that bend round the actor say so; without an edge test the
// edges carry no answer.
class RecordingEdges final : public navigation::EdgeTestInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<navigation::EdgeTestInterface>(this, id); }
  // Keeps a copy of each query for the checks and answers 3, a value the test can recognise later
  // in the mesh's stored edges.
  uint32_t TestPatchEdge(const navigation::PatchEdgeQuery& edge) override {
    m_Edges.push_back(edge);
    return 3;
  }
  std::vector<navigation::PatchEdgeQuery> m_Edges;
};

TEST_F(NavigationBridgeTest, PatchEdgesReachTheCallbackAndMarkTheWaypoints) {
  ASSERT_TRUE(Load(TwoGrids(), nullptr));
  RecordingEdges edges;
  navigation::g_pEdgeTest.Set(&edges);
  TestActorSource block(7);  // 1 x 1 x 2 around (2, 3)
  ASSERT_TRUE(m_Editor.RegisterActor(&block));
  m_Editor.QueueActorUpdate(&block);
  // Queueing only notes the actor; the patches are cut, and the edge test is called, within this
  // update.
  m_Editor.UpdatePatches(1.0f, true);
  // The rectangular footprint has four sides, and a side may arrive in several pieces, so four is
  // only the lower bound.
  ASSERT_GE(edges.m_Edges.size(), 4u);
  for (const navigation::PatchEdgeQuery& edge : edges.m_Edges) {
    for (const mth::Vector3& end : {edge.m_A, edge.m_B}) {
      // On the outline of the square the larger of the two distances from the centre is 0.5
      // everywhere: the corner (2.5, 3.5) gives max(0.5, 0.5), the middle of a side (2, 3.5) gives
      // max(0, 0.5).
      EXPECT_NEAR(std::max(std::fabs(end.x - 2.0f), std::fabs(end.y - 3.0f)), 0.5f, 1e-3f) << end.x << ", " << end.y;
    }
    // The footprint runs from -1 to 1 in z, which makes a height of 2.
    EXPECT_FLOAT_EQ(edge.mf_Height, 2.0f);
  }
  Sextan::NavMesh* mesh = Sextan::GetNavMeshManager()->GetNavMeshById(kMeshA);
  // The mesh stores one entry per query, together with the answer it got.
  ASSERT_EQ(mesh->m_PatchEdges.GetCount(), edges.m_Edges.size());
  EXPECT_EQ(mesh->m_PatchEdges[0].m_Answer, 3u);

  // A path from a corner of the block: its first point ends patch edges,
  // its last does not.
  navigation::PathRequest* request = m_Runtime->CreatePathRequest();
  navigation::PathQuery query;
  // The start is exactly the block's upper right corner, 2 + 0.5 and 3 + 0.5, while the end lies
  // away from the block.
  query.m_Start = mth::Vector3(2.5f, 3.5f, 0.0f);
  query.m_End = mth::Vector3(5.5f, 0.5f, 0.0f);
  ASSERT_EQ(request->FindPath(query), navigation::kPathFound);
  navigation::Waypoint first, last;
  ASSERT_TRUE(request->GetWaypoint(0, &first));
  ASSERT_TRUE(request->GetWaypoint(request->GetWaypointCount() - 1, &last));
  EXPECT_NEAR(first.m_Position.x, 2.5f, 1e-4f);
  EXPECT_FALSE(first.mb_NoEdge);
  EXPECT_TRUE(last.mb_NoEdge);
  request->Release();

  // Without the edge test the next update asks nothing and keeps no answer.
  navigation::g_pEdgeTest.Set(nullptr);
  // The number of queries so far is noted first, so any further call to the unbound edge test
  // would show as a difference.
  const size_t told = edges.m_Edges.size();
  m_Editor.QueueActorUpdate(&block);
  m_Editor.UpdatePatches(1.0f, true);
  EXPECT_EQ(edges.m_Edges.size(), told);
  // The patch is still cut without an edge test, so edges must exist; only their answer is 0.
  ASSERT_NE(mesh->m_PatchEdges.GetCount(), 0u);
  EXPECT_EQ(mesh->m_PatchEdges[0].m_Answer, 0u);
  m_Editor.UnregisterActor(&block, false);
}

// The link walks: the links of multistate meshes only, each with the mesh
// it was met on; the filtered walk asks about each mesh.
TEST_F(NavigationBridgeTest, LinkWalksReportTheLinksOfMultistateMeshes) {
  // Only this mesh gets a multistate id. The other two are plain, which decides what the walks
  // below may report.
  testsupport::NavRecordMesh a = Sextan::testing::GridMesh(6, 6, 1.0f, kMeshA);
  a.multiStateId = 5;
  a.multiStateStage = 0;
  testsupport::NavRecordMesh b = testsupport::NavGridRecord(3, 3, 1.0f, 20.0f, 0.0f, 0.0f, kMeshB);
  testsupport::NavRecordMesh c = testsupport::NavGridRecord(3, 3, 1.0f, 40.0f, 0.0f, 0.0f, 0x3000);
  std::vector<uint64_t> ids;
  ASSERT_TRUE(Load(testsupport::WriteNavStream({a, b, c}, 3), &ids));
  // Link 0x55 joins the multistate mesh to the second grid and is the one to be walked. Link 0x66
  // runs from the second grid to the third, both plain, and must not appear.
  for (const auto& [id, x0, x1] : {std::tuple{uint64_t{0x55}, 5.5f, 20.5f}, std::tuple{uint64_t{0x66}, 22.5f, 40.5f}}) {
    navigation::NavlinkDescriptor link;
    link.mu64_Id = id;
    link.ma_Ends[0].m_Position = mth::Vector3(x0, 1.5f, 0.0f);
    link.ma_Ends[1].m_Position = mth::Vector3(x1, 1.5f, 0.0f);
    ASSERT_EQ(m_Runtime->AddNavLinks(link), 1u);
  }
  // Records what the walks report and which meshes they ask about. m_Accept is the answer given
  // for every mesh.
  struct Visitor final : navigation::NavLinkVisitor {
    void OnNavLink(const navigation::NavLinkVisit& link) override { m_Links.push_back(link); }
    bool AcceptsMesh(uint64_t id) override {
      m_Asked.push_back(id);
      return m_Accept;
    }
    std::vector<navigation::NavLinkVisit> m_Links;
    std::vector<uint64_t> m_Asked;
    bool m_Accept = true;
  };
  Visitor all;
  m_Editor.VisitNavLinks(&all);
  ASSERT_EQ(all.m_Links.size(), 1u) << "the link between plain meshes is not walked";
  const navigation::NavLinkVisit& seen = all.m_Links[0];
  EXPECT_NEAR(seen.ma_Ends[0].x, 5.5f, 0.05f);
  EXPECT_NEAR(seen.ma_Ends[1].x, 20.5f, 0.05f);
  // The link touches two meshes but is reported once, with the multistate mesh it was met on.
  EXPECT_EQ(seen.mu64_MeshId, kMeshA);
  // The two words repeat the multistate id 5 and stage 0 given to the mesh above.
  EXPECT_EQ(seen.mau32_MeshWords[0], 5u);
  EXPECT_EQ(seen.mau32_MeshWords[1], 0u);
  EXPECT_TRUE(all.m_Asked.empty()) << "the plain walk asks nothing";
  Visitor refusing;
  refusing.m_Accept = false;
  m_Editor.VisitNavLinksFiltered(&refusing);
  // The filtered walk asks only about the multistate mesh, and a refusal drops that mesh's links.
  EXPECT_EQ(refusing.m_Asked, std::vector<uint64_t>{kMeshA});
  EXPECT_TRUE(refusing.m_Links.empty());
  Visitor accepting;
  m_Editor.VisitNavLinksFiltered(&accepting);
  ASSERT_EQ(accepting.m_Links.size(), 1u);
  EXPECT_NEAR(accepting.m_Links[0].ma_Ends[1].x, 20.5f, 0.05f);
  EXPECT_EQ(accepting.m_Links[0].mu64_MeshId, 0u) << "the filtered walk names no mesh";
  // A walk without a visitor must simply return; there is no result to check.
  m_Editor.VisitNavLinks(nullptr);
  m_Runtime->RemoveAllNavLinks();
  EXPECT_TRUE(m_Editor.RemoveNavMeshes(ids));
}

}  // namespace
