// CAM_View: the world's four views seen from scripts. A view is its number
// (0 to 3); a number outside them, no world manager or a modifier that has
// no camera gives a neutral answer (0, -1.0 for the ratio, a zero vector)
// and changes nothing. Script axes of a view: x the horizon (camera row 0),
// y the sight (row 2), z the banking (row 1 negated).
#include "scriptlib/autowrap.h"
#include "kernel/services/renderer/types.h"
#include "objlib.h"
#include "scriptlib/calltarget.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/views.h"
#include "world/worldmanager.h"

namespace cameraviews {

using mth::Vector3;
using renderer::CameraMatrix;
using script::Word;

namespace {

// The range is tested on the signed 64-bit number before it is narrowed. With four views, -1 and 4
// both give null here, and 4294967296 does too, where a cast made first would turn it into view 0.
EngineView* ViewOf(int64_t v) {
  WorldManager* world = WorldManager::Get();
  return world != nullptr && v >= 0 && v < world::kViewCount ? world->GetEngineView(static_cast<uint32_t>(v))
                                                              : nullptr;
}

// The zero vector for a missing view lets the axis and position getters, and ViewVecLocalToGlobal,
// do without a check of their own.
Vector3 CameraRow(int64_t v, int row) {
  const EngineView* view = ViewOf(v);
  return view != nullptr ? view->m_Camera.m_Matrix.GetRow3(row) : Vector3(0.0f, 0.0f, 0.0f);
}

}  // namespace

void ViewMatrixSet(int64_t v, Word object) {
  EngineView* view = ViewOf(v);
  Gao* o = objlib::ObjectOf(object);
  if (view == nullptr || o == nullptr) return;
  // The global matrix has to be brought up to date before it is read below, as the camera is
  // placed from its rotation and translation.
  o->UpdateGlobalMatrix(true, false);
  const Transform& placed = o->GetGlobalMatrix();
  view->m_Camera.PlaceAt(placed.m_RotationMatrix, placed.m_Translation);
  // The manager is not tested again: ViewOf gives a view only when there is one.
  WorldManager::Get()->SetFlags(WorldManager::kFlagScriptCamera);
}

void ViewSet(int64_t v, Modifier* cameraModifier) {
  EngineView* view = ViewOf(v);
  const CameraMatrix* source = cameraModifier != nullptr ? cameraModifier->RefreshCamera() : nullptr;
  if (view == nullptr || source == nullptr) return;
  CameraMatrix& camera = view->m_Camera;
  // Only the perspective bit comes from the source camera; the other flags belong to the view and
  // stay. A view in perspective that is given an orthographic source loses that one bit and
  // nothing else.
  const uint32_t flags = (camera.mu32_Flags & ~CameraMatrix::kFlagPerspective) |
                         (source->mu32_Flags & CameraMatrix::kFlagPerspective);
  camera.m_Matrix = source->m_Matrix;
  camera.m_View = source->m_View;
  // Clamped just as in ViewFocalSet, so both ways of setting the field of view keep to the same
  // limits. The orthographic half height is copied as it is.
  camera.mf_FieldOfView = CameraMatrix::ClampFieldOfView(source->mf_FieldOfView);
  camera.mf_OrthoHalfHeight = source->mf_OrthoHalfHeight;
  // When the projection kind changes, the view matrix just copied is replaced by one computed as
  // the rigid inverse of the camera matrix. The test needs the old flags, so it must stay before
  // the store below.
  if (flags != camera.mu32_Flags) camera.m_View.SetInverseRigid(camera.m_Matrix);
  camera.mu32_Flags = flags;
}

void ViewFocalSet(int64_t v, float focal) {
  if (EngineView* view = ViewOf(v)) view->m_Camera.mf_FieldOfView = CameraMatrix::ClampFieldOfView(focal);
}

float ViewFocalGet(int64_t v) {
  const EngineView* view = ViewOf(v);
  return view != nullptr ? view->m_Camera.mf_FieldOfView : 0.0f;
}

// The zoom is the orthographic half height itself, stored without any clamping, and ViewIsoZoomGet
// reads the same field back.
void ViewIsoZoomSet(int64_t v, float zoom) {
  if (EngineView* view = ViewOf(v)) view->m_Camera.mf_OrthoHalfHeight = zoom;
}

float ViewIsoZoomGet(int64_t v) {
  const EngineView* view = ViewOf(v);
  return view != nullptr ? view->m_Camera.mf_OrthoHalfHeight : 0.0f;
}

void ViewRectSet(int64_t v, float x, float y, float width, float height) {
  EngineView* view = ViewOf(v);
  if (view == nullptr) return;
  view->maf_Viewport[0] = x;
  view->maf_Viewport[1] = y;
  view->maf_Viewport[2] = width;
  view->maf_Viewport[3] = height;
}

// The screen is the output the renderer last applied the view to.
float ViewRatioGet(int64_t v) {
  const EngineView* view = ViewOf(v);
  if (view == nullptr) return -1.0f;
  const float height = view->maf_Viewport[3];
  const uint32_t screenHeight = view->m_Projection.mu32_TargetHeight;
  // Written as a negated test so that a NaN height is refused along with zero and negative ones.
  // Both halves of the divisor are then known to be non-zero.
  if (!(height > 0.0f) || screenHeight == 0) return -1.0f;
  // The viewport size scales the target size, so this is the width to height ratio of the view in
  // pixels. A viewport 1.0 wide and 0.5 high on a 1920 by 1080 target gives 1920 / 540, about
  // 3.56.
  return view->maf_Viewport[2] * static_cast<float>(view->m_Projection.mu32_TargetWidth) /
         (static_cast<float>(screenHeight) * height);
}

int64_t ViewFlagsSet(int64_t v, int64_t set, int64_t clear) {
  EngineView* view = ViewOf(v);
  if (view == nullptr) return 0;
  // Bits are cleared first and set afterwards, so a bit present in both masks ends up set. Flags
  // 0110 with set 0001 and clear 0011 become 0100, then 0101.
  view->Flags() = static_cast<uint32_t>(set) | (view->Flags() & ~static_cast<uint32_t>(clear));
  // Going through int32_t keeps the value within a script integer: with bit 31 set the result is
  // negative, not a large positive number. ViewFlagsGet does the same, so the two answers compare
  // equal.
  return static_cast<int32_t>(view->Flags());
}

// Scripts get no result from the flag setter.
void ViewFlagsSetCall(int64_t v, int64_t set, int64_t clear) { ViewFlagsSet(v, set, clear); }

int64_t ViewFlagsGet(int64_t v) {
  const EngineView* view = ViewOf(v);
  return view != nullptr ? static_cast<int32_t>(view->Flags()) : 0;
}

Vector3 ViewHorizonGet(int64_t v) { return CameraRow(v, 0); }
Vector3 ViewSightGet(int64_t v) { return CameraRow(v, 2); }
Vector3 ViewBankingGet(int64_t v) { return -CameraRow(v, 1); }
Vector3 ViewPosGet(int64_t v) { return CameraRow(v, 3); }

// Turns a direction, not a point: the camera position (row 3) is not added. The axes are those of
// the getters above, so local (0, 1, 0) gives the sight vector and (0, 0, 1) the banking vector.
Vector3 ViewVecLocalToGlobal(int64_t v, const Vector3& local) {
  return CameraRow(v, 0) * local.x + CameraRow(v, 2) * local.y - CameraRow(v, 1) * local.z;
}

Vector3 View2Dto3D(int64_t v, const Vector3& point) {
  const EngineView* view = ViewOf(v);
  Vector3 out(0.0f, 0.0f, 0.0f);
  if (view != nullptr) view->UnprojectPoint(point, &out);
  return out;
}

Vector3 View3Dto2D(int64_t v, const Vector3& point) {
  const EngineView* view = ViewOf(v);
  Vector3 out(0.0f, 0.0f, 0.0f);
  if (view != nullptr) view->ProjectPoint(point, &out);
  return out;
}

namespace {

// The camera modifier comes off the stack above the view number.
AIResult RunViewSet(AICell* instruction) {
  Modifier* camera = SCR_PopModifier();
  int32_t v = 0;
  // A failed pop ends the call before the view is touched, though the modifier has already left
  // the stack.
  if (!scriptlib::PopArg(&v)) return kAIExitAbort;
  // The number widens with its sign, so -1 stays -1 and is refused by ViewOf.
  ViewSet(v, camera);
  return AINext(instruction, 1);
}

}  // namespace

}  // namespace cameraviews

