/*
 * Test doubles that give canned answers and leave a trace for assertions. Videos, providers and
 * loaders hold a bare pointer to the RecordingServices that made them, so it must outlive them.
 * Their methods append to its lists and read its public fields at call time, which lets a test
 * change an answer between two calls. The create methods record the request first and then decide
 * whether to make the object, so refused requests can be seen too.
 */
#include "testsupport/plyx/recordingservices.h"

#include <cstdio>
#include <limits>

#include "plyx/host/objecthandle.h"
#include "plyx/host/valuehandle.h"

namespace plyx::testsupport {

namespace {

std::string Text(const char* name, std::initializer_list<double> numbers) {
  std::string line = name;
  for (double n : numbers) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %g", n);
    line += buffer;
  }
  return line;
}

// The host's answer to a request: the status and one record {id: start}.
void Answer(PlyxDataRequest* result, int32_t status, int32_t start) {
  result->status = status;
  ArrayHandle& data = *result->data;
  ObjectHandle record = ObjectHandle::Create(data.Player());
  PlyxValueHandle id(data.Player(), nullptr);
  // The record is stored only if both earlier steps return 0. Otherwise element 0 is left alone,
  // though the status has already been set.
  if (id.SetNumber(start) == 0 && record.SetValue("id", id) == 0) data.SetObject(0, *record.AsValue());
}

// A record's "id", NaN when it has none.
double IdOf(const ObjectHandle& record) {
  double id = 0;
  // NaN keeps a record without an id distinct from one whose id is 0.
  return record.GetNumber("id", &id) == 0 ? id : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

void RecordingServices::Video::Initialise() { log_->Log("video init"); }
void RecordingServices::Video::Play(double first, double second) { log_->Log(Text("video play", {first, second})); }
void RecordingServices::Video::Pause() { log_->Log("video pause"); }
void RecordingServices::Video::Stop() { log_->Log("video stop"); }
void RecordingServices::Video::Resume() { log_->Log("video resume"); }
void RecordingServices::Video::Seek(double position) { log_->Log(Text("video seek", {position})); }
void RecordingServices::Video::Advance(double seconds) { log_->Log(Text("video advance", {seconds})); }
void RecordingServices::Video::GetDimensions(uint32_t* width, uint32_t* height) {
  log_->Log("video dimensions");
  *width = log_->width;
  *height = log_->height;
}
uint32_t RecordingServices::Video::GetDuration() {
  log_->Log("video duration");
  return log_->duration;
}
uint32_t RecordingServices::Video::GetPosition() {
  log_->Log("video position");
  return log_->position;
}

int32_t RecordingServices::Provider::GetLength() {
  log_->Log("provider length");
  return log_->length;
}
void RecordingServices::Provider::RequestFields(PlyxDataRequest* result, int32_t start, int32_t count,
                                                const ArrayHandle& fields) {
  // The casts are required: a braced list of doubles does not accept int32_t variables, as that
  // would be a narrowing conversion.
  log_->Log(Text("provider fields", {double(start), double(count), double(fields.GetLength())}));
  Answer(result, log_->status, start);
}
void RecordingServices::Provider::RequestRange(PlyxDataRequest* result, int32_t start, int32_t count) {
  log_->Log(Text("provider range", {double(start), double(count)}));
  Answer(result, log_->status, start);
}
void RecordingServices::Provider::RequestFrom(PlyxDataRequest* result, int32_t start) {
  log_->Log(Text("provider from", {double(start)}));
  Answer(result, log_->status, start);
}
// Nothing is stored, so the result is editResult whatever the index or record.
int32_t RecordingServices::Provider::InsertAt(int32_t index, const ObjectHandle& record) {
  log_->Log(Text("provider insert", {double(index), IdOf(record)}));
  return log_->editResult;
}
int32_t RecordingServices::Provider::Replace(int32_t index, const ObjectHandle& record) {
  log_->Log(Text("provider replace", {double(index), IdOf(record)}));
  return log_->editResult;
}
bool RecordingServices::Provider::Remove(int32_t index) {
  log_->Log(Text("provider remove", {double(index)}));
  return log_->answer;
}
bool RecordingServices::Provider::SetFilter(PlyxValueHandle*) {
  log_->Log("provider filter");
  return log_->answer;
}

namespace {

class ResourceLoader final : public PlyxLoader {
 public:
  explicit ResourceLoader(RecordingServices* log) : log_(log) {}
  bool IsDone() override { return true; }
  bool HasFailed() override { return false; }
  int32_t Start(const char16_t* url) override {
    log_->resourceUrls.emplace_back(url);
    return 0;
  }
  // There is no read position, so every call copies from the start: size 2 gives "cl" and size 10
  // gives four bytes, without the terminator.
  int32_t CopyOut(uint8_t* buffer, uint32_t size, uint32_t* read) override {
    *read = size < 4 ? size : 4;
    for (uint32_t i = 0; i < *read; ++i) buffer[i] = static_cast<uint8_t>("clip"[i]);
    return 0;
  }
  int32_t GetSize(uint32_t* size) override {
    *size = 4;
    return 0;
  }
  // The out parameter is not written; the bytes are reached through CopyOut.
  int32_t GetBytes(const uint8_t**) override { return kCopyOut; }

 private:
  RecordingServices* log_;
};

}  // namespace

PlyxLoader* RecordingServices::CreateResourceLoader() {
  ++liveLoaders;
  return new ResourceLoader(this);
}

void RecordingServices::ReleaseResourceLoader(PlyxLoader* loader) {
  if (!loader) return;
  --liveLoaders;
  delete loader;
}

PlyxVideo* RecordingServices::CreateVideo(PlyxPlayerOwner*, const PlyxVideoDescriptor& video, PlyxLoader* preload) {
  VideoRequest request;
  request.preload = preload;
  // The id gets its own copy so that it outlives the caller's string. A null id is recorded as an
  // empty one.
  if (video.id) request.id = video.id;
  request.descriptor = video;
  // Cleared so that the stored descriptor keeps no pointer to the caller's id.
  request.descriptor.id = nullptr;
  videos.push_back(request);
  if (refuseVideos) return nullptr;
  ++live;
  return new Video(this);
}

// The live count is shared with the providers: one video and one provider make 2, and destroying
// null leaves it unchanged.
void RecordingServices::DestroyVideo(PlyxVideo* video) {
  if (!video) return;
  --live;
  delete video;
}

PlyxDataProvider* RecordingServices::CreateDataProvider(PlyxPlayerOwner*, const char16_t* name) {
  providers.push_back(name ? name : u"");
  // Compares the recorded copy, so a null name counts as empty and still gets a provider.
  if (providers.back() == u"none") return nullptr;
  ++live;
  return new Provider(this);
}

void RecordingServices::DestroyDataProvider(PlyxDataProvider* provider) {
  if (!provider) return;
  --live;
  delete provider;
}

}  // namespace plyx::testsupport
