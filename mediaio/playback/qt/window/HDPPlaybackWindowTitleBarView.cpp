#include "HDPPlaybackWindowTitleBarView.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "HDPSliderCellDrawing.hpp"

namespace mediorb {

namespace {

// Made once per process at the first drawing and kept.
struct TitleAttributes {
    QFont font;
    QColor foreground = Qt::white;
    TitleAttributes() {
        font = QFont(QStringLiteral("Lucida Grande"));
        font.setPointSizeF(14);
    }
};

const TitleAttributes& titleAttributes() {
    static const TitleAttributes attributes;
    return attributes;
}

}  // namespace

HDPPlaybackWindowTitleBarView::HDPPlaybackWindowTitleBarView(QWidget* parent) : QWidget(parent) {}

const QFont& HDPPlaybackWindowTitleBarView::titleFont() { return titleAttributes().font; }

int HDPPlaybackWindowTitleBarView::titleBarHeight() const {
    if (titleBarHeight_) return std::max(0, *titleBarHeight_);
    const QWidget* w = window();
    if (!w || (w->windowFlags() & Qt::FramelessWindowHint)) return 0;
    return std::max(0, w->geometry().top() - w->frameGeometry().top());
}

QRectF HDPPlaybackWindowTitleBarView::titleBand() const {
    return QRectF(0, 0, width(), std::min(titleBarHeight(), height()));
}

QString HDPPlaybackWindowTitleBarView::displayedString(const QString& string, double width) {
    return QFontMetricsF(titleFont()).elidedText(string, Qt::ElideRight, width);
}

void HDPPlaybackWindowTitleBarView::drawString(QPainter& painter, const QString& string, const QRectF& rect) {
    const QRectF target = rect.translated(20, 1);
    painter.save();
    painter.setFont(titleAttributes().font);
    painter.setPen(titleAttributes().foreground);
    painter.drawText(target, Qt::AlignHCenter | Qt::AlignVCenter, displayedString(string, target.width()));
    painter.restore();
}

void HDPPlaybackWindowTitleBarView::paintEvent(QPaintEvent* /*event*/) {
    const QRectF band = titleBand();
    if (band.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 4, 4);
    QPainterPath bandPath;
    bandPath.addRect(band);
    painter.setClipPath(rounded.intersected(bandPath));
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, slidercell::white(0.18));
    gradient.setColorAt(1, Qt::black);
    painter.fillRect(rect(), gradient);
    drawString(painter, title_, band);
}

}  // namespace mediorb
