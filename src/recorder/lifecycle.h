#pragma once

namespace tsr {

// Releases the attached input and forgets it. Used when the recorder is
// reset; outside of that the attached device is held until the process ends.
void detachInput();

}  // namespace tsr
