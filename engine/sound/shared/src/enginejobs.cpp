#include "soundshared/enginejobs.h"

#include "kernel/services/storage.h"

uint32_t ReadU16To(uint16_t& destination, StreamReader& reader) {
  uint16_t value = 0;
  const uint32_t bytes = reader.ReadU16(&value, "u16");
  if (bytes == 2) destination = value;
  return bytes;
}

void PathSearchJob::Init(JobRecord& job, navigation::EditorInterface* editor) {
  job.Init(&PathSearchJob::Run, 0, 0, 0, 1, 0, 0, 0);
  job.SetConstant(0, reinterpret_cast<uintptr_t>(editor), sizeof(navigation::EditorInterface*));
}

void PathSearchJob::Run(JobFrame* frame) {
  if (auto* editor = reinterpret_cast<navigation::EditorInterface*>(frame->m_pJob->Constant(0).m_Value))
    editor->RunPathSearches();
  frame->m_Result = 1;
}
