// The GUI suites' main. A process may hold one GTK application only, so a case that starts one
// lives in a suite named "...InProcess": it runs only in a process started for it (run with
// --own-process and a filter naming it), never beside the other cases.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

int main(int argc, char** argv) {
  bool own_process = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--own-process") {
      own_process = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  testing::InitGoogleTest(&argc, argv);
  if (!own_process) {
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + "*InProcess.*");
  }
  return RUN_ALL_TESTS();
}
