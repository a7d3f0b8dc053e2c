#pragma once
// The time display's pop-up button and its cell. The button draws its bezel, lays a gradient
// from dark grey at the top to white at the bottom over its bounds and draws the chosen
// entry's title on top; the cell draws the pop-up's bezel and then a light-grey gradient
// (white 0.75 to 0.9, top to bottom) over the bezel's frame, under the title.

#include <QComboBox>
#include <QRectF>

#include <memory>

class QPainter;

namespace mediorb {

class HDPTimingPopUpButtonCell {
public:
    virtual ~HDPTimingPopUpButtonCell() = default;
    // The base bezel of the control's pop-up, then the gradient over frame.
    virtual void drawBezelWithFrame(QPainter& painter, const QRectF& frame, const QComboBox& controlView) const;
    // Bezel, then the title (the chosen entry's text).
    void drawWithFrame(QPainter& painter, const QRectF& frame, const QComboBox& controlView) const;
};

class HDPTimingPopUpButton : public QComboBox {
public:
    explicit HDPTimingPopUpButton(QWidget* parent = nullptr);
    ~HDPTimingPopUpButton() override;

    // The cell that draws the button (none: the style's pop-up button).
    HDPTimingPopUpButtonCell* cell() const { return cell_.get(); }
    void setCell(std::unique_ptr<HDPTimingPopUpButtonCell> cell) { cell_ = std::move(cell); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<HDPTimingPopUpButtonCell> cell_;
};

}  // namespace mediorb
