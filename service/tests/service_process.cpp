#include "service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char **environ;

namespace vellumwise::service::testing {

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<char *> argv_of(std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (auto &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Starts the program with standard output and error into `log_path` and
// standard input from `input_path`.
pid_t spawn(std::vector<std::string> args, const std::string &log_path, const std::string &input_path) {
  args.insert(args.begin(), VELLUMWISE_SERVICE_BINARY);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  auto argv = argv_of(args);
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vellumwise-service-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool wait_for(const std::function<bool()> &condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

RunResult run_program(const std::vector<std::string> &args, const std::string &input) {
  TempFolder scratch;
  std::string input_path = scratch.path() + "/input";
  std::string log_path = scratch.path() + "/output";
  std::ofstream(input_path, std::ios::binary) << input;
  RunResult result;
  pid_t pid = spawn(args, log_path, input_path);
  if (pid < 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = exit_code_of(status);
  result.output = read_file(log_path);
  return result;
}

ServiceProcess::ServiceProcess(const std::string &data_dir, const std::string &log_path,
                               std::vector<std::string> extra_args)
    : log_path_(log_path) {
  std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data-dir", data_dir};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  // The log may hold an earlier run's lines: only what this run adds counts.
  std::size_t earlier = read_file(log_path_).size();
  pid_ = spawn(args, log_path, "/dev/null");
  if (pid_ < 0) return;
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  wait_for([&] {
    std::smatch match;
    std::string text = read_file(log_path_).substr(earlier);
    if (std::regex_search(text, match, listening)) {
      port_ = std::stoi(match[1]);
      return true;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {  // ended before listening
      pid_ = -1;
      return true;
    }
    return false;
  });
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) stop();
}

int ServiceProcess::stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return exit_code_of(status);
}

std::string ServiceProcess::log() const { return read_file(log_path_); }

}  // namespace vellumwise::service::testing
