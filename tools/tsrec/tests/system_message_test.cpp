#include "console/system_message.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tsrec {
namespace {

// The socket errors a UDP destination meets are words, on Wine too, whose
// message tables have no Winsock entries ("system error 10051" before).
TEST(SystemMessage, SaysSocketErrorsInWords) {
#ifdef _WIN32
    const unsigned long codes[] = {10050, 10051, 10065, 10064, 10049, 10055, 10040, 10038};
#else
    const unsigned long codes[] = {ENETDOWN, ENETUNREACH, EHOSTUNREACH, EHOSTDOWN, EADDRNOTAVAIL, ENOBUFS};
#endif
    for (const unsigned long code : codes) {
        const std::string text = systemMessage(code);
        EXPECT_EQ(text.find("system error"), std::string::npos) << code << ": " << text;
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text.back(), '.') << code << ": " << text;
    }
    // A code nobody knows still says which.
    EXPECT_NE(systemMessage(987654321).find("987654321"), std::string::npos);
}

}  // namespace
}  // namespace tsrec
