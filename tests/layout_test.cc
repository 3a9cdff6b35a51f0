// The folders of src/ include one another one way only: each file includes
// headers of its own folder and of the folders below it, never one above,
// and no header is reached again through its own includes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// From the ground up, as src/README.md names them.
const std::vector<std::string> ROOMS = {"platform", "core", "omf", "report", "maint", "driver"};

int rank(const std::string& room) {
  auto at = std::find(ROOMS.begin(), ROOMS.end(), room);
  return at == ROOMS.end() ? -1 : static_cast<int>(at - ROOMS.begin());
}

// Every source file under src/, by its path below src/, with the project
// headers it includes.
std::map<std::string, std::vector<std::string>> includes() {
  const fs::path src = fs::path(MOXLAR_SOURCE_DIR) / "src";
  const std::regex line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::map<std::string, std::vector<std::string>> all;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".cc" && ext != ".h") continue;
    std::vector<std::string>& found = all[fs::relative(e.path(), src).generic_string()];
    std::ifstream in(e.path());
    std::smatch m;
    for (std::string text; std::getline(in, text);)
      if (std::regex_search(text, m, line)) found.push_back(m[1]);
  }
  return all;
}

std::string roomof(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(Layout, IncludesGoOnlyToTheSameFolderOrBelow) {
  const auto all = includes();
  ASSERT_FALSE(all.empty());
  for (const auto& [file, headers] : all) {
    const int own = rank(roomof(file));
    EXPECT_GE(own, 0) << file << " lies in no folder of the layout";
    for (const std::string& header : headers) {
      EXPECT_TRUE(all.count(header)) << file << " includes " << header << ", not a file of src/";
      EXPECT_LE(rank(roomof(header)), own) << file << " includes " << header;
      EXPECT_GE(rank(roomof(header)), 0) << file << " includes " << header;
    }
  }
}

TEST(Layout, NoHeaderIncludesItselfThroughOthers) {
  const auto all = includes();
  std::set<std::string> done;
  std::vector<std::string> path;  // the headers being followed
  std::function<void(const std::string&)> follow = [&](const std::string& header) {
    if (done.count(header)) return;
    auto again = std::find(path.begin(), path.end(), header);
    if (again != path.end()) {
      std::string circle;
      for (; again != path.end(); ++again) circle += *again + " -> ";
      ADD_FAILURE() << "include circle: " << circle << header;
      return;
    }
    path.push_back(header);
    auto found = all.find(header);
    if (found != all.end())
      for (const std::string& next : found->second) follow(next);
    path.pop_back();
    done.insert(header);
  };
  for (const auto& [file, headers] : all) follow(file);
}

}  // namespace
