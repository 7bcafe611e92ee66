#pragma once
// Wave descriptors read from PCM files written in memory and served by a
// fake file system; the set deletes them (after the engine that may still
// hold objects made from them).
#include <gtest/gtest.h>

#include <vector>

#include "slib/sounddescriptor.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/sound/wavewriter.h"

namespace slibtest {

struct TestWaveDescriptors {
  ~TestWaveDescriptors() { DeleteAll(); }
  slib::SoundDescriptor* Load(big::Key key, uint16_t channels, const std::vector<int16_t>& samples, bool streamed) {
    soundtest::WaveFileWriter w;
    w.Riff().Zorq(0, streamed ? 1 : 0).Format(1, channels, 48000).Data(soundtest::PcmBytes(samples));
    files.Add(key, w.Build());
    slib::SoundDescriptor* d = slib::CreateDescriptor(slib::WaveDescriptor::kKind);
    EXPECT_EQ(slib::LoadDescriptorRecord(d, key), 1u);
    descriptors.push_back(d);
    return d;
  }
  void DeleteAll() {
    for (slib::SoundDescriptor* d : descriptors) slib::DeleteDescriptor(d);
    descriptors.clear();
  }
  restest::FakeFileSystem files;
  std::vector<slib::SoundDescriptor*> descriptors;
};

}  // namespace slibtest
