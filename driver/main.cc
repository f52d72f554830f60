#include "driver/run.h"

int main(int argc, char** argv) {
  // Holds three 64 KiB file buffers: kept out of the stack.
  static RunState state;
  return Run(&state, argc, argv);
}
