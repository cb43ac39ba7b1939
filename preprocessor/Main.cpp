// tessel-test-preprocessor SOURCE INPUT OUTPUT [MORE...]
//
// A custom source preprocessor for tests: GHC runs it with -F -pgmF. It copies
// INPUT to OUTPUT, turning every lower-case x into y, streaming so memory does
// not grow with the file. The text is UTF-8; an ASCII 'x' byte never occurs
// inside a multi-byte sequence, so replacing bytes is replacing characters.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kArgsMessage =
    "Pattern match failure in 'do' block at test/preprocessor/Main:8:5-20";

constexpr const char* kBadInput = "invalid argument (cannot decode byte sequence as UTF-8)";

int fail(const std::string& message) {
  std::fprintf(stderr, "tessel-test-preprocessor: %s\n", message.c_str());
  return 1;
}

std::string ioError(const char* path, const char* what) {
  return std::string(path) + ": " + what + ": " + std::strerror(errno);
}

// Length of the UTF-8 sequence that starts at p (at most n bytes are
// available): >0 a complete valid sequence, 0 a valid but incomplete prefix,
// -1 invalid. Overlong forms, surrogates and code points past U+10FFFF are
// invalid.
int sequenceLength(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (static_cast<size_t>(k) >= n) return 0;
    if (p[k] < lo || p[k] > hi) return -1;
    lo = 0x80, hi = 0xBF;
  }
  return len;
}

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) return fail(kArgsMessage);
  const char* inPath = argv[2];
  const char* outPath = argv[3];

  File in{std::fopen(inPath, "rb")};
  if (!in.f) return fail(ioError(inPath, "openFile"));
  // A directory opens but cannot be read: refused before the output is
  // touched, like any input that cannot be opened.
  struct stat si {
  }, so{};
  if (fstat(fileno(in.f), &si) != 0) return fail(ioError(inPath, "openFile"));
  if (S_ISDIR(si.st_mode))
    return fail(std::string(inPath) + ": openFile: inappropriate type (is a directory)");

  // Opening the output truncates it; when it is the input itself that would
  // destroy the text before it is read.
  if (stat(outPath, &so) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino)
    return fail(std::string(outPath) + ": output is the same file as the input " + inPath);

  File out{std::fopen(outPath, "wb")};
  if (!out.f) return fail(ioError(outPath, "openFile"));

  // An incomplete sequence at the end of a chunk is held back and moved to
  // the front, so only whole, valid characters reach the output.
  unsigned char buf[64 * 1024];
  size_t kept = 0;
  for (;;) {
    size_t n = std::fread(buf + kept, 1, sizeof buf - kept, in.f);
    if (n == 0) {
      if (std::ferror(in.f)) return fail(ioError(inPath, "hGetContents"));
      if (kept > 0) return fail(std::string(inPath) + ": hGetContents: " + kBadInput);
      break;
    }
    size_t total = kept + n, good = 0;
    bool invalid = false;
    while (good < total) {
      int len = sequenceLength(buf + good, total - good);
      if (len <= 0) {
        invalid = len < 0;
        break;
      }
      good += static_cast<size_t>(len);
    }
    for (size_t i = 0; i < good; ++i)
      if (buf[i] == 'x') buf[i] = 'y';
    if (std::fwrite(buf, 1, good, out.f) != good) return fail(ioError(outPath, "hPutStr"));
    if (invalid) return fail(std::string(inPath) + ": hGetContents: " + kBadInput);
    kept = total - good;
    std::memmove(buf, buf + good, kept);
  }
  std::FILE* f = out.f;
  out.f = nullptr;
  if (std::fclose(f) != 0) return fail(ioError(outPath, "hClose"));
  return 0;
}
