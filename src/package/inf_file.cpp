/*
 * Finds, in an INF's text, the catalog files its [Version] section names and whether any line is a
 * bare Reboot or Restart directive. ParseInf first narrows UTF-16 text that opens with a byte
 * order mark. It then reads the text line by line: each line loses its comment and its surrounding
 * blanks, a line opening with '[' sets the current section in lower case, and other lines are
 * split at their first '='. ReadInfFile reads a whole file into memory and hands it to ParseInf.
 */
#include "package/inf_file.h"

#include <cctype>
#include <cstdio>
#include <iterator>

#include "lz/native_file.h"

namespace pelnix {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The line without its comment: ";" outside double quotes.
std::string_view WithoutComment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Every double quote flips the state, so in a;"b;c";d the first and last ';' are outside
    // quotes and the middle one is not; the first ';' ends the line.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

std::string Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

// UTF-16 little-endian text as 8 bits: INF names are ASCII.
std::string Narrow(std::string_view text) {
  std::string out;
  // Starts at 2 to skip the byte order mark. A code unit with a non-zero high byte becomes '?',
  // and an odd last byte is dropped.
  for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
    out += text[i + 1] == 0 ? text[i] : '?';
  }
  return out;
}

}  // namespace

InfFacts ParseInf(std::string_view text) {
  std::string narrow;
  if (text.size() >= 2 && text[0] == '\xFF' && text[1] == '\xFE') {
    narrow = Narrow(text);
    text = narrow;
  }
  InfFacts facts;
  std::string section;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = Trim(WithoutComment(text.substr(0, end)));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Without a closing ']', find gives npos, and npos - 1 keeps the rest of the line, so
      // "[Version" still names version.
      section = Lower(Trim(line.substr(1, line.find(']') - 1)));
      continue;
    }
    const auto eq = line.find('=');
    const std::string key = Lower(Trim(line.substr(0, eq)));
    if (eq == std::string_view::npos) {
      if (key == "reboot" || key == "restart") facts.asks_restart = true;
      continue;
    }
    // The prefix test also takes CatalogFile.NTamd64 and the like; a key match with an empty value
    // adds nothing.
    if (section == "version" && (key == "catalogfile" || key.rfind("catalogfile.", 0) == 0)) {
      const std::string value = Unquoted(Trim(line.substr(eq + 1)));
      if (!value.empty()) facts.catalogs.push_back(value);
    }
  }
  return facts;
}

InfFacts ReadInfFile(const std::string& path) {
  // An INF is a few kilobytes of text; a larger file is not read.
  const FileHandle in = OpenForReadingWhole(path, std::uint64_t{16} << 20);
  if (!in) return {};
  std::string text;
  char buffer[8192];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
    text.append(buffer, n);
  return ParseInf(text);
}

}  // namespace pelnix
