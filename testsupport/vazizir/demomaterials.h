#pragma once
// Material groups of the demo data, shared by the demo's writers: the
// opaque material in a flat colour without textures, and one material of
// a class with a block writer of its own as a whole group resource.
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/zev/materialwriter.h"

namespace vazizirtest {

// The opaque material with its colour switch alone on, white.
testsupport::StoredMaterial DemoColourOnlyOpaque();

template <class Values, class Writer>
std::vector<uint8_t> DemoClassGroup(const char* className, const Values& values, Writer write) {
  testsupport::ResourceFileWriter block(0, 0);
  write(block, values);
  testsupport::StoredMaterial material;
  material.className = className;
  material.rawBlock = block.Payload();
  testsupport::StoredGroup group;
  group.materials = {material};
  return testsupport::WriteGroupResource(group);
}

}  // namespace vazizirtest
