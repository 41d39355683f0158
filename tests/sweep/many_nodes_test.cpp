// The many-nodes run of tests/support/many_nodes.h on one local data
// folder: 16 callbacks and 16 renewals at once beside another node that
// holds the header lock of USER.SL2.
#include "tests/support/many_nodes.h"

namespace {

TEST(ManyNodesTest, SixteenCallbacksAndSixteenRenewalsShareOneUserFile) {
  test::TempDir root;
  manynodes::Run({root.Path()}, {root.Path() + "/data"});
}

}  // namespace
