#include "platform/openssl.h"
#include "platform/startup.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
