#include "publish/publish.h"

int main(int argc, char** argv) {
    return telmorax::publish::runPublish(std::vector<std::string>(argv + 1, argv + argc));
}
