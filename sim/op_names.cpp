// Names of operations and FourCC codes, for the call log and scenarios.
#include "simulator.h"

#include <cstdio>

namespace sim {

namespace {

struct OpName {
    Op op;
    const char *name;
};

// Both lookups below read this one table, so a name printed by one can be read back by the other.
// An Op without a row here prints as "?" and can't be chosen by name.
constexpr OpName kOpNames[] = {
    {Op::FactoryCreate, "FactoryCreate"},
    {Op::DiscoveryInstall, "DiscoveryInstall"},
    {Op::DiscoveryUninstall, "DiscoveryUninstall"},
    {Op::DeviceName, "DeviceName"},
    {Op::DeviceQueryInput, "DeviceQueryInput"},
    {Op::InputVideoMode, "InputVideoMode"},
    {Op::InputEncodingMode, "InputEncodingMode"},
    {Op::InputApply, "InputApply"},
    {Op::InputStart, "InputStart"},
    {Op::InputStop, "InputStop"},
    {Op::InputSetCallback, "InputSetCallback"},
    {Op::ModeName, "ModeName"},
    {Op::ModeGetFlag, "ModeGetFlag"},
    {Op::ModeGetInt, "ModeGetInt"},
    {Op::ModeCreateCopy, "ModeCreateCopy"},
    {Op::CopySetFlag, "CopySetFlag"},
    {Op::CopySetInt, "CopySetInt"},
    {Op::PacketBytes, "PacketBytes"},
};

}  // namespace

const char *opName(Op op) {
    for (const OpName &entry : kOpNames) {
        if (entry.op == op) return entry.name;
    }
    return "?";
}

// The match is exact and case-sensitive; anything else gives nullopt.
std::optional<Op> opFromName(const std::string &name) {
    for (const OpName &entry : kOpNames) {
        if (name == entry.name) return entry.op;
    }
    return std::nullopt;
}

// Takes the highest byte first, so 0x48703235 gives "Hp25". A single byte outside printable ASCII
// turns the whole code into hex: 1 gives "0x00000001".
std::string fourccText(FourCC code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            // Room for "0x", eight digits and the terminator.
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
            return hex;
        }
        text += c;
    }
    return text;
}

}  // namespace sim
