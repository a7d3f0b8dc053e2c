#pragma once
// The small images of the player window (knobs, speaker levels), drawn in code so that the
// library carries no image files. Looked up by the names the window's cells ask for; an
// unknown name gives a null image, which the cells treat as an image that did not load.

#include <QImage>
#include <QString>

namespace mediorb {

class HDPPlayerWindowArtwork {
public:
    static QImage imageNamed(const QString& name);
};

}  // namespace mediorb