const AILibraryEntry* SCR_CameraViews_GetTable(uint32_t* count) {
  using namespace cameraviews;
  using scriptlib::Row;
  // Static, because the caller keeps using the rows after this function returns. ViewFlagsGet and
  // View3Dto2D each serve two numbers (7306 and 7307, 7313 and 7320), so a change to either
  // reaches both script functions. The rows for 7305 and 7322 are written out because their
  // wrapper does not run through Row on the listed implementation.
  static const AILibraryEntry entries[] = {
      Row<ViewMatrixSet>(7300, "CAM_ViewMatrixSet"),
      Row<ViewFocalSet>(7301, "CAM_ViewFocalSet"),
      Row<ViewVecLocalToGlobal>(7303, "CAM_ViewVecLocalToGlobal"),
      Row<ViewRectSet>(7304, "CAM_ViewRectSet"),
      {7305, "CAM_ViewFlagsSet", scriptlib::Wrap<ViewFlagsSetCall>, scriptlib::Plain(ViewFlagsSet)},
      Row<ViewFlagsGet>(7306, "CAM_ViewFlagsGet"),
      Row<ViewFlagsGet>(7307, "DBG_CamViewFlagsGet"),
      Row<ViewHorizonGet>(7309, "CAM_ViewHorizonGet"),
      Row<ViewSightGet>(7310, "CAM_ViewSightGet"),
      Row<ViewBankingGet>(7311, "CAM_ViewBankingGet"),
      Row<View2Dto3D>(7312, "CAM_View2Dto3D"),
      Row<View3Dto2D>(7313, "CAM_View3Dto2D"),
      Row<ViewPosGet>(7314, "CAM_ViewPosGet"),
      Row<ViewFocalGet>(7316, "CAM_ViewFocalGet"),
      Row<ViewIsoZoomSet>(7317, "CAM_ViewIsoZoomSet"),
      Row<ViewIsoZoomGet>(7318, "CAM_ViewIsoZoomGet"),
      Row<View3Dto2D>(7320, "CAM_View3Dto2DOnCamObject"),
      Row<ViewRatioGet>(7321, "CAM_ViewRatioGet"),
      {7322, "CAM_ViewSet", RunViewSet, scriptlib::Plain(ViewSet)},
  };
  *count = sizeof(entries) / sizeof(entries[0]);
  return entries;
}
