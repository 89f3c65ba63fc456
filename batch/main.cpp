// emcsim: the batch tool over the bulk and film models.
#include <string>
#include <vector>

#include "batch/emcsim.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return emc::batch::Main(arguments);
}
