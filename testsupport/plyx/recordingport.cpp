#include "testsupport/plyx/recordingport.h"

namespace plyx::testsupport {

int64_t RecordingPort::Answer(const std::string& name) {
  auto it = replies_.find(name);
  if (it != replies_.end() && !it->second.empty()) {
    lastReply_[name] = it->second.front();
    it->second.pop_front();
  }
  auto last = lastReply_.find(name);
  return last == lastReply_.end() ? 0 : last->second;
}

std::vector<RecordingPort::Call> RecordingPort::CallsNamed(const std::string& name) const {
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

void RecordingPort::ReportError(PlayerCore* player, int32_t code) {
  Log("ReportError", {static_cast<int64_t>(reinterpret_cast<intptr_t>(player)), code});
}

void RecordingPort::SetFrameInterval(HostContext* context, int32_t intervalMs) {
  Log("SetFrameInterval", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), intervalMs});
}

bool RecordingPort::HostHoldsMovie(HostContext* context, SpriteInstance* movie) {
  Log("HostHoldsMovie", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                         static_cast<int64_t>(reinterpret_cast<intptr_t>(movie))});
  return Answer("HostHoldsMovie") != 0;
}

bool RecordingPort::HostBlocksMovie(HostContext* context, SpriteInstance* movie) {
  Log("HostBlocksMovie", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)),
                          static_cast<int64_t>(reinterpret_cast<intptr_t>(movie))});
  return Answer("HostBlocksMovie") != 0;
}

int64_t RecordingPort::GetMilliseconds() {
  Log("GetMilliseconds", {});
  return Answer("GetMilliseconds");
}

int64_t RecordingPort::GetTimeMs(HostContext* context) {
  Log("GetTimeMs", {static_cast<int64_t>(reinterpret_cast<intptr_t>(context))});
  return Answer("GetTimeMs");
}

void RecordingPort::ReleaseMovieBuffer(HostContext* context, void* buffer) {
  Log("ReleaseMovieBuffer",
      {static_cast<int64_t>(reinterpret_cast<intptr_t>(context)), static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer))});
}

}  // namespace plyx::testsupport
