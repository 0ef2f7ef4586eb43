/*
 * Checks the log stream that the MDF_* macros build: text streamed into it is delivered, when the
 * stream ends, to two process-wide hooks set by SetLogHook1 and SetLogHook2. Hook 1 gets the
 * source location, severity and text; hook 2 gets the severity, a "file:function" text and the
 * text. The tests expect hook 1 to run before hook 2, and a throwing hook not to stop the other.
 * Because the hooks outlive each test, the fixture uninstalls both afterwards.
 */
#include "mdf/mdflogstream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using mdf::MdfLogSeverity;

// One delivered message as either hook sees it; the parts a hook does not supply stay
// default-constructed.
struct Received {
  MdfLocation location;
  MdfLogSeverity severity = MdfLogSeverity::kTrace;
  std::string function;
  std::string text;
};

class LogStreamTest : public ::testing::Test {
 protected:
  // Installing an empty function clears a hook; without this, a lambda holding references to a
  // finished test's locals would stay installed and be called by the next test's messages.
  void TearDown() override {
    mdf::SetLogHook1({});
    mdf::SetLogHook2({});
  }
};

// A named free function, so that hook 2's "file:function" text and the kError severity from
// MDF_ERROR can be checked against a known name.
void RaiseFromReadData(int value) {
  MDF_ERROR() << "Failed to read. Value: " << value;
}

TEST_F(LogStreamTest, NoHookDropsMessage) {
  // Nothing installed: the message goes nowhere, without failure.
  EXPECT_NO_THROW(RaiseFromReadData(1));
}

TEST_F(LogStreamTest, Hook1GetsLocationSeverityAndText) {
  std::vector<Received> got;
  mdf::SetLogHook1(
      [&](const MdfLocation& loc, MdfLogSeverity sev, const std::string& text) {
        got.push_back({loc, sev, {}, text});
      });
  // The macro sits on the next line and records its own line, hence the +1.
  const int line = __LINE__ + 1;
  MDF_WARNING() << "value " << 42 << ' ' << std::string("end");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "value 42 end");
  EXPECT_EQ(got[0].severity, MdfLogSeverity::kWarning);
  EXPECT_EQ(got[0].location.line, line);
  // Column is not tracked and reads 0; the file is the base name without folder, and the function
  // is TestBody, the method that TEST_F's body becomes.
  EXPECT_EQ(got[0].location.column, 0);
  EXPECT_EQ(got[0].location.file, "mdflogstream_test.cpp");
  EXPECT_EQ(got[0].location.function, "TestBody");
}

TEST_F(LogStreamTest, OnlyHook2GetsFileColonFunction) {
  std::vector<Received> got;
  mdf::SetLogHook2([&](MdfLogSeverity sev, const std::string& function,
                       const std::string& text) {
    got.push_back({{}, sev, function, text});
  });
  RaiseFromReadData(7);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].severity, MdfLogSeverity::kError);
  // Hook 2's function text joins the file's base name and the function name with a colon.
  EXPECT_EQ(got[0].function, "mdflogstream_test.cpp:RaiseFromReadData");
  EXPECT_EQ(got[0].text, "Failed to read. Value: 7");
}

TEST_F(LogStreamTest, EmptyMessageStillDelivered) {
  int calls = 0;
  // Starts as "x" so that the check below proves the hook overwrote it with the empty text.
  std::string text = "x";
  mdf::SetLogHook1(
      [&](const MdfLocation&, MdfLogSeverity, const std::string& t) {
        ++calls;
        text = t;
      });
  { mdf::MdfLogStream stream(MDF_LOCATION(), MdfLogSeverity::kTrace); }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(text, "");
}

TEST_F(LogStreamTest, SecondInstallReplacesFirstAndEmptyClears) {
  int first = 0;
  int second = 0;
  mdf::SetLogHook1(
      [&](const MdfLocation&, MdfLogSeverity, const std::string&) { ++first; });
  // Installing hook 1 again replaces the previous function rather than adding a second one.
  mdf::SetLogHook1([&](const MdfLocation&, MdfLogSeverity, const std::string&) {
    ++second;
  });
  MDF_INFO() << "one";
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  mdf::SetLogHook1({});
  MDF_INFO() << "two";
  EXPECT_EQ(second, 1);
}

TEST_F(LogStreamTest, BothHooksCalledInOrder) {
  std::vector<int> order;
  mdf::SetLogHook1([&](const MdfLocation&, MdfLogSeverity, const std::string&) {
    order.push_back(1);
  });
  mdf::SetLogHook2([&](MdfLogSeverity, const std::string&, const std::string&) {
    order.push_back(2);
  });
  MDF_DEBUG() << "x";
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(LogStreamTest, ThrowingHookDoesNotKeepTheMessageFromTheOther) {
  std::vector<std::string> got;
  const auto record = [&](const std::string& text) { got.push_back(text); };
  // Runs twice so that each hook in turn is the one that throws.
  for (const bool first_throws : {true, false}) {
    got.clear();
    mdf::SetLogHook1(
        [&](const MdfLocation&, MdfLogSeverity, const std::string& text) {
          record("1 " + text);
          if (first_throws) throw std::runtime_error("hook 1 failed");
        });
    mdf::SetLogHook2(
        [&](MdfLogSeverity, const std::string&, const std::string& text) {
          record("2 " + text);
          if (!first_throws) throw std::runtime_error("hook 2 failed");
        });
    // Through the macro, neither exception reaches the caller, and both hooks see the message in
    // order.
    RaiseFromReadData(5);
    EXPECT_EQ(got, (std::vector<std::string>{"1 Failed to read. Value: 5",
                                             "2 Failed to read. Value: 5"}));
    // Called directly, the hook's exception is passed on after both ran.
    got.clear();
    mdf::MdfLogStream stream(MDF_LOCATION(), MdfLogSeverity::kError);
    EXPECT_THROW(stream.LogString({}, MdfLogSeverity::kError, "direct"),
                 std::runtime_error);
    EXPECT_EQ(got, (std::vector<std::string>{"1 direct", "2 direct"}));
    got.clear();
  }
}

TEST_F(LogStreamTest, ThrowingHookDoesNotTerminate) {
  // The only hook installed throws on every message.
  mdf::SetLogHook1([](const MdfLocation&, MdfLogSeverity, const std::string&) {
    throw std::runtime_error("hook failed");
  });
  // Reaching the next line means the destructor swallowed the exception.
  RaiseFromReadData(3);
  SUCCEED();
}

}  // namespace
