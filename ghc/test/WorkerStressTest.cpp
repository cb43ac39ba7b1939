// The package state a worker keeps between compiles, under load: modules
// that use many installed packages, compiled one after another on one
// worker in several orders with failures among them, give exactly what
// plain `ghc -c` runs give. A worker's history decides which package
// declarations are already loaded (and which lazily typechecked ones are
// already forced) when a module is compiled, so only many orders reach the
// states where a kept declaration and its interface table disagree.
//
// TESSEL_WORKER_STRESS=MODULES[,ORDERS] runs a longer form by hand.
#include "WorkerTestSupport.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace ghc::test {
namespace {

namespace fs = std::filesystem;

// What a module may do with the installed packages: its imports, the
// extensions it needs, and declarations in which `@` stands for a name
// unique to the module.
struct Use {
  std::vector<std::string> imports;
  std::string declarations;
  std::vector<std::string> extensions = {};
};

const std::vector<Use>& uses() {
  static const std::vector<Use> table = {
      {{"qualified Data.Map.Strict as M"},
       "m@ :: Int\nm@ = M.foldrWithKey (\\k v a -> k + length v + a) 0 (M.fromList [(1, "
       "\"a\")])\n"},
      {{"qualified Data.Set as S"}, "s@ :: S.Set Int\ns@ = S.map (+ 1) (S.fromList [1, 2])\n"},
      {{"qualified Data.IntMap as IM"},
       "im@ :: Maybe Char\nim@ = IM.lookup 1 (IM.singleton 1 'x')\n"},
      {{"qualified Data.Sequence as Seq"},
       "sq@ :: Int\nsq@ = length (Seq.fromList \"abc\" Seq.|> 'd')\n"},
      {{"Control.Monad.ST", "Data.STRef"},
       "st@ :: Int\nst@ = runST (newSTRef 1 >>= \\r -> modifySTRef' r (+ 1) >> readSTRef r)\n"},
      {{"Data.Array.ST", "Data.Array.Unboxed"},
       "arr@ :: [Int]\narr@ = elems (runSTUArray (newArray (0, 3) 7))\n"},
      {{"GHC.STRef (newSTRef, STRef)", "GHC.ST (ST (..))", "GHC.Exts (State#)", "Data.Coerce"},
       "co@ :: Int -> State# s -> (# State# s, STRef s Int #)\nco@ x = coerce (newSTRef x)\n",
       {"MagicHash", "UnboxedTuples"}},
      {{"GHC.STRef (newSTRef)"}, "nr@ :: Int -> ()\nnr@ x = newSTRef x `seq` ()\n"},
      // Imported, never used: its declarations stay unforced in the kept
      // state until a later compile forces them.
      {{"GHC.STRef (newSTRef)", "GHC.IORef (newIORef)"}, ""},
      {{"qualified Data.Text as T"}, "t@ :: Int\nt@ = T.length (T.toUpper (T.pack \"abc\"))\n"},
      {{"qualified Data.ByteString.Char8 as BC"},
       "bs@ :: Int\nbs@ = BC.length (BC.pack \"abc\")\n"},
      {{"qualified Data.ByteString.Builder as BB", "qualified Data.ByteString.Lazy as BL"},
       "bb@ :: Int\nbb@ = fromIntegral (BL.length (BB.toLazyByteString (BB.intDec 42)))\n"},
      {{"Control.Monad.State"}, "ms@ :: Int\nms@ = evalState (modify (+ 1) >> get) 0\n"},
      {{"Control.Monad.Reader"}, "mr@ :: Int\nmr@ = runReader (asks (* 2)) 3\n"},
      {{"Control.Monad.Writer"}, "mw@ :: Int\nmw@ = length (execWriter (tell \"ab\"))\n"},
      {{"Control.Monad.Trans.Maybe", "Data.Functor.Identity"},
       "mt@ :: Int\nmt@ = maybe 0 id (runIdentity (runMaybeT (pure 1)))\n"},
      {{"Control.Concurrent.STM"}, "stm@ :: IO Int\nstm@ = atomically (newTVar 1 >>= readTVar)\n"},
      {{"Data.IORef"},
       "ior@ :: IO Int\nior@ = newIORef 1 >>= \\r -> atomicModifyIORef' r (\\x -> (x, x))\n"},
      {{"Control.DeepSeq"}, "ds@ :: Int\nds@ = sum (force [1, 2])\n"},
      {{"GHC.Generics (Generic)", "Control.DeepSeq (NFData)"},
       "data G@ = G@ Int String deriving (Show, Eq, Ord, Generic)\ninstance NFData G@\n",
       {"DeriveGeneric"}},
      {{"Data.Data (Data)"},
       "data Dd@ a = Dd@ a [a] deriving (Show, Data)\n",
       {"DeriveDataTypeable"}},
      {{"Data.Coerce", "Data.Monoid"}, "cs@ :: Int\ncs@ = getSum (coerce (3 :: Int) :: Sum Int)\n"},
      {{"Text.Parsec (parse, many1, digit)", "Text.Parsec.String (Parser)"},
       "p@ :: Int\np@ = either (const 0) length (parse (many1 digit :: Parser String) \"\" "
       "\"123\")\n"},
      {{"Data.Time.Clock"},
       "tm@ :: IO Bool\ntm@ = (\\t -> utctDayTime t >= 0) <$> getCurrentTime\n"},
      {{"System.FilePath", "System.Directory (doesFileExist)"},
       "fp@ :: IO Bool\nfp@ = doesFileExist (\"a\" </> \"b.hs\" -<.> \"lhs\")\n"},
      {{"Data.Binary (encode)", "qualified Data.ByteString.Lazy as BL"},
       "bi@ :: Int\nbi@ = fromIntegral (BL.length (encode (1 :: Int)))\n"},
      {{"Data.List.NonEmpty (NonEmpty (..))", "qualified Data.List.NonEmpty as NE"},
       "ne@ :: Int\nne@ = NE.head (1 :| [2])\n"},
      {{"Data.Tree", "Data.Graph"},
       "gr@ :: Int\ngr@ = length (flatten (Node 'a' [])) + length (vertices (buildG (0, 1) [(0, "
       "1)]))\n"},
      {{"Control.Exception"},
       "ex@ :: IO (Either ArithException Int)\nex@ = try (evaluate (1 `div` 0))\n"},
      {{"Text.Printf (printf)"}, "pf@ :: String\npf@ = printf \"%d\" (1 :: Int)\n"},
      {{"GHC.TypeLits", "Data.Proxy"},
       "tl@ :: Integer\ntl@ = natVal (Proxy :: Proxy 3)\n",
       {"DataKinds"}},
      {{"Foreign.Storable (sizeOf)", "Data.Word (Word32)"},
       "fs@ :: Int\nfs@ = sizeOf (0 :: Word32)\n"},
      {{"Control.Monad.Except"},
       "me@ :: Either String Int\nme@ = runExcept (throwError \"x\" `catchError` \\_ -> pure 1)\n"},
      {{"Numeric (showHex)", "Data.Char (toUpper)"},
       "nu@ :: String\nnu@ = map toUpper (showHex (255 :: Int) \"\")\n"},
      {{"Data.Kind (Type)"},
       "type family F@ (a :: Type) :: Type where\n  F@ Int = Bool\n",
       {"TypeFamilies", "KindSignatures"}},
      {{"qualified Data.Map as DM"},
       "class C@ a where\n  c@ :: a -> Int\ninstance C@ (DM.Map k v) where\n  c@ = DM.size\n"},
      {{"Data.Functor.Compose", "Data.Functor.Const"},
       "fc@ :: Int\nfc@ = length (getCompose (Compose [Just 'a'])) + getConst (Const 1 :: Const "
       "Int ())\n"},
      {{"Data.Bits"}, "bt@ :: Int\nbt@ = popCount (shiftL 1 3 .|. (7 :: Int))\n"},
      {{"System.Exit", "System.IO"},
       "io@ :: IO ()\nio@ = hPutStrLn stderr \"x\" >> exitWith (ExitFailure 2)\n"},
  };
  return table;
}

// What makes a module fail, each at its own phase.
const std::vector<Use>& failures() {
  static const std::vector<Use> table = {
      {{"qualified Data.Text as T"}, "bad@ :: Int\nbad@ = T.length 'x'\n"},
      {{"qualified Data.Map as FM"}, "bad@ :: Int\nbad@ = FM.nosuch\n"},
      {{"Data.Map.Nonexistent"}, ""},
      {{"Control.Monad.ST"}, "bad@ :: ST Int\nbad@ = undefined\n"},
      {{}, "bad@ = (\n"},
      {{"Control.Monad.State"}, "bad@ :: State Int ()\nbad@ = put 'c'\n"},
  };
  return table;
}

std::string replaceAll(std::string text, char from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;)
    text.replace(at, 1, to);
  return text;
}

