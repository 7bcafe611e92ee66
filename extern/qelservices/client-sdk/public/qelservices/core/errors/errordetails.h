#pragma once
// The client's error record: what failed (code and message), where (the
// source location text and line) and, optionally, a counted pointer to
// further details. Copies are field by field and share the details.
#include <cstdint>
#include <source_location>

#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

// Error codes the HTTP layer stores.
enum HttpErrorCode : int32_t {
  HttpError_TransferFailed = 82,
  HttpError_RequestTimeout = 84,
  HttpError_StreamChunked = 85,
  HttpError_StreamContextUsed = 86,
  HttpError_StreamEmptyUpload = 87,
  HttpError_TlsConnection = 144,
  HttpError_TlsIssuer = 146,
  HttpError_Canceled = 0xFFFE,
};

struct ErrorDetails {
  ErrorDetails() = default;
  ErrorDetails(int32_t code, const String& message, const String& context = String(), int32_t line = -1)
      : m_code(code), m_message(message), m_context(context), m_line(line) {}
  // The context text and line of a source location.
  static ErrorDetails at(int32_t code, const String& message,
                         const std::source_location& where = std::source_location::current()) {
    return ErrorDetails(code, message, String(where.file_name()), static_cast<int32_t>(where.line()));
  }

  int32_t m_code = -1;
  String m_message;
  String m_context;
  int32_t m_line = -1;
  SmartPointer<RefCountedObject> m_inner;
};

}  // namespace qelservices
