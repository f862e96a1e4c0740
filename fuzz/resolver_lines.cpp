// The resolver file: name server lines, read in pieces of any size.
#include <string>

#include "check.h"
#include "collector/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  if (size == 0) return 0;
  // The first byte sets the size of the pieces, as a file read hands them over.
  const size_t piece = data[0] % 64 + 1;
  const std::string_view text = fuzz::Text(data + 1, size - 1);

  collector::ResolverLines whole;
  whole.Feed(text);
  const collector::StringList want = whole.Finish();

  collector::ResolverLines pieces;
  for (size_t at = 0; at < text.size() && pieces.Feed(text.substr(at, piece)); at += piece) {
  }
  FUZZ_CHECK(pieces.Finish() == want);

  if (want) {
    FUZZ_CHECK(!want->empty());
    for (const std::string& server : *want) {
      FUZZ_CHECK(!server.empty() && server.find_first_of(" \t\n\v\f\r") == std::string::npos);
    }
  }
  return 0;
}
