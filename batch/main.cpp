// emcsim: the batch tool over the bulk and film models.
#include <csignal>
#include <string>
#include <vector>

#include "batch/emcsim.h"

int main(int argc, char** argv) {
  // A reader that leaves a pipe or FIFO (`emcsim ... | head`, a log read by `tail` from a FIFO) makes the
  // next write fail with EPIPE, which emcsim reports in one line, instead of ending the process unseen.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return emc::batch::Main(arguments);
}
