/*
 * Forwards each operation to the libcurl function of the same purpose, adding no state, checks or
 * logging, so results and errors reach the caller unchanged. libcurl's order still applies: global
 * set-up comes before any handle is made, and an easy handle leaves its multi handle before it is
 * cleaned up.
 */
#include "qelservices/core/http/curl/curlimpl.h"

namespace qelservices {

// The five hooks are passed on in libcurl's own order: malloc, free, realloc, strdup, calloc.
CURLcode CurlImpl::globalInitMem(long flags, curl_malloc_callback m, curl_free_callback f, curl_realloc_callback r,
                                 curl_strdup_callback s, curl_calloc_callback c) {
  return curl_global_init_mem(flags, m, f, r, s, c);
}
void CurlImpl::globalCleanup() { curl_global_cleanup(); }
CURL* CurlImpl::easyInit() { return curl_easy_init(); }
void CurlImpl::easyCleanup(CURL* handle) { curl_easy_cleanup(handle); }
// The getinfo call takes its target through variable arguments, so a pointer of the wrong type
// could write past the variable. One typed method per kind of value prevents that.
CURLcode CurlImpl::easyGetInfoLong(CURL* handle, CURLINFO info, long* value) {
  return curl_easy_getinfo(handle, info, value);
}
// The text returned belongs to the handle, so the caller must not free it or keep it past the
// handle's cleanup.
CURLcode CurlImpl::easyGetInfoText(CURL* handle, CURLINFO info, char** value) {
  return curl_easy_getinfo(handle, info, value);
}
CURLcode CurlImpl::easyGetInfoDouble(CURL* handle, CURLINFO info, double* value) {
  return curl_easy_getinfo(handle, info, value);
}
CURLcode CurlImpl::easyGetInfoLarge(CURL* handle, CURLINFO info, curl_off_t* value) {
  return curl_easy_getinfo(handle, info, value);
}
// curl_off_t can be wider than long, as on 64-bit Windows, so large options can't share the long
// method.
CURLcode CurlImpl::easySetOptLarge(CURL* handle, CURLoption option, curl_off_t value) {
  return curl_easy_setopt(handle, option, value);
}
CURLcode CurlImpl::easySetOptLong(CURL* handle, CURLoption option, long value) {
  return curl_easy_setopt(handle, option, value);
}
CURLcode CurlImpl::easySetOptText(CURL* handle, CURLoption option, const char* value) {
  return curl_easy_setopt(handle, option, value);
}
// Only the pointer is handed over, so what it points to must live as long as the transfer uses it.
CURLcode CurlImpl::easySetOptPointer(CURL* handle, CURLoption option, void* value) {
  return curl_easy_setopt(handle, option, value);
}
CURLcode CurlImpl::easySetOptDebugCallback(CURL* handle, CURLoption option, curl_debug_callback value) {
  return curl_easy_setopt(handle, option, value);
}
CURLcode CurlImpl::easySetOptSeekCallback(CURL* handle, CURLoption option, curl_seek_callback value) {
  return curl_easy_setopt(handle, option, value);
}
CURLcode CurlImpl::easySetOptDataCallback(CURL* handle, CURLoption option, curl_write_callback value) {
  return curl_easy_setopt(handle, option, value);
}
CURLcode CurlImpl::easySetOptSslContextCallback(CURL* handle, CURLoption option, curl_ssl_ctx_callback value) {
  return curl_easy_setopt(handle, option, value);
}
// The mask gives the whole new pause state, so a direction left out of it resumes.
CURLcode CurlImpl::easyPause(CURL* handle, int bitmask) { return curl_easy_pause(handle, bitmask); }
const char* CurlImpl::easyStrError(CURLcode code) { return curl_easy_strerror(code); }
CURLM* CurlImpl::multiInit() { return curl_multi_init(); }
CURLMcode CurlImpl::multiCleanup(CURLM* multi) { return curl_multi_cleanup(multi); }
CURLMcode CurlImpl::multiAddHandle(CURLM* multi, CURL* handle) { return curl_multi_add_handle(multi, handle); }
CURLMcode CurlImpl::multiRemoveHandle(CURLM* multi, CURL* handle) { return curl_multi_remove_handle(multi, handle); }
// Returns null once no message is left, which ends a reading loop. The message belongs to libcurl
// and is lost when its easy handle is removed.
CURLMsg* CurlImpl::multiInfoRead(CURLM* multi, int* messagesLeft) { return curl_multi_info_read(multi, messagesLeft); }
// Does the work that is possible now and returns without waiting for the network, so it has to be
// called again while transfers run.
CURLMcode CurlImpl::multiPerform(CURLM* multi, int* runningHandles) { return curl_multi_perform(multi, runningHandles); }
const char* CurlImpl::multiStrError(CURLMcode code) { return curl_multi_strerror(code); }

}  // namespace qelservices
