// The service's storage. Every engine implements `Store`; the schema comes
// from the one numbered list of migrations in migrations.hpp.
//
// Secrets that must be found again (session ids, connection codes, device
// tokens) reach the store only as their SHA-256; passwords only as argon2id
// hashes. Times are seconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumwise::service {

struct Account {
  std::int64_t id = 0;         // the row; never leaves the service
  std::string uid;             // the opaque identifier devices are told
  std::string email;           // as the user typed it, trimmed
  std::string password_hash;   // argon2id
  std::int64_t created_at = 0;
};

struct Device {
  std::int64_t id = 0;
  std::string public_id;       // names the device in the account page's forms
  std::int64_t account_id = 0;
  std::int64_t connected_at = 0;
  std::int64_t last_seen_at = 0;
};

/// The account and device that a device token belongs to.
struct DeviceIdentity {
  Account account;
  Device device;
};

struct Session {
  std::int64_t account_id = 0;
  std::int64_t expires_at = 0;
};

enum class StoreError {
  duplicate_email,   // another account has this e-mail
  not_found,
  limit_reached,     // too many live connection codes
  failed,            // the engine failed; the message is logged
};

template <typename T>
struct StoreResult {
  std::optional<T> value;
  StoreError error = StoreError::failed;
  bool ok() const { return value.has_value(); }
};

class Store {
 public:
  virtual ~Store() = default;

  /// The schema version after the migrations ran.
  virtual int schema_version() = 0;

  // Accounts. `email_key` is the e-mail folded for comparison.
  virtual StoreResult<Account> create_account(const std::string &uid, const std::string &email,
                                              const std::string &email_key, const std::string &password_hash,
                                              std::int64_t now) = 0;
  virtual std::optional<Account> find_account_by_email(const std::string &email_key) = 0;
  virtual std::optional<Account> find_account(std::int64_t account_id) = 0;
  virtual std::vector<Account> list_accounts() = 0;
  virtual bool set_password_hash(std::int64_t account_id, const std::string &password_hash) = 0;
  /// Removes the account with its sessions, codes and devices.
  virtual bool delete_account(std::int64_t account_id) = 0;

  // Sessions of the /account pages.
  virtual bool create_session(const std::string &session_hash, std::int64_t account_id, std::int64_t now,
                              std::int64_t expires_at) = 0;
  virtual std::optional<Session> find_session(const std::string &session_hash, std::int64_t now) = 0;
  virtual bool delete_session(const std::string &session_hash) = 0;
  /// Removes every session of the account but `keep_hash`.
  virtual bool delete_other_sessions(std::int64_t account_id, const std::string &keep_hash) = 0;

  // Connection codes: at most `live_limit` unused, unexpired codes per account.
  virtual StoreResult<bool> create_code(const std::string &code_hash, std::int64_t account_id, std::int64_t now,
                                        std::int64_t expires_at, int live_limit) = 0;
  /// Uses the code once and connects a new device in the same transaction;
  /// nothing when the code is unknown, used or expired.
  virtual StoreResult<DeviceIdentity> exchange_code(const std::string &code_hash, const std::string &token_hash,
                                                    const std::string &device_public_id, std::int64_t now) = 0;

  // Devices.
  virtual std::optional<DeviceIdentity> find_device_by_token(const std::string &token_hash) = 0;
  virtual bool touch_device(std::int64_t device_id, std::int64_t now) = 0;
  virtual std::vector<Device> list_devices(std::int64_t account_id) = 0;
  virtual bool delete_device_by_token(const std::string &token_hash) = 0;
  virtual bool delete_device(std::int64_t account_id, const std::string &public_id) = 0;
  /// Disconnects every device of the account; answers how many there were.
  virtual std::optional<int> delete_devices(std::int64_t account_id) = 0;

  /// Drops expired sessions and used or expired connection codes.
  virtual void sweep(std::int64_t now) = 0;
};

}  // namespace vellumwise::service
