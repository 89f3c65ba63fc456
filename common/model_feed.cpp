#include "common/model_feed.h"

#include <thread>

namespace emc::common {

bool UseModelThread(bool machineAllows) {
#if defined(__EMSCRIPTEN__) && EMC_MODEL_THREAD
  // The page's second processor is its model worker, once it has loaded.
  return machineAllows && ModelWorkerReady();
#else
  return EMC_MODEL_THREAD != 0 && machineAllows && std::thread::hardware_concurrency() >= 2;
#endif
}

}  // namespace emc::common
