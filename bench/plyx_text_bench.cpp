// The player's XML tokenizer and tree against expat and libxml2's SAX
// parser on the same 1 MB document (element and attribute counts checked
// equal first; reported in ns per document and as ratios), and the text
// field's layout of 100 lines of html text in ns per line with the host's
// glyph-advance calls counted (no peer).
#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchquick.h"
#include "bench/benchrun.h"
#include "bench/benchstats.h"
#include "bench/plyxbenchhost.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/xml/xmlscanner.h"
#include "plyx/classes/xml/xmltree.h"
#include "plyx/core/player/playercore.h"

namespace {

using plyxbench::Clock;
using plyxbench::NsSince;

// About 1 MB of records: elements with attributes, text with references,
// nesting three deep.
const std::string& Document() {
  // Built once, on the first call; the benchmark makes that call before its timed loop, so
  // building the text is never measured.
  static const std::string text = [] {
    std::string s = "<?xml version=\"1.0\"?><catalog>";
    // The size is tested before a record is appended, so the last record is whole and the text
    // ends a little over 1 MiB.
    for (int i = 0; s.size() < (1u << 20); ++i) {
      s += "<item id=\"i" + std::to_string(i) + "\" kind=\"k" + std::to_string(i % 7) + "\"><name>Item &amp; " +
           std::to_string(i) + "</name><price cur=\"EUR\">" + std::to_string(i * 3) +
           "</price><note>plain text of the note, some words long</note><empty/></item>\n";
    }
    s += "</catalog>";
    return s;
  }();
  return text;
}

// The peer scans set elements to -1 when parsing fails, which can never match a valid count.
struct Counts {
  int64_t elements = 0;
  int64_t attributes = 0;
};

// Any non-zero result from Next ends the scan, whether end of text or error, so an early stop
// shows only as counts that differ from the peers'.
Counts ScanOurs(plyx::MemContext* memory, const std::string& text) {
  Counts c;
  plyx::XmlScanner scanner;
  scanner.Begin(memory, text.data(), static_cast<int32_t>(text.size()), false, false);
  plyx::XmlToken token;
  while (scanner.Next(&token) == 0) {
    // End tags are also kTag tokens, with text starting with '/'. Skipping them counts each
    // element once: a record adds 5 elements (item, name, price, note, empty) and 3 attributes
    // (id, kind, cur).
    if (token.kind != plyx::XmlToken::kTag || token.text[0] == '/') continue;
    ++c.elements;
    for (const plyx::XmlAttribute* a = token.attributes; a; a = a->next) ++c.attributes;
  }
  scanner.Clear(&token);
  return c;
}

void XMLCALL ExpatStart(void* user, const XML_Char*, const XML_Char** attributes) {
  Counts* c = static_cast<Counts*>(user);
  ++c->elements;
  // Expat passes names and values alternating up to a null entry, so each attribute takes two
  // steps; an element without attributes still gets a valid, empty array.
  for (const XML_Char** a = attributes; *a; a += 2) ++c->attributes;
}
void XMLCALL ExpatEnd(void*, const XML_Char*) {}
// With the empty end and text handlers set, expat's time includes delivering those events.
void XMLCALL ExpatText(void*, const XML_Char*, int) {}

Counts ScanExpat(const std::string& text) {
  Counts c;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &c);
  XML_SetElementHandler(parser, ExpatStart, ExpatEnd);
  XML_SetCharacterDataHandler(parser, ExpatText);
  // The final 1 marks this buffer as the whole document, so an unclosed element is an error.
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) c.elements = -1;
  XML_ParserFree(parser);
  return c;
}

void Libxml2Start(void* user, const xmlChar*, const xmlChar** attributes) {
  Counts* c = static_cast<Counts*>(user);
  ++c->elements;
  // Unlike expat, libxml2 passes a null array for an element without attributes, hence the extra
  // test.
  for (const xmlChar** a = attributes; a && *a; a += 2) ++c->attributes;
}

Counts ScanLibxml2(const std::string& text) {
  Counts c;
  // Zeroing leaves the SAX2 marker unset, so libxml2 calls the SAX1 startElement with name and
  // value pairs; the other events have no callback.
  xmlSAXHandler sax = {};
  sax.startElement = Libxml2Start;
  if (xmlSAXUserParseMemory(&sax, &c, text.data(), static_cast<int>(text.size())) != 0) c.elements = -1;
  return c;
}

struct Pooled {
  plyx::MemContext memory;
  Pooled() {
    // The callbacks are installed before the pool set is created, so whatever its creation
    // allocates comes from them.
    plyxbench::InstallHostMemory<256>();
    plyx::PlyxMem::CreatePoolSet(&memory);
  }
  ~Pooled() { plyx::PlyxMem::DestroyPoolSet(&memory); }
};

