#include <gtest/gtest.h>

#include "history/record.h"

namespace tna::history {
namespace {

// The verdict spans of the history come from the payload's diagnosis.
TEST(RecordOf, VerdictIsTheDiagnosisLayer) {
  model::Payload p;
  EXPECT_EQ(RecordOf(p, Delivery::kOff).verdict, "") << "no diagnosis, no verdict";
  p.Diagnosis.emplace().Verdict = {.Layer = "provider", .Evidence = "perda"};
  EXPECT_EQ(RecordOf(p, Delivery::kOff).verdict, "provider");
}

}  // namespace
}  // namespace tna::history
