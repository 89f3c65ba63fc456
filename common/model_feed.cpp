#include "common/model_feed.h"

#include <thread>

namespace emc::common {

bool UseModelThread(bool machineAllows) {
  return EMC_MODEL_THREAD != 0 && machineAllows && std::thread::hardware_concurrency() >= 2;
}

}  // namespace emc::common
