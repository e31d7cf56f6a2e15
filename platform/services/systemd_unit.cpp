#include "platform/services/systemd_unit.h"

#include <cstdio>

namespace zeltrano {
namespace {

void AppendHexEscape(std::string& out, unsigned char c) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", c);
  out += escape;
}

// One word of a command line or an assignment, in double quotes, with C
// escapes for quotes, backslashes and bytes outside printable ASCII; '%'
// doubled against specifier expansion and, in commands, '$' doubled against
// variable expansion.
std::string QuotedWord(std::string_view word, bool command) {
  std::string out = "\"";
  for (char ch : word) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '$' && command) {
      out += "$$";
    } else if (c < 0x20 || c >= 0x7F) {
      AppendHexEscape(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// A free text value (Description=): one line, specifiers doubled.
std::string PlainText(std::string_view text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '%') {
      out += "%%";
    } else if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

// User= and Group= take a name of letters, digits, '_' and '-' (not first),
// or a number.
bool IsPlainAccountName(std::string_view name) {
  if (name.empty() || name.size() > 31 || name[0] == '-') return false;
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// The folder's name below `parent` ("/run/", "/var/log/") when it lies
// right there, as RuntimeDirectory= and LogsDirectory= take it; else empty.
std::string_view FolderBelow(std::string_view folder, std::string_view parent) {
  if (!folder.starts_with(parent) || folder.size() == parent.size()) return {};
  std::string_view name = folder.substr(parent.size());
  if (name.find('/') != std::string_view::npos) return {};
  return name;
}

}  // namespace

std::string SystemdUnitName(std::string_view serviceName) {
  std::string name;
  for (size_t i = 0; i < serviceName.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(serviceName[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ':' || c == '_' || c == '-' || (c == '.' && i > 0);
    if (plain) {
      name += static_cast<char>(c);
    } else {
      AppendHexEscape(name, c);
    }
  }
  return name + ".service";
}

std::string SystemdUnitText(const SystemdUnitSpec& spec) {
  std::string launcher = QuotedWord(spec.launcherPath, true);
  std::string name = QuotedWord(spec.serviceName, true);
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + PlainText(spec.displayName) + "\n";
  text += "Documentation=man:zeltrano(8) man:zeltrano-sc(8)\n";
  text += "After=local-fs.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  if (!spec.root.empty()) {
    text += "Environment=" + QuotedWord("ZELTRANO_ROOT=" + spec.root, false) + "\n";
  }
  const bool account = spec.userId != 0;
  if (account) {
    text += "User=" + (IsPlainAccountName(spec.user) ? spec.user : std::to_string(spec.userId)) + "\n";
    text += "Group=" + (IsPlainAccountName(spec.group) ? spec.group : std::to_string(spec.groupId)) + "\n";
  }
  text += "ExecStart=" + launcher + " start " + name + " --foreground\n";
  text += "ExecStop=" + launcher + " stop " + name + "\n";
  // A reload reads the settings again: pause, then continue.
  text += "ExecReload=" + launcher + " pause " + name + "\n";
  text += "ExecReload=" + launcher + " continue " + name + "\n";
  text += "KillMode=mixed\n";
  text += "Restart=on-failure\n";
  text += "ProtectSystem=strict\n";
  // systemd makes these folders, and hands them to the account.
  std::string_view runtime = FolderBelow(spec.runtimeFolder, "/run/");
  if (!runtime.empty()) {
    text += "RuntimeDirectory=" + QuotedWord(runtime, false) + "\n";
    text += "RuntimeDirectoryPreserve=yes\n";
  }
  std::string_view logs = FolderBelow(spec.logFolder, "/var/log/");
  if (!logs.empty()) text += "LogsDirectory=" + QuotedWord(logs, false) + "\n";
  // '-': a folder that does not exist is no error.
  text += "ReadWritePaths=";
  const std::string* folders[] = {&spec.stateFolder, &spec.runtimeFolder, &spec.logFolder};
  bool first = true;
  for (const std::string* folder : folders) {
    if (folder->empty()) continue;
    if (!first) text += ' ';
    text += QuotedWord("-" + *folder, false);
    first = false;
  }
  text += "\n";
  text += "ProtectHome=yes\n";
  text += "PrivateTmp=yes\n";
  text += "NoNewPrivileges=yes\n";
  text += "RestrictAddressFamilies=AF_UNIX\n";
  text += "DevicePolicy=closed\n";
  for (const char* group : {"char-ttyS", "char-ttyUSB", "char-ttyACM", "char-pts"}) {
    text += std::string("DeviceAllow=") + group + " rw\n";
  }
  text += "CapabilityBoundingSet=CAP_SYS_TIME CAP_SYS_NICE\n";
  if (account) text += "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_NICE\n";
  // Unix sockets with a path (pipe, window endpoints, chrony's socket, the
  // notification socket) reach across network namespaces; nothing else
  // leaves the service.
  text += "PrivateNetwork=yes\n";
  text += "IPAddressDeny=any\n";
  for (const char* setting :
       {"ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs", "ProtectControlGroups",
        "ProtectHostname", "PrivateMounts", "LockPersonality", "RestrictSUIDSGID", "RestrictNamespaces",
        "RestrictRealtime", "RemoveIPC"}) {
    text += std::string(setting) + "=yes\n";
  }
  text += "ProtectProc=invisible\n";
  text += "ProcSubset=pid\n";
  text += "SystemCallArchitectures=native\n";
  // The services' calls, and the clock's for "Time Sync".
  text += "SystemCallFilter=@system-service @clock\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace zeltrano
