#pragma once
// The Debug dump of a service's request, and the redaction that keeps
// credentials out of it: the Authorization and session headers, the
// password of a URL, query values and JSON string members whose names
// mark them as secrets (tickets, tokens, passwords, session ids, remember-
// me tickets) are replaced by "<redacted>" before anything is written.
#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

// True for a header, query or member name that carries a secret.
bool isSecretName(std::string_view name);
// The URL as text with its password and secret query values replaced.
String redactUrl(const URLInfo& url);
// The text with the string values of secret JSON members replaced.
String redactJsonSecrets(const String& text);
// The request as the dump shows it: the redacted URL, the headers (secret
// ones redacted) one per line, and the redacted body text.
String describeRequest(const HttpRequestData& request);

// One Debug line in the category when Debug is on for it: the request
// between the caller's BEGIN and END markers; nothing otherwise.
void logRequest(const HttpRequestData& request, LogCategory category, const char* caller);

}  // namespace qelservices
