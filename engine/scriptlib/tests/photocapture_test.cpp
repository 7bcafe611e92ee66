// Taking photos and the photo displayer textures from scripts, through a
// renderer double that records what it is asked and hands back a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "familytestsupport.h"
#include "kernel/services/renderer/photos.h"
#include "script/photoalbum.h"
#include "script/scriptword.h"
#include "engine/script/tests/photopixels.h"
#include "storage/photo/photojpeg.h"
#include "world/modifier.h"

namespace {

using phototest::DecodedPixel;
using phototest::ExpectNear;

using familytest::Call;
using familytest::CallVoid;

class PhotoRendererDouble final : public ksvc::RoleStub<ksvc::PhotosStubOf, renderer::PhotosInterface> {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  bool RequestPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                           renderer::PhotoCaptureSink* sink) override {
    if (refuse) return false;
    ++requests;
    rect = {x, y, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    waiting = sink;
    return true;
  }
  bool RequestViewpointPhotoCapture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                    const renderer::ViewpointHandle* viewpoint,
                                    renderer::PhotoCaptureSink* sink) override {
    viewpoints.push_back(viewpoint);
    if (viewpoint != knownViewpoint) return false;
    rect = {x, y, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    waiting = sink;
    return true;
  }
  // The present: a frame of width x height B, G, R, A pixels, the top half
  // red, the bottom half blue.
  void Present(uint32_t width, uint32_t height) {
    renderer::PhotoCaptureSink* sink = waiting;
    waiting = nullptr;
    ASSERT_NE(sink, nullptr);
    std::vector<uint8_t> frame(size_t{width} * height * 4);
    for (uint32_t i = 0; i < width * height; ++i) {
      const bool top = i / width < height / 2;
      const uint8_t bgra[4] = {uint8_t(top ? 10 : 200), 20, uint8_t(top ? 200 : 10), 255};
      std::memcpy(&frame[i * 4], bgra, 4);
    }
    sink->OnPhotoCapture(frame.data(), static_cast<uint32_t>(frame.size()), width, height);
  }
  uint32_t GetPhotoDisplayer(const renderer::MaterialListHandle* list, uint32_t element, uint32_t material, uint32_t texture,
                             renderer::PhotoAlbumHandle* album) override {
    asked = {list, element, material, texture, album};
    return 77;
  }
  void PhotoDisplayerSetAlbum(uint32_t handle, renderer::PhotoAlbumHandle* album) override {
    edits.push_back({handle, 1, 0, 0, album});
  }
  void PhotoDisplayerSetMosaicCell(uint32_t handle, int32_t row, int32_t column, int32_t id) override {
    edits.push_back({handle, row, column, id, nullptr});
  }
  int32_t PhotoDisplayerGetPhotoId(uint32_t handle) override { return handle == 77 ? 12 : -1; }

  struct Asked {
    const renderer::MaterialListHandle* list;
    uint32_t element, material, texture;
    void* album;
  } asked{};
  struct Edit {
    uint32_t handle;
    int32_t a, b, c;
    void* pointer;
  };
  std::vector<Edit> edits;
  bool refuse = false;
  uint32_t requests = 0;
  // The viewpoints captures were asked from; only knownViewpoint has a target.
  std::vector<const renderer::ViewpointHandle*> viewpoints;
  const renderer::ViewpointHandle* knownViewpoint = nullptr;
  std::vector<int32_t> rect;
  renderer::PhotoCaptureSink* waiting = nullptr;
};

// A viewport modifier as the album sees it: the viewpoint its renderer made
// for it (the handle is only compared, never followed).
class ViewportDouble final : public Modifier {
 public:
  renderer::ViewpointHandle* GetViewpoint() override { return mp_Handle; }
  renderer::ViewpointHandle* mp_Handle = nullptr;
};

class PhotoCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    ASSERT_NE(PhotoAlbum::Get(), nullptr);
    previous_ = renderer::g_pPhotos.GetComponent();
  }
  void TearDown() override {
    if (double_.waiting) double_.Present(32, 32);  // nothing left waiting for the next test
    renderer::g_pPhotos.Set(previous_);
    corelibtest::UnregisterLibrary();
  }

  scriptlib::CoreLibrary library_;
  PhotoRendererDouble double_;
  com::Component* previous_ = nullptr;
};

