#pragma once
// A visual as other subsystems hold it: the pointer a visual modifier's
// material slot or a visual loader hands out, with typed views of it, so
// that code outside the renderer never casts the renderer's classes.
class Visual;
class Zev_geometric;
namespace renderer {
struct VisualHandle;
}

namespace zev {

class VisualHandle {
 public:
  VisualHandle() = default;
  explicit VisualHandle(Visual* visual) : mp_Visual(visual) {}
  // The visual behind an untyped word that holds one (or null).
  static VisualHandle FromWord(void* word) { return VisualHandle(static_cast<Visual*>(word)); }
  // The visual the renderer's services handed out.
  static VisualHandle FromService(renderer::VisualHandle* visual);

  Visual* Get() const { return mp_Visual; }
  explicit operator bool() const { return mp_Visual != nullptr; }

  // The geometric visual it is; null when empty or of another kind.
  Zev_geometric* AsGeometric() const;
  // Gives the holder's reference back and empties the handle.
  void Release();

 private:
  Visual* mp_Visual = nullptr;
};

}  // namespace zev
