/*
 * Hands out the process's single updater, built on first use.
 */
#include "outside/QuillonUpdater/QuillonUpdater.hpp"

namespace outside::QuillonUpdater {

QuillonUpdater& QuillonUpdater::shared() {
    static QuillonUpdater updater;
    return updater;
}

}  // namespace outside::QuillonUpdater
