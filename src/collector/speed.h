#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_client.h"

// Helpers of the speed probe, apart so that their arithmetic can be checked on its own.
namespace tna::collector {

// Byte limit when a target sets none.
inline constexpr int64_t kDefaultSpeedBytes = 10 * 1024 * 1024;

// Megabits (10^6 bits) per second; 0 when either figure is not positive.
double throughputMbps(int64_t bytesRead, std::chrono::nanoseconds elapsed);

// `kind`, or "internet" when it is empty.
std::string speedKind(const std::string& kind);

// The answer's status code, 0 when there is no answer.
int statusCode(const net::HttpResult& resp);

}  // namespace tna::collector
