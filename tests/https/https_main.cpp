/*
 * Runs the HTTPS tests: the libraries are bound and OpenSSL is initialised before GoogleTest
 * starts, and a listener gives each test a fresh temporary directory and drops it at the test's
 * end. testStateDirectory() hands out that directory's path.
 */
#include "files.h"
#include "https_fixture.h"
#include "platform/openssl.h"
#include "platform/startup.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

std::unique_ptr<telmorax::testing::TemporaryDirectory>& ownStateDirectory() {
    static std::unique_ptr<telmorax::testing::TemporaryDirectory> directory;
    return directory;
}

// Gives every test a local application data directory of its own (testStateDirectory).
class OwnStateDirectory final : public testing::EmptyTestEventListener {
public:
    // GoogleTest calls this before it constructs the test's fixture object, so member initialisers
    // there can already use testStateDirectory().
    void OnTestStart(const testing::TestInfo&) override {
        ownStateDirectory() = std::make_unique<telmorax::testing::TemporaryDirectory>();
        path_ = ownStateDirectory()->corePath();
    }
    void OnTestEnd(const testing::TestInfo&) override { ownStateDirectory().reset(); }

    static const std::string& path() { return path_; }

private:
    static inline std::string path_;
};

} // namespace

namespace telmorax::testing {

const std::string& testStateDirectory() {
    return OwnStateDirectory::path();
}

} // namespace telmorax::testing

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    testing::InitGoogleTest(&argc, argv);
    // The listener list takes ownership of the object and deletes it.
    testing::UnitTest::GetInstance()->listeners().Append(new OwnStateDirectory);
    return RUN_ALL_TESTS();
}
