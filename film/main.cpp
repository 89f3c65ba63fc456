// filmsim: Monte Carlo simulation of electron transmission through thin films.
#include "film/film_program.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  return emc::platform::RunProgram(argc, argv, emc::film::RunFilmSim);
}