void BM_XmlAgainstExpatAndLibxml2(benchmark::State& state) {
  Pooled pooled;
  const std::string& text = Document();
  const Counts ours = ScanOurs(&pooled.memory, text);
  const Counts expat = ScanExpat(text);
  const Counts libxml2 = ScanLibxml2(text);
  // Requiring a positive count also rejects the case where all scans found nothing.
  if (ours.elements <= 0 || ours.elements != expat.elements || ours.elements != libxml2.elements ||
      ours.attributes != expat.attributes || ours.attributes != libxml2.attributes) {
    state.SkipWithError("the parsers disagree on the document");
    return;
  }
  plyx::XmlDocument* doc = plyx::XmlDocument::Create(&pooled.memory);
  std::vector<double> scan, tree, ex, lx;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Each scan sets up and tears down its own parser, so that cost is part of every sample.
    benchmark::DoNotOptimize(ScanOurs(&pooled.memory, text));
    scan.push_back(NsSince(t0, 1));
    t0 = Clock::now();
    // The same document object is parsed again in every iteration, not a fresh one.
    if (doc->Parse(text.data(), static_cast<int32_t>(text.size())) != 0) state.SkipWithError("parse failed");
    tree.push_back(NsSince(t0, 1));
    t0 = Clock::now();
    benchmark::DoNotOptimize(ScanExpat(text));
    ex.push_back(NsSince(t0, 1));
    t0 = Clock::now();
    benchmark::DoNotOptimize(ScanLibxml2(text));
    lx.push_back(NsSince(t0, 1));
  }
  plyx::XmlDocument::Destroy(doc);
  state.counters["elements"] = static_cast<double>(ours.elements);
  state.counters["scan_ns"] = Median(scan);
  state.counters["tree_ns"] = Median(tree);
  state.counters["expat_ns"] = Median(ex);
  state.counters["libxml2_ns"] = Median(lx);
  // A ratio of medians, below 1 when the player is faster. The tree ratios set building a tree
  // against callbacks that only count.
  state.counters["scan_vs_expat"] = Median(scan) / Median(ex);
  state.counters["scan_vs_libxml2"] = Median(scan) / Median(lx);
  state.counters["tree_vs_expat"] = Median(tree) / Median(ex);
  state.counters["tree_vs_libxml2"] = Median(tree) / Median(lx);
}
BENCHMARK(BM_XmlAgainstExpatAndLibxml2)->Iterations(benchquick::Rounds(20))->Unit(benchmark::kMillisecond);

// Device fonts: every character 8 pixels wide, lines 240 twips high.
class FontPort final : public plyxbench::QuietPort {
 public:
  // Never reset; the benchmark takes differences around each layout.
  int64_t advances = 0;
  int32_t GlyphAdvance(plyx::HostContext*, const char*, uint32_t, uint16_t, int32_t, float) override {
    ++advances;
    return 8;
  }
  // The metrics ignore font and size, so the differing font sizes in the html do not change them.
  void FontMetrics(plyx::HostContext*, const char*, uint32_t, int32_t, int32_t* a, int32_t* d, int32_t* l) override {
    *a = 180;
    *d = 60;
    *l = 0;
  }
};

void BM_TextLayoutOfHtmlLines(benchmark::State& state) {
  Pooled pooled;
  FontPort port;
  plyx::HostContext host;
  host.port = &port;
  host.memContext = &pooled.memory;
  plyx::HostPlayer* player = plyx::HostPlayer::Create(&host);
  if (!player) std::abort();
  const plyx::FixedRect bounds{0, 20 * 400, 0, 20 * 2000};
  plyx::EditText* field = plyx::EditText::Create(player, nullptr, nullptr, &bounds);
  if (!field) std::abort();
  field->SetFlags(plyx::EditText::kHtml | plyx::EditText::kMultiline | plyx::EditText::kWordWrap, true);
  std::string html;
  for (int i = 0; i < 100; ++i)
    html += "<p><font size=\"" + std::to_string(10 + i % 5) + "\">Line " + std::to_string(i) +
            " with <b>bold</b> words</font></p>";
  std::vector<double> ns;
  int64_t calls = 0, runs = 0, lines = 0;
  for (auto _ : state) {
    const int64_t before = port.advances;
    const auto t0 = Clock::now();
    field->SetHtml(html.c_str());
    // Divided by the 100 paragraphs written, not by the line count the field reports.
    ns.push_back(NsSince(t0, 100));
    calls += port.advances - before;
    // Read after the time and the calls are recorded, so any work it does is in neither figure.
    lines = field->LineCount();
    ++runs;
  }
  state.counters["ns_per_line"] = Median(ns);
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["glyph_advance_calls_per_layout"] = static_cast<double>(calls) / static_cast<double>(runs);
  // The field goes before its player, and the player before the pools, which Pooled releases when
  // the function returns.
  plyx::EditText::Destroy(field);
  plyx::HostPlayer::Destroy(player);
}
BENCHMARK(BM_TextLayoutOfHtmlLines)->Iterations(benchquick::Rounds(50))->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarks(argc, argv); }