// One capture waits at a time: a second PHOTO_Take before the frame is
// handed over changes nothing; the frame is stored under the first number
// and decodes back to the drawn colours, the right way up.
TEST_F(PhotoCaptureTest, TakeStoresTheFrameUnderTheFirstNumberUntilItArrives) {
  renderer::g_pPhotos.Set(nullptr);
  CallVoid(8400, int32_t{4});  // PHOTO_Take without a renderer: nothing
  renderer::g_pPhotos.Set(&double_);
  CallVoid(8401, int32_t{-1}, int32_t{-1}, int32_t{10}, int32_t{10});  // PHOTO_SetRect
  const int32_t before = Call<int32_t>(8409);                             // PHOTO_NewPhoto
  CallVoid(8400, int32_t{4});
  CallVoid(8400, int32_t{9});
  EXPECT_EQ(double_.requests, 1u);
  EXPECT_EQ(double_.rect, (std::vector<int32_t>{-1, -1, 32, 32})) << "a centred 32 x 32 square";
  EXPECT_EQ(Call<int32_t>(8409), before) << "nothing taken before the frame arrives";
  double_.Present(32, 32);
  EXPECT_EQ(Call<int32_t>(8409), 4);
  EXPECT_EQ(Call<int32_t>(8404, int32_t{4}), 1);  // PHOTO_Exist
  EXPECT_EQ(Call<int32_t>(8404, int32_t{9}), 0);
  ExpectNear(DecodedPixel(4, 5, 2), {200, 20, 10});
  ExpectNear(DecodedPixel(4, 5, 29), {10, 20, 200});

  // Free again once the frame arrived; a refused request leaves it free.
  double_.refuse = true;
  CallVoid(8400, int32_t{9});
  double_.refuse = false;
  CallVoid(8400, int32_t{9});
  EXPECT_EQ(double_.requests, 2u);
  double_.Present(32, 32);
  EXPECT_EQ(Call<int32_t>(8404, int32_t{9}), 1);
  CallVoid(8405, int32_t{4});  // PHOTO_Delete
  CallVoid(8405, int32_t{9});
}

