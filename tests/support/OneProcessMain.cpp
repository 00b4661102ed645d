// main() of the test programs that CTest runs as one test: the exit status tells CTest that the
// program skipped (77) only when no case passed and none failed (every case skipped, or none
// ran), so that a program whose every case fails is reported as failing, not as skipped.
#include <gtest/gtest.h>

namespace {
constexpr int kAllSkipped = 77;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (result == 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0) {
    return kAllSkipped;
  }
  return result;
}
