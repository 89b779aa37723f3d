#pragma once

namespace tsr {

// Lets go of the attached input: ends a capture this library started on it
// as stopCapture does (the device's stop, then the final batch), removes the
// capture sink from it and releases it. initRecorders does this before it
// attaches anew; outside of that the device stays attached.
void detachInput();

}  // namespace tsr
