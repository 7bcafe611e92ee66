/*
 * Turns a cJSON tree into text by walking it recursively, with one StringWriter passed down to
 * collect the output. printValue picks the printer for each item, and the array and object
 * printers call it again for their children with a depth one higher. Text of varying length is
 * written straight into reserved space and then committed, while punctuation goes through put. A
 * false result means the depth limit was hit; it travels up to printJson, which then drops the
 * partial text.
 */
#include "qelservices/core/JSON/jsonprinter.h"

#include <cjson/cJSON.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qelservices/core/JSON/numberformat.h"
#include "qelservices/core/JSON/stringwriter.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

namespace {

void printNumber(const cJSON* item, StringWriter& writer) {
  const double d = item->valuedouble;
  // Numbers equal to their valueint print as integers, so 5.0 gives "5". cJSON clamps valueint to
  // the int range, so 3000000000 fails this test and is handled below.
  if (std::fabs(d - item->valueint) <= DBL_EPSILON && d <= 2147483647.0 && d >= -2147483648.0) {
    char* at = writer.reserve(21);
    if (!at) return;
    formatInt(item->valueint, at, 21);
    writer.commit(at + std::strlen(at));
    return;
  }
  char* at = writer.reserve(64);
  if (!at) return;
  // Whole numbers below 1e60 have at most 60 digits, which fit in 64 bytes with sign and
  // terminator: 3000000000 prints in full. Other values use an exponent when very small or large
  // (1e-7 gives "1.000000e-07"), or else six decimals (0.5 gives "0.500000").
  if (std::fabs(std::floor(d) - d) <= DBL_EPSILON && std::fabs(d) < 1e60)
    formatDouble(d, at, 64, 0, false);
  else if (std::fabs(d) < 1.0e-6 || std::fabs(d) > 1.0e9)
    std::snprintf(at, 64, "%e", d);
  else
    formatDouble(d, at, 64, 6, true);
  writer.commit(at + std::strlen(at));
}

size_t escapedLength(const unsigned char* text) {
  size_t length = 0;
  for (; *text; ++text) {
    if (*text == '"' || *text == '\\' || *text == '\b' || *text == '\f' || *text == '\n' || *text == '\r' ||
        *text == '\t')
      length += 2;
    else if (*text < 32)
      length += 6;
    else
      length += 1;
  }
  return length;
}

void printString(const char* value, StringWriter& writer) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(value ? value : "");
  // The extra 3 bytes are the two quotes and a terminator. A null value prints as an empty string.
  char* at = writer.reserve(escapedLength(text) + 3);
  if (!at) return;
  char* out = at;
  *out++ = '"';
  for (; *text; ++text) {
    const unsigned char c = *text;
    // Bytes are compared as unsigned, so UTF-8 bytes above 127 pass through unchanged.
    if (c >= 32 && c != '"' && c != '\\') {
      *out++ = static_cast<char>(c);
      continue;
    }
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      default:
        // Writes five characters and a terminator; the next character or the closing quote
        // overwrites that terminator.
        std::snprintf(out, 6, "u%04x", c);
        out += 5;
        break;
    }
  }
  *out++ = '"';
  writer.commit(out);
}

void putTabs(StringWriter& writer, int count) {
  for (int i = 0; i < count; ++i) writer.put('\t');
}

bool printValue(const cJSON* item, int depth, bool formatted, StringWriter& writer);

// Formatted arrays stay on one line with a space after each comma; depth matters only to nested
// objects and to the limit.
bool printArray(const cJSON* item, int depth, bool formatted, StringWriter& writer) {
  writer.put('[');
  for (const cJSON* child = item->child; child; child = child->next) {
    if (!printValue(child, depth + 1, formatted, writer)) return false;
    if (child->next) writer.put(formatted ? ", " : ",");
  }
  writer.put(']');
  return true;
}

// When formatted, every member gets its own line, indented one tab deeper than the braces, with a
// tab after the colon. An empty object still spans two lines.
bool printObject(const cJSON* item, int depth, bool formatted, StringWriter& writer) {
  writer.put('{');
  if (formatted) writer.put('\n');
  for (const cJSON* child = item->child; child; child = child->next) {
    if (formatted) putTabs(writer, depth + 1);
    printString(child->string, writer);
    writer.put(':');
    if (formatted) writer.put('\t');
    if (!printValue(child, depth + 1, formatted, writer)) return false;
    if (child->next) writer.put(',');
    if (formatted) writer.put('\n');
  }
  if (formatted) putTabs(writer, depth);
  writer.put('}');
  return true;
}

bool printValue(const cJSON* item, int depth, bool formatted, StringWriter& writer) {
  // The same bound as the parser's: a deeper tree would exhaust the stack.
  if (depth > kJsonMaxDepth) return false;
  switch (item->type & 0xFF) {
    case cJSON_False: writer.put("false"); return true;
    case cJSON_True: writer.put("true"); return true;
    case cJSON_NULL: writer.put("null"); return true;
    case cJSON_Number: printNumber(item, writer); return true;
    case cJSON_String: printString(item->valuestring, writer); return true;
    case cJSON_Array: return printArray(item, depth, formatted, writer);
    case cJSON_Object: return printObject(item, depth, formatted, writer);
    default: return true;  // raw or invalid items print nothing
  }
}

}  // namespace

String printJson(const cJSON* item, bool formatted) {
  if (!item) return String();
  StringWriter writer;
  if (!printValue(item, 0, formatted, writer)) {
    logLine(LogLevel_Error, LogCategory_Core, [](LogStream& s) {
      s << "JSON item nested deeper than " << kJsonMaxDepth << " levels is not printed";
    });
    return String();
  }
  return writer.getString();
}

}  // namespace qelservices
