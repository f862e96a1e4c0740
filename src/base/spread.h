#pragma once

#include <optional>
#include <span>

namespace tna::base {

// The shortest, longest and mean of a set of round trips, with their population standard
// deviation (what iputils reports as "mdev", and the records as jitter).
struct Spread {
  double min, max, mean, deviation;
};

// nullopt for no times, or when a figure overflows.
std::optional<Spread> SpreadOf(std::span<const double> times);

}  // namespace tna::base
