#pragma once
// The engine log: start-up, the shell and the services hand it progress and
// diagnostic texts. Its sink writes nothing unless one is installed (a tool
// or a test may install one to see the texts). Main thread only.
#include <cstdarg>

using EngineLogSink = void (*)(const char* text);

// Formats with the engine's conventions (Str_VFormat) into a 1024-character
// buffer and hands the text to the sink, if any.
void APP_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void APP_VLog(const char* format, va_list args);
// Null removes the sink; returns the previous one.
EngineLogSink APP_SetLogSink(EngineLogSink sink);
