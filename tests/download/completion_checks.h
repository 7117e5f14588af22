// Checks on the messages a downloader posted, shared by the downloader's tests on every
// platform.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "download/download_codes.h"
#include "support/test_support.h"

namespace tessaly::testing {

// The posted messages of one kind, in order.
inline std::vector<PostedMessage> Of(const RecordingSink& sink, uint32_t msg) {
  std::vector<PostedMessage> out;
  for (const auto& m : sink.Messages())
    if (m.msg == msg)
      out.push_back(m);
  return out;
}

// Exactly one completion, and nothing after it.
inline void ExpectCompletion(const RecordingSink& sink, uint32_t code, intptr_t detail) {
  auto all = sink.Messages();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(sink.CountOf(WM_DOWNLOAD_FINISHED), 1u);
  EXPECT_EQ(all.back().msg, WM_DOWNLOAD_FINISHED);
  EXPECT_EQ(all.back().wParam, code);
  EXPECT_EQ(all.back().lParam, detail);
}

}  // namespace tessaly::testing
