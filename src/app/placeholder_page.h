#pragma once

#include <QWidget>

namespace parlowen {

// Stands in for a screen that is not built yet: names its route honestly and
// offers the way back.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(QString routeName, QString detail = {}, QWidget* parent = nullptr);
    QString routeName() const { return m_routeName; }
    QString detail() const { return m_detail; }

private:
    QString m_routeName;
    QString m_detail;
};

} // namespace parlowen
