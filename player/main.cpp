// vistrel-player: the player window as a program (see PlayerApplication.hpp for its
// command line).

#include <QApplication>

#include "PlayerApplication.hpp"
#include "dng/NegvaultServices.hpp"
#include "playback/AVPImageVolumeServicesProvider.hpp"
#include "services/RawbenchServices.hpp"
#include "services/SidebenchServices.hpp"

int main(int argc, char** argv) {
    // The camera raw families and image volumes play through their readers' services.
    rawbench::registerRawbenchServices();
    negvault::registerNegvaultServices();
    sidebench::registerSidebenchServices();
    mediorb::registerPlaybackServices();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel Player"));
    vistrel::PlayerApplication player(app);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    if (!player.start(vistrel::PlayerApplication::parseArguments(arguments))) return 2;
    return player.end(QApplication::exec());
}
