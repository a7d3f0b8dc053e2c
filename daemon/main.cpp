// Framewell, the media daemon: a windowless process that parent applications start with
// arguments. Everything it does is its application delegate's.

#include "dng/NegvaultServices.hpp"
#include "framewell/AppDelegate.hpp"
#include "playback/AVPImageVolumeServicesProvider.hpp"
#include "services/RawbenchServices.hpp"
#include "services/SidebenchServices.hpp"

int main(int argc, char** argv) {
    // Detection, conversion and posters reach the vendor raw formats (ARRI, Codex, RED,
    // Blackmagic, Canon, CinemaDNG, CineForm, Avid) and image volumes only through their
    // readers' services.
    rawbench::registerRawbenchServices();
    negvault::registerNegvaultServices();
    sidebench::registerSidebenchServices();
    mediorb::registerPlaybackServices();
    framewell::AppDelegate::runProgram(argc, argv);
}
