#pragma once

#include <filesystem>

namespace brindlemar_lib::shell {

struct ShellOptions {
  std::filesystem::path webview_data_dir;
};

// Runs the desktop shell's event loop on the calling (main) thread until the program ends.
int run_shell(int argc, char** argv, const ShellOptions& options);

}  // namespace brindlemar_lib::shell
