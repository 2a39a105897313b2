// A calling program that sees only the installed header and the shared library: it has only to
// build. It names every kind of thing the header offers.
#include "TYXCamera.h"

#include <iostream>

int main() {
    TYXCamera camera;
    camera.put_UseStructuredExceptions(false);
    TYXCamera::CameraState state = TYXCamera::CameraStateIdle;
    std::vector<Pixel> mask{{1, 2}};
    const TYXCamera::Result r = camera.get_CameraState(&state) | camera.put_PixelMask(mask);
    std::cout << TYXException("public header", r) << '\n';
    return r == NotConnected ? 0 : 1;
}
