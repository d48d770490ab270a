// The reader of registry export files (the native build's registry).

#include "core/errors.h"
#include "fuzz_support.h"
#include "registry_export/registry_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto registry = telmorax::registry_export::parseRegistryExport(
            telmorax::fuzz::asText(data, size), "fuzz.reg");
        (void)registry.hasKey("HKEY_LOCAL_MACHINE\\SOFTWARE");
    } catch (const telmorax::Error&) {
    }
    return 0;
}
