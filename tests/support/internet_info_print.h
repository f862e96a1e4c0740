#pragma once

#include <ostream>

#include "model/payload.h"

namespace tna::model {

// Failed comparisons show the record's members, not its bytes.
inline void PrintTo(const InternetInfo& i, std::ostream* os) {
  *os << "{public_ip \"" << i.PublicIP << "\", isp \"" << i.ISP << "\", org \"" << i.Org
      << "\", error \"" << i.Error << "\", age_seconds " << i.AgeSeconds << "}";
}

}  // namespace tna::model
