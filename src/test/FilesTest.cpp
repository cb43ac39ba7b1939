// The file store, file existence, files of interest and the workspace record
// over real files and a real IDE state without a client: cutoff bytes, which
// files are looked at again, missing-file diagnostics, the glob matcher, the
// workspace test, the file-exists transaction and the shared index scan.
#include "Ruvudizaraz/ODU/Core/FileExists.hpp"
#include "Ruvudizaraz/ODU/Core/FileStore.hpp"
#include "Ruvudizaraz/ODU/Core/IdeConfiguration.hpp"
#include "Ruvudizaraz/ODU/Core/OfInterest.hpp"
#include "Ruvudizaraz/ODU/Core/Rules/ClientSettings.hpp"
#include "Ruvudizaraz/ODU/Core/Service.hpp"
#include "Ruvudizaraz/ODU/Session/Database.hpp"
#include "hiedb/HieDb.hpp"
#include "process/test/ScratchDir.hpp"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Ruvudizaraz::ODU;
using namespace Ruvudizaraz::ODU::Core;
namespace fs = std::filesystem;
using Shake::IdeState;
using vesk::graph::Action;

namespace {

// Checks the file layer from pure helpers up to rules run inside a build. The early tests call
// plain functions and compare bytes, matches or addresses; hex prints bytes as two lower-case
// digits each, so a mismatch can be read. The later tests construct an Ide, run rules through act,
// change a file, a buffer or a status, and call restart so that a new build sees the change.
// Callbacks given to the state write log lines and restart reasons into the Ide under its mutex,
// and asked polls those reasons to wait for restarts.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Taken as unsigned char because a plain char may be signed: 0xff would then be -1 and index
  // digits from a negative position.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(FileStoreBytes, VersionsAndTimesEncodeAsTheirFractions) {
  // Four bytes, highest first, so 7 ends in 07; a negative version keeps its two's complement
  // form.
  EXPECT_EQ(hex(FileStore::vfsVersionBytes(7)), "00000007");
  EXPECT_EQ(hex(FileStore::vfsVersionBytes(-1)), "ffffffff");
  constexpr std::int64_t s = 1'000'000'000;
  struct Case {
    std::int64_t ns;
    std::string bytes;
  };
  // The time in seconds is written as a reduced fraction, numerator then denominator. 1.5 s is
  // 3/2, giving 3 and 2, each as a zero byte followed by four bytes with the highest first. -1.5 s
  // changes only the numerator, to fffffffd. The sign is never carried by the denominator, and a
  // whole number of seconds has denominator 1.
  std::vector<Case> cases = {
      {0, "0000000000"
          "0000000001"},
      {5 * s, "0000000005"
              "0000000001"},
      {s + s / 2, "0000000003"
                  "0000000002"},
      {-(s + s / 2), "00fffffffd"
                     "0000000002"},
      // 2^30 s + 0.5 s = (2^31 + 1) / 2: the numerator leaves 32 bits.
      {(std::int64_t{1} << 30) * s + s / 2, "0101"
                                            "0000000000000004"
                                            "01000080"
                                            "0000000002"},
      {-((std::int64_t{1} << 30) * s + s / 2), "01ff"
                                               "0000000000000004"
                                               "01000080"
                                               "0000000002"},
      // One nanosecond: 1 / 10^9 (0x3b9aca00), both short.
      {1, "0000000001"
          "003b9aca00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hex(FileStore::modificationTimeBytes(ModificationTime{c.ns})), c.bytes) << c.ns;
}

TEST(FileStoreBytes, InterfaceExtensionsAreExactAndLast) {
  struct Case {
    const char* path;
    bool interface;
  };
  // Only the end of the last path component counts, and case matters: B.HI and B.hi.bak are
  // refused, a directory named a.hi lends nothing to the file B, and a name that is nothing but
  // .hi has no extension.
  for (auto [path, interface] : std::vector<Case>{{"/a/B.hi", true},
                                                  {"/a/B.hi-boot", true},
                                                  {"/a/B.hie", true},
                                                  {"/a/B.hie-boot", true},
                                                  {"/a/B.core", true},
                                                  {"/a/B.HI", false},
                                                  {"/a/B.hi.bak", false},
                                                  {"/a/B.hs", false},
                                                  {"/a.hi/B", false},
                                                  {"/a/.hi", false}})
    EXPECT_EQ(FileStore::isInterfaceFileExtension(path), interface) << path;
}

TEST(FileStoreWatch, PathPatternsMatchOnlyThemselves) {
  // Each special character is put in a class of its own, such as [*], which matches just that
  // character. A closing bracket and a comma outside a class have no special meaning and stay as
  // they are.
  EXPECT_EQ(FileStore::escapeGlob("/w/a*b?/[x]{y,z}.hs"), "/w/a[*]b[?]/[[]x][{]y,z[}].hs");
  FileExists::Glob g(FileStore::escapeGlob("/w/a*b/[x].hs"));
  EXPECT_TRUE(g.match("/w/a*b/[x].hs"));
  // Unescaped, the pattern would accept this path, with the star taking X and [x] taking x.
  EXPECT_FALSE(g.match("/w/aXb/x.hs"));
  EXPECT_FALSE(g.match("/w/a*b/x.hs"));
}

TEST(FileExistsGlobs, WatchedGlobsFollowTheExtensions) {
  Types::IdeOptions o = Types::defaultIdeOptions(nullptr);
  o.optExtensions = {"hs", "lhs"};
  // Every extension yields two globs, the plain one and its -boot form, in the order of the
  // options.
  EXPECT_EQ(FileExists::watchedGlobs(o),
            (std::vector<std::string>{"**/*.hs", "**/*.hs-boot", "**/*.lhs", "**/*.lhs-boot"}));
  // Without extensions there is nothing to watch, so the list is empty and holds no catch-all
  // pattern.
  o.optExtensions = {};
  EXPECT_TRUE(FileExists::watchedGlobs(o).empty());
}

TEST(FileExistsGlobs, MatchingFollowsShellRules) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  };
  std::vector<Case> cases = {
      {"**/*.hs", "/w/p/A.hs", true},
      {"**/*.hs", "A.hs", true},
      {"**/*.hs", "/w/p/A.hs-boot", false},
      {"**/*.hs-boot", "/w/p/A.hs-boot", true},
      {"**/*.hs", "/w/.hidden/A.hs", false}, // no wildcard takes a leading dot
      {"**/*.hs", "/w/p/.A.hs", false},
      {"**/*.hs", "/w/p/A.lhs", false},
      {"*.hs", "/w/A.hs", false}, // '*' stays within one name
      {"/w/?.hs", "/w/A.hs", true},
      {"/w/?.hs", "/w/AB.hs", false},
      {"/w/[A-C].hs", "/w/B.hs", true},
      {"/w/[!A-C].hs", "/w/B.hs", false},
      {"/w/**/x", "/w/x", true},
      {"/w/**/x", "/w/a/b/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileExists::Glob(c.glob).match(c.path), c.match) << c.glob << " " << c.path;
}

TEST(IdeConfiguration, FoldersContainWholePathsOnly) {
  struct Case {
    const char* folder;
    const char* file;
    bool inside;
  };
  // A common string prefix is not enough: /w/project2 and /w/proj.hs both begin with /w/proj yet
  // lie outside it. The match has to end at a slash or at the end of the path. A trailing slash on
  // the folder changes nothing, and a folder contains itself.
  std::vector<Case> cases = {
      {"file:///w/proj", "file:///w/proj/A.hs", true},
      {"file:///w/proj/", "file:///w/proj/A.hs", true},
      {"file:///w/proj", "file:///w/proj", true},
      {"file:///w/proj", "file:///w/project2/A.hs", false},
      {"file:///w/proj", "file:///w/proj.hs", false},
      {"file:///w/proj", "file:///w/other/A.hs", false},
      {"file:///w/proj", "file:///w", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IdeConfiguration::folderContains(c.folder, c.file), c.inside)
        << c.folder << " " << c.file;
}

TEST(IdeConfiguration, ParsedFromInitialize) {
  lsp::InitializeParams p;
  // Parameters without root, folders or options give an empty record, which also serves below as
  // the hash to compare against.
  auto none = IdeConfiguration::parseConfiguration(p);
  EXPECT_TRUE(none.workspaceFolders.empty());
  EXPECT_FALSE(none.clientSettings.settings);
  p.rootUri = lsp::Uri{"file:///w/proj"};
  p.workspaceFolders = std::vector<lsp::WorkspaceFolder>{{lsp::Uri{"file:///w/proj"}, "proj"},
                                                         {lsp::Uri{"file:///w/two"}, "two"}};
  p.initializationOptions = nlohmann::json{{"a", 1}};
  auto c = IdeConfiguration::parseConfiguration(p);
  // The root repeats the first folder and must not be counted again: two folders, not three.
  EXPECT_EQ(c.workspaceFolders.size(), 2u);
  EXPECT_EQ(c.clientSettings.settings, (nlohmann::json{{"a", 1}}));
  // Different settings need different hashes here, so that comparing hashes can tell the two
  // records apart.
  EXPECT_NE(c.clientSettings.hash, none.clientSettings.hash);
  EXPECT_NE(IdeConfiguration::showIdeConfiguration(c).find("file:///w/two"), std::string::npos);
}

TEST(FileStorePaths, SharedPathsAreOneStoredCopy) {
  // Built in two different ways, so the strings have separate storage and only a lookup by content
  // can lead both to one address.
  std::string a = "/w/p/A.hs", b = std::string("/w/p/") + "A.hs";
  const std::string& first = FileStore::shareFilePath(a);
  const std::string& second = FileStore::shareFilePath(b);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first, a);
  // Paths are compared as plain text: a different case or a trailing slash makes another entry,
  // with no clean-up of the path first.
  EXPECT_NE(&FileStore::shareFilePath("/w/p/a.hs"), &first);
  EXPECT_NE(&FileStore::shareFilePath("/w/p/A.hs/"), &first);
  EXPECT_EQ(FileStore::shareFilePath(""), "");
}

// An IDE state without a client over the built-in rules, with the
// workspace record registered.
struct Ide {
  // Guards lines and reasons. The callbacks write to both while a test may be reading, so each
  // access below takes it.
  std::mutex mutex;
  std::vector<std::string> lines;   // the plain logger
  std::vector<std::string> reasons; // restart reasons
  // Declared last and therefore destroyed first, while the mutex and vectors that its callbacks
  // use are still alive.
  std::unique_ptr<IdeState> ide;

  // The restarts made for asks with `reason`, once there are `n` or ten
  // seconds have passed. Restarts are asked for and made by the supervisor;
  // asks made together are merged into one whose reason names each ("a; b").
  std::size_t asked(const std::string& reason, std::size_t n) {
    // Locks for one count at a time and not across the sleeps, since the recorder needs the mutex
    // to add the very reasons being waited for.
    auto count = [&] {
      std::lock_guard l(mutex);
      std::size_t k = 0;
      for (const auto& r : reasons)
        for (std::size_t from = 0; from <= r.size();) {
          // The last part has no separator after it, so npos is cut down to the length. For "a; b"
          // the parts are 0 to 1 and 3 to 4; from then becomes 6, past the length of 4, and the
          // loop ends.
          std::size_t end = std::min(r.find("; ", from), r.size());
          // Compares the whole part, so a reason that merely contains the wanted text does not
          // count.
          k += r.compare(from, end - from, reason) == 0;
          from = end + 2;
        }
      return k;
    };
    for (int i = 0; i < 1000 && count() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Counts afresh and may return less than n after the time is up, or more than n; callers
    // compare the exact number.
    return count();
  }

  // Sets the state up in a fixed order: options and callbacks, then initialise, then the workspace
  // record, and the session last, so that the first build already finds the folders. By default no
  // folder is open, parents are not checked, and no extra rules or plugins are added.
  explicit Ide(std::vector<std::string> folders = {},
               vesk::plugin::CheckParents checks = vesk::plugin::CheckParents::NeverCheck,
               vesk::graph::Rules rules = {}, Shake::IdePlugins plugins = {}) {
    Types::IdeOptions options = Types::defaultIdeOptions(nullptr);
    // Captured by value because the options call this after the constructor's parameter is gone.
    options.optCheckParents = [checks] { return checks; };
    // Keeps only the reasons of session restarts, two variants deep in the payload; other records
    // are dropped.
    vesk::plugin::Recorder<Service::Log> recorder([this](const auto& r) {
      if (const auto* s = std::get_if<Service::LogShake>(&r.payload))
        if (const auto* restart = std::get_if<Shake::LogBuildSessionRestart>(&s->log)) {
          std::lock_guard l(mutex);
          reasons.push_back(restart->reason);
        }
    });
    vesk::plugin::Logger logger{[this](vesk::plugin::Priority, const std::string& s) {
      std::lock_guard l(mutex);
      lines.push_back(s);
    }};
    auto r = Service::initialise(
        recorder, vesk::plugin::Config{}, std::move(plugins), std::move(rules), nullptr, logger,
        newAsyncDebouncer<lsp::NormalizedUri>([](const std::string&) {}), options, nullptr,
        std::make_shared<Shake::IndexQueue>(), Types::emptyMonitoring());
    EXPECT_TRUE(r.ok());
    ide = std::move(r).value();
    // Folders are stored as normalized file URIs, so plain paths from the tests are converted
    // first.
    IdeConfiguration::IdeConfiguration config;
    for (const auto& f : folders)
      config.workspaceFolders.insert(lsp::toNormalizedUri(lsp::filePathToUri(f)));
    EXPECT_TRUE(IdeConfiguration::registerIdeConfiguration(*ide->shakeExtras, config).ok());
    Shake::shakeSessionInit(*ide);
  }
  // Shuts the session down before the members go away, since work still running may log through
  // the callbacks.
  ~Ide() { Shake::shakeShut(*ide); }

  // Runs f as a build action, waits for it and returns its value. T is deduced from calling f with
  // an Action, and a test that needs no result returns a dummy such as 0. A failed action is
  // reported with its message.
  template <class F> auto act(F f) {
    using T = decltype(f(std::declval<Action&>()));
    auto r = Service::runAction<T>("test", *ide, std::function<T(Action&)>(f));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.failure().message);
    return std::move(r.value());
  }
  // Starts a new session so that the next act runs in a fresh build. By default the open buffers
  // stay as they were; a VFSModified puts another set in their place.
  void restart(Shake::VFSChange vfs = Shake::VFSUnmodified{}) {
    ide->shakeExtras->restartShakeSession(std::move(vfs), "test", {});
  }
  // Returns a copy made under the lock, so callers can look through it while logging goes on.
  std::vector<std::string> logLines() {
    std::lock_guard l(mutex);
    return lines;
  }
};

using TempDir = tessel_test::ScratchDir;

// Sets access and modification time to a fixed moment, which keeps the expected values independent
// of the clock. ASSERT_EQ returns from the function on failure, so the return type has to be void.
void setModTime(const std::string& path, std::int64_t seconds, long nanos) {
  timespec ts[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// A buffer set with this one document, so a restart that is given it leaves no other document
// open.
lsp::VFS vfsWith(const lsp::NormalizedFilePath& file, std::int32_t version, std::string text) {
  auto map = std::make_shared<lsp::VFS::Map>();
  (*map)[file.uri] = lsp::VirtualFile{version, lsp::Rope(text), "haskell"};
  return lsp::VFS(map);
}

TEST(FileStoreRules, DiskTimesAreReadEveryBuildExceptForInterfaceFiles) {
  TempDir dir;
  auto hs = lsp::toNormalizedFilePath(dir.write("A.hs", "module A where\n"));
  auto hi = lsp::toNormalizedFilePath(dir.write("A.hi", "not really"));
  setModTime(hs.path, 1000, 500'000'000);
  setModTime(hi.path, 1000, 500'000'000);
  Ide ide({dir.path().string()});
  auto times = [&] {
    // Both files are asked for in one action, so each pair comes from a single build.
    return ide.act([&](Action& a) {
      return std::pair{*Shake::use(a, GetModificationTime, hs),
                       *Shake::use(a, GetModificationTime, hi)};
    });
  };
  auto before = times();
  // 1000 s and 500,000,000 ns add up to 1,000,500,000,000 ns, so the part below a second must
  // survive.
  EXPECT_EQ(before.first, FileVersion{(ModificationTime{1000'500'000'000})});
  setModTime(hs.path, 2000, 0);
  setModTime(hi.path, 2000, 0);
  // Both files now have a new time on disk, but it takes a new build for the source file to be
  // read again.
  ide.restart();
  auto after = times();
  EXPECT_EQ(after.first, FileVersion{(ModificationTime{2000'000'000'000})});
  EXPECT_EQ(after.second, before.second); // never looked at again on its own
  // Dropping the stored value (a watched-file change) brings the new time.
  FileStore::resetInterfaceStore(*ide.ide->shakeExtras, hi);
  ide.restart();
  EXPECT_EQ(times().second, FileVersion{(ModificationTime{2000'000'000'000})});
}

TEST(FileStoreRules, MissingFilesOpenBuffersAndContents) {
  TempDir dir;
  Ide ide({dir.path().string()});
  auto missing = lsp::toNormalizedFilePath((dir.path() / "Missing.hs").string());
  EXPECT_FALSE(ide.act([&](Action& a) { return Shake::use(a, GetModificationTime, missing); }));
  // The rule yields no value, yet its run leaves a stored entry, whose second part carries the
  // diagnostics.
  auto stored = Shake::readValue(*ide.ide->shakeExtras, GetModificationTime, missing);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->second.size(), 1u);
  EXPECT_EQ(stored->second[0].diagnostic.message, "File does not exist: " + missing.path);
  EXPECT_EQ(stored->second[0].diagnostic.source, "compiler");

  // A buffer that was never saved: its version, its text, stamped now.
  ide.restart(Shake::VFSModified{vfsWith(missing, 7, "module Missing where\n")});
  // The file is still absent from disk; the open buffer alone turns the failure into a version.
  EXPECT_EQ(ide.act([&](Action& a) { return *Shake::use(a, GetModificationTime, missing); }),
            FileVersion{VFSVersion{7}});
  auto contents = ide.act([&](Action& a) { return *Shake::use(a, GetFileContents{}, missing); });
  EXPECT_EQ(contents.first, FileVersion{VFSVersion{7}});
  EXPECT_EQ(contents.second, "module Missing where\n");

  // An open document that matches the disk is stamped with the disk's time;
  // one with unsaved changes with the current time.
  auto onDisk = lsp::toNormalizedFilePath(dir.write("B.hs", "module B where\n"));
  setModTime(onDisk.path, 1234, 0);
  ide.restart(Shake::VFSModified{vfsWith(onDisk, 3, "module B where\n")});
  ASSERT_TRUE(OfInterest::addFileOfInterest(*ide.ide, onDisk, OnDisk{}).ok());
  // With the status OnDisk the stamp is the file's own time, even though the version now comes
  // from the buffer.
  auto stamp = ide.act([&](Action& a) { return FileStore::getFileContents(a, onDisk).first; });
  EXPECT_EQ(stamp.time_since_epoch(), std::chrono::seconds(1234));
  // Buffer and disk still hold the same text, so it is the status, not a comparison of contents,
  // that switches the stamp to the current time.
  ASSERT_TRUE(OfInterest::addFileOfInterest(*ide.ide, onDisk, Modified{false}).ok());
  ide.restart();
  // Read before the action starts, so a stamp taken during it cannot be earlier.
  auto t0 = std::chrono::system_clock::now();
  stamp = ide.act([&](Action& a) { return FileStore::getFileContents(a, onDisk).first; });
  EXPECT_GE(stamp, std::chrono::time_point_cast<std::chrono::nanoseconds>(t0));

  // Closed again: the disk's time and no text.
  ide.restart(Shake::VFSModified{lsp::VFS()});
  // An empty buffer set means the document is closed, although its status is still Modified; the
  // version falls back to the disk time set above.
  contents = ide.act([&](Action& a) { return *Shake::use(a, GetFileContents{}, onDisk); });
  EXPECT_EQ(contents.first, FileVersion{(ModificationTime{1234'000'000'000})});
  // The text is absent, which differs from the empty text an open but empty buffer would have.
  EXPECT_FALSE(contents.second);
}

TEST(FileExistsRules, WithoutClientEveryFileIsTestedEveryBuild) {
  TempDir dir;
  Ide ide({dir.path().string()});
  auto file = lsp::toNormalizedFilePath((dir.path() / "C.hs").string());
  EXPECT_FALSE(ide.act([&](Action& a) { return FileExists::getFileExists(a, file); }));
  dir.write("C.hs", "");
  // The earlier answer was no; without a new build the file written since would not be looked for.
  ide.restart();
  EXPECT_TRUE(ide.act([&](Action& a) { return FileExists::getFileExists(a, file); }));
  // A directory is not a file; an unreadable parent counts as absence.
  fs::create_directories(dir.path() / "D.hs");
  auto d = lsp::toNormalizedFilePath((dir.path() / "D.hs").string());
  EXPECT_FALSE(ide.act([&](Action& a) { return FileExists::getFileExists(a, d); }));
  // C.hs is a regular file, so nothing can lie below it; the failed lookup gives false instead of
  // an error.
  EXPECT_FALSE(FileExists::existsOnDisk((dir.path() / "C.hs" / "x").string()));
}

TEST(FileExistsRules, EventsUpdateTheMapAndDropOnlyTheirKeys) {
  TempDir dir;
  Ide ide({dir.path().string()});
  auto a = lsp::toNormalizedFilePath(dir.write("A.hs", ""));
  auto b = lsp::toNormalizedFilePath(dir.write("B.hs", ""));
  // Asks for both files first, so that each has a stored value which the events can drop or keep.
  ide.act([&](Action& x) {
    (void)FileExists::getFileExists(x, a);
    return FileExists::getFileExists(x, b);
  });
  Shake::ShakeExtras& extras = *ide.ide->shakeExtras;
  // Empties the dirty set so that the checks below see only what the event call adds.
  extras.dirtyKeys.write({});
  using T = lsp::FileChangeType;
  ASSERT_TRUE(
      FileExists::modifyFileExists(*ide.ide, {{a, T::Created}, {a, T::Deleted}, {b, T::Changed}})
          .ok());
  auto map = Shake::getIdeGlobalState<FileExists::FileExistsMapVar>(*ide.ide).value().var->read();
  // A Changed event says nothing new about existence, so b gets no entry and only a is recorded.
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(a), false); // the later event wins
  EXPECT_FALSE(map.contains(b));
  // The answer for a is dropped and its key marked dirty, while b keeps its stored value.
  EXPECT_FALSE(Shake::readValue(extras, GetFileExists{}, a));
  EXPECT_TRUE(Shake::readValue(extras, GetFileExists{}, b));
  auto dirty = extras.dirtyKeys.read();
  EXPECT_TRUE(dirty.contains(Types::toKey(GetFileExists{}, a)));
  EXPECT_FALSE(dirty.contains(Types::toKey(GetFileExists{}, b)));
  // The change to b concerns its contents, so its modification time is dirty instead; for a, which
  // was created and deleted, that key stays out.
  EXPECT_TRUE(dirty.contains(Types::toKey(GetModificationTime, b)));
  EXPECT_FALSE(dirty.contains(Types::toKey(GetModificationTime, a)));

  // Changed events drop the stored modification time; the others do not.
  ide.act([&](Action& x) { return Shake::use(x, GetModificationTime, a).has_value(); });
  // Creation and deletion leave the stored time alone; only the Changed event below removes it.
  FileStore::resetFileStore(*ide.ide, {{a, T::Created}, {a, T::Deleted}});
  EXPECT_TRUE(Shake::readValue(extras, GetModificationTime, a));
  FileStore::resetFileStore(*ide.ide, {{a, T::Changed}});
  EXPECT_FALSE(Shake::readValue(extras, GetModificationTime, a));
}

TEST(OfInterest, StatusChangesDirtyAndLogOnlyWhenTheyChange) {
  Ide ide;
  auto f = lsp::toNormalizedFilePath("/w/A.hs");
  auto key = Types::toKey(IsFileOfInterest{}, f);
  Shake::ShakeExtras& extras = *ide.ide->shakeExtras;
  // Runs one change and returns whether it dirtied the file's key and whether it wrote a log line.
  // The dirty set is emptied and the lines are counted first, so earlier changes cannot show up in
  // the result.
  auto dirtyAndLogged = [&](auto change) {
    extras.dirtyKeys.write({});
    std::size_t lines = ide.logLines().size();
    EXPECT_TRUE(change().ok());
    bool logged = ide.logLines().size() > lines;
    if (logged) {
      // Searching backwards from position 0 can only find a match at the very start, which makes
      // this a prefix test.
      EXPECT_EQ(ide.logLines().back().rfind("Set files of interest to: ", 0), 0u)
          << ide.logLines().back();
    }
    return std::pair{extras.dirtyKeys.read().contains(key), logged};
  };
  auto add = [&](FileOfInterestStatus s) {
    return dirtyAndLogged([&] { return OfInterest::addFileOfInterest(*ide.ide, f, s); });
  };
  EXPECT_EQ(add(Modified{true}), std::pair(true, true));
  // The same status again does nothing, whereas Modified{false} below differs only in its flag and
  // still counts as a change.
  EXPECT_EQ(add(Modified{true}), std::pair(false, false));
  EXPECT_EQ(add(Modified{false}), std::pair(true, true));
  EXPECT_EQ(add(OnDisk{}), std::pair(true, true));
  EXPECT_EQ(ide.act([&](Action& a) { return *Shake::use(a, IsFileOfInterest{}, f); }),
            IsFileOfInterestResult(IsFOI{OnDisk{}}));
  auto del = [&] { return OfInterest::deleteFileOfInterest(*ide.ide, f); };
  EXPECT_EQ(dirtyAndLogged(del), std::pair(true, true));
  EXPECT_EQ(dirtyAndLogged(del), std::pair(true, true)); // absent: still dirty and logged
  extras.dirtyKeys.write({});
  ASSERT_TRUE(OfInterest::setFilesOfInterest(*ide.ide, {{f, Modified{true}}}).ok());
  // Replacing the whole set does not dirty the key, yet the next build must read the new status.
  EXPECT_FALSE(extras.dirtyKeys.read().contains(key));
  ide.restart();
  EXPECT_EQ(ide.act([&](Action& a) { return *Shake::use(a, IsFileOfInterest{}, f); }),
            IsFileOfInterestResult(IsFOI{Modified{true}}));

  // Written with a count because the literal "\0" would convert to an empty string. Each status
  // has its own single byte, so no two share a fingerprint.
  EXPECT_EQ(OfInterest::isFileOfInterestFingerprint(NotFOI{}), std::string(1, '\0'));
  EXPECT_EQ(OfInterest::isFileOfInterestFingerprint(IsFOI{OnDisk{}}), "\x01");
  EXPECT_EQ(OfInterest::isFileOfInterestFingerprint(IsFOI{Modified{false}}), "\x02");
  EXPECT_EQ(OfInterest::isFileOfInterestFingerprint(IsFOI{Modified{true}}), "\x03");
}

TEST(FileStoreEvents, EventBurstsShareOneQueuedIndexScan) {
  TempDir dir;
  Ide ide;
  auto& queue = *ide.ide->shakeExtras->hiedbWriter.indexQueue;
  auto key = Types::toKey(GetFileExists{}, lsp::toNormalizedFilePath("/w/A.hs"));
  for (int i = 0; i < 3; ++i)
    FileStore::setSomethingModified(Shake::VFSUnmodified{}, *ide.ide, {key}, "burst");
  // Three events leave a single scan in the queue, because one that is still waiting covers them
  // all.
  EXPECT_EQ(queue.size(), 1u);
  // The restarts are counted per request, even where several were merged into one.
  EXPECT_EQ(ide.asked("burst", 3), 3u);
  // Once the scan has run, the next event asks for a new one.
  auto db = hiedb::HieDb::open((dir.path() / "index.hiedb").string());
  ASSERT_TRUE(db.ok()) << db.error().text();
  // Takes the waiting job out and runs it by hand against a scratch database, which leaves the
  // queue empty for the last check.
  auto job = queue.pop({});
  ASSERT_TRUE(job);
  vesk::plugin::Recorder<Session::Log> none;
  Session::BackoffGenerator gen(1);
  Session::HieDbAccess access(db.value(), none, gen, {});
  EXPECT_TRUE((*job)(access).ok());
  FileStore::setSomethingModified(Shake::VFSUnmodified{}, *ide.ide, {}, "later");
  EXPECT_EQ(queue.size(), 1u);
}

TEST(FileStoreEvents, SavesQueueTheParentCheckOnlyWhenTheSettingSaysSo) {
  auto file = lsp::toNormalizedFilePath("/w/A.hs");
  // saved is passed to the call and checked is the expected outcome. CheckOnSave needs a save,
  // AlwaysCheck does not, and NeverCheck ignores one.
  struct Case {
    vesk::plugin::CheckParents checks;
    bool saved;
    bool checked;
  };
  using CP = vesk::plugin::CheckParents;
  for (auto c : std::vector<Case>{{CP::CheckOnSave, true, true},
                                  {CP::CheckOnSave, false, false},
                                  {CP::NeverCheck, true, false},
                                  {CP::AlwaysCheck, false, true}}) {
    // A module graph that knows no file: the parent check logs just that.
    vesk::graph::Rules graph =
        Shake::defineNoFile<GetModuleGraph>(Shake::Recorder(), [](Action&, const GetModuleGraph&) {
          return std::make_shared<const Import::DependencyInformation>();
        });
    Ide ide({}, c.checks, graph);
    std::mutex m;
    std::condition_variable cv;
    std::vector<FileStore::Log> logs;
    // Called from the thread that logs, so it stores the record under the lock and wakes the wait
    // below.
    FileStore::Recorder recorder([&](const auto& r) {
      std::lock_guard l(m);
      logs.push_back(r.payload);
      cv.notify_all();
    });
    FileStore::setFileModified(recorder, Shake::VFSUnmodified{}, *ide.ide, c.saved, file);
    // Waits until the restart has been made, so the action run next belongs to the session after
    // it.
    EXPECT_EQ(ide.asked("/w/A.hs (modified)", 1), 1u);
    // Queued or not, the action queue is empty once a later action has run.
    ide.act([](Action&) { return 0; });
    std::unique_lock l(m);
    // An expected record gets up to ten seconds to arrive. If none is expected the wait is zero,
    // since the action above has already let the queue drain.
    cv.wait_for(l, std::chrono::seconds(c.checked ? 10 : 0), [&] { return !logs.empty(); });
    ASSERT_EQ(logs.size(), c.checked ? 1u : 0u);
    if (c.checked) {
      EXPECT_EQ(FileStore::showLog(logs[0]),
                "LogCouldNotIdentifyReverseDeps (NormalizedFilePath \"/w/A.hs\")");
    }
  }
}

TEST(ClientSettings, PluginPropertiesFollowTheClientsSettings) {
  using namespace vesk::plugin;
  // The calls nest, each adding one property to the set it is given: fast with default false, then
  // style with default plain.
  Properties props = defineStringProperty(
      defineBooleanProperty({}, "fast", "skips the slow part", false), "style", "how", "plain");
  auto d = defaultPluginDescriptor<Shake::IdeEnv>(PluginId{"props"});
  d.pluginConfigDescriptor.configCustomConfig = props;
  // The client settings rule is passed in as an extra rule, because reading a property in a build
  // goes through the settings.
  Ide ide({}, CheckParents::NeverCheck, getClientSettingsRule(Recorder<Core::Log>()),
          Shake::IdePlugins({d}));
  auto read = [&](const std::string& key) {
    return ide.act([&](Action& a) { return usePropertyAction(a, key, PluginId{"props"}, props); });
  };
  EXPECT_EQ(read("fast"), nlohmann::json(false)); // no settings: the defaults
  EXPECT_EQ(read("style"), nlohmann::json("plain"));
  // A key outside the declared properties has no default to fall back on, so the result is empty.
  EXPECT_FALSE(read("undeclared"));

  // New settings, read in the next build: the given value, the default for
  // what they give the wrong type.
  nlohmann::json settings = {
      {"haskell", {{"plugin", {{"props", {{"config", {{"fast", true}, {"style", 3}}}}}}}}}};
  // The function receives the old settings and returns the new ones; here it ignores the old and
  // replaces them whole.
  ASSERT_TRUE(
      IdeConfiguration::modifyClientSettings(*ide.ide, [&](auto) { return settings; }).ok());
  ide.restart();
  EXPECT_EQ(read("fast"), nlohmann::json(true));
  // style was given the number 3 where a string is declared, so its default stands while fast is
  // still taken.
  EXPECT_EQ(read("style"), nlohmann::json("plain"));

  // Calls runAction directly because act treats a failed action as a test failure, and here the
  // failure is the expected result.
  auto unknown = Service::runAction<bool>("test", *ide.ide, [&](Action& a) {
    return usePropertyAction(a, "fast", PluginId{"nobody"}, props).has_value();
  });
  EXPECT_FALSE(unknown.ok()) << "a plugin without a descriptor";
}
} // namespace
