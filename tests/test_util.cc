/*
 * Reads and writes whole files as bytes, converts line ends between "\n" text and what the program
 * prints on this system, and replays terminal output into the lines a screen would show.
 */
#include "test_util.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(FilePath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  // trunc empties a file that already exists; the stream is checked only after the write, so a
  // failed open and a failed write both throw.
  std::ofstream out(FilePath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ConsoleText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') {
      out += kConsoleNewline;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string FromConsole(const std::string& printed) {
  const std::string newline = kConsoleNewline;
  std::string out;
  for (std::size_t i = 0; i < printed.size();) {
    // Near the end, compare sees fewer bytes than the newline and never matches, so a trailing
    // partial newline is copied as is.
    if (printed.compare(i, newline.size(), newline) == 0) {
      out += '\n';
      i += newline.size();
    } else {
      out += printed[i++];
    }
  }
  return out;
}

std::vector<std::string> Screen(const std::string& out) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char ch : out) {
    std::string& line = lines.back();
    // "50%\r100%" ends as "100%": the carriage return sends column to 0 and later characters
    // overwrite.
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = ch;
      } else {
        line.push_back(ch);
      }
      ++column;
    }
  }
  // An all-blank line gives npos, and npos + 1 wraps to 0, so the line is emptied.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

}  // namespace tarnwick::test
