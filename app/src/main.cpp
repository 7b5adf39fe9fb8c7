/*
 * Passes the arguments to run and exits with its result.
 */
#include "lib/run.h"

int main(int argc, char** argv) {
  return brindlemar_lib::run(argc, argv);
}
