#include "platform/services/service_account.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/files/paths.h"

namespace zeltrano {
namespace {

constexpr int kKeptCapabilities[] = {CAP_SYS_TIME, CAP_SYS_NICE};

// The account database's entry of user `uid` with the storage of its
// strings; get() is nullptr where the database has none.
class UserEntry {
 public:
  explicit UserEntry(uid_t uid) : buffer_(16384) {
    if (getpwuid_r(uid, &entry_, buffer_.data(), buffer_.size(), &found_) != 0) found_ = nullptr;
  }
  UserEntry(const UserEntry&) = delete;
  UserEntry& operator=(const UserEntry&) = delete;

  const passwd* get() const { return found_; }

 private:
  std::vector<char> buffer_;
  passwd entry_ {};
  passwd* found_ = nullptr;
};

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry {};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// The account's primary group from the account database (the folder's
// group where the account has no entry) and its supplementary groups.
bool AccountGroups(const ServiceAccount& account, gid_t* primary, std::vector<gid_t>* groups) {
  UserEntry user(account.uid);
  const passwd* found = user.get();
  if (found == nullptr) {
    *primary = account.gid;
    groups->assign(1, account.gid);
    return true;
  }
  *primary = found->pw_gid;
  int count = 32;
  while (true) {
    groups->resize(static_cast<size_t>(count));
    int wanted = count;
    if (getgrouplist(found->pw_name, found->pw_gid, groups->data(), &wanted) >= 0) {
      groups->resize(static_cast<size_t>(wanted));
      return true;
    }
    if (wanted <= count) return false;
    count = wanted;
  }
}

uint32_t LastError() { return Win32ErrorFromErrno(errno); }

}  // namespace

std::string UserName(uint32_t uid) {
  UserEntry user(uid);
  return user.get() != nullptr ? std::string(user.get()->pw_name) : std::to_string(uid);
}

std::optional<ServiceAccount> FindServiceAccount() {
  struct stat info {};
  if (stat(RuntimeFolder().c_str(), &info) != 0) return std::nullopt;
  ServiceAccount account;
  account.uid = info.st_uid;
  account.gid = info.st_gid;
  account.name = UserName(info.st_uid);
  gid_t primary = info.st_gid;
  std::vector<gid_t> groups;
  AccountGroups(account, &primary, &groups);
  account.gid = primary;
  account.group = GroupName(account.gid);
  return account;
}

uint32_t BecomeServiceAccount() {
  if (geteuid() != 0) return kErrorSuccess;
  std::optional<ServiceAccount> account = FindServiceAccount();
  if (!account || account->uid == 0) return kErrorSuccess;
  gid_t primary = account->gid;
  std::vector<gid_t> groups;
  if (!AccountGroups(*account, &primary, &groups)) return LastError();

  // Of the bounding set only the kept capabilities stay, so that nothing
  // this process runs can ever regain another.
  for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
    bool kept = capability == kKeptCapabilities[0] || capability == kKeptCapabilities[1];
    if (!kept && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && errno != EINVAL) {
      return LastError();
    }
  }
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return LastError();
  if (setgroups(groups.size(), groups.data()) != 0) return LastError();
  if (setresgid(primary, primary, primary) != 0) return LastError();
  if (setresuid(account->uid, account->uid, account->uid) != 0) return LastError();
  prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  // The change of user made the process undumpable; it holds nothing of
  // root's any more, and its own account may inspect it as any other of its
  // processes (one without the capabilities still may not trace it).
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);

  __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[2] {};
  if (syscall(SYS_capget, &header, data) != 0) return LastError();
  __user_cap_data_struct kept[2] {};
  for (int capability : kKeptCapabilities) {
    const uint32_t bit = 1u << (capability % 32);
    __user_cap_data_struct& word = kept[capability / 32];
    if (data[capability / 32].permitted & bit) {
      word.permitted |= bit;
      word.effective |= bit;
      word.inheritable |= bit;
    }
  }
  if (syscall(SYS_capset, &header, kept) != 0) return LastError();
  for (int capability : kKeptCapabilities) {
    if (kept[capability / 32].permitted & (1u << (capability % 32))) {
      if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) return LastError();
    }
  }
  return kErrorSuccess;
}

}  // namespace zeltrano
