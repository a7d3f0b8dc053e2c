#pragma once
// A table view that draws no background of its own, so that the dark window behind it shows
// through every row that does not draw its own.

#include <QTableView>

namespace mediorb {

class HDPTransparentTableView : public QTableView {
public:
    explicit HDPTransparentTableView(QWidget* parent = nullptr);

    // The scroll area and its viewport stop drawing their background.
    void awakeFromNib();
    bool isOpaque() const { return false; }
};

// The audio window's table of tracks and channels: the same see-through table.
class HDPAudioTableView : public HDPTransparentTableView {
public:
    explicit HDPAudioTableView(QWidget* parent = nullptr) : HDPTransparentTableView(parent) {}
};

}  // namespace mediorb
