#pragma once
// The libcurl entry points the transport uses, one virtual operation each,
// so that a test can stand in for libcurl where a failure cannot be had
// from the real one. Values pass with the exact types libcurl reads
// through its variable arguments: long for long options and the response
// code, curl_off_t for the *_LARGE options.
#include <curl/curl.h>

#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

class CurlImpl : public RootObject {
 public:
  virtual ~CurlImpl() = default;

  virtual CURLcode globalInitMem(long flags, curl_malloc_callback m, curl_free_callback f, curl_realloc_callback r,
                                 curl_strdup_callback s, curl_calloc_callback c);
  virtual void globalCleanup();
  virtual CURL* easyInit();
  virtual void easyCleanup(CURL* handle);
  virtual CURLcode easyGetInfoLong(CURL* handle, CURLINFO info, long* value);
  virtual CURLcode easyGetInfoText(CURL* handle, CURLINFO info, char** value);
  virtual CURLcode easyGetInfoDouble(CURL* handle, CURLINFO info, double* value);
  virtual CURLcode easyGetInfoLarge(CURL* handle, CURLINFO info, curl_off_t* value);
  virtual CURLcode easySetOptLarge(CURL* handle, CURLoption option, curl_off_t value);
  virtual CURLcode easySetOptLong(CURL* handle, CURLoption option, long value);
  virtual CURLcode easySetOptText(CURL* handle, CURLoption option, const char* value);
  virtual CURLcode easySetOptPointer(CURL* handle, CURLoption option, void* value);
  virtual CURLcode easySetOptDebugCallback(CURL* handle, CURLoption option, curl_debug_callback value);
  virtual CURLcode easySetOptSeekCallback(CURL* handle, CURLoption option, curl_seek_callback value);
  virtual CURLcode easySetOptDataCallback(CURL* handle, CURLoption option, curl_write_callback value);
  virtual CURLcode easySetOptSslContextCallback(CURL* handle, CURLoption option, curl_ssl_ctx_callback value);
  virtual CURLcode easyPause(CURL* handle, int bitmask);
  virtual const char* easyStrError(CURLcode code);
  virtual CURLM* multiInit();
  virtual CURLMcode multiCleanup(CURLM* multi);
  virtual CURLMcode multiAddHandle(CURLM* multi, CURL* handle);
  virtual CURLMcode multiRemoveHandle(CURLM* multi, CURL* handle);
  virtual CURLMsg* multiInfoRead(CURLM* multi, int* messagesLeft);
  virtual CURLMcode multiPerform(CURLM* multi, int* runningHandles);
  virtual const char* multiStrError(CURLMcode code);
};

}  // namespace qelservices
