// main() of the folded test programs (velmora_test_folder): each program holds
// every *_test.cpp of one folder and label, and CTest runs it once per file with
// --velmora_test_file=<path of the file under the source tree>, which keeps only
// the tests defined in that file. --gtest_filter still narrows what runs; without
// the file option the program runs all of its tests.
#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/cfg/env.h>

namespace {

constexpr std::string_view kFileFlag = "--velmora_test_file=";

bool ends_with_path(std::string_view file, std::string_view wanted) {
  if (file == wanted) return true;
  return file.size() > wanted.size() && file.ends_with(wanted) && file[file.size() - wanted.size() - 1] == '/';
}

// GoogleTest's filter syntax: positive patterns, then optionally '-' and
// negative patterns, each list separated by ':'.
bool matches_filter(const std::string& name, const std::string& filter) {
  const auto dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
  auto any = [&name](const std::string& list) {
    std::size_t start = 0;
    while (start <= list.size()) {
      auto end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::string pattern = list.substr(start, end - start);
      if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
      start = end + 1;
    }
    return false;
  };
  return (positive.empty() || any(positive)) && !any(negative);
}

// CTest hands each test of the sound and window chain one of the sets of
// services scripts/with-services started (the resource "desktop", given as
// "id:<n>,slots:1"). Set 0 is the environment the program already has; set n
// has its bus, display, runtime folder and sound server written to
// $VELMORA_SERVICE_SETS_DIR/<n>.env, taken here before anything reads them.
bool use_service_set() {
  const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_DESKTOP");
  if (!given) return true;
  std::string_view v = given;
  if (!v.starts_with("id:")) {
    std::fprintf(stderr, "test_main: cannot read the services CTest gave: %s\n", given);
    return false;
  }
  v.remove_prefix(3);
  const std::string id(v.substr(0, v.find(',')));
  if (id == "0") return true;
  const char* dir = std::getenv("VELMORA_SERVICE_SETS_DIR");
  const std::string path = std::string(dir ? dir : "") + "/" + id + ".env";
  std::ifstream in(path);
  if (!dir || !in) {
    std::fprintf(stderr, "test_main: services %s not found (%s): run under scripts/with-services\n", id.c_str(),
                 path.c_str());
    return false;
  }
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!use_service_set()) return 1;
  std::string file;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kFileFlag)) {
      file = arg.substr(kFileFlag.size());
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  ::testing::InitGoogleTest(&n, args.data());
  // SPDLOG_LEVEL=debug shows what the code under test logs at debug level, as in the application.
  spdlog::cfg::load_env_levels();

  if (!file.empty()) {
    const std::string user_filter = GTEST_FLAG_GET(filter);
    std::string filter;
    bool any_in_file = false;
    const auto& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const auto& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const auto& info = *suite.GetTestInfo(t);
        if (!ends_with_path(info.file(), file)) continue;
        any_in_file = true;
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (!matches_filter(name, user_filter)) continue;
        if (!filter.empty()) filter += ':';
        filter += name;
      }
    }
    if (!any_in_file) {
      std::fprintf(stderr, "No test of this program is defined in %s.\n", file.c_str());
      return 1;
    }
    // Nothing of the file passes the caller's filter: run nothing, as GoogleTest does.
    GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
  }
  return RUN_ALL_TESTS();
}
