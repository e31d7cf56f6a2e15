/*
 * Builds the name and the text of a systemd unit as strings; nothing here touches the disk. Each
 * caller's value passes through one of the escaping helpers above the two public functions before
 * it joins the text, and the helper depends on how systemd reads that place.
 */
#include "platform/systemd_unit.h"

#include <cstdio>

namespace zeltrano {
namespace {

// The buffer holds exactly the four characters of an escape such as \x20 and the terminator; the
// unsigned type keeps it to two digits.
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
      // With command set, 5%$a becomes "5%%$$a"; in an assignment '$' stays single, since systemd
      // expands no variables there.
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
      // A line break kept here would end the value and let the rest be read as another directive.
      // Bytes from 0x80 pass, so UTF-8 stays readable.
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::string SystemdUnitName(std::string_view serviceName) {
  std::string name;
  for (size_t i = 0; i < serviceName.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(serviceName[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == ':' || c == '_' || c == '-' || (c == '.' && i > 0);
    // "my svc" gives my\x20svc.service, and ".a" gives \x2ea.service.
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
  text += "After=local-fs.target\n";
  text += "\n[Service]\n";
  text += "Type=simple\n";
  // An empty root writes no line, so the variable is not set to an empty value.
  if (!spec.root.empty()) {
    text += "Environment=" + QuotedWord("ZELTRANO_ROOT=" + spec.root, false) + "\n";
  }
  text += "ExecStart=" + launcher + " start " + name + " --foreground\n";
  text += "ExecStop=" + launcher + " stop " + name + "\n";
  text += "KillMode=mixed\n";
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

}  // namespace zeltrano
