/*
 * Starts a program as a child process under a controlled environment, then compares the text it
 * leaves behind with stored goldens. RunScreen writes the key script into a new folder, points the
 * child's EMCSIM_ variables there and waits for it to end. The ScreenRun it returns reads
 * snapshots from that same folder, which nothing here deletes after the run. A test usually hands
 * such a snapshot to MatchesGolden.
 */
#include "support/screen_test.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace emc::testing {
namespace fs = std::filesystem;
namespace {

// A file that cannot be opened yields an empty string, not an error, so callers that must tell
// missing from empty have to check for existence themselves.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The process id separates test programs running at once, and the counter separates calls within
// one. A folder left by an earlier process with the same id is emptied first, so old snapshots
// cannot be mistaken for new ones.
fs::path FreshFolder() {
  static std::atomic<int> counter{0};
  const fs::path folder = fs::temp_directory_path() /
                          ("emcsim-screen-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

}  // namespace

std::string ScreenRun::Snapshot(const std::string& name) const {
  return ReadFile(folder / (name + ".txt"));
}

bool ScreenRun::HasSnapshot(const std::string& name) const {
  return fs::exists(folder / (name + ".txt"));
}

ScreenRun RunScreen(const std::string& binary, const std::string& script,
                    const std::map<std::string, std::string>& env, const std::vector<std::string>& args) {
  ScreenRun run;
  run.folder = FreshFolder();
  const fs::path scriptPath = run.folder / "keys.txt";
  WriteFile(scriptPath, script);

  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // EMCSIM_ settings of the calling shell are dropped, so a run depends on the values set below
    // and on the caller's env.
    if (eq != std::string::npos && !entry.starts_with("EMCSIM_"))
      variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  variables["EMCSIM_VIDEO"] = "headless";
  variables["EMCSIM_KEYS"] = scriptPath.string();
  variables["EMCSIM_SNAPSHOTS"] = run.folder.string();
  variables["EMCSIM_PRINTER"] = (run.folder / "lpt1.prn").string();
  variables["EMCSIM_PRINTSCREEN_DIR"] = run.folder.string();
  variables["EMCSIM_CAPTURE_DIR"] = (run.folder / "captures").string();
  variables["EMCSIM_CLOCK"] = "36000";
  // Applied last so that the caller wins over the defaults: EMCSIM_CLOCK mapped to "" leaves the
  // child without that variable, not with an empty one.
  for (const auto& [key, value] : env) {
    if (value.empty()) {
      variables.erase(key);
    } else {
      variables[key] = value;
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : variables) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  // The pointers refer into envStrings, so that vector must be complete before this loop and must
  // outlive the spawn. The same holds for argStrings and argv.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const fs::path errPath = run.folder / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly. On this path exitCode keeps its initial -1.
  if (rc != 0) {
    run.errorOutput = "cannot start " + binary;
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do it: signal 11 gives 139.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.errorOutput = ReadFile(errPath);
  return run;
}

bool MatchesGolden(const std::string& name, const std::string& actual) {
  const fs::path golden = fs::path(EMC_GOLDEN_DIR) / (name + ".txt");
  const fs::path actualPath = fs::path(EMC_GOLDEN_DIR) / (name + "-actual.txt");
  const char* update = std::getenv("EMC_UPDATE_GOLDENS");
  if (update != nullptr && std::string(update) == "1") {
    WriteFile(golden, actual);
    fs::remove(actualPath);
    return true;
  }
  // Without the existence check, a missing golden would equal an empty actual text, since ReadFile
  // returns "" for both.
  if (fs::exists(golden) && ReadFile(golden) == actual) {
    fs::remove(actualPath);
    return true;
  }
  WriteFile(actualPath, actual);
  std::cerr << "golden " << golden << " differs; actual written to " << actualPath << "\n";
  return false;
}

std::string ParamName(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      // A separator is noted but written only before the next letter or digit, so leading and
      // trailing ones vanish and a run of them gives one underscore: "--a,,b-" becomes "a_b".
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    gap = false;
    name += c;
  }
  return name.empty() ? "empty" : name;
}

}  // namespace emc::testing
