// The query string of GET /api/history: any text is a request or a 400 message, and a
// request it accepts is a range the store can answer.
#include <string>

#include "check.h"
#include "history/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string_view in = fuzz::Text(data, size);
  auto req = history::ParseQuery(in);
  if (!req) {
    FUZZ_CHECK(!req.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(req->from >= 0 && req->from < req->to && req->to <= 253402300799);
  const history::Settings s;
  const auto r = history::ChooseResolution(s, req->from, req->to, 0, req->to);
  if (r.step > 0) FUZZ_CHECK((req->to - req->from) / r.step <= history::kMaxPoints);
  return 0;
}
