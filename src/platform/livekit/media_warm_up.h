#pragma once

namespace kv::room::lk {

// Readies the media framework a call uses, one step per call so that the caller can stop
// between steps: step 0 starts GStreamer (reads its plugin registry), each further step loads
// the plugin of one element a call makes, the last has the DTLS certificate made. Answers false
// once there is nothing left to do. Any thread, one at a time.
bool warmUpMediaStep(int step);

} // namespace kv::room::lk
