// The host build of the library with the simulated encoder inside, for the
// bindings' recording checks on Linux: loading it registers the simulator
// with the portable platform layer, as regsvr32 registers simencoder.dll on
// Windows, and sets it up from SIMENCODER_SCENARIO (sim/scenario.h). For
// tests only; never installed.
#include "scenario.h"

#include <cstdlib>

namespace {

const char *scenarioText() {
    const char *text = std::getenv("SIMENCODER_SCENARIO");
    return text != nullptr ? text : "";
}

// Never destroyed, as in simencoder.dll: the library may hold the
// simulator's objects until the process is gone.
[[maybe_unused]] const sim::ScenarioSimulator *const simulator =
    new sim::ScenarioSimulator(scenarioText(), "simulated library", true);

}  // namespace
