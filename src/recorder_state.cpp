#include "recorder_state.h"

namespace tsr {

RecorderState recorder;

}  // namespace tsr
