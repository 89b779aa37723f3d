// The local date and time, as the C library gives it on each system.
#pragma once

#include <ctime>

namespace tsrec {

inline std::tm localTime(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

}  // namespace tsrec
