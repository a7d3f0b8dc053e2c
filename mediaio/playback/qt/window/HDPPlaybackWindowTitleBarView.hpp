#pragma once
// The drawn title bar of the player windows: a dark band as high as the window's title bar
// with the file name centred in it (cut at its end when it does not fit).

#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

namespace mediorb {

class HDPPlaybackWindowTitleBarView : public QWidget {
public:
    explicit HDPPlaybackWindowTitleBarView(QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    // The caller asks for redisplay after setting it.
    void setTitle(const QString& title) { title_ = title; }

    // The height of the band: the one set here, else the height of the window's own title bar
    // (0 for a window without one).
    int titleBarHeight() const;
    void setTitleBarHeight(std::optional<int> height) { titleBarHeight_ = height; }

    // The band in the view's coordinates: the top strip, titleBarHeight() high.
    QRectF titleBand() const;

    // Draws the string (a null string counts as "") with the title attributes into rect moved
    // 20 points right and 1 point down.
    static void drawString(QPainter& painter, const QString& string, const QRectF& rect);
    // The text drawn for a string in a rectangle of that width.
    static QString displayedString(const QString& string, double width);
    static const QFont& titleFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::optional<int> titleBarHeight_;
};

}  // namespace mediorb
