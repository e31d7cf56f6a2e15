/*
 * Converts between a service's command line and its words. Splitting goes left to right with one
 * index: the program is cut off first, under simpler quoting rules than the arguments, which the
 * loop then collects one by one.
 */
#include "platform/services/service_image_path.h"

namespace zeltrano {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitImagePath(std::string_view imagePath) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < imagePath.size() && IsBlank(imagePath[at])) ++at;
  if (at == imagePath.size()) return words;

  std::string program;
  if (imagePath[at] == '"') {
    size_t close = imagePath.find('"', at + 1);
    size_t end = close == std::string_view::npos ? imagePath.size() : close;
    program = std::string(imagePath.substr(at + 1, end - at - 1));
    // Whatever follows the closing quote starts the arguments, even without a blank between: "/a
    // b"c gives /a b and c.
    at = close == std::string_view::npos ? imagePath.size() : close + 1;
  } else {
    size_t end = at;
    while (end < imagePath.size() && !IsBlank(imagePath[end])) ++end;
    program = std::string(imagePath.substr(at, end - at));
    at = end;
  }
  if (program.empty()) return words;
  words.push_back(std::move(program));

  while (true) {
    while (at < imagePath.size() && IsBlank(imagePath[at])) ++at;
    if (at == imagePath.size()) break;
    std::string word;
    bool quoted = false;
    while (at < imagePath.size() && (quoted || !IsBlank(imagePath[at]))) {
      char c = imagePath[at];
      if (c == '\\') {
        size_t run = 0;
        while (at < imagePath.size() && imagePath[at] == '\\') {
          ++run;
          ++at;
        }
        // Three backslashes and a quote give one backslash and a literal quote; after two, the
        // quote is not consumed here, and the next pass toggles grouping with it.
        if (at < imagePath.size() && imagePath[at] == '"') {
          word.append(run / 2, '\\');
          if (run % 2 == 1) {
            word += '"';
            ++at;
          }
        } else {
          word.append(run, '\\');
        }
      } else if (c == '"') {
        quoted = !quoted;
        ++at;
      } else {
        word += c;
        ++at;
      }
    }
    // Pushed even when empty, so an argument written as "" keeps its position.
    words.push_back(std::move(word));
  }
  return words;
}

std::string QuotedImagePath(std::string_view program) {
  std::string quoted = "\"";
  quoted += program;
  quoted += '"';
  return quoted;
}

}  // namespace zeltrano
