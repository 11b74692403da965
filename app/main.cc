#include <vector>

#include "cli.h"
#include "platform.h"

#ifdef _WIN32
// The wide command line (linked with -municode), so that every file name
// Windows allows arrives whole; the arguments go on as WTF-8.
extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> text;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) text.push_back(tarnwick::platform::NarrowText(argv[i]));
  for (std::string& arg : text) args.push_back(arg.data());
  args.push_back(nullptr);
  return tarnwick::app::Run(argc, args.data());
}
#else
int main(int argc, char** argv) { return tarnwick::app::Run(argc, argv); }
#endif
