// The external interpreter of compiles whose splices run user code. GHC
// writes its -ddump-json messages to its standard output, and a splice run
// in GHC's own process writes there too: a `putStr` without a newline glues
// its bytes to the next message and megabytes of output push the messages
// out of what is kept. With -fexternal-interpreter the splices run in this
// process instead, and this program points its standard output and error at
// /dev/null before it becomes GHC's interpreter, so the compiler's stream
// holds GHC's messages only.
//
//   tessel-ghc-iserv[FLAVOUR] WRITE-FD READ-FD PROGRAM [OPTION...]
//
// GHC starts `-pgmi` with the way's suffix appended (FLAVOUR: "", "-dyn",
// "-prof") and the two pipe descriptors first, then the -opti options; the
// first of those, PROGRAM, names GHC's interpreter without the suffix
// ("<libdir>/bin/ghc-iserv"). The rest go to it unchanged.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: tessel-ghc-iserv WRITE-FD READ-FD PROGRAM [OPTION...]\n");
    return 2;
  }
  std::string_view self = argv[0];
  if (auto slash = self.rfind('/'); slash != std::string_view::npos) self.remove_prefix(slash + 1);
  constexpr std::string_view base = "tessel-ghc-iserv";
  std::string_view flavour = self.substr(self.rfind(base) == 0 ? base.size() : self.size());
  std::string program = std::string(argv[3]) + std::string(flavour);
  if (::access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "tessel-ghc-iserv: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::vector<char*> args{program.data(), argv[1], argv[2]};
  for (int i = 4; i < argc; ++i)
    args.push_back(argv[i]);
  args.push_back(nullptr);
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) return 1;
  ::execv(program.c_str(), args.data());
  return 127;
}
