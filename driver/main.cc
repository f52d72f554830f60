#include "driver/run.h"

int main(int argc, char** argv) {
  // Holds three file buffers of kTextBufferSize (256 KiB) each: kept out of
  // the stack.
  static RunState state;
  return Run(&state, argc, argv);
}
