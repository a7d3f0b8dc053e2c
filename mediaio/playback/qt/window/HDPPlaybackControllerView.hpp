#pragma once
// The background of the player window's transport bar: black under a grey-to-black gradient.

#include <QWidget>

namespace mediorb {

class HDPPlaybackControllerView : public QWidget {
public:
    explicit HDPPlaybackControllerView(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace mediorb
