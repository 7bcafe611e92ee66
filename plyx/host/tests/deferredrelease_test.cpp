// The release queue: host objects go back only inside a rendering scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/core/player/globalscope.h"
#include "plyx/host/deferredrelease.h"
#include "plyx/host/playercoreapi.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "testsupport/plyx/recordingport.h"

namespace {

using namespace plyx;
using testsupport::RecordingHost;

// Destroy() only bumps a counter and never deletes, so a test can keep these objects on the stack
// and still read their reference counts after the queue has let go of them.
class CountedObject final : public RefCounted {
 public:
  explicit CountedObject(int* destroyed) : destroyed_(destroyed) {}
  void Destroy() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Lives on the test's stack, so Destroy() sets a flag instead of freeing. That leaves the flag
// readable after the last reference has gone.
class NamedGlobal final : public PlyxNamedGlobal {
 public:
  NamedGlobal(MemContext* context, const char* path) : PlyxNamedGlobal(context, path) {}
  void Destroy() override { destroyed = true; }
  bool destroyed = false;
};

class ReleaseQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = PlayerCoreApi::Create(&host.context, 0x511);
    ASSERT_NE(handle, nullptr);
    HostPlayer* player = handle->Player();
    // Globals live in the domain of the movie's context.
    player->SetCurrentContext(
        player->Security().FindOrCreateContext("http://www.example.com/m.swf", 1, SecurityManager::kReuse));
    // The queue is built on the player's context, so it can only be made once the player exists.
    // Bind() also hands it the address of bufferBytes, which is how the tests see the byte count
    // fall on a release.
    queue = new PlyxReleaseQueue(player->Context());
    queue->Bind(&drawHost, handle, &bufferBytes);
  }
  void TearDown() override {
    // The queue goes before the player whose context it was built on. The heap count comes last,
    // when both should have given their blocks back.
    delete queue;
    PlayerCoreApi::Destroy(handle);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  // Builds a.b.c... from the global object down, each member an object.
  void DefinePath(const std::vector<const char*>& names) {
    HostPlayer* player = handle->Player();
    ScriptObject* parent = GetGlobalObject(player, true);
    ASSERT_NE(parent, nullptr);
    for (const char* name : names) {
      ScriptValue child;
      ASSERT_TRUE(child.SetNewObject(player, false));
      // The raw pointer is taken before child is cleared. After that, the member just set on the
      // parent is what keeps the object reachable for the next round.
      ScriptObject* object = child.GetObject();
      parent->SetMember(name, child, false, 0, false);
      child.Clear();
      parent = object;
    }
  }
  // Walks the path one name at a time from the global object. For "a.b.c" it looks up a, then b,
  // then c, and with no dot left it answers whether c is an object. A missing name gives false,
  // and so does a part that holds no object.
  bool Has(const char* path) {
    HostPlayer* player = handle->Player();
    ScriptObject* object = GetGlobalObject(player, false);
    std::string rest = path;
    while (object) {
      const size_t dot = rest.find('.');
      ScriptValue value;
      if (!player->GetMemberByName(object, rest.substr(0, dot).c_str(), &value)) return false;
      object = value.Inner().GetObject();
      value.Clear();
      if (dot == std::string::npos) return object != nullptr;
      rest = rest.substr(dot + 1);
    }
    return false;
  }

  // Declared first so that it is constructed before the host and the other members and destroyed
  // after them.
  testsupport::ScopedPlyxMemHost mem{0};
  testsupport::TestHost host;
  RecordingHost drawHost;
  PlayerCoreHandle* handle = nullptr;
  PlyxReleaseQueue* queue = nullptr;
  uint32_t bufferBytes = 0;
};

TEST_F(ReleaseQueue, BuffersGoBackAtTheStartOfTheNextRenderScope) {
  uint32_t size = 0;
  zev::PlyxVertexHandle* buffer = drawHost.CreateVertexBuffer(10, 3, &size);
  // Starting at 1000 plus the buffer's size makes a correct release land on exactly 1000, so a
  // missed or doubled subtraction shows.
  bufferBytes = 1000 + size;
  // Released between two renders: nothing reaches the host yet.
  EXPECT_TRUE(queue->ReleaseVertexBuffer(buffer, size));
  EXPECT_EQ(drawHost.CountOf(RecordingHost::kReleaseVertexBuffer), 0u);
  EXPECT_EQ(bufferBytes, 1000 + size);
  {
    // Entering the scope is what drains the queue: the three checks below hold before anything
    // else is released.
    PlyxCallGuard render(*queue);
    EXPECT_EQ(drawHost.CountOf(RecordingHost::kReleaseVertexBuffer), 1u);
    EXPECT_EQ(bufferBytes, 1000u);
    EXPECT_EQ(queue->PendingCount(), 0u);
    // Inside the scope a release acts at once; a refused one keeps the count.
    zev::PlyxVertexHandle* second = drawHost.CreateVertexBuffer(4, 0, &size);
    bufferBytes += size;
    queue->ReleaseVertexBuffer(second, size);
    EXPECT_EQ(bufferBytes, 1000u);
    {
      // The inner guard ends while the outer one is still open. If its end simply switched
      // immediate mode off, later releases in the outer scope would be queued again.
      PlyxCallGuard nested(*queue);
    }
    EXPECT_TRUE(queue->Immediate()) << "a nested scope restores the outer one's state";
  }
  EXPECT_FALSE(queue->Immediate());
  EXPECT_EQ(drawHost.LiveBuffers(), 0u);
}

TEST_F(ReleaseQueue, CountedObjectsLoseOneReferencePerRelease) {
  int destroyed = 0;
  CountedObject a(&destroyed), b(&destroyed), c(&destroyed), d(&destroyed);
  CountedObject* objects[4] = {&a, &b, &c, &d};
  // One object goes into each list, and the fourth gets a second reference. Draining must
  // therefore destroy three objects and leave d with a count of 1.
  for (uint32_t list = 0; list < PlyxReleaseQueue::kObjectLists; ++list) {
    objects[list]->AddRef();
    if (list == 3) objects[list]->AddRef();  // still held elsewhere
    queue->ReleaseObject(static_cast<PlyxReleaseQueue::ObjectList>(list), objects[list]);
  }
  EXPECT_EQ(destroyed, 0);
  {
    PlyxCallGuard render(*queue);
  }
  EXPECT_EQ(destroyed, 3);
  EXPECT_EQ(d.RefCount(), 1);
}

TEST_F(ReleaseQueue, TheLastReleaseOfANamedGlobalDeletesItsMember) {
  DefinePath({"a", "b", "c"});
  ASSERT_TRUE(Has("a.b.c"));
  NamedGlobal held(handle->Player()->Context(), "a.b.c");
  held.AddRef();
  held.AddRef();
  {
    // With the scope already open, both calls act at once. The first takes the count from 2 to 1
    // and leaves the path alone; the second takes it to 0 and removes only c, so a.b stays.
    PlyxCallGuard render(*queue);
    queue->ReleaseGlobal(&held);
    EXPECT_TRUE(Has("a.b.c")) << "not the last reference";
    queue->ReleaseGlobal(&held);
  }
  EXPECT_FALSE(Has("a.b.c"));
  EXPECT_TRUE(Has("a.b"));
  EXPECT_TRUE(held.destroyed);
}

TEST_F(ReleaseQueue, APathOfMoreThan32PartsDeletesNothing) {
  std::vector<std::string> names;
  std::vector<const char*> chars;
  std::string path;
  // Parts m0 to m32 make 33, one more than the limit.
  for (int i = 0; i < 33; ++i) names.push_back("m" + std::to_string(i));
  for (const std::string& n : names) {
    // These pointers refer into the strings in names, which must not change until DefinePath has
    // used them.
    chars.push_back(n.c_str());
    path += (path.empty() ? "" : ".") + n;
  }
  DefinePath(chars);
  NamedGlobal held(handle->Player()->Context(), path.c_str());
  held.AddRef();
  queue->ReleaseGlobal(&held);
  {
    PlyxCallGuard render(*queue);
  }
  EXPECT_TRUE(held.destroyed);
  EXPECT_TRUE(Has(path.c_str()));
  // This is the path cut to its first 32 parts, m0 to m31. It must survive too, which rules out a
  // split that stops at 32 and deletes the member it reached.
  EXPECT_TRUE(Has("m0.m1.m2.m3.m4.m5.m6.m7.m8.m9.m10.m11.m12.m13.m14.m15.m16.m17.m18.m19.m20.m21.m22.m23.m24.m25."
                  "m26.m27.m28.m29.m30.m31"));
}

TEST(SplitString, KeepsEmptyParts) {
  testsupport::ScopedPlyxMemHost mem{0};
  MemContext context;
  const struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"a..b", {"a", "", "b"}}, {"a.b.c", {"a", "b", "c"}}, {"", {""}}, {"a.", {"a", ""}}, {".", {"", ""}},
      {"a/b.c", {"a", "b", "c"}},
  };
  // Each character of "./" separates on its own, so "a/b.c" gives three parts. The count is one
  // more than the number of separators: "." gives two empty parts and an empty text gives one.
  for (const auto& c : cases) {
    PlyxByteString parts[4];
    const uint32_t count = SplitString(PlyxByteString(&context, c.text), "./", parts, 4);
    ASSERT_EQ(count, c.parts.size()) << c.text;
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(parts[i].CStr(), c.parts[i]) << c.text << " " << i;
  }
  // Four parts meet room for two. The return value still says 4, and the last slot holds plain
  // "b", not the unsplit rest "b.c.d".
  PlyxByteString few[2];
  EXPECT_EQ(SplitString(PlyxByteString(&context, "a.b.c.d"), ".", few, 2), 4u) << "counts beyond the array";
  EXPECT_STREQ(few[1].CStr(), "b");
}

}  // namespace
