// A stand-in for libssl-3-x64.dll that loads but lacks every function of the library, so that the
// start-up binding of the window program meets a missing function.
extern "C" __declspec(dllexport) int telmoraxStubLibssl() {
    return 0;
}
