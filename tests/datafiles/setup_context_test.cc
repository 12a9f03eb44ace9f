/*
 * Checks what InitSetupContext puts into a context from the host: blank record buffers, the
 * current year and the display kind. The host's date or monitor is set first, because the call
 * reads them.
 */
#include "datafiles/setup_context.h"

#include <algorithm>
#include <memory>

#include "gtest/gtest.h"
#include "testing/fake_host.h"

namespace datafiles {
namespace {

using testing_support::FakeHost;

TEST(InitSetupContextTest, FillsBuffersReadsTheYearAndMeasuresAgain) {
  FakeHost host;
  host.set_today({1999, 12, 31});
  auto context = std::make_unique<SetupContext>();
  // Filled with a byte other than a space, so the blanks found afterwards can only come from
  // InitSetupContext.
  for (auto& buffer : context->RecordBuffers) buffer.fill(0xEE);
  InitSetupContext(*context, host, host.FileEnv());
  for (const auto& buffer : context->RecordBuffers) {
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                            [](std::uint8_t b) { return b == ' '; }));
  }
  EXPECT_EQ(context->RecordBuffers.size(), 7u);
  EXPECT_EQ(context->RecordBuffers[0].size(), 1024u);
  EXPECT_EQ(context->ExpressionWorkArea.size(), 50u * 277u);
  EXPECT_EQ(context->TodayYear, 1999);
  EXPECT_EQ(host.screen_setup_calls(), 1);
  for (const auto& handle : context->TableHandles) EXPECT_EQ(handle, nullptr);
}

TEST(InitSetupContextTest, MonochromeDisplayFollowsTheMonitorKind) {
  for (const auto& [kind, monochrome] :
       {std::pair{'M', true}, std::pair{'C', false}}) {
    FakeHost host;
    host.set_monitor_kind(kind);
    auto context = std::make_unique<SetupContext>();
    // Starts from the opposite value, so the check fails if InitSetupContext leaves the field
    // alone, for 'M' and 'C' alike.
    context->MonochromeDisplay = !monochrome;
    InitSetupContext(*context, host, host.FileEnv());
    EXPECT_EQ(context->MonochromeDisplay, monochrome) << kind;
  }
}

}  // namespace
}  // namespace datafiles
