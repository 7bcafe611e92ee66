// Sample-count queries and fences.
#include "glqueries.h"

#include "glapi.h"
#include "glcontext.h"
#include "gltextures.h"

namespace d3d9::detail {

namespace {

// How long a waiting read of a query or fence waits at most.
constexpr GLuint64 kGlWaitNanoseconds = 10'000'000'000ull;

}  // namespace

// Returns 0, uncounted, when the driver gives no name; GlDeleteQuery ignores 0.
uint32_t GlMakeQuery() {
  GLuint query = 0;
  glGenQueries(1, &query);
  if (query) GlCountObject(1);
  return query;
}

void GlDeleteQuery(uint32_t query) {
  if (!query) return;
  glDeleteQueries(1, &query);
  GlCountObject(-1);
}

// GL allows one active query per target, and ending takes no name, so sample counts cannot nest.
void GlBeginSamples(uint32_t query) { glBeginQuery(GL_SAMPLES_PASSED, query); }
void GlEndSamples() { glEndQuery(GL_SAMPLES_PASSED); }

// Returns false with *samples untouched while there is no result, even after a wait that ran out.
bool GlSamplesResult(uint32_t query, bool wait, uint32_t* samples) {
  GLuint available = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  if (!available && wait) {
    // The query's result comes with the work before it: wait for that.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kGlWaitNanoseconds);
    glDeleteSync(fence);
    glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
  }
  // Reading GL_QUERY_RESULT early would block without limit, so it is read only once available.
  if (!available) return false;
  GLuint value = 0;
  glGetQueryObjectuiv(query, GL_QUERY_RESULT, &value);
  *samples = value;
  return true;
}

void* GlMakeFence() {
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (fence) GlCountObject(1);
  // Sends the fence to the GPU now, so it can complete before anyone asks about it.
  glFlush();
  return fence;
}

void GlDeleteFence(void* fence) {
  if (!fence) return;
  glDeleteSync(static_cast<GLsync>(fence));
  GlCountObject(-1);
}

// Without wait the timeout is 0 and this only polls. A timeout and a failed wait both give false.
bool GlFenceDone(void* fence, bool wait) {
  const GLenum status =
      glClientWaitSync(static_cast<GLsync>(fence), GL_SYNC_FLUSH_COMMANDS_BIT, wait ? kGlWaitNanoseconds : 0);
  return status == GL_ALREADY_SIGNALED || status == GL_CONDITION_SATISFIED;
}

}  // namespace d3d9::detail
