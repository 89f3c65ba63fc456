// bulksim: Monte Carlo simulation of electron backscattering from bulk samples.
#include "bulk/bulk_program.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  return emc::platform::RunProgram(argc, argv, emc::bulk::RunBulkSim);
}