// Module Stress.M<i>: a few uses chosen by i, a type of its own, up to two
// earlier healthy modules imported, and every fifth module failing.
struct Generated {
  fs::path file;
  std::string name;
  bool fails = false;
};

std::vector<Generated> generate(const fs::path& root, std::size_t count) {
  std::vector<Generated> modules;
  std::vector<std::size_t> healthy;
  for (std::size_t i = 0; i < count; ++i) {
    std::mt19937 pick(static_cast<unsigned>(i) * 7919u + 1u);
    const std::string name = "M" + std::to_string(i);
    std::vector<const Use*> chosen;
    for (int k = 0; k < 6; ++k)
      chosen.push_back(&uses()[pick() % uses().size()]);
    const bool fails = i % 5 == 3;
    if (fails) chosen.push_back(&failures()[(i / 5) % failures().size()]);
    std::set<std::string> imports, extensions;
    std::string body;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      for (const auto& im : chosen[k]->imports)
        imports.insert(im);
      for (const auto& ex : chosen[k]->extensions)
        extensions.insert(ex);
      body += replaceAll(chosen[k]->declarations, '@', "_" + std::to_string(k)) + "\n";
    }
    body += "data T = T Int deriving (Show, Eq)\n\nt :: T\nt = T " + std::to_string(i) + "\n";
    std::string homes;
    for (int k = 0; k < 2 && !healthy.empty(); ++k) {
      const std::size_t j = healthy[pick() % healthy.size()];
      homes += "import qualified Stress.M" + std::to_string(j) + " as H" + std::to_string(k) + "\n";
      body += "\nh" + std::to_string(k) + " :: String\nh" + std::to_string(k) + " = show H" +
              std::to_string(k) + ".t\n";
    }
    std::string text;
    for (const auto& ex : extensions)
      text += "{-# LANGUAGE " + ex + " #-}\n";
    text += "module Stress." + name + " where\n\n";
    for (const auto& im : imports)
      text += "import " + im + "\n";
    text += homes + "\n" + body;
    const fs::path file = root / "Stress" / (name + ".hs");
    writeFile(file, text);
    modules.push_back({file, name, fails});
    if (!fails) healthy.push_back(i);
  }
  return modules;
}

