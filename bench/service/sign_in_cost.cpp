// What one sign-in costs: the service's own password check (argon2id through
// libsodium, with the service's parameters), timed over a number of runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "crypto.hpp"

int main(int argc, char **argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  if (!vellumwise::service::init_crypto()) return 1;
  auto hash = vellumwise::service::hash_password("correct horse battery");
  if (!hash) return 1;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    if (!vellumwise::service::verify_password(*hash, "correct horse battery")) return 1;
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;
  std::printf("argon2id check: %.1f ms per sign-in on one core, about %.0f sign-ins per second per core\n", ms,
              1000.0 / ms);
}
