#include "startup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "core/bridge_script.hpp"
#include "core/exception_text.hpp"
#include "core/host_config.hpp"
#include "core/host_names.hpp"
#include "core/invoke_key.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "generated_assets.hpp"

namespace {

constexpr int kStartFailure = 101;
constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
constexpr const char* kStartupThreadName = "build-context";

[[noreturn]] void fail_start(const std::string& reason) {
  std::cerr << "Vellumwise could not start: " << reason << std::endl;
  std::_Exit(kStartFailure);
}

// A process started with a standard descriptor closed gets /dev/null there, so
// that nothing the host opens later takes its number.
void reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    vellumwise::UniqueFd opened(open("/dev/null", O_RDWR));
    if (!opened) std::_Exit(kStartFailure);
    // The lowest free number is taken, which is normally this one: it stays.
    if (opened.get() == fd) {
      opened.release();
    } else {
      dup2(opened.get(), fd);
    }
  }
}

struct StartupWork {
  const vellumwise::AssetDescriptor* assets;
  std::optional<vellumwise::HostContext> context;
  std::string failure;
};

void* build_context_on_thread(void* data) noexcept {
  auto* work = static_cast<StartupWork*>(data);
  try {
    work->context.emplace(vellumwise::build_host_context(*work->assets));
  } catch (...) {
    work->failure = vellumwise::current_exception_text("unknown error");
  }
  return nullptr;
}

// Runs build_host_context on its own thread with an 8 MiB stack and waits for
// it: nothing else runs on that thread.
vellumwise::HostContext build_context(const vellumwise::AssetDescriptor& assets) {
  StartupWork work{&assets, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStartupStackBytes);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, build_context_on_thread, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) fail_start("unable to create thread with 8MiB stack: " + vellumwise::os_error_text(error));
  pthread_setname_np(thread, kStartupThreadName);
  pthread_join(thread, nullptr);
  if (!work.context) {
    std::cerr << "vellumwise: building the configuration failed: " << work.failure << std::endl;
    fail_start("creating the generated configuration failed");
  }
  return std::move(*work.context);
}

}  // namespace

namespace vellumwise {

int run_host(const platform::RunObservers& observers) {
  reopen_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);

  const Result<std::string> key = make_invoke_key();
  if (!key) fail_start(key.error());

  const AssetDescriptor& assets = generated::embedded_assets();
  const Result<std::string> bridge = fill_bridge_script(find_script(assets.templates, "bridge"),
                                                        find_script(assets.templates, "encoder"),
                                                        kOperatingSystemName, key.value());
  if (!bridge) fail_start(bridge.error());

  const HostContext context = build_context(assets);

  const Result<int> status = platform::run_application(context, bridge.value(), key.value(), observers);
  if (!status) fail_start(status.error());
  return status.value();
}

}  // namespace vellumwise

