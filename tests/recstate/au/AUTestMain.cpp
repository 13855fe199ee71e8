/*
 * Runs the linked GoogleTest tests after entering the test sandbox.
 */
#include <gtest/gtest.h>

#include "common/TestSandbox.h"

int main(int argc, char** argv)
{
    testing_sandbox::enterSandbox();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
