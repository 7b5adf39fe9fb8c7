#pragma once

namespace brindlemar_lib {

// The whole program: start-up, the event loop on the main thread, shutdown. Answers the exit code.
int run(int argc, char** argv);

}  // namespace brindlemar_lib
