/*
 * Checks row normalisation of sparse affinity matrices and the fusion of two of them, using small
 * dense matrices whose results can be worked out by hand. Inputs are converted to sparse form,
 * changed in place and converted back for comparison. Entry counts are checked too, because a
 * stored zero would not show in the dense form.
 */
#include "meshreg/modules/point_match/affinity_operations.h"

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "message_capture.h"

namespace meshreg {
namespace {

// sparseView leaves out the zeros, so nonZeros() starts from the count of nonzero values written
// in the test.
AffinityMatrix sparse(const Eigen::MatrixXf& dense) {
  return dense.sparseView();
}

TEST(NormaliseAffinityRows, EveryRowWithEntriesSumsToOneEmptyRowsStayEmpty) {
  Eigen::MatrixXf dense(4, 3);
  dense << 1, 0, 3,  //
      0, 0, 0,       //
      0, 0.5f, 0,    //
      2, 2, 4;
  AffinityMatrix a = sparse(dense);
  normalise_affinity_rows(a);
  Eigen::MatrixXf expected(4, 3);
  expected << 0.25f, 0, 0.75f,  //
      0, 0, 0,                  //
      0, 1, 0,                  //
      0.25f, 0.25f, 0.5f;
  // The row sums are 4, 0, 0.5 and 8, so every quotient is exact in binary and strict equality
  // holds.
  EXPECT_EQ(Eigen::MatrixXf(a.toDense()), expected);
  EXPECT_EQ(a.nonZeros(), 6);
}

TEST(FuseAffinities, AddsTheTransposeAndNormalisesTheRows) {
  Eigen::MatrixXf first(2, 3), second(3, 2);
  first << 1, 0, 1,  //
      0, 2, 0;
  second << 1, 0,  //
      0, 0,        //
      0, 6;        // floating 1 chosen by target 2, which it did not choose itself
  AffinityMatrix a = sparse(first);
  // The transpose of `second` is (1 0 0; 0 0 6), which makes the sum (2 0 1; 0 2 6) with row sums
  // 3 and 8.
  fuse_affinities(a, sparse(second));
  Eigen::MatrixXf expected(2, 3);
  expected << 2.0f / 3, 0, 1.0f / 3,  // an entry found both ways carries both values
      0, 0.25f, 0.75f;
  EXPECT_TRUE(Eigen::MatrixXf(a.toDense()).isApprox(expected, 1e-6f));
  EXPECT_EQ(a.nonZeros(), 4);
}

TEST(FuseAffinities, ReportsMismatchedSizesAndLeavesTheFirstMatrixUnchanged) {
  struct Case {
    Eigen::Index first_rows, first_cols, second_rows, second_cols;
    const char* sizes;
  };
  // The second case mismatches only first rows against second columns (4 and 5), the third only
  // first columns against second rows (7 and 6), so neither check can stand in for the other.
  const Case cases[] = {
      {2, 3, 2, 3,
       " Affinity 1 : num rows - 2 | num cols - 3\n Affinity 2 : num rows - 2 | num cols - 3\n"},
      {4, 3, 3, 5,
       " Affinity 1 : num rows - 4 | num cols - 3\n Affinity 2 : num rows - 3 | num cols - 5\n"},
      {0, 7, 6, 0,
       " Affinity 1 : num rows - 0 | num cols - 7\n Affinity 2 : num rows - 6 | num cols - 0\n"},
  };
  for (const Case& c : cases) {
    // Rows of three 2s would become thirds if normalised, so the final comparison also notices a
    // change made before the sizes are rejected.
    const Eigen::MatrixXf dense = Eigen::MatrixXf::Constant(c.first_rows, c.first_cols, 2.0f);
    AffinityMatrix first = sparse(dense);
    const AffinityMatrix second = sparse(Eigen::MatrixXf::Ones(c.second_rows, c.second_cols));
    testing::MessageCapture messages;
    EXPECT_FALSE(fuse_affinities(first, second, &messages));
    EXPECT_EQ(messages.text(),
              std::string("The sizes of the inputted matrices in fuse_affinities are wrong. Their "
                          "sizes should be the transpose of each other!\n") +
                  c.sizes);
    EXPECT_EQ(Eigen::MatrixXf(first.toDense()), dense);
  }
}

}  // namespace
}  // namespace meshreg
