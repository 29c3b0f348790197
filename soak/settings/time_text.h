#pragma once

#include <chrono>
#include <string>

namespace soak {

// How race_soak writes its times, each in one way everywhere.

// A setting to the millisecond, in seconds without trailing zeros: "60 s", "1.5 s", "124.85 s".
std::string exact_seconds_text(std::chrono::milliseconds span);

// A measured time to a tenth of a second: "12.3 s".
std::string rounded_seconds_text(double seconds);

// A long span in whole seconds as a clock would give it: "42s", "3m05s", "1h02m".
std::string clock_text(std::chrono::steady_clock::duration span);

}  // namespace soak
