// Compares the decomposition of the test shapes and the quick benchmark sizes
// with the recorded digests in golden/decompose_digests.txt. Run with
// ZEB_GOLDEN_RECORD=1 to rewrite that file deliberately from the current build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "golden/decompose_golden.h"

namespace {

const std::string digest_file = std::string(TEST_SOURCE_DIR) + "/zeb/golden/decompose_digests.txt";

TEST(Golden, DecompositionMatchesRecordedDigests)
{
    const std::vector<golden::mesh_case> cases = golden::test_cases();
    if (std::getenv("ZEB_GOLDEN_RECORD")) {
        std::ofstream out(digest_file);
        out << "# name faces code solids vmf world diag (see decompose_golden.h)\n";
        for (const golden::mesh_case& c : cases)
            out << golden::format(golden::compute(c.name, c.make())) << "\n";
        GTEST_SKIP() << "recorded " << digest_file;
    }
    const std::map<std::string, golden::row> recorded = golden::read_rows(digest_file);
    ASSERT_EQ(recorded.size(), cases.size()) << digest_file;
    for (const golden::mesh_case& c : cases) {
        const auto it = recorded.find(c.name);
        ASSERT_NE(it, recorded.end()) << c.name << " missing from " << digest_file;
        EXPECT_EQ(golden::format(golden::compute(c.name, c.make())), golden::format(it->second));
    }
}

} // namespace