std::pair<std::size_t, std::size_t> stressSize() {
  std::size_t modules = 24, orders = 3;
  if (const char* env = std::getenv("TESSEL_WORKER_STRESS")) {
    std::string s = env;
    modules = std::stoul(s);
    if (auto comma = s.find(','); comma != std::string::npos)
      orders = std::stoul(s.substr(comma + 1));
  }
  return {modules, orders};
}

// The orders a worker sees the modules in: as written, reversed, then
// shuffled.
std::vector<std::vector<std::size_t>> orders(std::size_t modules, std::size_t count) {
  std::vector<std::vector<std::size_t>> out;
  std::vector<std::size_t> order(modules);
  for (std::size_t i = 0; i < modules; ++i)
    order[i] = i;
  for (std::size_t k = 0; k < count; ++k) {
    auto o = order;
    if (k == 1) std::reverse(o.begin(), o.end());
    if (k >= 2) std::shuffle(o.begin(), o.end(), std::mt19937(static_cast<unsigned>(k)));
    out.push_back(std::move(o));
  }
  return out;
}

TEST(WorkerStress, KeptPackageStateGivesPlainResultsInEveryOrder) {
  ScratchDir dir;
  const auto [count, orderCount] = stressSize();
  const fs::path src = dir / "src", hidir = dir / "hi";
  auto modules = generate(src, count);
  fs::create_directories(hidir / "Stress");
  auto spec = [&](std::size_t i, const fs::path& out) {
    auto s = compileSpec(modules[i].file, hidir, out, modules[i].name);
    s.workingDirectory = src;
    return s;
  };

  // The plain runs, in the order of the imports, each publishing its
  // interface for the modules after it.
  std::vector<Observed> plain(count);
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path out = dir / "plain" / std::to_string(i);
    fs::create_directories(out);
    auto s = spec(i, out);
    const fs::path hi = out / (modules[i].name + ".hi");
    plain[i] = observe(s, runProcess(s, {}), hi);
    std::error_code ec;
    fs::copy_file(hi, hidir / "Stress" / (modules[i].name + ".hi"), ec);
  }
  std::size_t failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The generated modules are sound where they are meant to be.
    EXPECT_EQ(plain[i].abiHash.empty(), modules[i].fails) << modules[i].file << "\n" << plain[i];
    failed += modules[i].fails;
  }
  ASSERT_GT(failed, 0u);

  // Each order on a worker of its own, one compile after another.
  const auto all = orders(count, orderCount);
  std::mutex mutex;
  std::vector<std::string> mismatches;
  std::string log;
  {
    std::vector<std::jthread> threads;
    for (std::size_t k = 0; k < all.size(); ++k)
      threads.emplace_back([&, k] {
        auto options = poolOptions();
        options.maxWorkers = 1;
        options.log = [&](const std::string& text) {
          std::lock_guard lock(mutex);
          log += text + "\n";
        };
        WorkerPool pool(options);
        for (std::size_t i : all[k]) {
          const fs::path out = dir / ("order" + std::to_string(k)) / std::to_string(i);
          fs::create_directories(out);
          auto s = spec(i, out);
          Observed got = observe(s, viaPool(pool, s), out / (modules[i].name + ".hi"));
          if (got != plain[i]) {
            std::ostringstream text;
            text << "order " << k << ", " << modules[i].file << ":\nplain:\n"
                 << plain[i] << "worker:\n"
                 << got;
            std::lock_guard lock(mutex);
            mismatches.push_back(text.str());
          }
        }
        auto stats = pool.stats();
        std::lock_guard lock(mutex);
        EXPECT_EQ(stats.workersStarted, 1u) << log;
        EXPECT_EQ(stats.workerCompiles, count) << log;
      });
  }
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " mismatches, the first:\n"
                                  << (mismatches.empty() ? "" : mismatches.front());
}

