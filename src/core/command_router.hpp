// CommandRouter: the dispatcher of the application's four commands by exact
// name. It never blocks: the web-address commands only start a process, and
// the backup commands move to the pool for blocking work.
#pragma once

#include "core/command.hpp"
#include "core/host_config.hpp"
#include "core/host_services.hpp"
// The four names (kOpenWebsiteCommand, kOpenAccountCommand,
// kExportBackupCommand, kImportBackupCommand), generated from
// config/native-commands.json, which the page's calls read too.
#include "native_commands.hpp"

namespace vellumwise {

// What the backup commands need of the platform.
struct BackupServices {
  FilePanels& panels;
  BlockingPool& pool;
};

class CommandRouter {
 public:
  CommandRouter(WebAddresses addresses, Opener& opener, BackupServices backup)
      : addresses_(std::move(addresses)), opener_(opener), backup_(backup) {}

  // Takes the call and answers true when the name is one of the four (the
  // reply is then answered now or later); false, untouched, otherwise.
  bool route(Invocation& call);

 private:
  void open_address(const Invocation& call, const std::string& address);

  WebAddresses addresses_;
  Opener& opener_;
  BackupServices backup_;
};

}  // namespace vellumwise
