// Writes the demo data folder: "<folder>/Data" with "data.inf", Gen (the
// configuration text as its root key, the world group and the script
// universe's model), empty Video and SndStream containers and the group's
// world with a few objects.
//
//   make_demo_data <folder>
#include <cstdio>
#include <string>

#include "testsupport/vazizir/worldresources.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  vazizirtest::DemoData demo;
  if (!vazizirtest::WriteDemoData(argv[1], &demo)) {
    std::fprintf(stderr, "make_demo_data: cannot write %s/Data\n", argv[1]);
    return 1;
  }
  // The group key is the start world a run asks for (MORVAN_START_WORLD).
  std::printf("Wrote %s/Data: world group 0x%08X, world 0x%08X, %zu objects, script universe 0x%08X\n", argv[1],
              demo.m_GroupKey, demo.m_WorldKey, demo.m_ObjectKeys.size(), demo.m_UniverseKey);
  return 0;
}
