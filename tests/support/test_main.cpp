/*
 * Binds the libraries first, then runs the GoogleTest tests and returns their result.
 */
#include "platform/startup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
