#include "app/run_application.hpp"
#include "common/restart.hpp"

int main(int argc, char** argv) {
  studio::remember_command_line(argc, argv);  // a restart starts us again with these
  studio::run_application();
}
