// Module summaries with the header's own pragmas, parse views and parser
// messages.
#include "GHCTestSupport.hpp"
#include "Ruvudizaraz/ODU/GHC/Compat/Parser.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace Ruvudizaraz::ODU::GHC::Compat {
namespace {

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

TEST(GHCParser, SummariesApplyTheModulesPragmasAfterTheSession) {
  HscEnv env;
  // The compiler must be set before the flags, as parsing them dereferences it.
  env.hsc_ghc = test::installedGhc();
  env.hsc_dflags = ghc::DynFlags::parse({"-XTupleSections", "-Wall"}, *env.hsc_ghc);
  std::string text = "{-# LANGUAGE LambdaCase #-}\n{-# OPTIONS_GHC -Wno-tabs #-}\n"
                     "module Sum.Mary where\nf = \\case _ -> (,1)\n";
  ModSummary s = summariseModule(env, "/p/Sum/Mary.hs", text);
  EXPECT_EQ(s.ms_mod_name, "Sum.Mary");
  EXPECT_EQ(s.ms_hspp_opts.warningFlags, (std::vector<std::string>{"-Wall", "-Wno-tabs"}));
  ParsedModule pm = parseModule(s, text);
  auto exts = getExtensions(*env.hsc_ghc, pm);
  EXPECT_TRUE(has(exts, "LambdaCase"));
  EXPECT_TRUE(has(exts, "TupleSections"));
  EXPECT_FALSE(has(exts, "GADTs"));
  EXPECT_EQ(pm.pm_annotations(), mkApiAnns());

  ghc::Interner in;
  EXPECT_TRUE(getPsMessages(in, pm).psErrors.empty());
  // Reuses the summary of the first text, so the errors below name its path although this text
  // declares module B.
  ParsedModule broken = parseModule(s, "module B where\nf = (\nx = 1\n");
  auto msgs = getPsMessages(in, broken);
  ASSERT_FALSE(msgs.psErrors.empty());
  auto* span = std::get_if<ghc::RealSrcSpan>(&msgs.psErrors[0].errMsgSpan);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->srcSpanFile.view(), "/p/Sum/Mary.hs");
  EXPECT_GE(span->srcSpanStartLine, 2);

  // The returned summary and session must agree on flags, and both carry the module's, not the
  // plain ones of env.
  auto [summary, session] = initPlugins(env, s);
  EXPECT_EQ(summary.ms_hspp_opts, session.hsc_dflags);
  EXPECT_EQ(session.hsc_dflags, s.ms_hspp_opts);
}

} // namespace
} // namespace Ruvudizaraz::ODU::GHC::Compat
