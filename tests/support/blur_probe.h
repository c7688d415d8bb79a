#pragma once

// How strongly a widget's graphics effect blurs, read from its pixels: a
// white sheet with a 2 px black vertical line is laid over the widget, the
// widget is grabbed through its effect, and the Gaussian whose blur of a
// 2 px line fits the middle row best is found.

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cmath>
#include <memory>
#include <vector>

namespace parlowen::test {

namespace blur_probe_detail {

class LineSheet final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.fillRect(width() / 2 - 1, 0, 2, height(), Qt::black);
    }
};

// Darkness of a 2 px line whose edges lie at centre -/+ 1, blurred by a
// Gaussian of `sigma`, integrated over each pixel's centre sample.
inline std::vector<double> blurredLine(int count, double centre, double sigma)
{
    std::vector<double> model(static_cast<std::size_t>(count));
    for (int x = 0; x < count; ++x) {
        const double left = (x + 0.5 - (centre - 1)) / (sigma * M_SQRT2);
        const double right = (x + 0.5 - (centre + 1)) / (sigma * M_SQRT2);
        model[std::size_t(x)] = 0.5 * (std::erf(left) - std::erf(right));
    }
    return model;
}

} // namespace blur_probe_detail

// The sigma (px) of the Gaussian that best matches how `blurred`'s effect
// spreads a 2 px line: least squares with free strength and background over
// +/- 4 `expectedSigma` around the line (where a Gaussian of that sigma has
// its weight). `blurred` must be shown, at least 8 `expectedSigma` + 4 px
// wide, and carry the effect itself; its own content is covered meanwhile.
// Returns a negative value when the widget cannot be measured.
inline double measuredBlurSigma(QWidget* blurred, double expectedSigma)
{
    const int half = int(std::ceil(4 * expectedSigma));
    if (!blurred || blurred->width() < 2 * half + 4 || blurred->height() < 2)
        return -1;
    const auto sheet = std::make_unique<blur_probe_detail::LineSheet>(blurred);
    sheet->setGeometry(blurred->rect());
    sheet->show();
    sheet->raise();
    const QImage grabbed = blurred->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Composited on white: where the effect thins the sheet out at the
    // widget's edges, the line and its background thin out alike.
    QImage onWhite(grabbed.size(), QImage::Format_RGB32);
    onWhite.setDevicePixelRatio(grabbed.devicePixelRatio());
    onWhite.fill(Qt::white);
    {
        QPainter painter(&onWhite);
        painter.drawImage(QPoint(0, 0), grabbed);
    }
    const double scale = grabbed.devicePixelRatio();
    const int row = int(onWhite.height() / 2);
    const double lineCentre = (blurred->width() / 2) * scale;
    const int first = int(std::floor(lineCentre - half * scale));
    const int count = int(std::ceil(2 * half * scale));
    if (first < 0 || first + count > onWhite.width())
        return -1;
    std::vector<double> darkness(static_cast<std::size_t>(count));
    for (int x = 0; x < count; ++x)
        darkness[std::size_t(x)] = 255 - qGray(onWhite.pixel(first + x, row));

    double best = -1;
    double bestError = 0;
    const double n = count;
    for (double sigma = 0.3; sigma < 4 * expectedSigma; sigma += 0.01) {
        const std::vector<double> model = blur_probe_detail::blurredLine(count, lineCentre - first, sigma * scale);
        double sm = 0, sd = 0, smm = 0, smd = 0;
        for (int x = 0; x < count; ++x) {
            const double m = model[std::size_t(x)];
            const double d = darkness[std::size_t(x)];
            sm += m;
            sd += d;
            smm += m * m;
            smd += m * d;
        }
        const double det = smm * n - sm * sm;
        if (det <= 0)
            continue;
        const double strength = (smd * n - sm * sd) / det;
        const double background = (smm * sd - sm * smd) / det;
        double error = 0;
        for (int x = 0; x < count; ++x) {
            const double e = darkness[std::size_t(x)] - strength * model[std::size_t(x)] - background;
            error += e * e;
        }
        if (best < 0 || error < bestError) {
            best = sigma;
            bestError = error;
        }
    }
    return best;
}

} // namespace parlowen::test
