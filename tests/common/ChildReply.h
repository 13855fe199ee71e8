#pragma once

#include "common/BoundedChild.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace engine_test
{
// One case of an input table run in a bounded child: the child must have
// returned, with `accepted` when `mentions` is null, otherwise with a
// "refused: " text that names `mentions` and stays under `longest` characters.
inline void expectAcceptedOrRefused(const ChildOutcome& outcome, const char* name, const std::string& accepted,
                                    const char* mentions, std::size_t longest)
{
    if (!outcome.exited)
    {
        ADD_FAILURE() << name << ": " << describe(outcome);
        return;
    }
    if (mentions == nullptr)
    {
        EXPECT_EQ(outcome.text, accepted) << name;
        return;
    }
    EXPECT_EQ(outcome.text.rfind("refused: ", 0), 0u) << name << ": " << outcome.text;
    EXPECT_NE(outcome.text.find(mentions), std::string::npos) << name << ": " << outcome.text;
    EXPECT_LT(outcome.text.size(), longest) << name;
}
}
