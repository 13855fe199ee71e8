#pragma once

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <exception>
#include <string>

#include "models/common/CheckpointLoader.h"

namespace bandsplit_test
{
// The message of what `f` throws, or "" when it throws nothing.
template <typename F>
std::string errorOf(F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "";
}

// Expects `model` to hold exactly the tensors of the checkpoint `file`, no
// parameter or buffer more.
inline void expectHoldsCheckpoint(torch::nn::Module& model, const std::string& file)
{
    const auto saved = pexora::readCheckpoint(file);
    EXPECT_EQ(saved.size(), model.named_parameters().size() + model.named_buffers().size());
    for (const auto& [name, tensor] : saved)
    {
        auto* p = model.named_parameters().find(name);
        auto* b = model.named_buffers().find(name);
        ASSERT_TRUE(p || b) << name;
        EXPECT_TRUE(torch::equal(p ? *p : *b, tensor)) << name;
    }
}
}
