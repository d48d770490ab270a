// A module that loads and does nothing else, built twice with different TELMORAX_TINY_VERSION
// values: two releases of a .pyd whose bytes differ, for the tests of a module that is loaded
// while the update run replaces it.

#ifndef TELMORAX_TINY_VERSION
#error "TELMORAX_TINY_VERSION must be defined"
#endif

extern "C" __declspec(dllexport) const char* telmoraxTinyVersion() {
    return "telmorax tiny module, version " TELMORAX_TINY_VERSION;
}