// The shortest history that lost a declaration: one compile loads an
// interface without forcing its declarations, the next forces one (which
// loads GHC.ST), the third unwraps the newtype that forced declaration
// kept. The kept package state must agree with itself after each.
TEST(WorkerStress, DeclarationsForcedInOneCompileStayValidInTheNext) {
  ScratchDir dir;
  writeFile(dir / "A.hs", "module A where\nimport GHC.STRef (newSTRef)\n");
  writeFile(dir / "B.hs", "module B where\nimport GHC.STRef (newSTRef)\nb :: Int -> ()\n"
                          "b x = newSTRef x `seq` ()\n");
  writeFile(dir / "C.hs", "{-# LANGUAGE MagicHash, UnboxedTuples #-}\nmodule C where\n"
                          "import GHC.STRef (newSTRef, STRef)\nimport GHC.ST (ST (..))\n"
                          "import GHC.Exts (State#)\nimport Data.Coerce\n"
                          "c :: Int -> State# s -> (# State# s, STRef s Int #)\n"
                          "c x = coerce (newSTRef x)\n");
  auto options = poolOptions();
  options.maxWorkers = 1;
  WorkerPool pool(options);
  for (std::string m : {"A", "B", "C", "C"}) {
    const fs::path out = dir / ("out-" + m);
    fs::create_directories(out);
    auto s = compileSpec(dir / (m + ".hs"), dir / "hi", out, m);
    auto expected = observe(s, runProcess(s, {}), out / (m + ".hi"));
    EXPECT_FALSE(expected.abiHash.empty()) << m << "\n" << expected;
    EXPECT_EQ(observe(s, viaPool(pool, s), out / (m + ".hi")), expected) << m;
  }
  EXPECT_EQ(pool.stats().workersStarted, 1u);
}

} // namespace
} // namespace ghc::test
