// The host build of the library with the simulated encoder inside, for the
// bindings' recording checks on Linux: loading it registers the simulator
// with the portable platform layer, as regsvr32 registers simencoder.dll on
// Windows, and sets it up from SIMENCODER_SCENARIO (sim/scenario.h). For
// tests only; never installed.
#include "sim/scenario.h"
#include "sim/simulator.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct SimulatorAtLoad {
    SimulatorAtLoad() {
        const char *text = std::getenv("SIMENCODER_SCENARIO");
        const sim::ParsedScenario parsed = sim::parseScenario(text != nullptr ? text : "");
        for (const std::string &problem : parsed.problems) {
            std::fprintf(stderr, "simulated library: SIMENCODER_SCENARIO: %s\n", problem.c_str());
        }
        sim::Options options;
        options.logCalls = false;
        encoder = new sim::Encoder(options);
        encoder->registerClass();
        run = new sim::ScenarioRun(*encoder, parsed.scenario);
    }
    sim::Encoder *encoder;
    sim::ScenarioRun *run;
};

// Never destroyed, as in simencoder.dll: the library may hold the
// simulator's objects until the process is gone.
[[maybe_unused]] const SimulatorAtLoad *const simulator = new SimulatorAtLoad();

}  // namespace
