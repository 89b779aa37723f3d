#include "recorder/recorder_state.h"

namespace tsr {

RecorderState recorder;

}  // namespace tsr