// With a viewport modifier set, PHOTO_Take asks for the target of the
// renderer's viewpoint the modifier draws for and stores what arrives; a
// viewpoint the renderer draws no target for, or a modifier without one,
// takes nothing and leaves the capture free; after PHOTO_ViewpointReset
// the main frame is captured again.
TEST_F(PhotoCaptureTest, TakeWithAViewpointCapturesItsTarget) {
  renderer::g_pPhotos.Set(&double_);
  CallVoid(8401, int32_t{-1}, int32_t{-1}, int32_t{40}, int32_t{40});  // PHOTO_SetRect
  // The handles are only compared: any two distinct addresses serve.
  int drawn = 0, undrawn = 0;
  auto* viewport = familytest::NewInWindow<ViewportDouble>();
  auto* other = familytest::NewInWindow<ViewportDouble>();
  auto* none = familytest::NewInWindow<ViewportDouble>();
  viewport->mp_Handle = reinterpret_cast<renderer::ViewpointHandle*>(&drawn);
  other->mp_Handle = reinterpret_cast<renderer::ViewpointHandle*>(&undrawn);
  double_.knownViewpoint = viewport->mp_Handle;
  CallVoid(8412, script::ToWord(none));  // PHOTO_ViewpointSet
  CallVoid(8400, int32_t{6});
  EXPECT_TRUE(double_.viewpoints.empty()) << "a modifier without a viewpoint asks nothing";
  CallVoid(8412, script::ToWord(other));
  CallVoid(8400, int32_t{6});
  EXPECT_EQ(double_.waiting, nullptr) << "no target: nothing waits";
  CallVoid(8412, script::ToWord(viewport));
  CallVoid(8400, int32_t{6});
  EXPECT_EQ(double_.viewpoints, (std::vector<const renderer::ViewpointHandle*>{other->mp_Handle, viewport->mp_Handle}))
      << "refused, then asked again";
  EXPECT_EQ(double_.requests, 0u) << "not the main frame";
  EXPECT_EQ(double_.rect, (std::vector<int32_t>{-1, -1, 40, 40}));
  double_.Present(40, 40);
  EXPECT_EQ(Call<int32_t>(8404, int32_t{6}), 1);
  ExpectNear(DecodedPixel(6, 5, 2), {200, 20, 10});

  CallVoid(8413, script::ToWord(viewport));  // PHOTO_ViewpointReset
  CallVoid(8400, int32_t{7});
  EXPECT_EQ(double_.requests, 1u) << "the main frame again";
  EXPECT_EQ(double_.viewpoints.size(), 2u);
  double_.Present(32, 32);
  CallVoid(8405, int32_t{6});  // PHOTO_Delete
  CallVoid(8405, int32_t{7});
  familytest::DeleteInWindow(viewport);
  familytest::DeleteInWindow(other);
  familytest::DeleteInWindow(none);
}

// The displayer functions hand the renderer the list the script names (a
// script word), the album's holder as default data, and the handle back.
TEST_F(PhotoCaptureTest, TextureFunctionsReachTheRendererByHandle) {
  renderer::g_pPhotos.Set(nullptr);
  EXPECT_EQ(Call<uint32_t>(8430, script::ToWord(PhotoAlbum::Holder()), int32_t{0}, int32_t{0}, int32_t{0}), 0u);
  EXPECT_EQ(Call<int32_t>(8434, uint32_t{77}), -1) << "PHOTO_TextureGetPhotoId without a renderer";
  renderer::g_pPhotos.Set(&double_);
  // Any word in the window stands for the list here: the double only notes it.
  const script::Word list = script::ToWord(PhotoAlbum::Get());
  ASSERT_NE(list, 0u);
  EXPECT_EQ(Call<uint32_t>(8430, list, int32_t{2}, int32_t{1}, int32_t{3}), 77u);  // PHOTO_TextureGet
  EXPECT_EQ(static_cast<const void*>(double_.asked.list), PhotoAlbum::Get());
  EXPECT_EQ(double_.asked.element, 2u);
  EXPECT_EQ(double_.asked.material, 1u);
  EXPECT_EQ(double_.asked.texture, 3u);
  EXPECT_EQ(double_.asked.album, PhotoAlbum::Holder());
  EXPECT_EQ(Call<uint32_t>(8430, script::Word{0}, int32_t{0}, int32_t{0}, int32_t{0}), 0u) << "a null list";
  EXPECT_EQ(Call<uint32_t>(8430, list, int32_t{-1}, int32_t{0}, int32_t{0}), 0u) << "a negative index";
  EXPECT_EQ(Call<int32_t>(8434, uint32_t{77}), 12);
  CallVoid(8431, uint32_t{77}, script::ToWord(PhotoAlbum::Holder()));      // PHOTO_TextureSetData
  CallVoid(8437, uint32_t{77}, int32_t{1}, int32_t{2}, int32_t{6});        // PHOTO_TextureMosaicCellSet
  ASSERT_EQ(double_.edits.size(), 2u);
  EXPECT_EQ(double_.edits[0].pointer, PhotoAlbum::Holder());
  EXPECT_EQ(double_.edits[1].a, 1);
  EXPECT_EQ(double_.edits[1].b, 2);
  EXPECT_EQ(double_.edits[1].c, 6);
}

}  // namespace
