#pragma once

#include <QLabel>

namespace parlowen {

// One line of text cut with an ellipsis to the width it gets; text() keeps
// the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace parlowen
