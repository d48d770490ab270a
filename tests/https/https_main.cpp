#include "files.h"
#include "platform/filesystem.h"
#include "platform/openssl.h"
#include "platform/startup.h"
#include "scoped_environment.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// Gives every test a local application data directory of its own (LOCALAPPDATA, and natively
// XDG_STATE_HOME), so that the state of accepted signature lists and the log of one test never
// reach another, nor the user's own.
class OwnStateDirectory final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        directory_ = std::make_unique<telmorax::testing::TemporaryDirectory>();
        // As the system gives it: backslashes on Windows, slashes natively.
        const std::string shown = telmorax::platform::displayPath(directory_->corePath());
        local_ =
            std::make_unique<telmorax::testing::ScopedEnvironmentVariable>("LOCALAPPDATA", shown);
        xdg_ =
            std::make_unique<telmorax::testing::ScopedEnvironmentVariable>("XDG_STATE_HOME", shown);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        xdg_.reset();
        local_.reset();
        directory_.reset();
    }

private:
    std::unique_ptr<telmorax::testing::TemporaryDirectory> directory_;
    std::unique_ptr<telmorax::testing::ScopedEnvironmentVariable> local_;
    std::unique_ptr<telmorax::testing::ScopedEnvironmentVariable> xdg_;
};

} // namespace

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new OwnStateDirectory);
    return RUN_ALL_TESTS();
}
