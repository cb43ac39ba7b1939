/*
 * Checks how monitorings combine by building each from callbacks that append labelled lines to a
 * shared log, then comparing that log with the expected order. The callbacks hold the log by
 * reference, so it has to outlive the monitorings built on it. A further test lets one start
 * throw, to see that the exception reaches the caller and that nothing after it starts.
 */
#include "Ruvudizaraz/ODU/Types/Monitoring.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Ruvudizaraz::ODU::Types;

namespace {

Monitoring recording(std::string name, std::vector<std::string>& log) {
  return {[name, &log](const std::string& g, Monitoring::Reading) {
            log.push_back(name + " gauge " + g);
          },
          [name, &log](const std::string& c, Monitoring::Reading) {
            log.push_back(name + " counter " + c);
          },
          [name, &log] {
            log.push_back(name + " start");
            return Monitoring::Stop([name, &log] { log.push_back(name + " stop"); });
          }};
}

std::vector<std::string> exercise(const Monitoring& m, std::vector<std::string>& log) {
  bool readingRan = false;
  // The reading sets a flag, so the check after the start and stop shows that neither registering
  // nor starting took a reading.
  m.registerGauge("g", [&] {
    readingRan = true;
    return int64_t{1};
  });
  m.registerCounter("c", [] { return int64_t{2}; });
  // The first call starts the monitoring; the second runs the stop it returned, so the log ends
  // with the stop lines.
  m.start()();
  EXPECT_FALSE(readingRan);
  return log;
}

TEST(Monitoring, CombinationRunsLeftToRightInEveryGrouping) {
  std::vector<std::string> l1, l2, l3;
  auto abc1 = combine(combine(recording("a", l1), recording("b", l1)), recording("c", l1));
  auto abc2 = combine(recording("a", l2), combine(recording("b", l2), recording("c", l2)));
  auto abc3 =
      mconcat({recording("a", l3), emptyMonitoring(), recording("b", l3), recording("c", l3)});
  auto expected = std::vector<std::string>{"a gauge g",   "b gauge g",   "c gauge g", "a counter c",
                                           "b counter c", "c counter c", "a start",   "b start",
                                           "c start",     "a stop",      "b stop",    "c stop"};
  EXPECT_EQ(exercise(abc1, l1), expected);
  EXPECT_EQ(exercise(abc2, l2), expected);
  EXPECT_EQ(exercise(abc3, l3), expected);
}

TEST(Monitoring, FailureStopsTheRestOfTheCombination) {
  std::vector<std::string> log;
  Monitoring failing = emptyMonitoring();
  failing.start = []() -> Monitoring::Stop { throw std::runtime_error("sink down"); };
  auto m = combine(recording("a", log), combine(failing, recording("b", log)));
  EXPECT_THROW(m.start(), std::runtime_error);
  // No "a stop" appears: a part already started is not stopped when a later one throws.
  EXPECT_EQ(log, std::vector<std::string>{"a start"});
  auto stop = emptyMonitoring().start();
  // Calling the empty stop twice has to be harmless.
  stop();
  stop();
}

} // namespace
