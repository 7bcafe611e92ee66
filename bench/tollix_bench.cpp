// Attribute insertion into an XML node: 20,000 names arriving in ascending
// and in descending order. The descending order places every new pair
// first, so it measures the move of the pairs behind the place; both orders
// should stay within a small factor of each other.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "tollix/xml/xmlnode.h"

namespace {

constexpr uint32_t kAttributes = 20000;

std::vector<std::string> Names(bool descending) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kAttributes; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "a%05u", descending ? kAttributes - 1 - i : i);
    names.emplace_back(text);
  }
  return names;
}

void BM_XmlAttributes(benchmark::State& state) {
  const std::vector<std::string> names = Names(state.range(0) != 0);
  for (auto _ : state) {
    Tollix::XmlNode* node = Tollix::XmlNode::Create("n", Tollix::XmlNode::ELEMENT, true);
    for (const std::string& name : names) node->AddAttribute(name.c_str(), "v");
    benchmark::DoNotOptimize(node->GetAttributeCount());
    Tollix::XmlNode::Destroy(node);
  }
}
BENCHMARK(BM_XmlAttributes)->Arg(0)->Arg(1)->ArgName("descending")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithTollix(argc, argv); }
