// Linked into test programs of tiny networks: on a busy machine a pool of
// threads per test process costs far more than it gains.
#include <gtest/gtest.h>
#include <torch/torch.h>

namespace
{
class OneComputeThread : public testing::Environment
{
public:
    void SetUp() override { torch::set_num_threads(1); }
};
const auto* oneComputeThread = testing::AddGlobalTestEnvironment(new OneComputeThread);
}
