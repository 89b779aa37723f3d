// The unit tests' entry point. On Windows the main thread joins the
// multithreaded apartment first, so class objects the tests register with
// COM are visible to every thread the library and the simulator use.
#include <gtest/gtest.h>

#include "platform.h"

int main(int argc, char **argv) {
#ifdef _WIN32
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
