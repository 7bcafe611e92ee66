#pragma once
// Who gives the entry drawn where a material list has none (the renderer
// that draws). The view services answer it, so the code below the frame
// reaches it through its render context.

class MaterialInstanceOwner;
class MultiMaterial;

class DefaultMaterialSource {
 public:
  // The entry drawn where a material list has none (made at the first
  // call; null when it cannot be made).
  virtual MultiMaterial* GetDefaultMaterial(MaterialInstanceOwner* instance) = 0;

 protected:
  ~DefaultMaterialSource() = default;
};
