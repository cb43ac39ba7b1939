// The C preprocessor's output kept between runs, and the check that reuses it.
#include "Ruvudizaraz/ODU/Core/CppMemo.hpp"

#include "Ruvudizaraz/ODU/Core/Compile/Atomic.hpp"
#include "Ruvudizaraz/ODU/Core/Compile/Recompile.hpp"
#include "ghc/Worker.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

namespace Ruvudizaraz::ODU::Core {
namespace {

namespace fs = std::filesystem;

constexpr int kVersion = 1;

using Compile::fileMd5Hex;
using Compile::md5Hex;

// A database's state as GHC would read it, as the compile workers key it.
std::string databaseStamp(const fs::path& db) {
  return db.string() + ":" + ghc::packageDbStamp(db);
}

std::vector<fs::path> userDatabases(const ghc::GhcProbe& ghc) {
  std::vector<fs::path> out;
  const char* home = std::getenv("HOME");
  if (!home) return out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(home) / ".ghc", ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > ghc.version.size() && name.ends_with("-" + ghc.version))
      out.push_back(e.path() / "package.conf.d");
  }
  return out;
}

// The files the output's line markers ("# 12 \"include/a.h\" 1") name, as
// written (relative ones are read against the directory cpp ran in).
std::vector<std::string> markedFiles(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start,
                          (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.starts_with("# ")) continue;
    std::size_t q = line.find('"');
    if (q == std::string_view::npos) continue;
    std::string name;
    bool closed = false;
    for (std::size_t i = q + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        name.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        name.push_back(line[i]);
      }
    }
    if (closed && !name.empty() && name.front() != '<') out.push_back(std::move(name));
  }
  return out;
}

} // namespace

std::optional<CppMemo> cppMemoOf(const ghc::GhcProbe& ghc, const ghc::DynFlags& flags,
                                 const std::string& realPath, const std::string& text) {
  if (!flags.hiDir) return std::nullopt;
  std::error_code ec;
  nlohmann::json key = {
      {"version", kVersion},  {"compiler", {ghc.executable.string(), ghc.version}},
      {"file", realPath},     {"directory", fs::current_path(ec).string()},
      {"text", md5Hex(text)}, {"flags", flags.render()},
  };
  std::vector<std::string> dbs = {databaseStamp(ghc.globalPackageDb())};
  for (const auto& db : flags.packageDbs)
    if (db.kind == ghc::PackageDbFlag::Kind::Path) dbs.push_back(databaseStamp(db.path));
  for (const auto& db : userDatabases(ghc))
    dbs.push_back(databaseStamp(db));
  key["databases"] = dbs;
  return CppMemo{fs::path(*flags.hiDir) / ".cpp" / (md5Hex(realPath) + ".json"),
                 md5Hex(key.dump())};
}

std::optional<std::string> recallCpp(const CppMemo& memo) {
  std::ifstream in(memo.file, std::ios::binary);
  if (!in) return std::nullopt;
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("key", "") != memo.key) return std::nullopt;
  try {
    for (const auto& [file, md5] : j.at("includes").get<std::map<std::string, std::string>>())
      if (fileMd5Hex(file) != md5) return std::nullopt;
    return j.at("output").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

void rememberCpp(const CppMemo& memo, const std::string& output) {
  nlohmann::json includes = nlohmann::json::object();
  for (const auto& file : markedFiles(output)) {
    if (includes.contains(file)) continue;
    // Names of files that are gone (GHC's own temporary macro header) are
    // covered by the key; every other one must still read the same.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    auto md5 = fileMd5Hex(file);
    if (!md5) return;
    includes[file] = *md5;
  }
  nlohmann::json j = {{"key", memo.key}, {"includes", includes}, {"output", output}};
  std::string bytes;
  try {
    bytes = j.dump();
  } catch (const nlohmann::json::exception&) {
    return; // not UTF-8: kept only where it comes back byte for byte
  }
  try {
    Compile::writeFileAtomicallyThen(memo.file,
                                     [&](const fs::path& temp) {
                                       std::ofstream out(temp, std::ios::binary | std::ios::trunc);
                                       out.write(bytes.data(),
                                                 static_cast<std::streamsize>(bytes.size()));
                                       if (!out.flush())
                                         throw std::runtime_error("cannot write " + temp.string());
                                     },
                                     {});
  } catch (const std::exception&) {
    // Without the kept output the next run simply preprocesses again.
  }
}

} // namespace Ruvudizaraz::ODU::Core
