#include "HDPTransparentTableView.hpp"

namespace mediorb {

HDPTransparentTableView::HDPTransparentTableView(QWidget* parent) : QTableView(parent) { awakeFromNib(); }

void HDPTransparentTableView::awakeFromNib() {
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAlternatingRowColors(false);
}

}  // namespace mediorb
