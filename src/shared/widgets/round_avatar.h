#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

namespace parlowen {

// A circle holding a picture (cropped to fill it) or, without one, the
// initials of a name on a colour picked from the name.
class RoundAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultDiameter = 40;

    explicit RoundAvatar(QWidget* parent = nullptr);

    void setDiameter(int diameter);
    int diameter() const { return m_diameter; }

    void setImage(const QImage& image);
    // Loads a local image file; false (and no picture) when it cannot be read.
    bool setImageFile(const QString& path);
    QImage image() const { return m_image; }

    // The name gives the initials and the default colour.
    void setName(const QString& name);
    QString name() const { return m_name; }
    // Overrides the initials taken from the name.
    void setInitials(const QString& initials);
    QString initials() const;
    // Invalid (the default): a colour picked from the name.
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const;

    // The first letters of the first and last words, upper-cased ("Ada
    // Lovelace" -> "AL"); a single word gives its first character ("小明" ->
    // "小"); characters outside the basic plane stay whole.
    static QString initialsFor(const QString& name);
    // The same name always gets the same colour.
    static QColor colorFor(const QString& name);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter = defaultDiameter;
    QImage m_image;
    QString m_name;
    QString m_initials;
    QColor m_background;
};

} // namespace parlowen
