// Writes the demo data folder: "<folder>/Data" with "data.inf", Gen (the
// configuration text as its root key, the world group, the script
// universe's model, the text bank with its font and the sound engine's
// mix, micros, waves, items and bank), an empty Video container, SndStream
// with the streamed ambience, "SoundHeaders.bin", and the group's world
// with a few objects, the first one carrying the sound kit over the demo
// bank and a script instance whose track plays the bank's two items
// through the kit and shows a text line once the world runs, and a
// three-bone skeleton that plays the configuration's idle, and two
// stored visuals (a ground plane and a box with a colour layer), a data
// stock and a mailbox on the first object and a network and a grid in the
// world's modifier list (the script posts a message and searches the
// network once), with the world's render parameters, which switch bloom,
// edge smoothing, a warm colour remap (its curves stored beside them), a
// faint film noise, vignetting and a screen border on, and a sound
// network over two areas on an object of its own with a kit and a script
// (demosoundnetwork.h). Given the
// game's folder too, it adds there the effect files the demo draws with
// that the folder's "Shaders" tree does not have yet.
//
//   make_demo_data <folder> [<game folder>]
#include <cstdio>
#include <string>

#include "testsupport/sound/demosound.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/worldresources.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [<game folder>]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    uint32_t written = 0;
    if (!vazizirtest::WriteDemoShaders(argv[2], &written)) {
      std::fprintf(stderr, "make_demo_data: cannot write %s/Shaders\n", argv[2]);
      return 1;
    }
    if (written) std::printf("Wrote %u effect files under %s/Shaders\n", written, argv[2]);
  }
  vazizirtest::DemoData demo;
  soundwriters::DemoSound sound;
  if (!soundwriters::WriteDemoDataWithSound(argv[1], &demo, &sound)) {
    std::fprintf(stderr, "make_demo_data: cannot write %s/Data\n", argv[1]);
    return 1;
  }
  // The group key is the start world a run asks for (MORVAN_START_WORLD).
  std::printf("Wrote %s/Data: world group 0x%08X, world 0x%08X, %zu objects, script universe 0x%08X, text bank 0x%08X, sound bank 0x%08X, visuals 0x%08X 0x%08X\n",
              argv[1], demo.m_GroupKey, demo.m_WorldKey, demo.m_ObjectKeys.size(), demo.m_UniverseKey,
              demo.m_TextBankKey, sound.m_Bank, demo.m_GroundKey, demo.m_BoxKey);
  return 0;
}
