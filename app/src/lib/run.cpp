#include "lib/run.h"

#include <iostream>

#include "shell/application.h"
#include "sys/paths.h"

namespace brindlemar_lib {

int run(int argc, char** argv) {
  auto data_dir = sys::app_data_dir(sys::process_environment());
  if (!data_dir) {
    std::cerr << "brindlemar: " << data_dir.error() << "\n";
    return 101;
  }
  shell::ShellOptions options{.webview_data_dir = *data_dir / "webview"};
  return shell::run_shell(argc, argv, options);
}

}  // namespace brindlemar_lib
