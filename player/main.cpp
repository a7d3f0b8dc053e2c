// vistrel-player: the player window as a program (see PlayerApplication.hpp for its
// command line).

#include <QApplication>

#include "PlayerApplication.hpp"
#include "qt/AVPQtAudioOutputUnit.hpp"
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
    int status = 0;
    {
        vistrel::PlayerApplication player(app);
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        if (!player.start(vistrel::PlayerApplication::parseArguments(arguments))) return 2;
        status = player.end(QApplication::exec());
    }
    // The player's windows, players and connection are gone; what is left is Qt's, whose
    // sound-server connection cannot be taken down safely at exit.
    mediorb::endProcessAfterSound(status);
}
